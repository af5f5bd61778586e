// What the player shows and takes from tags: ID3 text frames, the first
// plain comment, the length, relative volume and Replay Gain frames, the
// Xing/Info/LAME encoder tag; and reading tags from the file or the stream.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "id3/id3tag.h"
#include "src/i18n.h"
#include "src/player.h"

namespace {

// Prints what ID3 and encoder tags hold to stderr and copies playing length and gain values from
// ID3 tags into the player. player_file_tags tries a duplicate of the input descriptor first; if
// that fails it sets PLAY_STREAM_TAGS, and player_stream_tag then parses the tags it meets while
// decoding instead of just skipping them. Both routes end in list_id3_tag, which shows the text
// when the message level allows and then takes the values whether or not anything was shown. The
// output is laid out by print_labelled, which first ends a pending status line and hands free text
// to print_wrapped.
constexpr int label_width = 15;
// Equals label_width plus the two characters of ": ", so continuation lines start under the text
// of labelled lines. Change the two together.
constexpr int indent = 17;
constexpr size_t wrap_width = 60;

// Prints text in lines of at most 60 characters, broken at spaces, the
// later lines indented; embedded newlines start new lines.
void print_wrapped(const char *text)
{
    const char *rest = text;
    bool first = true;
    // The body runs once even for empty text, so the line begun by print_labelled still gets its
    // newline.
    do {
        // The first line is already positioned by print_labelled; only later ones need the indent.
        if (!first)
            std::fprintf(stderr, "%*s", indent, "");
        first = false;
        const char *newline = std::strchr(rest, '\n');
        size_t piece = newline ? size_t(newline - rest) : std::strlen(rest);
        // Without a newline, next lands on the terminator and ends the loop. A trailing newline
        // therefore adds no empty line, while two in a row do.
        const char *next = newline ? newline + 1 : rest + piece;
        if (piece > wrap_width) {
            // Searches backwards from index 60, so a space right after 60 characters still counts
            // and a full line stays whole. With the last space at 57, 57 characters are printed
            // and the text resumes at 58. A piece with no space in that range goes out uncut,
            // however long.
            for (size_t i = wrap_width + 1; i-- > 0;) {
                if (rest[i] == ' ') {
                    piece = i;
                    next = rest + i + 1;
                    break;
                }
            }
        }
        std::fprintf(stderr, "%.*s\n", int(piece), rest);
        rest = next;
    } while (*rest);
}

// Latin-1 copy of decoded text for display; reports a failure.
char *latin1_copy(const id3_ucs4_t *text)
{
    // The caller owns the copy and releases it with std::free; on failure it gets null and the
    // error is already reported.
    id3_latin1_t *copy = id3_ucs4_latin1duplicate(text);
    if (!copy)
        report_error("id3", "%s", _("not enough memory to display tag"));
    return reinterpret_cast<char *>(copy);
}

// Labels are stored untranslated and pass through _() when printed.
struct text_row {
    const char *id;
    const char *label;  // null: shown as continuation lines
};

// The order here is the order of display, whatever the order of frames in the tag.
const text_row text_rows[] = {
    {"TIT2", N_("Title")},     {"TIT3", nullptr},      {"TCOP", nullptr},         {"TPRO", nullptr},
    {"TCOM", N_("Composer")},  {"TPE1", N_("Artist")}, {"TPE2", N_("Orchestra")}, {"TPE3", N_("Conductor")},
    {"TEXT", N_("Lyricist")},  {"TALB", N_("Album")},  {"TRCK", N_("Track")},     {"TDRC", N_("Year")},
    {"TPUB", N_("Publisher")}, {"TCON", N_("Genre")},  {"TRSN", N_("Station")},   {"TENC", N_("Encoder")},
};

// Text frames and the comment; false when memory ran out.
bool show_text(const id3_tag *tag)
{
    for (const text_row &row : text_rows) {
        // Index 0 asks for the first frame with this id; further ones are not shown.
        const id3_frame *frame = id3_tag_findframe(tag, row.id, 0);
        if (!frame)
            continue;
        // Field 0 of a text frame is its encoding; the strings are in field 1.
        const id3_field *field = id3_frame_field(frame, 1);
        if (!field)
            continue;
        unsigned count = id3_field_getnstrings(field);
        for (unsigned j = 0; j < count; ++j) {
            const id3_ucs4_t *text = id3_field_getstrings(field, j);
            // A genre may be stored as a number, which id3_genre_name turns into a name.
            if (std::strcmp(row.id, "TCON") == 0)
                text = id3_genre_name(text);
            char *line = latin1_copy(text);
            if (!line)
                return false;
            // Only the first string takes the label; later ones go on indented lines. TCOP and
            // TPRO have no label, so each of their strings reaches the branches below and gets its
            // prefix.
            if (j == 0 && row.label)
                print_labelled(_(row.label), nullptr, line);
            else if (std::strcmp(row.id, "TCOP") == 0)
                print_labelled(nullptr, "%s %s", _("Copyright (C)"), line);
            else if (std::strcmp(row.id, "TPRO") == 0)
                print_labelled(nullptr, "%s %s", _("Produced (P)"), line);
            else
                print_labelled(nullptr, nullptr, line);
            std::free(line);
        }
    }

    // Walks the whole list because the wanted comment need not be the first "COMM" frame: those
    // with a description are passed over.
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        const id3_frame *frame = tag->frame_list[i];
        if (std::strcmp(frame->frame_id, "COMM") != 0)
            continue;
        const id3_field *description = id3_frame_field(frame, 2);
        const id3_ucs4_t *text = description ? id3_field_getstring(description) : nullptr;
        // Skips a missing description as well as one with text; an empty description marks the
        // plain comment.
        if (!text || *text)
            continue;
        const id3_field *body = id3_frame_field(frame, 3);
        const id3_ucs4_t *comment = body ? id3_field_getfullstring(body) : nullptr;
        if (!comment)
            continue;
        char *line = latin1_copy(comment);
        if (!line)
            return false;
        print_labelled(_("Comment"), nullptr, line);
        std::free(line);
        break;
    }
    return true;
}

