// What the player shows and takes from tags: ID3 text frames, the first
// plain comment, the length and relative volume frames, an APE tag's text
// items, the Replay Gain applied, the Xing/Info/LAME encoder tag.
#include "src/tags/display.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "id3/id3.h"
#include "src/i18n.h"
#include "src/message.h"
#include "src/output.h"
#include "src/player.h"
#include "src/tags/read.h"
#include "src/termtext.h"

namespace {

// Labels are right-aligned in 15 columns and followed by ": ", so text begins after 17 columns.
// `indent` has to stay `label_width` + 2, or continuation lines no longer start under the text of
// the labelled one.
constexpr int label_width = 15;
constexpr int indent = 17;
constexpr size_t wrap_width = 60;
// Lines of lyrics shown with -v.
constexpr unsigned lyric_lines = 4;

// Prints text in lines of at most 60 columns, broken at spaces, the later
// lines indented; embedded newlines start new lines. The text is in the
// locale's character set; what a terminal must not be sent is replaced.
void print_wrapped(const char *raw)
{
    const std::string text = term_clean(raw, std::strlen(raw), true);
    const char *rest = text.c_str();
    bool first = true;
    // The body runs before the test, so an empty text still ends the line its label began. A
    // newline at the very end adds no blank line, because the test then finds the terminator.
    do {
        // The first line gets no indent here: print_labelled has already written the label or the
        // indent.
        if (!first)
            std::fprintf(stderr, "%*s", indent, "");
        first = false;
        const char *newline = std::strchr(rest, '\n');
        size_t piece = newline ? size_t(newline - rest) : std::strlen(rest);
        const char *next = newline ? newline + 1 : rest + piece;
        // Break at the last space that starts within the first 61 columns
        // when the piece takes more than 60.
        size_t column = 0, at = 0;
        const char *space = nullptr;
        // Measures display columns, not bytes, until the piece ends or 60 is passed. Testing with
        // <= lets a space right after 60 full columns count as a break, so a line of exactly 60
        // columns is kept whole. The loop relies on term_char consuming at least one byte per
        // call.
        while (at < piece && column <= wrap_width) {
            unsigned width;
            size_t n = term_char(rest + at, piece - at, &width);
            if (rest[at] == ' ')
                space = rest + at;
            column += width;
            at += n;
        }
        // With no space in that range the piece goes out whole, so words are not split.
        if (column > wrap_width && space) {
            piece = size_t(space - rest);
            // The space broken at is dropped instead of starting the next line. Stepping past it
            // also guarantees progress when the piece begins with that space and an empty line is
            // printed.
            next = space + 1;
        }
        std::fprintf(stderr, "%.*s\n", int(piece), rest);
        rest = next;
    } while (*rest);
}

struct text_row {
    const char *id;
    const char *label;  // null: shown as continuation lines
};

// Frames appear in the order of this table, not in that of the tag. Rows without a label are meant
// to follow the row they belong to, as TIT3 does Title. Labels are stored untranslated and pass
// through _() when printed.
const text_row text_rows[] = {
    {"TIT2", N_("Title")},     {"TIT3", nullptr},      {"TCOP", nullptr},         {"TPRO", nullptr},
    {"TCOM", N_("Composer")},  {"TPE1", N_("Artist")}, {"TPE2", N_("Orchestra")}, {"TPE3", N_("Conductor")},
    {"TEXT", N_("Lyricist")},  {"TALB", N_("Album")},  {"TRCK", N_("Track")},     {"TDRC", N_("Year")},
    {"TPUB", N_("Publisher")}, {"TCON", N_("Genre")},  {"TRSN", N_("Station")},   {"TENC", N_("Encoder")},
};

// Length of text, counted up to `most`.
size_t bounded_length(const id3_ucs4_t *text, size_t most)
{
    size_t n = 0;
    // The bound is tested first, so `text[most]` is never read.
    while (n < most && text[n])
        ++n;
    return n;
}

// Text frames and the comment.
void show_text(const id3_tag *tag)
{
    for (const text_row &row : text_rows) {
        // Index 0 asks for the first frame with this identifier; further ones of the same kind are
        // not shown.
        const id3_frame *frame = id3_tag_findframe(tag, row.id, 0);
        if (!frame)
            continue;
        // Field 0 of a text frame is its character encoding; field 1 holds the list of strings.
        const id3_field *field = id3_frame_field(frame, 1);
        if (!field)
            continue;
        // One frame shows at most TERM_TEXT_MAX characters, however many
        // strings it holds (each counts at least one); what is left out is
        // marked by an ellipsis.
        size_t left = TERM_TEXT_MAX;
        unsigned count = id3_field_getnstrings(field);
        for (unsigned j = 0; j < count; ++j) {
            // Strings remain but the budget is used up: a single ellipsis line stands for all of
            // them.
            if (left == 0) {
                print_labelled(nullptr, nullptr, term_ellipsis().c_str());
                break;
            }
            const id3_ucs4_t *text = id3_field_getstrings(field, j);
            // Genres may be stored as numbers, so the name is looked up before measuring. The
            // budget then counts what is really shown.
            if (std::strcmp(row.id, "TCON") == 0)
                text = id3_genre_name(text);
            const size_t length = bounded_length(text, left + 1);
            const std::string line = term_ucs4(text, false, left);
            // Only the first string of a frame carries the label. TCOP and TPRO have none in the
            // table and get their prefix on every string instead.
            if (j == 0 && row.label)
                print_labelled(_(row.label), nullptr, line.c_str());
            else if (std::strcmp(row.id, "TCOP") == 0)
                print_labelled(nullptr, "%s %s", _("Copyright (C)"), line.c_str());
            else if (std::strcmp(row.id, "TPRO") == 0)
                print_labelled(nullptr, "%s %s", _("Produced (P)"), line.c_str());
            else
                print_labelled(nullptr, nullptr, line.c_str());
            if (length > left)
                break;  // cut, and the ellipsis shown
            // Each string costs its length plus one, so that even empty strings use up the budget:
            // with 10 left, a string of 4 leaves 5. The comparison covers a length equal to
            // `left`, where the unsigned subtraction would wrap around to a huge value.
            left = length >= left ? 0 : left - length - 1;
        }
    }

    // The list is walked by hand because the first COMM frame may not be the wanted one: frames
    // whose description is not empty are passed over until a plain comment is found.
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        const id3_frame *frame = tag->frame_list[i];
        if (std::strcmp(frame->frame_id, "COMM") != 0)
            continue;
        const id3_field *description = id3_frame_field(frame, 2);
        const id3_ucs4_t *text = description ? id3_field_getstring(description) : nullptr;
        if (!text || *text)
            continue;
        // The fields of a COMM frame are encoding, language, description and full text, hence 2
        // above and 3 here.
        const id3_field *body = id3_frame_field(frame, 3);
        const id3_ucs4_t *comment = body ? id3_field_getfullstring(body) : nullptr;
        if (!comment)
            continue;
        print_labelled(_("Comment"), nullptr, term_ucs4(comment, true).c_str());
        break;
    }
}

