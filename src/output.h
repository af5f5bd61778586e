// How decoded PCM reaches the output module (the decoder's output callback),
// and the overall gain: user gain, fixed adjustment and Replay Gain.
#pragma once

#include "engine/lyn.h"

struct player;

// update_gain flags
enum : int {
    GAIN_FILE_ADJUST = 0x01,
    GAIN_USER = 0x02,
    GAIN_ADD = 0x10,
};

// User data is the player record.
lyn_flow send_output(void *p, const lyn_header *header, lyn_pcm *pcm);
// Writes what the rate converter still holds (at the end of the run, and
// before the output is set up anew). Returns 0, or -1 when writing failed
// (reported).
int flush_output(player *p);

double update_gain(player *p, int flags, double value_db);
