// Reading tags from the input: ID3 tags through tag file access, the tags
// at the end of a file (APEv2, Lyrics3v2, ID3v1) that bound its audio, tags
// met between frames of the stream, and the Replay Gain they state.
#include "src/tags/read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "id3/id3.h"
#include "src/i18n.h"
#include "src/message.h"
#include "src/net/net.h"
#include "src/output.h"
#include "src/player.h"
#include "src/tags/display.h"

namespace {

// APEv2 header and footer: "APETAGEX", version, size (items and footer),
// item count, flags, 8 reserved bytes; little-endian.
constexpr size_t APE_FRAME = 32;
constexpr uint32_t APE_HAS_HEADER = 0x80000000u;
constexpr uint32_t APE_IS_HEADER = 0x20000000u;
// Larger tags are not taken for tags: their items are read whole to check
// that they hold together.
constexpr uint32_t APE_MAX_SIZE = 16u << 20;
constexpr size_t ID3V1_SIZE = 128;
// Lyrics3v2: "LYRICSBEGIN", fields, a 6-digit size of what precedes it
// (from "LYRICSBEGIN" on), "LYRICS200".
constexpr size_t LYRICS_END = 15;
constexpr char LYRICS_BEGIN[] = "LYRICSBEGIN";
constexpr size_t LYRICS_BEGIN_LENGTH = sizeof LYRICS_BEGIN - 1;

uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct ape_frame {
    uint32_t size, count, flags;
};

// An APE header or footer at p (32 bytes).
bool read_ape_frame(const unsigned char *p, ape_frame *frame)
{
    if (std::memcmp(p, "APETAGEX", 8) != 0)
        return false;
    const uint32_t version = le32(p + 8);
    if (version != 1000 && version != 2000)
        return false;
    frame->size = le32(p + 12);
    frame->count = le32(p + 16);
    frame->flags = le32(p + 20);
    return frame->size >= APE_FRAME && frame->size <= APE_MAX_SIZE;
}

// The 6-digit size of a Lyrics3v2 end at p (15 bytes), or -1.
long lyrics_size(const unsigned char *p)
{
    if (std::memcmp(p + 6, "LYRICS200", 9) != 0)
        return -1;
    long size = 0;
    for (int i = 0; i < 6; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        size = size * 10 + (p[i] - '0');
    }
    return size;
}

bool read_at(int fd, uint64_t at, unsigned char *to, size_t length)
{
    while (length > 0) {
        ssize_t got = pread(fd, to, length, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got;
        at += uint64_t(got);
        length -= size_t(got);
    }
    return true;
}

// True when a UCS-4 text equals an ASCII name, ignoring letter case.
bool same_name(const id3_ucs4_t *text, const char *name)
{
    for (; *name; ++text, ++name) {
        id3_ucs4_t c = *text;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        if (c != id3_ucs4_t(static_cast<unsigned char>(*name)))
            return false;
    }
    return *text == 0;
}

// The value of the first "TXXX" frame with the given description.
const id3_ucs4_t *user_text(const id3_tag *tag, const char *description)
{
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        const id3_frame *frame = tag->frame_list[i];
        if (std::strcmp(frame->frame_id, "TXXX") != 0)
            continue;
        const id3_field *name = id3_frame_field(frame, 1);
        const id3_field *value = id3_frame_field(frame, 2);
        const id3_ucs4_t *text = name ? id3_field_getstring(name) : nullptr;
        if (text && value && same_name(text, description))
            return id3_field_getstring(value);
    }
    return nullptr;
}

struct gain_keys {
    const char *gain, *peak, *ape_label;
    bool album;
};
const gain_keys kinds[] = {
    {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "APE REPLAYGAIN_TRACK_GAIN", false},
    {"REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK", "APE REPLAYGAIN_ALBUM_GAIN", true},
};

// Gains beyond this are not read as values at all.
constexpr double TEXT_GAIN_MAX_DB = 100.0;

void set_from_text(replay_gain_record *record, const gain_keys &kind, int source, const id3_ucs4_t *gain_text,
                   const id3_ucs4_t *peak_text, const char *label)
{
    double gain, peak = 0;
    if (!rgain_read_number(gain_text, true, &gain) || std::fabs(gain) > TEXT_GAIN_MAX_DB)
        return;
    if (!rgain_read_number(peak_text, false, &peak))
        peak = 0;
    rgain_set(record, kind.album, source, gain, peak, label);
}

// The first text value of an APE item, as UCS-4 (freed by the caller).
id3_ucs4_t *ape_text(const std::vector<ape_item> &items, const char *key)
{
    for (const ape_item &item : items) {
        if (!item.text || item.key.size() != std::strlen(key) || strcasecmp(item.key.c_str(), key) != 0)
            continue;
        // Up to the first NUL: the first of several values.
        const std::string first(item.value.c_str());
        return id3_utf8_ucs4duplicate(reinterpret_cast<const id3_utf8_t *>(first.c_str()));
    }
    return nullptr;
}

// Reads the rest of a tag that runs past the input buffer straight from
// the input. The buffer grows with what actually arrives, so a tag that
// claims far more than the input holds costs no more than the input.
id3_tag *read_long_tag(player *p, lyn_stream *stream, uint32_t size)
{
    const unsigned char *start = stream->frame_start;
    uint32_t held = uint32_t(stream->buf_end - start);
    uint32_t capacity = held + 65536 < size ? held + 65536 : size;
    auto *data = static_cast<unsigned char *>(std::malloc(capacity));
    if (!data) {
        report_error("id3", "%s", _("not enough memory to allocate tag data buffer"));
        return nullptr;
    }
    std::memcpy(data, start, held);
    lyn_stream_skip(stream, held);

    while (held < size) {
        if (held == capacity) {
            uint32_t grown = capacity > size / 2 ? size : capacity * 2;
            auto *bigger = static_cast<unsigned char *>(std::realloc(data, grown));
            if (!bigger) {
                report_error("id3", "%s", _("not enough memory to allocate tag data buffer"));
                std::free(data);
                return nullptr;
            }
            data = bigger;
            capacity = grown;
        }
        ssize_t got =
            p->net ? net_read(p, data + held, capacity - held) : read(p->in_fd, data + held, capacity - held);
        if (got == NET_READ_STOP) {
            std::free(data);
            return nullptr;
        }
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
    id3_tag *tag = id3_tag_parse(data, size);
    std::free(data);
    return tag;
}

// Whether the bytes at p (n of them) could begin a tag's signature that
// needs more bytes than there are to be recognised, and how many it needs.
size_t tag_start_needs(const unsigned char *p, size_t n)
{
    if (!p || n == 0)
        return 0;
    static const struct {
        const char *signature;
        size_t needed;
    } starts[] = {
        {"ID3", 10},
        {"APETAGEX", APE_FRAME},
        {"TAG", ID3V1_SIZE},
    };
    for (const auto &s : starts) {
        const size_t length = std::strlen(s.signature);
        const size_t compared = n < length ? n : length;
        if (n < s.needed && std::memcmp(p, s.signature, compared) == 0)
            return s.needed;
    }
    return 0;
}

// Whether the APE items that begin at p are well formed as far as the n
// bytes there reach (the rest of the tag lies beyond them).
bool ape_items_begin_well(const unsigned char *p, size_t n, uint32_t count)
{
    size_t at = 0;
    for (uint32_t i = 0; i < count && n - at >= 8; ++i) {
        const uint32_t value_size = le32(p + at);
        size_t key_end = at + 8;
        while (key_end < n && key_end - at - 8 < 256 && p[key_end] >= 0x20 && p[key_end] <= 0x7E)
            ++key_end;
        if (key_end == n)
            return true;  // the key goes on past the bytes held
        const size_t key_length = key_end - at - 8;
        if (p[key_end] != 0 || key_length < 2 || key_length > 255)
            return false;
        if (value_size >= n - key_end)
            return true;  // the value goes on past them
        at = key_end + 1 + value_size;
    }
    return true;
}

// The length of an APE tag that begins at p (header, or items whose footer
// lies in the n bytes), or 0.
size_t stream_ape_length(const unsigned char *p, size_t n)
{
    ape_frame frame;
    if (n >= APE_FRAME && read_ape_frame(p, &frame)) {
        if (!(frame.flags & APE_IS_HEADER))
            return 0;
        // The items in the buffer must hold together; those beyond it are
        // passed over unread.
        const size_t total = APE_FRAME + frame.size;
        if (total <= n) {
            std::vector<ape_item> items;
            const bool footer = std::memcmp(p + total - APE_FRAME, "APETAGEX", 8) == 0;
            if (!footer || !ape_parse_items(p + APE_FRAME, frame.size - APE_FRAME, frame.count, &items))
                return 0;
        } else if (!ape_items_begin_well(p + APE_FRAME, n - APE_FRAME, frame.count)) {
            return 0;
        }
        return total;
    }
    // Items first: a footer in the buffer whose size reaches back to p. It
    // is looked for only where an item can begin (its flags' reserved bits
    // clear, a printable key), so that a stream of false sync words is not
    // searched through again at each of them.
    if (n < 11 || (le32(p + 4) & ~7u) != 0 || !ape_items_begin_well(p, n, 1) || p[8] < 0x20 || p[8] > 0x7E)
        return 0;
    const unsigned char *end = p + n;
    for (const unsigned char *at = p; end - at >= long(APE_FRAME);) {
        const void *found = memmem(at, size_t(end - at), "APETAGEX", 8);
        if (!found)
            break;
        const auto *footer = static_cast<const unsigned char *>(found);
        if (end - footer >= long(APE_FRAME) && read_ape_frame(footer, &frame) &&
            !(frame.flags & (APE_IS_HEADER | APE_HAS_HEADER)) &&
            size_t(footer + APE_FRAME - p) == frame.size) {
            std::vector<ape_item> items;
            if (ape_parse_items(p, frame.size - APE_FRAME, frame.count, &items))
                return frame.size;
        }
        at = footer + 1;
    }
    return 0;
}

// The length of a Lyrics3v2 tag that begins at p and ends in the n bytes,
// or 0.
size_t stream_lyrics_length(const unsigned char *p, size_t n)
{
    if (n < LYRICS_BEGIN_LENGTH + LYRICS_END || std::memcmp(p, LYRICS_BEGIN, LYRICS_BEGIN_LENGTH) != 0)
        return 0;
    const unsigned char *end = p + n;
    for (const unsigned char *at = p + LYRICS_BEGIN_LENGTH; end - at >= 9;) {
        const void *found = memmem(at, size_t(end - at), "LYRICS200", 9);
        if (!found)
            break;
        const auto *mark = static_cast<const unsigned char *>(found);
        if (mark - p >= 6) {
            const long size = lyrics_size(mark - 6);
            if (size >= 0 && mark - 6 - p == size)
                return size_t(size) + LYRICS_END;
        }
        at = mark + 1;
    }
    return 0;
}

}  // namespace

bool ape_parse_items(const unsigned char *data, size_t length, uint32_t count, std::vector<ape_item> *items)
{
    items->clear();
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < 9)
            break;
        const uint32_t value_size = le32(data + at);
        const uint32_t flags = le32(data + at + 4);
        at += 8;
        // The key: 2 to 255 printable ASCII characters and a NUL.
        size_t key_end = at;
        while (key_end < length && key_end - at < 256 && data[key_end] >= 0x20 && data[key_end] <= 0x7E)
            ++key_end;
        const size_t key_length = key_end - at;
        if (key_end >= length || data[key_end] != 0 || key_length < 2 || key_length > 255)
            break;
        if (value_size > length - key_end - 1)
            break;
        ape_item item;
        item.key.assign(reinterpret_cast<const char *>(data + at), key_length);
        at = key_end + 1;
        item.text = ((flags >> 1) & 3) == 0;
        if (item.text)
            item.value.assign(reinterpret_cast<const char *>(data + at), value_size);
        at += value_size;
        items->push_back(std::move(item));
    }
    if (items->size() != count || at != length) {
        items->clear();
        return false;
    }
    return true;
}