// Sets the file's length from TLEN, which holds milliseconds as text: "215500" becomes 215 seconds
// and 500 thousandths. A missing frame, text that does not start with a number, zero or a negative
// value leaves the known length as it was.
void take_length(const id3_tag *tag, player *p)
{
    const id3_frame *frame = id3_tag_findframe(tag, "TLEN", 0);
    const id3_field *field = frame ? id3_frame_field(frame, 1) : nullptr;
    if (!field || id3_field_getnstrings(field) == 0)
        return;
    // The duplicate is allocated by the tag library and belongs to this function, which frees it
    // as soon as the number is read.
    id3_latin1_t *text = id3_ucs4_latin1duplicate(id3_field_getstrings(field, 0));
    if (!text)
        return;
    long ms = std::strtol(reinterpret_cast<const char *>(text), nullptr, 10);
    std::free(text);
    if (ms <= 0)
        return;
    long seconds = ms / 1000;
    // The timer takes 32-bit seconds, while a 64-bit long can hold more, also when strtol
    // saturates on an overlong number. Clamping avoids a narrowed, possibly negative length.
    if (seconds > INT32_MAX)
        seconds = INT32_MAX;
    lyn_timer_set(&p->play_stats.file_length, int32_t(seconds), uint32_t(ms % 1000), 1000);
}

