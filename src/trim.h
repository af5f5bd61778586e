// Which decoded samples reach the output: unless --no-gapless, the samples an
// encoder added (its delay at the start, its padding at the end) are
// dropped, and the start and stop times cut the frames at the sample.
// Counts are samples per channel at the rate the engine synthesizes (half
// the stream's rate with --downsample).
#pragma once

#include <cstdint>

#include "engine/lyn.h"

struct player;

// The decoder's own delay: a Layer III decoder's hybrid and synthesis
// filterbanks put the first sample given to the encoder this far into the
// output, on top of the encoder's delay.
constexpr unsigned LAYER3_DECODER_DELAY = 529;

struct sample_trim {
    // Per file: the samples the encoder added.
    uint64_t head;       // samples at the start that are dropped
    uint64_t tail_from;  // padding dropped at the end: samples tail_from..tail_to - 1
    uint64_t tail_to;
    uint64_t position;  // samples of the frames counted so far in the file
    // Per frame: the samples of the frame counted last that are not output,
    // at its start and at its end. Both 0: the whole frame is output.
    unsigned drop_front;
    unsigned drop_back;
    // Whether the frame counted last lies where the run plays (after the
    // start time, before the stop time), even when all its samples are the
    // encoder's: such a frame still counts as decoded.
    bool played;
    // How far the frame counted last moved the run's time line.
    lyn_timer_t last_step;
    // For jumps in a file of constant bit rate: the first audio frame's
    // offset and header bytes, the frames counted, those padded, and
    // whether the bit rate changed.
    long long data_start;  // -1 where unknown
    unsigned char first_header[4];
    unsigned long frames_seen;
    unsigned long frames_padded;
    unsigned long bit_rate;
    bool rate_varies;
    lyn_timer_t frame_time;  // of the frames jumped over
    unsigned frame_samples;  // output samples of each
    double jump_slots;       // their average length in slots
    unsigned kept_rate;      // samples a second of the run's time line
};

// At the first audio frame of a file: what gapless decoding drops, from the file's
// encoder tag (Layer III with a LAME extension giving its delay and
// padding); nothing with --no-gapless or without such a tag.
void trim_file_start(player *p, const lyn_header *first);

// Counts one frame on the run's time line, which advances by the frame's
// samples that gapless decoding keeps, and sets the frame's drop_front and
// drop_back from the encoder's samples and the start and stop times.
void trim_count_frame(player *p, const lyn_header *header);

// Frames decoded without output before the start time, so that the first
// frame played decodes exactly as in a full decode: the two before it
// (the Layer III overlap and the synthesis window reach back over them)
// and, for Layer III, as many as the bit reservoir can reach back into
// when every frame has the smallest bit rate.
unsigned trim_runup_frames(const lyn_header *header);

// At the first audio frame: where it lies in the file (`offset`, -1 when
// unknown) and its header's bytes, for jumps.
void trim_data_start(player *p, long long offset, const unsigned char *header);

// While a seek forward passes over frames: in a regular file of constant
// bit rate, whether to jump instead, straight to the run-up before the
// target. Sets seek_jump_to and seek_jump_frames and returns true when the
// decoder's run is to end for the jump.
bool trim_seek_jump(player *p, const lyn_header *header);

// After the jump: the frames before seek_jump_frames count as passed over
// on the file's and the run's time lines.
void trim_jumped(player *p);

// Seeking with the keys by `seconds` from the end of the frame now
// playing, to the sample (the run-up of the start time): forward through
// the start time (past the file's end, the next file plays from its
// start); back by reading the file again from its start (regular files
// only; refused on a pipe), not before the file's start. Returns
// LYN_FLOW_FINISH when the decoder's run must end for the file to be read
// again, else LYN_FLOW_PROCEED.
lyn_flow trim_seek(player *p, int seconds);

// Samples at rate / divisor from `from` to `to`, rounded to the nearest
// (halves up); negative when `to` is earlier.
int64_t trim_samples_between(lyn_timer_t from, lyn_timer_t to, unsigned rate, unsigned divisor);
