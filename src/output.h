// How decoded PCM reaches the output module (the decoder's output callback),
// and the overall gain: user gain, fixed adjustment and Replay Gain.
#pragma once

#include "engine/lyn.h"
#include "src/tags/rgain.h"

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
// Replay Gain records (encoder tag, "RGAD") refer to 83 dB SPL and are
// applied RG_RECORD_LIFT_DB higher, at the reference of taggers' values.
constexpr double RG_RECORD_LIFT_DB = 6.0;
void apply_replay_gain(player *p, const gain_record pair[2]);
// Applies a Replay Gain adjustment of gain_db to the current file and names
// it with its source.
void apply_replay_gain_db(player *p, double gain_db, bool audiophile, const char *source);