// The master volume entry of the first "RVA2" frame.
void take_relative_volume(const id3_tag *tag, player *p)
{
    const id3_frame *frame = id3_tag_findframe(tag, "RVA2", 0);
    // Both the identification (field 0) and the binary data (field 1) are read below, so the frame
    // must have at least two fields.
    if (!frame || frame->field_count < 2)
        return;
    const id3_latin1_t *name = id3_field_getlatin1(id3_frame_field(frame, 0));
    uint32_t length = 0;
    const id3_byte_t *data = id3_field_getbinarydata(id3_frame_field(frame, 1), &length);
    if (!data)
        return;
    const id3_byte_t *end = data + length;
    // Each entry is a channel byte, a signed 16-bit big-endian adjustment, a byte with the number
    // of peak bits, and the peak itself. Four bytes must remain before the fixed part may be read.
    while (end - data >= 4) {
        unsigned channel = data[0];
        // Going through int16_t restores the sign: bytes FE 00 give -512, which is -1.0 dB after
        // the division by 512 below.
        int adjustment = int16_t(uint16_t(data[1] << 8 | data[2]));
        // Peak bits are rounded up to whole bytes: 16 bits give 4 + 23 / 8 = 6 bytes, 17 bits give
        // 7.
        uint32_t entry = 4 + (uint32_t(data[3]) + 7) / 8;
        // An entry that claims more than what is left ends the walk, which keeps `data` from
        // moving past `end`.
        if (uint32_t(end - data) < entry)
            break;
        if (channel == 1) {
            double value = adjustment / 512.0;
            // The gain is set whatever the message level; only the line about it depends on
            // verbosity.
            update_gain(p, GAIN_FILE_ADJUST, value);
            if (p->message_level >= 0)
                print_labelled(_("Relative Volume"), _("%+.1f dB adjustment (%s)"), value,
                               term_latin1(name).c_str());
            break;
        }
        data += entry;
    }
}

// The table is indexed by the picture type byte, so its order must not change. It covers 0 to 20;
// other values give "unknown".
const char *picture_type(int type)
{
    static const char *const names[] = {
        N_("other"),
        N_("file icon"),
        N_("other file icon"),
        N_("front cover"),
        N_("back cover"),
        N_("leaflet page"),
        N_("media"),
        N_("lead artist"),
        N_("artist"),
        N_("conductor"),
        N_("band"),
        N_("composer"),
        N_("lyricist"),
        N_("recording location"),
        N_("during recording"),
        N_("during performance"),
        N_("screen capture"),
        N_("bright coloured fish"),
        N_("illustration"),
        N_("band logotype"),
        N_("publisher logotype"),
    };
    return type >= 0 && type < int(sizeof names / sizeof names[0]) ? _(names[type]) : _("unknown");
}

// The first lines of lyrics, marked by an ellipsis when there are more.
std::string first_lines(const id3_ucs4_t *text)
{
    std::string shown = term_ucs4(text, true);
    size_t at = 0;
    // Each round moves `at` just past one more newline. Text with fewer than four newlines is
    // returned whole.
    for (unsigned line = 0; line < lyric_lines; ++line) {
        at = shown.find('\n', at);
        if (at == std::string::npos)
            return shown;
        ++at;
    }
    // The fourth newline was also the last character, so nothing is left out and no ellipsis is
    // due.
    if (at == shown.size())
        return shown;
    // The fourth newline is kept, which puts the ellipsis on a line of its own when print_wrapped
    // splits the text.
    shown.resize(at);
    return shown + term_ellipsis();
}