void read_trailing_tags(int fd, uint64_t size, trailing_tags *found)
{
    found->audio_end = size;
    found->has_ape = false;
    found->ape.clear();
    uint64_t end = size;
    // Each kind once at most, in whatever order they were appended.
    bool id3v1 = false, ape = false, lyrics = false;
    for (int round = 0; round < 3; ++round) {
        unsigned char tail[APE_FRAME];
        if (!id3v1 && end >= ID3V1_SIZE && read_at(fd, end - ID3V1_SIZE, tail, 3) &&
            std::memcmp(tail, "TAG", 3) == 0) {
            id3v1 = true;
            end -= ID3V1_SIZE;
            continue;
        }
        ape_frame frame;
        if (!ape && end >= APE_FRAME && read_at(fd, end - APE_FRAME, tail, APE_FRAME) &&
            read_ape_frame(tail, &frame) && !(frame.flags & APE_IS_HEADER)) {
            const uint64_t whole = frame.size + ((frame.flags & APE_HAS_HEADER) ? APE_FRAME : 0);
            if (whole > end)
                break;  // reaches before the file's start: not a tag
            const uint64_t start = end - whole;
            std::vector<unsigned char> bytes;
            try {
                bytes.resize(size_t(whole));
            } catch (const std::bad_alloc &) {
                break;
            }
            if (!read_at(fd, start, bytes.data(), bytes.size()))
                break;
            const unsigned char *items = bytes.data();
            if (frame.flags & APE_HAS_HEADER) {
                ape_frame header;
                if (!read_ape_frame(items, &header) || !(header.flags & APE_IS_HEADER) ||
                    header.size != frame.size || header.count != frame.count)
                    break;
                items += APE_FRAME;
            }
            std::vector<ape_item> parsed;
            if (!ape_parse_items(items, frame.size - APE_FRAME, frame.count, &parsed))
                break;
            ape = true;
            found->has_ape = true;
            found->ape = std::move(parsed);
            end = start;
            continue;
        }
        if (!lyrics && end >= LYRICS_END + LYRICS_BEGIN_LENGTH &&
            read_at(fd, end - LYRICS_END, tail, LYRICS_END)) {
            const long length = lyrics_size(tail);
            unsigned char begin[LYRICS_BEGIN_LENGTH];
            if (length >= long(LYRICS_BEGIN_LENGTH) && uint64_t(length) + LYRICS_END <= end &&
                read_at(fd, end - LYRICS_END - uint64_t(length), begin, sizeof begin) &&
                std::memcmp(begin, LYRICS_BEGIN, LYRICS_BEGIN_LENGTH) == 0) {
                lyrics = true;
                end -= LYRICS_END + uint64_t(length);
                continue;
            }
        }
        break;
    }
    found->audio_end = end;
}

