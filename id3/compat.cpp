// Translation of ID3v2.2 and ID3v2.3 frame identifiers to ID3v2.4, the
// genre fix-up of the old "TCON" frames and the recording time assembled
// from the old year, date and time frames.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "id3/internal.h"

namespace {

// Splits an old content-type text "(17)(18)Blues" into list entries.
int translate_tcon(id3_frame *frame, const char *, const id3_byte_t *data, uint32_t length)
{
    const id3_byte_t *cursor = data;
    int encoding = ID3_ENC_LATIN1;
    // Field 0 receives the encoding byte and field 1 the list of entries, so a frame without both
    // is refused before anything is parsed.
    if (id3_frame_field(frame, 0) == nullptr || id3_frame_field(frame, 1) == nullptr)
        return -1;
    // Parsing field 0 does two jobs: it stores the encoding in the frame and hands the same value
    // back in `encoding`, with the cursor moved past that byte. The string parse below depends on
    // both, which is why its length is reduced by what the cursor has consumed.
    if (id3_field_parse(id3_frame_field(frame, 0), &cursor, length, &encoding) == -1)
        return -1;
    id3_ucs4_t *text = id3_parse_string(&cursor, length - uint32_t(cursor - data), encoding, 0);
    if (!text)
        return -1;

    id3_field *list = id3_frame_field(frame, 1);
    int result = 0;
    id3_ucs4_t *p = text;
    // For "(17)(18)Blues" the passes add "17", then "18", then "Blues". An empty text adds nothing
    // and still succeeds.
    while (*p) {
        // Text outside parentheses ends the scan: the whole remainder becomes one entry, even if
        // it has parentheses further on.
        if (*p != '(') {
            result = id3_field_addstring(list, p);
            break;
        }
        // A doubled parenthesis stands for a literal one. Skipping the first makes "((live)" a
        // single entry "(live)".
        if (p[1] == '(') {
            result = id3_field_addstring(list, p + 1);
            break;
        }
        // Without a closing parenthesis this stops at the terminator, so "(17" still gives "17".
        id3_ucs4_t *close = p + 1;
        while (*close && *close != ')')
            ++close;
        // The closing character is replaced by a terminator for the length of the call, so that
        // the piece can be passed as a string without a separate copy. id3_field_addstring
        // duplicates it, so restoring the character afterwards does not affect the entry.
        id3_ucs4_t saved = *close;
        *close = 0;
        result = id3_field_addstring(list, p + 1);
        *close = saved;
        if (result == -1)
            break;
        // If `saved` is zero the text has ended, and stepping past `close` would read beyond the
        // terminator; staying on it ends the loop.
        p = saved ? close + 1 : close;
    }
    std::free(text);
    return result;
}

// Sorted by old identifier for the binary search below.
constexpr id3_compat compat_table[] = {
    {"BUF", "RBUF", nullptr},        {"CNT", "PCNT", nullptr},         {"COM", "COMM", nullptr},
    {"CRA", "AENC", nullptr},        {"CRM", nullptr, nullptr},        {"EQU", nullptr, nullptr},
    {"EQUA", nullptr, nullptr},      {"ETC", "ETCO", nullptr},         {"GEO", "GEOB", nullptr},
    {"IPL", "TIPL", nullptr},        {"IPLS", "TIPL", nullptr},        {"LNK", "LINK", nullptr},
    {"MCI", "MCDI", nullptr},        {"MLL", "MLLT", nullptr},         {"PIC", "APIC", nullptr},
    {"POP", "POPM", nullptr},        {"REV", "RVRB", nullptr},         {"RVA", nullptr, nullptr},
    {"RVAD", nullptr, nullptr},      {"SLT", "SYLT", nullptr},         {"STC", "SYTC", nullptr},
    {"TAL", "TALB", nullptr},        {"TBP", "TBPM", nullptr},         {"TCM", "TCOM", nullptr},
    {"TCO", "TCON", translate_tcon}, {"TCON", "TCON", translate_tcon}, {"TCR", "TCOP", nullptr},
    {"TDA", nullptr, nullptr},       {"TDAT", nullptr, nullptr},       {"TDY", "TDLY", nullptr},
    {"TEN", "TENC", nullptr},        {"TFT", "TFLT", nullptr},         {"TIM", nullptr, nullptr},
    {"TIME", nullptr, nullptr},      {"TKE", "TKEY", nullptr},         {"TLA", "TLAN", nullptr},
    {"TLE", "TLEN", nullptr},        {"TMT", "TMED", nullptr},         {"TOA", "TOPE", nullptr},
    {"TOF", "TOFN", nullptr},        {"TOL", "TOLY", nullptr},         {"TOR", "TDOR", nullptr},
    {"TORY", "TDOR", nullptr},       {"TOT", "TOAL", nullptr},         {"TP1", "TPE1", nullptr},
    {"TP2", "TPE2", nullptr},        {"TP3", "TPE3", nullptr},         {"TP4", "TPE4", nullptr},
    {"TPA", "TPOS", nullptr},        {"TPB", "TPUB", nullptr},         {"TRC", "TSRC", nullptr},
    {"TRD", nullptr, nullptr},       {"TRDA", nullptr, nullptr},       {"TRK", "TRCK", nullptr},
    {"TSI", nullptr, nullptr},       {"TSIZ", nullptr, nullptr},       {"TSS", "TSSE", nullptr},
    {"TT1", "TIT1", nullptr},        {"TT2", "TIT2", nullptr},         {"TT3", "TIT3", nullptr},
    {"TXT", "TEXT", nullptr},        {"TXX", "TXXX", nullptr},         {"TYE", nullptr, nullptr},
    {"TYER", nullptr, nullptr},      {"UFI", "UFID", nullptr},         {"ULT", "USLT", nullptr},
    {"WAF", "WOAF", nullptr},        {"WAR", "WOAR", nullptr},         {"WAS", "WOAS", nullptr},
    {"WCM", "WCOM", nullptr},        {"WCP", "WCOP", nullptr},         {"WPB", "WPUB", nullptr},
    {"WXX", "WXXX", nullptr},
};

constexpr size_t compat_count = sizeof(compat_table) / sizeof(compat_table[0]);
// Changing the table means changing this count too, which catches a row dropped or added by
// accident.
static_assert(compat_count == 73);

// The comparison is strict, so a duplicate identifier fails as well as a misplaced one. A prefix
// sorts before its longer form: "TCO" must precede "TCON".
constexpr bool sorted_by_old_id()
{
    for (size_t i = 1; i < compat_count; ++i)
        if (std::string_view(compat_table[i - 1].old_id) >= std::string_view(compat_table[i].old_id))
            return false;
    return true;
}
// The binary search gives wrong answers on an unsorted table, so a misplaced row stops the build.
static_assert(sorted_by_old_id());

}  // namespace