void take_length(const id3_tag *tag, player *p)
{
    // "TLEN" holds the length in milliseconds as decimal text. Each early return leaves
    // file_length as it was, and the remaining-time display estimates from the byte rate if that
    // is zero.
    const id3_frame *frame = id3_tag_findframe(tag, "TLEN", 0);
    const id3_field *field = frame ? id3_frame_field(frame, 1) : nullptr;
    if (!field || id3_field_getnstrings(field) == 0)
        return;
    id3_latin1_t *text = id3_ucs4_latin1duplicate(id3_field_getstrings(field, 0));
    if (!text)
        return;
    // Parsing stops at the first character that is not a digit, and text without a number gives 0,
    // which is rejected below.
    long ms = std::strtol(reinterpret_cast<const char *>(text), nullptr, 10);
    std::free(text);
    if (ms <= 0)
        return;
    long seconds = ms / 1000;
    // The timer takes 32-bit seconds, while a 64-bit long can hold far more; the clamp keeps the
    // cast from changing the value.
    if (seconds > INT32_MAX)
        seconds = INT32_MAX;
    // Whole seconds plus a fraction in thousandths: 245500 becomes 245 and 500/1000.
    lyn_timer_set(&p->play_stats.file_length, int32_t(seconds), uint32_t(ms % 1000), 1000);
}

// The master volume entry of the first "RVA2" frame.
void take_relative_volume(const id3_tag *tag, player *p)
{
    const id3_frame *frame = id3_tag_findframe(tag, "RVA2", 0);
    // Both the identification in field 0 and the binary data in field 1 are used below.
    if (!frame || frame->field_count < 2)
        return;
    const id3_latin1_t *name = id3_field_getlatin1(id3_frame_field(frame, 0));
    uint32_t length = 0;
    const id3_byte_t *data = id3_field_getbinarydata(id3_frame_field(frame, 1), &length);
    if (!data)
        return;
    const id3_byte_t *end = data + length;
    // An entry is a channel byte, two adjustment bytes, a peak width in bits and then the peak
    // itself, so fewer than four bytes cannot start one.
    while (end - data >= 4) {
        unsigned channel = data[0];
        // Big-endian and signed: the bytes FE 00 give -512, which is -1.0 dB after the division by
        // 512.
        int adjustment = int16_t(uint16_t(data[1] << 8 | data[2]));
        // The peak width is rounded up to whole bytes: 16 bits make an entry of 6 bytes, 0 bits
        // one of 4. Since an entry is never shorter than 4, the loop moves forward each time.
        uint32_t entry = 4 + (uint32_t(data[3]) + 7) / 8;
        // An entry whose peak runs past the data ends the search, although the peak is not used.
        if (uint32_t(end - data) < entry)
            break;
        if (channel == 1) {
            double value = adjustment / 512.0;
            // The gain is set whatever the message level; only the printing depends on it.
            update_gain(p, GAIN_FILE_ADJUST, value);
            if (p->message_level >= 0)
                print_labelled(_("Relative Volume"), _("%+.1f dB adjustment (%s)"), value,
                               name ? reinterpret_cast<const char *>(name) : "");
            break;
        }
        data += entry;
    }
}