void read_ape_replay_gain(const std::vector<ape_item> &items, replay_gain_record *record)
{
    for (const gain_keys &kind : kinds) {
        id3_ucs4_t *gain = ape_text(items, kind.gain);
        id3_ucs4_t *peak = ape_text(items, kind.peak);
        set_from_text(record, kind, RGAIN_APE, gain, peak, kind.ape_label);
        std::free(gain);
        std::free(peak);
    }
}

void read_id3_replay_gain(const id3_tag *tag, replay_gain_record *record)
{
    if (!tag)
        return;
    for (const gain_keys &kind : kinds)
        set_from_text(record, kind, RGAIN_USER_TEXT, user_text(tag, kind.gain), user_text(tag, kind.peak),
                      kind.gain);

    // "RGAD": the peak as a 32-bit float (big-endian, as all of ID3), then
    // the radio and audiophile records.
    const id3_frame *frame = id3_tag_findframe(tag, "RGAD", 0);
    if (!frame)
        return;
    const id3_field *field = id3_frame_field(frame, 0);
    uint32_t length = 0;
    const id3_byte_t *data = field ? id3_field_getbinarydata(field, &length) : nullptr;
    if (!data || length < 8)
        return;
    const uint32_t bits =
        uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    float peak;
    static_assert(sizeof peak == sizeof bits);
    std::memcpy(&peak, &bits, sizeof peak);
    lyn_bitptr cursor;
    lyn_bit_init(&cursor, data + 4, data + 8);
    gain_record pair[2];
    rgain_parse(&pair[0], &cursor);
    rgain_parse(&pair[1], &cursor);
    rgain_set_records(record, RGAIN_RGAD, pair, double(peak));
}