// With -v: user text frames, lyrics and pictures (never the picture data).
void show_more_frames(const id3_tag *tag)
{
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        const id3_frame *frame = tag->frame_list[i];
        if (frame->raw_data)
            continue;  // encrypted or not understood: no fields to show
        const char *id = frame->frame_id;
        if (std::strcmp(id, "TXXX") == 0) {
            const id3_field *name = id3_frame_field(frame, 1);
            const id3_field *value = id3_frame_field(frame, 2);
            const id3_ucs4_t *name_text = name ? id3_field_getstring(name) : nullptr;
            const id3_ucs4_t *value_text = value ? id3_field_getstring(value) : nullptr;
            std::string line = term_ucs4(value_text);
            // A described frame reads "name: value"; without a description the value stands alone.
            if (name_text && *name_text)
                line = term_ucs4(name_text) + ": " + line;
            print_labelled(_("User Text"), nullptr, line.c_str());
        } else if (std::strcmp(id, "USLT") == 0) {
            // USLT has the same layout as COMM, with the full text in field 3.
            const id3_field *lyrics = id3_frame_field(frame, 3);
            const id3_ucs4_t *text = lyrics ? id3_field_getfullstring(lyrics) : nullptr;
            if (text)
                print_labelled(_("Lyrics"), nullptr, first_lines(text).c_str());
        } else if (std::strcmp(id, "APIC") == 0) {
            const id3_field *mime = id3_frame_field(frame, 1);
            const id3_field *type = id3_frame_field(frame, 2);
            const id3_field *description = id3_frame_field(frame, 3);
            const id3_field *data = id3_frame_field(frame, 4);
            // The line needs all these fields, so a picture frame lacking one is skipped entirely.
            if (!mime || !type || !description || !data)
                continue;
            uint32_t size = 0;
            // Called for the size alone; the returned pointer to the picture is ignored.
            id3_field_getbinarydata(data, &size);
            print_labelled(_("Picture"), _("%s, %s, %lu bytes"), picture_type(id3_field_getint(type)),
                           term_latin1(id3_field_getlatin1(mime)).c_str(), (unsigned long)size);
            const id3_ucs4_t *text = id3_field_getstring(description);
            if (text && *text)
                print_labelled(nullptr, nullptr, term_ucs4(text).c_str());
        }
    }
}

// Looks up a code in a table that may have null gaps. Callers convert to unsigned, so a negative
// code becomes very large and ends at `other` like any code past the end. `count` must match the
// table's size.
const char *choose(const char *const *names, unsigned count, unsigned code, const char *other)
{
    return code < count && names[code] ? _(names[code]) : _(other);
}

// Serves the codes outside 8 to 320, which show_lame_fields prints as an average bit rate itself.
const char *preset_name(int code)
{
    static const struct {
        int code;
        const char *name;
    } presets[] = {
        {0, N_("none")},
        {410, N_("V9")},
        {420, N_("V8")},
        {430, N_("V7")},
        {440, N_("V6")},
        {450, N_("V5")},
        {460, N_("V4")},
        {470, N_("V3")},
        {480, N_("V2")},
        {490, N_("V1")},
        {500, N_("V0")},
        {1000, N_("r3mix")},
        {1001, N_("standard")},
        {1002, N_("extreme")},
        {1003, N_("insane")},
        {1004, N_("standard/fast")},
        {1005, N_("extreme/fast")},
        {1006, N_("medium")},
        {1007, N_("medium/fast")},
    };
    for (const auto &preset : presets)
        if (preset.code == code)
            return _(preset.name);
    return _("unknown");
}

