// The engine's view of its input: a caller-owned byte buffer, the current
// and next frame positions, sync state, the Layer III reservoir and the
// last error.
#pragma once

#include <cstdint>

#include "engine/bit.h"

using lyn_error = int;

enum : lyn_error {
    LYN_E_OK = 0x0000,
    LYN_E_SHORT_BUFFER = 0x0001,
    LYN_E_NULL_BUFFER = 0x0002,
    LYN_E_NO_MEMORY = 0x0031,
    LYN_E_SYNC_LOST = 0x0101,
    LYN_E_RESERVED_LAYER = 0x0102,
    LYN_E_FORBIDDEN_BITRATE = 0x0103,
    LYN_E_RESERVED_SAMPLERATE = 0x0104,
    LYN_E_RESERVED_EMPHASIS = 0x0105,
    LYN_E_CRC_MISMATCH = 0x0201,
    LYN_E_FORBIDDEN_ALLOCATION = 0x0211,
    LYN_E_SCALEFACTOR_INDEX = 0x0221,
    LYN_E_BITRATE_MODE = 0x0222,
    LYN_E_FRAME_LENGTH = 0x0231,
    LYN_E_BIG_VALUES = 0x0232,
    LYN_E_RESERVED_BLOCK_TYPE = 0x0233,
    LYN_E_SCFSI = 0x0234,
    LYN_E_MAIN_DATA_BEGIN = 0x0235,
    LYN_E_AUDIO_DATA_LENGTH = 0x0236,
    LYN_E_HUFFMAN_TABLE = 0x0237,
    LYN_E_HUFFMAN_OVERRUN = 0x0238,
    LYN_E_JS_BLOCK_TYPE = 0x0239,
};

inline bool lyn_error_recoverable(lyn_error code) { return (code & 0xFF00) != 0; }

// Option bits of the stream, copied into every decoded frame.
enum : int {
    LYN_OPT_NO_CRC_CHECK = 0x0001,
    LYN_OPT_HALF_RATE = 0x0002,
    // Synthesis at full precision: the window's exact coefficients and
    // filter memory at 28 fraction bits in 64-bit sums, samples rounded to
    // 24 bits (ISO full accuracy). Without it the synthesis runs in 32 bits
    // with a 14-bit window and 16-bit memory (limited accuracy), faster.
    LYN_OPT_FULL_ACCURACY = 0x0004,
};

// Readable bytes that must follow every frame that is decoded.
constexpr unsigned LYN_GUARD_BYTES = 8;

struct lyn_stream {
    const unsigned char *buf_start;
    const unsigned char *buf_end;
    unsigned long skip_bytes;
    int in_sync;
    unsigned long free_rate;
    const unsigned char *frame_start;
    const unsigned char *frame_next;
    lyn_bitptr cursor;
    lyn_bitptr ancillary;
    unsigned int ancillary_bits;
    unsigned char *reservoir;  // owned, Layer III main data
    unsigned int reservoir_len;
    int option_flags;
    lyn_error error_code;
};

void lyn_stream_init(lyn_stream *stream);
void lyn_stream_finish(lyn_stream *stream);
void lyn_stream_buffer(lyn_stream *stream, const unsigned char *bytes, unsigned long length);
void lyn_stream_skip(lyn_stream *stream, unsigned long length);
int lyn_stream_sync(lyn_stream *stream);
const char *lyn_stream_errorstr(const lyn_stream *stream);