void player_file_tags(player *p)
{
    p->in_limited = false;
    int fd = dup(p->in_fd);
    id3_file *file = fd == -1 ? nullptr : id3_file_fdopen(fd, ID3_FM_READ);
    if (!file) {
        if (fd != -1)
            close(fd);
        p->play_flags |= PLAY_STREAM_TAGS;
    } else {
        list_id3_tag(id3_file_tag(file), p);
        id3_file_close(file);
    }

    // The tags at the end of a regular file: their items shown and their
    // Replay Gain taken, and the input ended where they begin.
    struct stat st;
    if (fstat(p->in_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        trailing_tags found;
        read_trailing_tags(p->in_fd, uint64_t(st.st_size), &found);
        if (found.audio_end < uint64_t(st.st_size)) {
            p->in_limited = true;
            p->in_audio_end = found.audio_end;
        }
        if (found.has_ape) {
            if ((p->play_flags & PLAY_TAGS_ONLY) || p->message_level > 0)
                show_ape_items(found.ape);
            read_ape_replay_gain(found.ape, &p->replay_gain);
        }
    }
    player_replay_gain(p);
}

int player_stream_tag(player *p, lyn_stream *stream)
{
    if (stream->error_code != LYN_E_SYNC_LOST || !stream->frame_start)
        return -1;
    const unsigned char *start = stream->frame_start;
    const size_t held = size_t(stream->buf_end - start);

    // Only the start of a tag's header arrived: keep it and wait for more
    // (the input is read on until the header is whole or the input ends).
    if (!p->in_at_end && tag_start_needs(start, held) && held < PLAYER_INPUT_BUFFER / 2) {
        p->in_hold = start;
        return 0;
    }

    int32_t id3_size = id3_tag_query(start, uint32_t(held));
    size_t size = id3_size > 0 ? size_t(id3_size) : 0;
    if (size > 0) {
        if (!(p->play_flags & PLAY_STREAM_TAGS)) {
            lyn_stream_skip(stream, size);
        } else {
            id3_tag *tag;
            if (held >= size) {
                tag = id3_tag_parse(start, uint32_t(size));
                lyn_stream_skip(stream, size);
            } else {
                tag = read_long_tag(p, stream, uint32_t(size));
            }
            if (tag) {
                list_id3_tag(tag, p);
                id3_tag_delete(tag);
                player_replay_gain(p);
            }
        }
    } else {
        // The other tags that files carry (at their end, or between the
        // frames of files joined together) are passed over unread.
        if (held >= ID3V1_SIZE && std::memcmp(start, "TAG", 3) == 0)
            size = ID3V1_SIZE;
        if (!size)
            size = stream_ape_length(start, held);
        if (!size)
            size = stream_lyrics_length(start, held);
        if (!size)
            return -1;
        lyn_stream_skip(stream, size);
    }

    if (p->play_stats.file_bytes >= size)
        p->play_stats.file_bytes -= size;
    return 0;
}

void player_replay_gain(player *p)
{
    if (!(p->play_flags & PLAY_TAGS_ONLY) && !(p->rg_flags & RG_ENABLED))
        return;
    replay_gain_record &record = p->replay_gain;
    const rgain_choice choice = rgain_choose(&record, p->rg_flags & RG_AUDIOPHILE);
    if (!choice.found)
        return;
    if ((p->rg_flags & RG_APPLIED) && record.applied_source == choice.source &&
        record.applied_album == choice.album)
        return;
    record.applied_source = choice.source;
    record.applied_album = choice.album;
    p->rg_flags |= RG_APPLIED;
    if (choice.out_of_range && p->message_level >= -1)
        report_error("filter", _("Replay Gain of %+.1f dB is out of range; applying %+.1f dB"),
                     choice.stated_db, choice.gain_db);
    update_gain(p, GAIN_FILE_ADJUST, choice.gain_db);
    if (p->message_level >= 0 || (p->play_flags & PLAY_TAGS_ONLY))
        show_replay_gain(&choice);
}