void show_lame_fields(const encoder_tag_record *tag)
{
    static const char *const methods[] = {
        nullptr,      N_("constant"), N_("ABR"), N_("1 (old/rh)"),          N_("2 (mtrh)"),
        N_("3 (mt)"), N_("4"),        nullptr,   N_("constant (two-pass)"), N_("ABR (two-pass)")};
    int method = tag->method_code;
    // Codes 0 and 7 are null in the table and show as "unknown", as do codes from 10 up.
    print_labelled(_("VBR Method"), "%s", choose(methods, 10, unsigned(method), N_("unknown")));

    // What the stored rate means depends on the method: the rate itself for constant, the target
    // for ABR, the lower limit for the variable ones. For other methods the label stays null and
    // no rate is printed.
    const char *rate_label = nullptr;
    if (method == 1 || method == 8)
        rate_label = _("Bitrate");
    else if (method == 2 || method == 9)
        rate_label = _("Target Bitrate");
    else if (method >= 3 && method <= 6)
        rate_label = _("Minimum Bitrate");
    // The tag keeps the rate in one byte, so 255 stands for 255 or more and is shown as "255+".
    if (rate_label)
        print_labelled(rate_label, _("%u%s kbps"), unsigned(tag->bitrate_kbps),
                       tag->bitrate_kbps == 255 ? "+" : "");

    static const char *const stereo[] = {N_("mono"),  N_("normal"), N_("dual channel"), N_("joint"),
                                         N_("force"), N_("auto"),   N_("intensity"),    N_("undefined")};
    print_labelled(_("Stereo Mode"), "%s", choose(stereo, 8, unsigned(tag->stereo_code), N_("undefined")));

    // Codes in this range are the average bit rate: 192 shows as "ABR 192". Anything else is a
    // named preset.
    if (tag->preset_code >= 8 && tag->preset_code <= 320)
        print_labelled(_("Preset"), _("ABR %u"), unsigned(tag->preset_code));
    else
        print_labelled(_("Preset"), "%s", preset_name(tag->preset_code));

    unsigned flags = tag->lame_flags;
    print_labelled(_("Unwise Settings"), "%s", (flags & 0x10) ? _("yes") : _("no"));
    print_labelled(_("Encoding Flags"), "%s%s%s", (flags & 0x1) ? "--nspsytune " : "",
                   (flags & 0x2) ? "--nssafejoint " : "", (flags & 0xC) ? "--nogap" : "");
    // Bit 0x4 means no gap to the following track, 0x8 none to the preceding one. Both may be set,
    // which the last choice covers.
    if (flags & 0xC) {
        const char *gap = (flags & 0xC) == 0x4   ? _("following")
                          : (flags & 0xC) == 0x8 ? _("preceding")
                                                 : _("following or preceding");
        print_labelled(_("No Gap"), "%s", gap);
    }

    // Zero means the filter's frequency was not recorded, so it is not printed as 0 Hz.
    if (tag->lowpass_hz)
        print_labelled(_("Lowpass Filter"), _("%u Hz"), unsigned(tag->lowpass_hz));
    else
        print_labelled(_("Lowpass Filter"), "%s", _("unknown"));
    print_labelled(_("ATH Type"), "%u", unsigned(tag->ath_code));
    print_labelled(_("Noise Shaping"), "%u", unsigned(tag->shaping_code));

    static const char *const surround[] = {N_("none"), N_("DPL"), N_("DPL2"), N_("Ambisonic")};
    print_labelled(_("Surround"), "%s", choose(surround, 4, unsigned(tag->surround_code), N_("unknown")));

    print_labelled(_("Start Delay"), _("%u samples"), unsigned(tag->delay_samples));
    print_labelled(_("End Padding"), _("%u samples"), unsigned(tag->padding_samples));

    static const char *const rates[] = {N_("32 kHz or lower"), N_("44.1 kHz"), N_("48 kHz"),
                                        N_("higher than 48 kHz")};
    if (tag->source_rate_code >= 0 && tag->source_rate_code < 4)
        print_labelled(_("Source Rate"), "%s", _(rates[tag->source_rate_code]));

    // The field counts steps of 1.5 dB: -2 shows as -3.0 dB. Zero means no change and gets no
    // line.
    if (tag->mp3_gain)
        print_labelled(_("Gain"), _("%+.1f dB"), tag->mp3_gain * 1.5);
    // The peak is fixed point with 28 fractional bits: 1 << 28 is full scale, 0.0 dB, and half of
    // that gives 0.5 and about -6.0 dB. Requiring a value above zero keeps log10 away from 0.
    if (tag->peak_level > 0) {
        double peak = tag->peak_level / double(1 << 28);
        print_labelled(_("Peak Amplitude"), _("%.8f (%+.1f dB)"), peak, 20 * std::log10(peak));
    }
    // The first slot is shown only when it holds a radio gain and the second only when it holds an
    // audiophile gain.
    if (tag->gains[0].name_code == 1)
        show_gain_record(&tag->gains[0]);
    if (tag->gains[1].name_code == 2)
        show_gain_record(&tag->gains[1]);
    print_labelled(_("Music Length"), _("%lu bytes"), (unsigned long)tag->music_bytes);
}

}  // namespace