// The identifier need not be terminated, since exactly `length` characters are compared. The
// result points into the static table and must not be freed. An entry whose new identifier is null
// means the old one is known but has no direct successor, which differs from the null pointer
// returned for an unknown identifier.
const id3_compat *id3_compat_lookup(const char *id, unsigned length)
{
    if (!id || (length != 3 && length != 4))
        return nullptr;
    std::string_view key(id, length);
    const auto *begin = std::begin(compat_table), *end = std::end(compat_table);
    const auto *it = std::lower_bound(begin, end, key, [](const id3_compat &c, std::string_view k) {
        return std::string_view(c.old_id) < k;
    });
    // lower_bound yields the first entry not less than the key, which need not be a match: "TCP"
    // lands on "TCR" and is rejected here.
    if (it != end && std::string_view(it->old_id) == key)
        return it;
    return nullptr;
}

// Gathers year, date and time from the "ZOBS" frames and, if there is a year, attaches one "TDRC"
// frame holding the combined time. When a part occurs more than once, the last usable frame wins.
// Frames that cannot be used are skipped; -1 is returned when the new frame cannot be built or
// attached.
int id3_compat_fixup(id3_tag *tag)
{
    // Room for the 16 characters of a full "1999-03-25T14:30" and a terminator. The zeros also
    // mark the parts that were not found.
    id3_ucs4_t timestamp[17] = {0};

    // One pass over the list: a tag may hold very many obsolete frames.
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        id3_frame *obsolete = tag->frame_list[i];
        if (std::strcmp(obsolete->frame_id, "ZOBS") != 0)
            continue;
        const char *old_id = id3_field_getframeid(id3_frame_field(obsolete, 0));
        uint32_t length = 0;
        const id3_byte_t *data = id3_field_getbinarydata(id3_frame_field(obsolete, 1), &length);
        // An empty payload has no encoding byte, and `length - 1` below would wrap around to a
        // huge count.
        if (!old_id || !data || length == 0)
            continue;
        std::string_view id(old_id, 4);
        int what;
        if (id == "TYER" || id == "YTYE")
            what = 0;
        else if (id == "TDAT" || id == "YTDA")
            what = 1;
        else if (id == "TIME" || id == "YTIM")
            what = 2;
        else
            continue;

        const id3_byte_t *cursor = data;
        int encoding = id3_parse_uint(&cursor, 1);
        id3_ucs4_t *text = id3_parse_string(&cursor, length - 1, encoding, 0);
        if (!text)
            continue;
        // A shorter text leaves its part unset, and the indexing below relies on four characters
        // being there. Anything after the fourth is ignored.
        if (id3_ucs4_length(text) >= 4) {
            switch (what) {
            case 0:
                std::copy(text, text + 4, timestamp);
                break;
            // The order is turned round here: "2503" becomes "-03-25".
            case 1:  // DDMM
                timestamp[4] = '-';
                timestamp[5] = text[2];
                timestamp[6] = text[3];
                timestamp[7] = '-';
                timestamp[8] = text[0];
                timestamp[9] = text[1];
                break;
            // "1430" becomes "T14:30".
            case 2:  // HHMM
                timestamp[10] = 'T';
                timestamp[11] = text[0];
                timestamp[12] = text[1];
                timestamp[13] = ':';
                timestamp[14] = text[2];
                timestamp[15] = text[3];
                break;
            }
        }
        std::free(text);
    }

    // Date and time mean nothing without a year, so no frame is made, and that counts as success.
    if (timestamp[0] == 0)
        return 0;

    id3_frame *frame = id3_frame_new("TDRC");
    if (!frame)
        return -1;
    // With a year and a time but no date, position 4 is still zero, so the stored string is just
    // the year.
    const id3_ucs4_t *entry = timestamp;  // ends at its first empty position
    if (id3_field_settextencoding(id3_frame_field(frame, 0), ID3_ENC_LATIN1) == -1 ||
        id3_field_setstrings(id3_frame_field(frame, 1), 1, &entry) == -1 ||
        id3_tag_attachframe(tag, frame) == -1) {
        // The frame belongs to this function until it has been attached, so a failure in any of
        // the three steps must delete it.
        id3_frame_delete(frame);
        return -1;
    }
    return 0;
}
