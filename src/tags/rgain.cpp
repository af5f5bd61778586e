// Replay Gain: the 16-bit fields (name 3 bits, originator 3 bits, sign 1
// bit, magnitude in tenths of a dB 9 bits), and the record that every
// source fills, with the rule that chooses and limits what is applied.
#include "src/tags/rgain.h"

#include <cmath>

#include "src/i18n.h"

// Brings gains stated as packed bits or as text to decibels, keeps one track and one album entry,
// and reduces them to a single choice. Bit fields pass from rgain_parse through rgain_set_records
// to rgain_set; text passes through rgain_read_number, whose caller hands the number on. A record
// needs rgain_init first, because rgain_set compares each new source with the one already stored.
// rgain_parse consumes 16 bits, so consecutive calls on one cursor read adjacent fields.
void rgain_parse(gain_record *record, lyn_bitptr *cursor)
{
    record->name_code = static_cast<int>(lyn_bit_read(cursor, 3));
    record->origin_code = static_cast<int>(lyn_bit_read(cursor, 3));
    bool negative = lyn_bit_read(cursor, 1) != 0;
    int magnitude = static_cast<int>(lyn_bit_read(cursor, 9));
    record->tenths_db = static_cast<int16_t>(negative ? -magnitude : magnitude);
}

const char *rgain_originator(const gain_record *record)
{
    switch (record->origin_code) {
    case 0:
        return nullptr;
    case 1:
        return _("preset");
    case 2:
        return _("user");
    case 3:
        return _("automatic");
    default:
        return _("other");
    }
}

void rgain_init(replay_gain_record *record)
{
    *record = replay_gain_record{};
    record->track.label = record->album.label = "";
}

void rgain_set(replay_gain_record *record, bool album, int source, double gain_db, double peak,
               const char *label)
{
    rgain_entry &entry = album ? record->album : record->track;
    if (source == RGAIN_NONE || !std::isfinite(gain_db))
        return;
    // A lower source number wins whatever the reading order: APE (2) replaces RGAD (3), never the
    // reverse. On a tie the first value stays.
    if (entry.source != RGAIN_NONE && entry.source <= source)
        return;
    entry.source = source;
    entry.gain_db = gain_db;
    entry.peak = std::isfinite(peak) && peak > 0 ? peak : 0;
    entry.label = label ? label : "";
}

void rgain_set_records(replay_gain_record *record, int source, const gain_record pair[2], double peak)
{
    for (int i = 0; i < 2; ++i) {
        const gain_record &r = pair[i];
        // Name code 1 fills the track entry and 2 the album entry. As an example, tenths_db of -32
        // is stored as -3.2 + 6 = 2.8 dB.
        if ((r.name_code != 1 && r.name_code != 2) || r.origin_code == 0)
            continue;
        // The records refer to 83 dB SPL; playback aims at the reference
        // 6 dB higher that taggers' values use.
        rgain_set(record, r.name_code == 2, source, r.tenths_db / 10.0 + RG_RECORD_LIFT_DB, peak,
                  rgain_originator(&r));
    }
}

bool rgain_read_number(const uint32_t *text, bool unit, double *value)
{
    if (!text)
        return false;
    const uint32_t *p = text;
    while (*p == ' ')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-' || *p == 0x2212) {  // U+2212 is the minus sign
        negative = *p != '+';
        ++p;
    }
    double number = 0, scale = 1;
    unsigned digits = 0;
    bool fraction = false;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9') {
            // The limit counts leading zeros and decimals too, and keeps the number finite.
            if (++digits > 12)
                return false;
            if (fraction) {
                scale /= 10;
                number += (*p - '0') * scale;
            } else {
                number = number * 10 + (*p - '0');
            }
        } else if ((*p == '.' || *p == ',') && !fraction) {
            fraction = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    while (*p == ' ')
        ++p;
    if (unit && (p[0] == 'd' || p[0] == 'D') && (p[1] == 'b' || p[1] == 'B'))
        p += 2;
    while (*p == ' ')
        ++p;
    // Leftover text rejects the whole value and leaves *value untouched: "1.2.3" stops at its
    // second point and fails here.
    if (*p)
        return false;
    *value = negative ? -number : number;
    return true;
}

rgain_choice rgain_choose(const replay_gain_record *record, bool audiophile)
{
    rgain_choice choice{};
    const rgain_entry *entry = nullptr;
    // Without an album value this falls back to the track; the track profile never falls back to
    // the album.
    if (audiophile && record->album.source != RGAIN_NONE)
        entry = &record->album;
    else if (record->track.source != RGAIN_NONE)
        entry = &record->track;
    if (!entry)
        return choice;

    choice.found = true;
    choice.album = entry == &record->album;
    choice.source = entry->source;
    choice.label = entry->label;
    choice.stated_db = entry->gain_db;
    double gain = entry->gain_db;
    if (entry->peak > 0) {
        // A peak of 0.5 allows up to about +6.02 dB; a peak of 1.25 forces the gain down to about
        // -1.94 dB or lower.
        const double ceiling = -20 * std::log10(entry->peak);
        if (gain > ceiling)
            gain = ceiling;
    }
    // Tested after the peak limit, so a stated +25 dB with peak 0.5 becomes 6.02 and is not
    // flagged.
    if (gain > RG_LIMIT_DB || gain < -RG_LIMIT_DB) {
        choice.out_of_range = true;
        gain = gain > 0 ? RG_LIMIT_DB : -RG_LIMIT_DB;
    }
    choice.gain_db = gain;
    return choice;
}