// Has two modes. With a format, the arguments are formatted as by printf and printed as one
// unwrapped line. With a null format, exactly one `const char *` must follow, and it is wrapped by
// print_wrapped; tag text goes this way, so a percent sign in it is never taken as a directive. A
// null label gives a continuation line.
void print_labelled(const char *label, const char *format, ...)
{
    // A status line is still standing on the terminal; it is ended first so that the label does
    // not run into it.
    if (status_line_length)
        show_line("\n");
    if (label) {
        // Padding is worked out from display columns, since a translated label can have more bytes
        // than columns. "Title" gets 10 spaces; a label wider than 15 gets none and pushes its
        // text to the right.
        int pad = label_width - int(term_columns(label, std::strlen(label)));
        std::fprintf(stderr, "%*s%s: ", pad > 0 ? pad : 0, "", label);
    } else {
        std::fprintf(stderr, "%*s", indent, "");
    }

    va_list args;
    va_start(args, format);
    if (format) {
        // Cleaning comes after formatting, so strings from the tag passed as arguments are covered
        // too.
        std::fprintf(stderr, "%s\n", term_clean(format_text(format, args)).c_str());
    } else {
        const char *text = va_arg(args, const char *);
        print_wrapped(text ? text : "");
    }
    va_end(args);
}

// Reports what the tag library left out, displays the tag, then takes the playing values from it.
// The three depend on different conditions: warnings appear from level -1, the display from level
// 0, and the length and Replay Gain are read at any level.
void list_id3_tag(const id3_tag *tag, player *p)
{
    if (!tag)
        return;
    // One warning for what the tag library left out of the file's tags.
    if (tag->dropped_frames && p->message_level >= -1) {
        const char *name = p->in_name ? p->in_name : "-";
        if (tag->dropped_frames == 1)
            report_error("id3", _("%s: frame %s dropped: it exceeds the size limits of a tag"), name,
                         tag->dropped_id);
        else
            report_error("id3",
                         _("%s: %lu frames dropped (the first %s): they exceed the size limits of a tag"),
                         name, (unsigned long)tag->dropped_frames, tag->dropped_id);
    }
    // And one for the frames it could not read.
    if (tag->damaged_frames && p->message_level >= -1) {
        const char *name = p->in_name ? p->in_name : "-";
        if (tag->damaged_frames == 1)
            report_error("id3", _("%s: frame %s dropped: it cannot be read"), name, tag->damaged_id);
        else
            report_error("id3", _("%s: %lu frames dropped (the first %s): they cannot be read"), name,
                         (unsigned long)tag->damaged_frames, tag->damaged_id);
    }
    // When only tags are asked for they are shown even at a quiet level.
    if (p->message_level >= 0 || (p->play_flags & PLAY_TAGS_ONLY)) {
        // Building the strings may run out of memory. Catching that here costs only the rest of
        // the display; the length and gains below are still taken.
        try {
            show_text(tag);
            if (p->message_level > 0)
                show_more_frames(tag);
        } catch (const std::bad_alloc &) {
            report_error("id3", "%s", _("not enough memory to display tag"));
        }
    }
    take_length(tag, p);
    // With PLAY_FIXED_ADJUST the tag's RVA2 value must not replace the adjustment, unless the run
    // only lists tags.
    if (!(p->play_flags & PLAY_FIXED_ADJUST) || (p->play_flags & PLAY_TAGS_ONLY))
        take_relative_volume(tag, p);
    read_id3_replay_gain(tag, &p->replay_gain);
}

