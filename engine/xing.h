// Encoder information frame (Xing/Info/LAME) reader.
#pragma once

#include <cstdint>

#include "engine/lyn.h"

// One 16-bit Replay Gain field of the encoder tag (or of an "RGAD" frame):
// its name and originator codes and the gain in tenths of a decibel.
struct gain_record {
    int name_code;    // 0 not set, 1 radio, 2 audiophile
    int origin_code;  // 0 not set, 1 preset, 2 user, 3 automatic, other
    int16_t tenths_db;
};

enum : unsigned {
    TAG_HAS_XING = 0x001,
    TAG_HAS_LAME = 0x002,
    TAG_XING_SIGNATURE = 0x100,
};

enum : uint32_t {
    XING_HAS_FRAMES = 1,
    XING_HAS_BYTES = 2,
    XING_HAS_TOC = 4,
    XING_HAS_QUALITY = 8,
};

struct encoder_tag_record {
    unsigned present;
    uint32_t xing_fields;
    uint32_t xing_frames;
    uint32_t xing_bytes;
    unsigned char xing_seek[100];
    uint32_t xing_quality;
    unsigned char tag_revision;
    unsigned char lame_flags;
    int method_code;
    uint16_t lowpass_hz;
    lyn_fixed_t peak_level;
    gain_record gains[2];
    unsigned char ath_code;
    unsigned char bitrate_kbps;
    uint16_t delay_samples;
    uint16_t padding_samples;
    int source_rate_code;
    int stereo_code;
    unsigned char shaping_code;
    signed char mp3_gain;
    int surround_code;
    int preset_code;
    uint32_t music_bytes;
    uint16_t music_check;
    char encoder_text[21];
};

void tag_init(encoder_tag_record *record);
int tag_parse(encoder_tag_record *record, const lyn_stream *stream);
// Whether the frame's ancillary data begins with a Xing or Info header, as
// the body of an information frame does right after its side information.
bool tag_has_info_header(const lyn_stream *stream);
