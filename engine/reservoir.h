// The Layer III bit reservoir. A frame's main data begins main_data_begin
// bytes before the frame's own, in bytes that earlier frames left unused;
// the stream keeps those bytes between frames (stream->reservoir). Before a
// frame is decoded, lyn_reservoir_restore puts its main data together;
// after, lyn_reservoir_save keeps what the next frame refers back to.
#pragma once

#include "engine/lyn.h"

// Main data of up to 511 earlier bytes plus one frame, and 8 spare bytes so
// that reads past the held data stay inside the buffer.
constexpr unsigned LYN_RESERVOIR_SIZE = 2567;

// Where a frame's main data lies, and what the save step needs of it.
struct lyn_main_data {
    bool found;                        // the main data is all there; then:
    lyn_bitptr bits;                   // its first bit
    unsigned length;                   // its length in bytes
    unsigned begin;                    // the frame's main_data_begin
    unsigned keep;                     // bytes at the end of the frame that the next frame refers back to
    bool next_unknown;                 // no Layer III header follows: keep all a frame may refer back to
    const unsigned char *frame_bytes;  // the frame's own main data bytes, after the side information
    unsigned frame_space;              // bytes from frame_bytes to the next frame
    unsigned frame_used;               // of those, the ones this frame's main data takes
    const unsigned char *appended;     // the frame's bytes copied into the reservoir, or null
};

// The main_data_begin of the Layer III header at bytes (which have guard
// bytes behind them), or 0 when no Layer III header stands there.
unsigned lyn_l3_next_main_data_begin(const unsigned char *bytes);
// Whether a Layer III header stands at bytes (with guard bytes behind them).
bool lyn_l3_header_follows(const unsigned char *bytes);

// The farthest back main_data_begin reaches (9 bits in MPEG-1).
constexpr unsigned LYN_MAIN_DATA_REACH = 511;

// The stream's reservoir, allocated on first use: false when out of memory.
bool lyn_reservoir_alloc(lyn_stream *stream);

// Forgets the bytes kept: a later frame that refers back to them fails with
// LYN_E_MAIN_DATA_BEGIN.
inline void lyn_reservoir_forget(lyn_stream *stream) { stream->reservoir_len = 0; }

// The restore step, with the stream's cursor after the side information:
// finds the main data of main_data_begin earlier bytes and the frame's own
// (up to the bytes the next frame's header says it refers back to), copying
// the frame's bytes after the kept ones. Returns 0, or LYN_E_MAIN_DATA_BEGIN
// when the reservoir holds fewer bytes than main_data_begin, or
// LYN_E_FRAME_LENGTH when the main data would not fit; md->found is false
// then.
int lyn_reservoir_restore(lyn_stream *stream, unsigned main_data_begin, lyn_main_data *md);

// The save step, whether or not the frame was decoded: keeps the bytes the
// next frame refers back to; where no Layer III header follows the frame
// (bytes that are not audio, a tag, the end of the input), the last
// LYN_MAIN_DATA_REACH bytes of main data, so that a frame found after them
// decodes as it would have without them. With ancillary set, stream->ancillary points
// into the main data (where the granules' data ended) and is moved to where
// that data lies afterwards: the frame's own bytes, or a copy after the kept
// bytes (cut short only if it does not fit beside them).
void lyn_reservoir_save(lyn_stream *stream, const lyn_main_data *md, bool ancillary);
