// Replay Gain fields (16 bits each), shared by the LAME tag and "RGAD" frames.
#pragma once

#include <cstdint>

#include "engine/lyn.h"

struct gain_record {
    int name_code;    // 0 not set, 1 radio, 2 audiophile
    int origin_code;  // 0 not set, 1 preset, 2 user, 3 automatic, other
    int16_t tenths_db;
};

void rgain_parse(gain_record *record, lyn_bitptr *cursor);
const char *rgain_originator(const gain_record *record);
