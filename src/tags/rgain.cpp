// Replay Gain fields: name (3 bits), originator (3 bits), sign (1 bit) and
// magnitude in tenths of a dB (9 bits).
#include "src/tags/rgain.h"

#include "src/i18n.h"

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