void take_replay_gain(const id3_tag *tag, player *p)
{
    const id3_frame *frame = id3_tag_findframe(tag, "RGAD", 0);
    if (!frame)
        return;
    const id3_field *field = id3_frame_field(frame, 0);
    uint32_t length = 0;
    const id3_byte_t *data = field ? id3_field_getbinarydata(field, &length) : nullptr;
    // Eight bytes are the 32-bit peak and two 16-bit gain records.
    if (!data || length < 8)
        return;
    lyn_bitptr cursor;
    lyn_bit_init(&cursor, data, data + 8);
    // The value is dropped; the read moves the cursor on to the gain records.
    lyn_bit_read(&cursor, 32);  // peak
    gain_record pair[2];
    rgain_parse(&pair[0], &cursor);
    rgain_parse(&pair[1], &cursor);
    apply_replay_gain(p, pair);
}

// Falls back to other both for a code past the table and for a null gap inside it. Callers cast to
// unsigned, so a negative code becomes large and falls back too.
const char *choose(const char *const *names, unsigned count, unsigned code, const char *other)
{
    return code < count && names[code] ? _(names[code]) : _(other);
}

// The codes are sparse, hence a search instead of an index. Codes 8 to 320 are printed as ABR
// rates by the caller and do not get here.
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
    // Indexed by method_code, with gaps at 0 and 7; the count of 10 passed to choose must follow
    // the table.
    static const char *const methods[] = {
        nullptr,      N_("constant"), N_("ABR"), N_("1 (old/rh)"),          N_("2 (mtrh)"),
        N_("3 (mt)"), N_("4"),        nullptr,   N_("constant (two-pass)"), N_("ABR (two-pass)")};
    int method = tag->method_code;
    print_labelled(_("VBR Method"), "%s", choose(methods, 10, unsigned(method), N_("unknown")));

    // The same bit-rate field means different things for different methods. Methods without a
    // meaning for it leave the label null and the line out.
    const char *rate_label = nullptr;
    if (method == 1 || method == 8)
        rate_label = _("Bitrate");
    else if (method == 2 || method == 9)
        rate_label = _("Target Bitrate");
    else if (method >= 3 && method <= 6)
        rate_label = _("Minimum Bitrate");
    // 255 is the largest value the field can express, so it is shown as "255+".
    if (rate_label)
        print_labelled(rate_label, _("%u%s kbps"), unsigned(tag->bitrate_kbps),
                       tag->bitrate_kbps == 255 ? "+" : "");

    static const char *const stereo[] = {N_("mono"),  N_("normal"), N_("dual channel"), N_("joint"),
                                         N_("force"), N_("auto"),   N_("intensity"),    N_("undefined")};
    print_labelled(_("Stereo Mode"), "%s", choose(stereo, 8, unsigned(tag->stereo_code), N_("undefined")));

    // In this range the code is itself the average bit rate, as in "ABR 128"; other codes name a
    // preset, such as 1001 for "standard".
    if (tag->preset_code >= 8 && tag->preset_code <= 320)
        print_labelled(_("Preset"), _("ABR %u"), unsigned(tag->preset_code));
    else
        print_labelled(_("Preset"), "%s", preset_name(tag->preset_code));

    unsigned flags = tag->lame_flags;
    print_labelled(_("Unwise Settings"), "%s", (flags & 0x10) ? _("yes") : _("no"));
    print_labelled(_("Encoding Flags"), "%s%s%s", (flags & 0x1) ? "--nspsytune " : "",
                   (flags & 0x2) ? "--nssafejoint " : "", (flags & 0xC) ? "--nogap" : "");
    // Two bits tell on which side the gapless neighbour lies: 0x4 following, 0x8 preceding, 0xC
    // either.
    if (flags & 0xC) {
        const char *gap = (flags & 0xC) == 0x4   ? _("following")
                          : (flags & 0xC) == 0x8 ? _("preceding")
                                                 : _("following or preceding");
        print_labelled(_("No Gap"), "%s", gap);
    }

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
    // Unlike the fields that use choose, a code outside the table prints no line at all.
    if (tag->source_rate_code >= 0 && tag->source_rate_code < 4)
        print_labelled(_("Source Rate"), "%s", _(rates[tag->source_rate_code]));

    // The gain is stored in steps of 1.5 dB, so 2 shows as +3.0 dB; zero means no change and is
    // left out.
    if (tag->mp3_gain)
        print_labelled(_("Gain"), _("%+.1f dB"), tag->mp3_gain * 1.5);
    // Zero is excluded because its logarithm has no finite value. Full scale is 1 << 28, so 1 <<
    // 27 shows as 0.5 and -6.0 dB.
    if (tag->peak_level > 0) {
        double peak = tag->peak_level / double(1 << 28);
        print_labelled(_("Peak Amplitude"), _("%.8f (%+.1f dB)"), peak, 20 * std::log10(peak));
    }
    // Slot 0 is shown only as a radio gain and slot 1 only as an audiophile gain.
    if (tag->gains[0].name_code == 1)
        show_gain_record(&tag->gains[0]);
    if (tag->gains[1].name_code == 2)
        show_gain_record(&tag->gains[1]);
    print_labelled(_("Music Length"), _("%lu bytes"), (unsigned long)tag->music_bytes);
}

}  // namespace

