// Runs the decoder driver over a byte string fed in small reads through a
// small input buffer, the way the player's input callback refills it
// (unconsumed bytes moved to the front, guard bytes after the last read, a
// full buffer stepped over by one byte). Shared by the decoder fuzz target
// and the replay of its regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/lyn.h"

namespace trevo_fuzz {

struct decoder_feed {
    static constexpr int capacity = 6000;  // above the largest legal frame
    const uint8_t *data;
    size_t size;
    size_t at;
    size_t chunk;
    bool at_end;
    int fill;
    uint32_t sum;
    unsigned char buffer[capacity];
};

inline lyn_flow feed_input(void *user, lyn_stream *stream)
{
    auto *f = static_cast<decoder_feed *>(user);
    if (f->at_end)
        return LYN_FLOW_FINISH;
    if (stream->frame_next) {
        const unsigned char *end = f->buffer + f->fill;
        f->fill = static_cast<int>(end - stream->frame_next);
        std::memmove(f->buffer, stream->frame_next, static_cast<size_t>(f->fill));
    }
    int room = decoder_feed::capacity - static_cast<int>(LYN_GUARD_BYTES) - f->fill;
    if (room > 0) {
        size_t n = f->size - f->at;
        if (n > f->chunk)
            n = f->chunk;
        if (n > static_cast<size_t>(room))
            n = static_cast<size_t>(room);
        if (n == 0) {
            f->at_end = true;
            std::memset(f->buffer + f->fill, 0, LYN_GUARD_BYTES);
            n = LYN_GUARD_BYTES;
        } else {
            std::memcpy(f->buffer + f->fill, f->data + f->at, n);
            f->at += n;
        }
        f->fill += static_cast<int>(n);
    }
    lyn_stream_buffer(stream, f->buffer, static_cast<unsigned long>(f->fill));
    if (room <= 0)
        lyn_stream_skip(stream, 1);
    return LYN_FLOW_PROCEED;
}

inline lyn_flow take_output(void *user, const lyn_header *, lyn_pcm *pcm)
{
    auto *f = static_cast<decoder_feed *>(user);
    // Touch every sample, so reads of unset values show under the
    // sanitizers.
    unsigned channels = pcm->pcm_channels > 2 ? 2 : pcm->pcm_channels;
    unsigned length = pcm->pcm_length > 1152 ? 1152 : pcm->pcm_length;
    for (unsigned c = 0; c < channels; ++c)
        for (unsigned i = 0; i < length; ++i)
            f->sum += static_cast<uint32_t>(pcm->pcm_samples[c][i]);
    return LYN_FLOW_PROCEED;
}

// The first two bytes pick the read size (1 to 4096) and the options; the
// rest is the stream.
inline void run_decoder(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    static decoder_feed feed;
    feed.chunk = 1 + ((static_cast<size_t>(data[0]) << 4) | (data[1] >> 4)) % 4096;
    feed.data = data + 2;
    feed.size = size - 2;
    feed.at = 0;
    feed.at_end = false;
    feed.fill = 0;
    feed.sum = 0;
    lyn_decoder decoder;
    lyn_decoder_init(&decoder, &feed, feed_input, nullptr, nullptr, take_output, nullptr, nullptr);
    decoder.option_flags = data[1] & 7;
    lyn_decoder_run(&decoder, LYN_RUN_SYNC);
    lyn_decoder_finish(&decoder);
}

}  // namespace trevo_fuzz