void show_encoder_tag(player *p)
{
    const encoder_tag_record *tag = &p->encoder_tag;

    // "LAME3.90" reads better as "LAME 3.90".
    char version[22] = {0};
    // At most 20 characters are taken, and the text need not be terminated. With one inserted
    // space and the final NUL this fills the 22 bytes of `version` exactly, so the limit and the
    // buffer size must change together.
    size_t n = strnlen(tag->encoder_text, 20);
    size_t out = 0;
    bool spaced = false;
    for (size_t i = 0; i < n; ++i) {
        char c = tag->encoder_text[i];
        // Only the first digit is considered, whether or not a space is added, so "3.90" is not
        // split further. A digit after a space or a "v" is left alone, and `i > 0` guards the look
        // at the preceding character.
        if (!spaced && c >= '0' && c <= '9') {
            spaced = true;
            if (i > 0 && tag->encoder_text[i - 1] != ' ' && tag->encoder_text[i - 1] != 'v')
                version[out++] = ' ';
        }
        version[out++] = c;
    }
    if (version[0])
        print_labelled(_("Encoder Version"), "%s", version);

    if (tag->present & TAG_HAS_LAME)
        show_lame_fields(tag);

    if (tag->present & TAG_HAS_XING) {
        if (tag->xing_fields & XING_HAS_FRAMES)
            print_labelled(_("Audio Frames"), "%lu", (unsigned long)tag->xing_frames);
        // show_lame_fields has already printed the music length, so the byte count is repeated
        // only when it differs or there was no LAME part.
        if ((tag->xing_fields & XING_HAS_BYTES) &&
            (!(tag->present & TAG_HAS_LAME) || tag->music_bytes != tag->xing_bytes))
            print_labelled(_("Data Bytes"), "%lu", (unsigned long)tag->xing_bytes);
        // The quality runs from 0 (best) to 100; a value beyond that is
        // shown as the field holds it.
        if ((tag->present & TAG_XING_SIGNATURE) && (tag->xing_fields & XING_HAS_QUALITY)) {
            // Turned round so that 100 is best: a quality of 22 shows as 78/100. Above 100 the
            // unsigned subtraction would wrap around.
            if (tag->xing_quality <= 100)
                print_labelled(_("VBR Scale"), "%lu/100", 100UL - tag->xing_quality);
            else
                print_labelled(_("VBR Scale"), "%lu", (unsigned long)tag->xing_quality);
        }
    }
}

void show_gain_record(const gain_record *record)
{
    // Name code 1 is radio and 2 audiophile; an origin code of 0 marks a gain that was not set.
    // Such records print nothing.
    if ((record->name_code != 1 && record->name_code != 2) || record->origin_code == 0)
        return;
    // Stored in tenths: -64 shows as -6.4 dB. The 83 dB SPL is a fixed reference level, not read
    // from the record.
    print_labelled(record->name_code == 1 ? _("Radio Gain") : _("Audiophile Gain"),
                   _("%+.1f dB => %d dB SPL (%s)"), record->tenths_db / 10.0, 83, rgain_originator(record));
}

void show_replay_gain(const rgain_choice *choice)
{
    print_labelled(_("Replay Gain"), _("%+.1f dB %s adjustment (%s)"), choice->gain_db,
                   choice->album ? _("audiophile") : _("radio"), choice->label ? choice->label : "");
}

// Prints the text items in the order given, each under its own key. It can throw std::bad_alloc,
// which the caller has to handle.
void show_ape_items(const std::vector<ape_item> &items)
{
    for (const ape_item &item : items) {
        if (!item.text)
            continue;  // pictures and other data: nothing to show
        const std::string key = term_clean(item.key);
        // Several values are separated by NUL bytes: the later ones are
        // continuation lines. All of them share TERM_TEXT_MAX characters.
        size_t left = TERM_TEXT_MAX;
        size_t at = 0;
        bool first = true;
        // Runs at least once, so an item with an empty value still shows its key.
        do {
            size_t next = item.value.find('\0', at);
            if (next == std::string::npos)
                next = item.value.size();
            const std::string piece = item.value.substr(at, next - at);
            // For the last piece `next` is the size, so `at` becomes size + 1 and ends the loop:
            // "a", NUL, "b" has size 3, and `at` goes 0, 2, 4. After a trailing NUL `at` equals
            // the size, and one more empty piece is shown.
            at = next + 1;
            // Converted to UCS-4 so that the limit counts characters instead of UTF-8 bytes. The
            // copy is owned here and freed once the line is built.
            id3_ucs4_t *text = id3_utf8_ucs4duplicate(reinterpret_cast<const id3_utf8_t *>(piece.c_str()));
            if (!text)
                throw std::bad_alloc();
            const size_t length = bounded_length(text, left + 1);
            const std::string line = term_ucs4(text, false, left);
            std::free(text);
            print_labelled(first ? key.c_str() : nullptr, nullptr, line.c_str());
            first = false;
            // Tested before the subtraction, because length + 1 must not exceed `left` or the
            // unsigned value would wrap around.
            if (length >= left)
                break;
            left -= length + 1;
        } while (at <= item.value.size());
    }
}