// With a format this prints one unwrapped line. With a null format it expects exactly one const
// char * argument, which is wrapped.
void print_labelled(const char *label, const char *format, ...)
{
    // Ends a status line still on the terminal, so that the text does not run on behind it.
    if (status_line_length)
        show_line("\n");
    if (label) {
        // Right-aligns the label: "Title" gets 10 spaces. A label longer than 15 is printed whole
        // and pushes its text to the right.
        int pad = label_width - int(std::strlen(label));
        std::fprintf(stderr, "%*s%s: ", pad > 0 ? pad : 0, "", label);
    } else {
        std::fprintf(stderr, "%*s", indent, "");
    }

    va_list args;
    va_start(args, format);
    if (format) {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    } else {
        const char *text = va_arg(args, const char *);
        print_wrapped(text ? text : "");
    }
    va_end(args);
}

void list_id3_tag(const id3_tag *tag, player *p)
{
    if (!tag)
        return;
    // The result is ignored on purpose of flow: length and gains are still taken when memory for
    // the display ran out.
    if (p->message_level >= 0 || (p->play_flags & PLAY_TAGS_ONLY))
        show_text(tag);
    take_length(tag, p);
    // A fixed adjustment keeps the tag's value out, except when tags are merely being listed.
    if (!(p->play_flags & PLAY_FIXED_ADJUST) || (p->play_flags & PLAY_TAGS_ONLY))
        take_relative_volume(tag, p);
    if ((p->play_flags & PLAY_TAGS_ONLY) || ((p->rg_flags & RG_ENABLED) && !(p->rg_flags & RG_APPLIED)))
        take_replay_gain(tag, p);
}

void show_encoder_tag(player *p)
{
    const encoder_tag_record *tag = &p->encoder_tag;

    // "LAME3.90" reads better as "LAME 3.90".
    char version[22] = {0};
    // At most 20 characters are copied; with one inserted space and the terminator they fill the
    // 22 bytes exactly.
    size_t n = strnlen(tag->encoder_text, 20);
    size_t out = 0;
    bool spaced = false;
    for (size_t i = 0; i < n; ++i) {
        char c = tag->encoder_text[i];
        // Only the first digit can get a space, and not when a space or a "v" is already before
        // it.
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
        // Left out when it would repeat the music length that show_lame_fields has just printed.
        if ((tag->xing_fields & XING_HAS_BYTES) &&
            (!(tag->present & TAG_HAS_LAME) || tag->music_bytes != tag->xing_bytes))
            print_labelled(_("Data Bytes"), "%lu", (unsigned long)tag->xing_bytes);
        // The stored quality is shown reversed: 78 prints as 22/100.
        if ((tag->present & TAG_XING_SIGNATURE) && (tag->xing_fields & XING_HAS_QUALITY))
            print_labelled(_("VBR Scale"), "%ld/100", 100L - long(tag->xing_quality));
    }
}

