// The reader's fuzz input, shared by fuzz_reader and the replay of
// fuzz/regressions/reader-* in the reader's tests: the first byte picks the
// sample format and option flags, the next eight four seek targets; the
// rest is the file. It is opened in memory, read whole in chunks, then
// sought to each target and read on (a seek and a read again of the same
// sample must give the same samples), and read again through callbacks
// that cannot seek (with the forward seeks those allow), which must find
// the same format where the whole input is audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/reader.h"

namespace trevo_fuzz {

namespace reader_detail {

struct forward_input {
    const uint8_t *data;
    size_t size, pos;
};

long forward_read(void *handle, void *buffer, size_t size)
{
    auto *in = static_cast<forward_input *>(handle);
    size_t n = in->size - in->pos;
    if (n > size)
        n = size;
    if (n > 777)
        n = 777;  // short reads
    std::memcpy(buffer, in->data + in->pos, n);
    in->pos += n;
    return static_cast<long>(n);
}

// Reads up to frames sample frames into buf; aborts on a read that gives
// more than asked.
long read_some(lyn_reader *r, std::vector<unsigned char> &buf, long frames, size_t frame_bytes)
{
    buf.resize(static_cast<size_t>(frames) * frame_bytes);
    const long n = lyn_reader_read(r, buf.data(), frames);
    if (n > frames)
        std::abort();
    return n;
}

}  // namespace reader_detail

inline void run_reader(const uint8_t *data, size_t size)
{
    if (size < 9 || size > (1u << 20))
        return;
    lyn_reader_options options{1 + data[0] % 3, (data[0] >> 2) & 7};
    uint16_t targets[4];
    for (int i = 0; i < 4; ++i)
        targets[i] = static_cast<uint16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    const uint8_t *file = data + 9;
    const size_t length = size - 9;

    int error = 1;
    lyn_reader *r = lyn_reader_open_memory(file, length, &options, &error);
    if (!r) {
        if (error >= 0)
            std::abort();
        return;
    }
    lyn_reader_info info;
    if (lyn_reader_get_info(r, &info) != 0 || info.channels < 1 || info.channels > 2)
        std::abort();
    const size_t frame_bytes =
        (options.sample_format == LYN_SAMPLE_S16 ? 2 : 4) * static_cast<size_t>(info.channels);
    std::vector<unsigned char> buf, again;
    // The whole stream, at most a bounded number of reads.
    int64_t total = 0;
    for (int i = 0; i < 4000; ++i) {
        const long n = reader_detail::read_some(r, buf, 1 + (i * 97) % 2000, frame_bytes);
        if (n <= 0)
            break;
        total += n;
    }
    for (uint16_t t : targets) {
        const int64_t at = static_cast<int64_t>(t) * 4;
        if (lyn_reader_seek(r, at) != 0)
            continue;
        const long n = reader_detail::read_some(r, buf, 300, frame_bytes);
        if (lyn_reader_seek(r, at) != 0)
            std::abort();
        again.resize(buf.size());
        const long m = lyn_reader_read(r, again.data(), 300);
        if (m != n ||
            (n > 0 && std::memcmp(buf.data(), again.data(), static_cast<size_t>(n) * frame_bytes) != 0))
            std::abort();
    }
    if (lyn_reader_scan(r) == 0 && lyn_reader_get_info(r, &info) == 0 && info.length < 0)
        std::abort();
    lyn_reader_close(r);
    const lyn_reader_info seekable = info;

    // Forward only.
    reader_detail::forward_input in{file, length, 0};
    const lyn_reader_io io{reader_detail::forward_read, nullptr, nullptr};
    r = lyn_reader_open_io(&io, &in, &options, &error);
    if (!r)
        return;
    // Without the size the tags at the end are found as they come; where
    // there are none, both find the same first frame.
    if (lyn_reader_get_info(r, &info) != 0 || info.channels < 1 || info.channels > 2)
        std::abort();
    if (seekable.audio_end == static_cast<int64_t>(length) &&
        (info.channels != seekable.channels || info.rate != seekable.rate || info.layer != seekable.layer))
        std::abort();
    const size_t forward_bytes =
        (options.sample_format == LYN_SAMPLE_S16 ? 2 : 4) * static_cast<size_t>(info.channels);
    int64_t at = 0;
    for (uint16_t t : targets) {
        at += t % 5000;
        if (lyn_reader_seek(r, at) == 0)
            reader_detail::read_some(r, buf, 200, forward_bytes);
        at = lyn_reader_tell(r);
    }
    lyn_reader_close(r);
    (void)total;
}

}  // namespace trevo_fuzz
