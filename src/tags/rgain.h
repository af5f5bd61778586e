// Replay Gain: the 16-bit fields shared by the LAME tag and "RGAD" frames,
// and the one record every source of a file fills (the "TXXX" values that
// taggers write, an APE tag's items, an "RGAD" frame, the encoder tag), with
// the one rule that chooses what is applied and limits it.
#pragma once

#include <cstdint>

#include "engine/lyn.h"
#include "engine/xing.h"  // gain_record

void rgain_parse(gain_record *record, lyn_bitptr *cursor);
const char *rgain_originator(const gain_record *record);

// The sources, in the order in which they are preferred.
enum rgain_source : int {
    RGAIN_NONE = 0,
    RGAIN_USER_TEXT = 1,  // "TXXX" frames
    RGAIN_APE = 2,        // APE tag items
    RGAIN_RGAD = 3,       // "RGAD" frame
    RGAIN_ENCODER = 4,    // LAME extension of the encoder tag
};

// One value, track (radio) or album (audiophile).
struct rgain_entry {
    int source;         // rgain_source; RGAIN_NONE when not set
    double gain_db;     // the adjustment to apply, at the reference taggers use
    double peak;        // peak amplitude (1.0 full scale); 0 when not known
    const char *label;  // what the message names as its origin (static text)
};

struct replay_gain_record {
    rgain_entry track, album;
    // Which entry was applied last for the file (so that a later source
    // that loses changes nothing): its source, and whether it was the album.
    int applied_source;
    bool applied_album;
};

// Replay Gain records (encoder tag, "RGAD") refer to 83 dB SPL and are
// applied RG_RECORD_LIFT_DB higher, at the reference of taggers' values.
constexpr double RG_RECORD_LIFT_DB = 6.0;
// Adjustments from files are held within the player's gain range.
constexpr double RG_LIMIT_DB = 18.0;

void rgain_init(replay_gain_record *record);
// Sets the track or album value from `source` unless a preferred source
// has set it already. A peak that is not a finite positive number is
// unknown (0).
void rgain_set(replay_gain_record *record, bool album, int source, double gain_db, double peak,
               const char *label);
// The two 16-bit records of the encoder tag or an "RGAD" frame, each taken
// by its name code where its originator is set.
void rgain_set_records(replay_gain_record *record, int source, const gain_record pair[2], double peak);
// A number as taggers write Replay Gain values: spaces, an optional sign
// (also U+2212), digits with a decimal point or comma and, where `unit`
// allows, "dB". The text is read up to its terminator, independently of
// the locale.
bool rgain_read_number(const uint32_t *text, bool unit, double *value);

struct rgain_choice {
    bool found;         // a value for the profile exists
    bool album;         // the album (audiophile) value was chosen
    double stated_db;   // its value as the source states it
    double gain_db;     // what is applied: limited by the peak, then to the range
    bool out_of_range;  // the stated value (after the peak's limit) lay outside the range
    int source;
    const char *label;
};

// The one rule: the album value for the audiophile profile where there is
// one, else the track value; lowered where it would lift the peak past
// full scale, then held within +-RG_LIMIT_DB.
rgain_choice rgain_choose(const replay_gain_record *record, bool audiophile);