void show_gain_record(const gain_record *record)
{
    // Other name codes and an origin of 0 mean the record holds no gain to show.
    if ((record->name_code != 1 && record->name_code != 2) || record->origin_code == 0)
        return;
    print_labelled(record->name_code == 1 ? _("Radio Gain") : _("Audiophile Gain"),
                   _("%+.1f dB => %d dB SPL (%s)"), record->tenths_db / 10.0, 83, rgain_originator(record));
}

void player_file_tags(player *p)
{
    // id3_file_close closes its descriptor, so it gets a duplicate and in_fd stays open for
    // decoding.
    int fd = dup(p->in_fd);
    id3_file *file = fd == -1 ? nullptr : id3_file_fdopen(fd, ID3_FM_READ);
    if (!file) {
        // A failed open leaves the duplicate with this function.
        if (fd != -1)
            close(fd);
        p->play_flags |= PLAY_STREAM_TAGS;
        return;
    }
    // The tag belongs to the file object, so it must be listed before the close.
    list_id3_tag(id3_file_tag(file), p);
    id3_file_close(file);
}

namespace {

// Reads the rest of a tag that runs past the input buffer straight from
// the input. The buffer grows with what actually arrives, so a tag that
// claims far more than the input holds costs no more than the input.
id3_tag *read_long_tag(player *p, lyn_stream *stream, uint32_t size)
{
    const unsigned char *start = stream->frame_start;
    uint32_t held = uint32_t(stream->buf_end - start);
    // Starts with 64 KiB of room beyond the held bytes, or with the exact size if that is less.
    // The caller ensures that held is below size.
    uint32_t capacity = held + 65536 < size ? held + 65536 : size;
    auto *data = static_cast<unsigned char *>(std::malloc(capacity));
    if (!data) {
        report_error("id3", "%s", _("not enough memory to allocate tag data buffer"));
        return nullptr;
    }
    std::memcpy(data, start, held);
    // The buffered part is now consumed. The rest is read around the stream buffer, so decoding
    // continues after the tag.
    lyn_stream_skip(stream, held);

    while (held < size) {
        if (held == capacity) {
            // Doubles until half the size is passed, then takes the exact size, which also avoids
            // overflow: for 1000000 bytes, 557056 grows straight to 1000000.
            uint32_t grown = capacity > size / 2 ? size : capacity * 2;
            // A failed realloc leaves the old block allocated, so it is freed separately.
            auto *bigger = static_cast<unsigned char *>(std::realloc(data, grown));
            if (!bigger) {
                report_error("id3", "%s", _("not enough memory to allocate tag data buffer"));
                std::free(data);
                return nullptr;
            }
            data = bigger;
            capacity = grown;
        }
        ssize_t got = read(p->in_fd, data + held, capacity - held);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            report_error("id3", ":read");
            std::free(data);
            return nullptr;
        }
        if (got == 0) {
            report_error("id3", "%s", _("EOF while reading tag data"));
            std::free(data);
            return nullptr;
        }
        held += uint32_t(got);
    }
    // The buffer can go right after parsing; the returned tag is the caller's to delete.
    id3_tag *tag = id3_tag_parse(data, size);
    std::free(data);
    return tag;
}

}  // namespace

// Returns 0 when a tag was found and passed over, even if it could not be parsed, and -1 when the
// error has another cause.
int player_stream_tag(player *p, lyn_stream *stream)
{
    // To the decoder a tag between frames looks like lost sync, so other errors are not examined.
    if (stream->error_code != LYN_E_SYNC_LOST)
        return -1;
    const unsigned char *start = stream->frame_start;
    int32_t size = id3_tag_query(start, uint32_t(stream->buf_end - start));
    if (size <= 0)
        return -1;

    // Tags were already taken from the file, so this one is just stepped over.
    if (!(p->play_flags & PLAY_STREAM_TAGS)) {
        lyn_stream_skip(stream, uint32_t(size));
    } else {
        id3_tag *tag;
        if (uint32_t(stream->buf_end - start) >= uint32_t(size)) {
            tag = id3_tag_parse(start, uint32_t(size));
            lyn_stream_skip(stream, uint32_t(size));
        } else {
            tag = read_long_tag(p, stream, uint32_t(size));
        }
        if (tag) {
            list_id3_tag(tag, p);
            id3_tag_delete(tag);
        }
    }

    // Keeps tag bytes out of the length estimate made from file size and bit rate; the test
    // prevents unsigned wraparound.
    if (p->play_stats.file_bytes >= (unsigned long)size)
        p->play_stats.file_bytes -= size;
    return 0;
}
