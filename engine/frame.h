// Frame headers and decoded frames.
#pragma once

#include <cstdint>

#include "engine/fixed.h"
#include "engine/stream.h"
#include "engine/timer.h"

enum : int {
    LYN_LAYER_1 = 1,
    LYN_LAYER_2 = 2,
    LYN_LAYER_3 = 3,
};

enum : int {
    LYN_MODE_SINGLE = 0,
    LYN_MODE_DUAL = 1,
    LYN_MODE_JOINT = 2,
    LYN_MODE_STEREO = 3,
};

enum : int {
    LYN_EMPH_NONE = 0,
    LYN_EMPH_50_15 = 1,
    LYN_EMPH_RESERVED = 2,
    LYN_EMPH_CCITT = 3,
};

// hdr_flags
enum : int {
    LYN_HF_L3_PRIVATE_MASK = 0x0007,
    LYN_HF_BODY_PENDING = 0x0008,
    LYN_HF_CRC = 0x0010,
    LYN_HF_COPYRIGHT = 0x0020,
    LYN_HF_ORIGINAL = 0x0040,
    LYN_HF_PADDED = 0x0080,
    LYN_HF_INTENSITY = 0x0100,
    LYN_HF_MID_SIDE = 0x0200,
    LYN_HF_FREE_FORMAT = 0x0400,
    LYN_HF_LSF = 0x1000,
    LYN_HF_MPEG25 = 0x4000,
};

// private_flags
enum : int {
    LYN_PF_L3_MASK = 0x001F,
    LYN_PF_HEADER = 0x0100,
};

struct lyn_header {
    int layer_no;
    int channel_mode;
    int stereo_ext;
    int emphasis_kind;
    unsigned long bit_rate;
    unsigned int sample_rate;
    uint16_t crc_computed;
    uint16_t crc_stored;
    int hdr_flags;
    int private_flags;
    lyn_timer_t frame_time;
};

struct lyn_frame {
    lyn_header hdr;
    int option_flags;
    lyn_fixed_t sb_samples[2][36][32];  // channel, time slot, subband
    lyn_fixed_t (*l3_overlap)[32][18];  // owned, [2][32][18]; null until Layer III
};

void lyn_header_init(lyn_header *header);
int lyn_header_decode(lyn_header *header, lyn_stream *stream);
unsigned lyn_frame_samples(const lyn_header *header);

void lyn_frame_init(lyn_frame *frame);
void lyn_frame_finish(lyn_frame *frame);
void lyn_frame_mute(lyn_frame *frame);
int lyn_frame_decode(lyn_frame *frame, lyn_stream *stream);

// Layer decoders, called by lyn_frame_decode once the header is parsed.
int lyn_layer_I(lyn_stream *stream, lyn_frame *frame);
int lyn_layer_II(lyn_stream *stream, lyn_frame *frame);
int lyn_layer_III(lyn_stream *stream, lyn_frame *frame);
