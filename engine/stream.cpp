// Input stream state: buffer hand-over, tag skipping, sync search and the
// error messages of the engine.
#include "engine/stream.h"

#include <cstdlib>
#include <cstring>

// Holds the input side of a decoder: it sets up the state, points it at the caller's bytes, looks
// for possible frame starts and words the error codes. Initialization comes first, because its
// zeroing leaves the reservoir pointer null, which lyn_reservoir_alloc takes as "not allocated
// yet". A buffer hand-over then sets the cursor that the sync search reads and moves.
void lyn_stream_init(lyn_stream *stream)
{
    std::memset(stream, 0, sizeof *stream);
    lyn_bit_init(&stream->cursor, nullptr, nullptr);
    lyn_bit_init(&stream->ancillary, nullptr, nullptr);
}

void lyn_stream_finish(lyn_stream *stream)
{
    // Only the reservoir is owned here; the input bytes stay with the caller. Nulling the pointer
    // lets a second finish do nothing and a later lyn_reservoir_alloc allocate again.
    std::free(stream->reservoir);
    stream->reservoir = nullptr;
}

// Stores pointers into the caller's memory, which must outlive their use. The reservoir and
// skip_bytes are left alone, so both carry over from one buffer to the next.
void lyn_stream_buffer(lyn_stream *stream, const unsigned char *bytes, unsigned long length)
{
    stream->buf_start = bytes;
    stream->buf_end = bytes + length;
    stream->frame_start = bytes;
    stream->frame_next = bytes;
    stream->in_sync = 1;
    lyn_bit_init(&stream->cursor, bytes, stream->buf_end);
}

void lyn_stream_skip(lyn_stream *stream, unsigned long length) { stream->skip_bytes += length; }

int lyn_stream_sync(lyn_stream *stream)
{
    const unsigned char *p = lyn_bit_nextbyte(&stream->cursor);
    const unsigned char *end = stream->buf_end;
    if (p == nullptr || p >= end)
        return -1;
    // A candidate is 0xFF followed by a byte with its top three bits set.
    for (;;) {
        if (end - p < 2)
            return -1;
        // The search stops one byte before the end, so p[1] is readable for any match. For
        // example, FF FB passes (FB & E0 = E0), while FF 1F gives 0 and the search goes on.
        auto *ff = static_cast<const unsigned char *>(std::memchr(p, 0xFF, static_cast<size_t>(end - 1 - p)));
        if (ff == nullptr)
            return -1;
        p = ff;
        if ((p[1] & 0xE0) == 0xE0)
            break;
        ++p;
    }
    // A candidate too near the end also returns -1, with the cursor still where the search began.
    if (end - p < static_cast<long>(LYN_GUARD_BYTES))
        return -1;
    lyn_bit_init(&stream->cursor, p, stream->buf_end);
    return 0;
}

// The texts are string literals, not to be freed; an unlisted code gives null, so check before
// printing.
const char *lyn_stream_errorstr(const lyn_stream *stream)
{
    switch (stream->error_code) {
    case LYN_E_OK:
        return "no error";
    case LYN_E_SHORT_BUFFER:
        return "input buffer too small (or EOF)";
    case LYN_E_NULL_BUFFER:
        return "invalid (null) buffer pointer";
    case LYN_E_NO_MEMORY:
        return "not enough memory";
    case LYN_E_SYNC_LOST:
        return "lost synchronization";
    case LYN_E_RESERVED_LAYER:
        return "reserved header layer value";
    case LYN_E_FORBIDDEN_BITRATE:
        return "forbidden bitrate value";
    case LYN_E_RESERVED_SAMPLERATE:
        return "reserved sample frequency value";
    case LYN_E_RESERVED_EMPHASIS:
        return "reserved emphasis value";
    case LYN_E_CRC_MISMATCH:
        return "CRC check failed";
    case LYN_E_FORBIDDEN_ALLOCATION:
        return "forbidden bit allocation value";
    case LYN_E_SCALEFACTOR_INDEX:
        return "bad scalefactor index";
    case LYN_E_BITRATE_MODE:
        return "bad bitrate/mode combination";
    case LYN_E_FRAME_LENGTH:
        return "bad frame length";
    case LYN_E_BIG_VALUES:
        return "bad big_values count";
    case LYN_E_RESERVED_BLOCK_TYPE:
        return "reserved block_type";
    case LYN_E_SCFSI:
        return "bad scalefactor selection info";
    case LYN_E_MAIN_DATA_BEGIN:
        return "bad main_data_begin pointer";
    case LYN_E_AUDIO_DATA_LENGTH:
        return "bad audio data length";
    case LYN_E_HUFFMAN_TABLE:
        return "bad Huffman table select";
    case LYN_E_HUFFMAN_OVERRUN:
        return "Huffman data overrun";
    case LYN_E_JS_BLOCK_TYPE:
        return "incompatible block_type for JS";
    default:
        return nullptr;
    }
}
