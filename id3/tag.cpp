// Tags: the ordered frame list, reference counting, frame search, tag
// detection, and parsing of ID3v1 and ID3v2 tags held in memory.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "id3/internal.h"

// Keeps a tag in memory as an ordered list of frames, and builds such tags from raw bytes.
// id3_tag_parse_limited lets detect choose parse_v1 or parse_v2 by the first bytes; both start
// from id3_tag_new and add frames through id3_tag_attachframe. parse_v2 works on a frame area from
// frames to end, passes over frames it cannot read, and lets all frames draw on one budget. A new
// tag has no references, and dropping one does not free it: id3_tag_delete does that, and only at
// a count of zero.
id3_tag *id3_tag_new()
{
    auto *tag = static_cast<id3_tag *>(std::malloc(sizeof(id3_tag)));
    if (!tag)
        return nullptr;
    tag->refs = 0;
    tag->tag_version = 0x0400;
    tag->header_flags = 0;
    tag->ext_flags = 0;
    tag->restrict_bits = 0;
    tag->option_bits = ID3_OPT_COMPRESS | ID3_OPT_CRC;
    tag->frame_count = 0;
    tag->frame_list = nullptr;
    tag->padded_size = 0;
    tag->dropped_frames = 0;
    tag->dropped_id[0] = 0;
    tag->damaged_frames = 0;
    tag->damaged_id[0] = 0;
    return tag;
}

void id3_tag_delete(id3_tag *tag)
{
    // A tag that is still referenced is left alone, so a holder calls id3_tag_delref before this.
    if (!tag || tag->refs != 0)
        return;
    id3_tag_clearframes(tag);
    std::free(tag->frame_list);
    std::free(tag);
}

void id3_tag_addref(id3_tag *tag) { ++tag->refs; }

void id3_tag_delref(id3_tag *tag)
{
    if (tag->refs > 0)
        --tag->refs;
}

// The major version is in the high byte: 0x0300 is ID3v2.3.0 and 0x0101 is ID3v1.1. A null tag
// gives 0.
uint32_t id3_tag_version(const id3_tag *tag) { return tag ? tag->tag_version : 0; }

// Changes only the bits in mask and returns the result, so a mask of 0 just reads the options.
int id3_tag_options(id3_tag *tag, int mask, int values)
{
    if (mask)
        tag->option_bits = (tag->option_bits & ~mask) | (values & mask);
    return tag->option_bits;
}

int id3_tag_setlength(id3_tag *tag, uint32_t length)
{
    // The header states the size after itself in 28 bits.
    if (!tag || length > ID3_TAG_LENGTH_MAX)
        return -1;
    // This is a minimum for the whole tag, header included, up to which id3_tag_render pads.
    tag->padded_size = length;
    return 0;
}

void id3_tag_clearframes(id3_tag *tag)
{
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        // The tag's own reference must be given up before the frame is deleted. The array itself
        // stays allocated for id3_tag_delete to free.
        id3_frame_delref(tag->frame_list[i]);
        id3_frame_delete(tag->frame_list[i]);
    }
    tag->frame_count = 0;
}

int id3_tag_attachframe(id3_tag *tag, id3_frame *frame)
{
    // The list has room for the next power of two of its frames, so that
    // attaching one frame at a time costs linear time in all; it never
    // shrinks below that while frames are detached.
    uint32_t count = tag->frame_count;
    // A count that is zero or a power of two means the array may be full: at 4 frames it grows to
    // 8, while at 3 the room made at 2 still has a place.
    if (count == 0 || count == std::bit_ceil(count)) {
        if (count > UINT32_MAX / 2)
            return -1;
        uint32_t room = count ? 2 * count : 1;
        auto **list =
            static_cast<id3_frame **>(std::realloc(tag->frame_list, size_t(room) * sizeof(id3_frame *)));
        if (!list)
            return -1;
        tag->frame_list = list;
    }
    tag->frame_list[tag->frame_count++] = frame;
    // The reference is taken only on success, so after a failure the frame still belongs to the
    // caller.
    id3_frame_addref(frame);
    return 0;
}

int id3_tag_detachframe(id3_tag *tag, id3_frame *frame)
{
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        if (tag->frame_list[i] != frame)
            continue;
        // Closes the gap so that the remaining frames keep their order. The frame is not deleted;
        // that is left to the caller.
        std::memmove(&tag->frame_list[i], &tag->frame_list[i + 1],
                     (tag->frame_count - i - 1) * sizeof(id3_frame *));
        --tag->frame_count;
        id3_frame_delref(frame);
        return 0;
    }
    return -1;
}

// Finds the frame numbered index, from 0, among those whose identifier starts with id, so "T"
// matches any identifier beginning with T. A null or empty id numbers all frames.
id3_frame *id3_tag_findframe(const id3_tag *tag, const char *id, unsigned index)
{
    if (!tag)
        return nullptr;
    if (!id || !*id)
        return index < tag->frame_count ? tag->frame_list[index] : nullptr;
    size_t n = std::strlen(id);
    if (n == 4) {
        const id3_compat *compat = id3_compat_lookup(id, 4);
        // An old identifier that was merely renamed is looked up under its new name. One that
        // needs a fix-up is searched for as given.
        if (compat && compat->new_id && !compat->fixup_fn) {
            id = compat->new_id;
            n = std::strlen(id);
        }
    }
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        if (std::strncmp(tag->frame_list[i]->frame_id, id, n) == 0) {
            if (index == 0)
                return tag->frame_list[i];
            --index;
        }
    }
    return nullptr;
}

namespace {

enum tag_kind { TAG_NONE, TAG_V1, TAG_V2_HEADER, TAG_V2_FOOTER };

// Classifies data by its first bytes alone. Three are enough for ID3v1, so callers must check for
// themselves that the whole tag is there.
tag_kind detect(const id3_byte_t *data, uint32_t length)
{
    if (length < 3)
        return TAG_NONE;
    if (data[0] == 'T')
        return std::memcmp(data, "TAG", 3) == 0 ? TAG_V1 : TAG_NONE;
    if (length < 10)
        return TAG_NONE;
    // A real header has no FF in its version bytes and no high bit in its size bytes. This weeds
    // out chance matches of the three letters.
    bool valid = data[3] != 0xFF && data[4] != 0xFF && data[6] < 0x80 && data[7] < 0x80 && data[8] < 0x80 &&
                 data[9] < 0x80;
    if (!valid)
        return TAG_NONE;
    if (std::memcmp(data, "ID3", 3) == 0)
        return TAG_V2_HEADER;
    if (std::memcmp(data, "3DI", 3) == 0)
        return TAG_V2_FOOTER;
    return TAG_NONE;
}

// Adds a text frame holding one Latin-1 string (code points 0-255).
int add_text_frame(id3_tag *tag, const char *id, const id3_ucs4_t *text)
{
    id3_frame *frame = id3_frame_new(id);
    if (!frame)
        return -1;
    if (id3_field_settextencoding(id3_frame_field(frame, 0), ID3_ENC_LATIN1) == -1 ||
        id3_field_setstrings(id3_frame_field(frame, 1), 1, &text) == -1 ||
        id3_tag_attachframe(tag, frame) == -1) {
        // Attaching is the last step that can fail, so the frame is not yet in the tag's list here
        // and can be deleted directly.
        id3_frame_delete(frame);
        return -1;
    }
    return 0;
}

int add_comment_frame(id3_tag *tag, const id3_ucs4_t *text)
{
    id3_frame *frame = id3_frame_new("COMM");
    if (!frame)
        return -1;
    // The fields of a comment frame are, in order, encoding, language, short description and full
    // text. ID3v1 states no language, for which ID3v2.4 uses "XXX".
    if (id3_field_settextencoding(id3_frame_field(frame, 0), ID3_ENC_LATIN1) == -1 ||
        id3_field_setlanguage(id3_frame_field(frame, 1), "XXX") == -1 ||
        id3_field_setstring(id3_frame_field(frame, 2), id3_ucs4_empty) == -1 ||
        id3_field_setfullstring(id3_frame_field(frame, 3), text) == -1 ||
        id3_tag_attachframe(tag, frame) == -1) {
        id3_frame_delete(frame);
        return -1;
    }
    return 0;
}

// One ID3v1 text slot as code points, ending at its first NUL, without
// trailing spaces.
void v1_text(const id3_byte_t *data, unsigned size, id3_ucs4_t *out)
{
    // The output needs room for size + 1 code points. The bytes are Latin-1, so each one is its
    // own code point.
    unsigned n = 0;
    while (n < size && data[n])
        ++n;
    while (n > 0 && data[n - 1] == ' ')
        --n;
    for (unsigned i = 0; i < n; ++i)
        out[i] = data[i];
    out[n] = 0;
}

id3_tag *parse_v1(const id3_byte_t *data)
{
    id3_tag *tag = id3_tag_new();
    if (!tag)
        return nullptr;
    tag->tag_version = 0x0100;
    tag->restrict_bits = 0x38;
    // Clears compression and sets ID3_OPT_V1, so that rendering this tag gives ID3v1 again.
    id3_tag_options(tag, ID3_OPT_COMPRESS | ID3_OPT_V1, ID3_OPT_V1);

    // Each array has one place more than its slot for the terminator; track and genre hold at most
    // "255".
    id3_ucs4_t title[31], artist[31], album[31], year[5], comment[31], track[4], genre[4];
    v1_text(data + 3, 30, title);
    v1_text(data + 33, 30, artist);
    v1_text(data + 63, 30, album);
    v1_text(data + 93, 4, year);
    v1_text(data + 97, 30, comment);
    // In ID3v1.1 a zero at byte 125 is followed by the track number. The comment read above stops
    // at that zero, so the number does not leak into it.
    bool has_track = data[125] == 0 && data[126] != 0;
    if (has_track) {
        tag->tag_version = 0x0101;
        id3_ucs4_putnumber(track, data[126]);
    }
    id3_ucs4_putnumber(genre, data[127]);

    struct {
        const char *id;
        const id3_ucs4_t *text;
        bool wanted;
    } frames[] = {
        {"TIT2", title, true}, {"TPE1", artist, true},     {"TALB", album, true},
        {"TDRC", year, true},  {"TRCK", track, has_track}, {"TCON", genre, data[127] != 0xFF},
    };
    for (const auto &f : frames) {
        // Empty slots, a missing track and genre 0xFF make no frame, so a blank ID3v1 tag parses
        // to a tag without frames.
        if (!f.wanted || !f.text[0])
            continue;
        if (add_text_frame(tag, f.id, f.text) == -1) {
            id3_tag_delete(tag);
            return nullptr;
        }
    }
    if (comment[0] && add_comment_frame(tag, comment) == -1) {
        id3_tag_delete(tag);
        return nullptr;
    }
    return tag;
}

// Reads the extended header of an ID3v2.3 or 2.4 tag; narrows the frame
// area [*frames, *end). Returns -1 to reject the tag.
int parse_extended(id3_tag *tag, unsigned major, const id3_byte_t **frames, const id3_byte_t **end)
{
    const id3_byte_t *p = *frames;
    uint32_t body = uint32_t(*end - p);
    if (body < 4)
        return -1;
    if (major == 2)
        return -1;  // the flag means compression here, which is not supported
    if (major == 3) {
        uint32_t size = id3_parse_uint(&p, 4);
        // In ID3v2.3 this size leaves out its own four bytes, whereas the ID3v2.4 size below
        // includes them.
        if (size > body - 4)
            return -1;
        const id3_byte_t *ext_end = p + size;
        *frames = ext_end;
        // Six bytes are needed for the flags and the padding size; a shorter header is skipped
        // unread.
        if (size > 5) {
            uint32_t flags = id3_parse_uint(&p, 2);
            uint32_t padding = id3_parse_uint(&p, 4);
            // The padding is cut from the end before the CRC is checked, because in ID3v2.3 the
            // CRC covers the frames only.
            if (padding > uint32_t(*end - ext_end))
                return -1;
            *end -= padding;
            if (flags & 0x8000) {
                if (ext_end - p < 4)
                    return -1;
                uint32_t stored = id3_parse_uint(&p, 4);
                if (stored != id3_crc_calculate(*frames, uint32_t(*end - *frames)))
                    return -1;
                tag->ext_flags |= ID3_EXT_CRC;
            }
        }
        return 0;
    }

    uint32_t size = id3_parse_syncsafe(&p, 4);
    // Four size bytes, the flag byte count and at least one flag byte must fit, hence more than 5.
    if (size <= 5 || size > body)
        return -1;
    const id3_byte_t *ext_end = *frames + size;
    uint32_t flag_bytes = id3_parse_uint(&p, 1);
    if (flag_bytes == 0 || flag_bytes > uint32_t(ext_end - p))
        return -1;
    const id3_byte_t *flags = p;
    p += flag_bytes;
    const id3_byte_t *crc_block = nullptr, *restrict_block = nullptr;
    uint32_t crc_length = 0, restrict_length = 0;
    for (uint32_t i = 0; i < flag_bytes; ++i) {
        // Each set flag has a length byte and data after the flag bytes, in order from the highest
        // bit. Unknown flags must be stepped over as well, or the blocks after them would be
        // misread.
        for (int bit = 7; bit >= 0; --bit) {
            if (!(flags[i] & (1 << bit)))
                continue;
            if (p >= ext_end)
                return -1;
            uint32_t block = *p++;
            if (block > 127 || block > uint32_t(ext_end - p))
                return -1;
            if (i == 0 && (1 << bit) == ID3_EXT_CRC) {
                crc_block = p;
                crc_length = block;
            } else if (i == 0 && (1 << bit) == ID3_EXT_RESTRICTIONS) {
                restrict_block = p;
                restrict_length = block;
            }
            p += block;
        }
    }
    // Only the first flag byte is kept. Its CRC and restriction bits were met in the loop, so
    // their block pointers are set when used below.
    tag->ext_flags = flags[0];
    *frames = ext_end;
    if (tag->ext_flags & ID3_EXT_CRC) {
        if (crc_length < 5)
            return -1;
        const id3_byte_t *q = crc_block;
        uint32_t stored = id3_parse_syncsafe(&q, 5);
        // Unlike in ID3v2.3, the padding is part of what the CRC covers, matching id3_tag_render.
        if (stored != id3_crc_calculate(ext_end, uint32_t(*end - ext_end)))
            return -1;
    }
    if (tag->ext_flags & ID3_EXT_RESTRICTIONS) {
        if (restrict_length == 0)
            return -1;
        tag->restrict_bits = restrict_block[0];
    }
    return 0;
}

// Counts a frame left out; the first one's identifier is kept (letters and
// digits only, as it came, others as "?").
void count_frame(uint32_t *count, char *first_id, const id3_byte_t *frame, const id3_byte_t *end,
                 unsigned major)
{
    if ((*count)++ == 0) {
        unsigned n = major == 2 ? 3 : 4;
        for (unsigned i = 0; i < n; ++i) {
            // A damaged frame may start less than an identifier's length before the end, so each
            // byte is checked before it is read.
            char c = frame + i < end ? char(frame[i]) : '?';
            first_id[i] = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '?';
        }
        first_id[n] = 0;
    }
}

bool id_char(id3_byte_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// True when a frame header of this version starts at p: an identifier of
// capitals and digits, starting with a capital, and a size that the frame
// area from p to end holds (in ID3v2.4 a syncsafe one).
bool frame_header_at(const id3_byte_t *p, const id3_byte_t *end, unsigned major)
{
    const unsigned id_length = major == 2 ? 3 : 4, header = major == 2 ? 6 : 10;
    // With at least a whole header present, the subtraction in the final size test cannot wrap.
    if (end - p < long(header) || !(p[0] >= 'A' && p[0] <= 'Z'))
        return false;
    for (unsigned i = 1; i < id_length; ++i)
        if (!id_char(p[i]))
            return false;
    const id3_byte_t *q = p + id_length;
    uint32_t size;
    if (major == 2) {
        size = id3_parse_uint(&q, 3);
    } else if (major == 3) {
        size = id3_parse_uint(&q, 4);
    } else {
        // A set high bit rules out a syncsafe size.
        if ((q[0] | q[1] | q[2] | q[3]) & 0x80)
            return false;
        size = id3_parse_syncsafe(&q, 4);
    }
    return size <= uint32_t(end - p) - header;
}

// The frame at p, whose header is sound but for a size past end, read as
// ending at end (where the tag's frames end when it is the last): null
// when it cannot be read so, with *dropped set when it was left out for the
// limits.
id3_frame *clipped_frame(const id3_byte_t *p, const id3_byte_t *end, unsigned version,
                         id3_parse_budget *budget, bool *dropped)
{
    *dropped = false;
    const unsigned major = version >> 8, id_length = major == 2 ? 3 : 4, header = major == 2 ? 6 : 10;
    const uint32_t length = uint32_t(end - p);
    if (length < header)
        return nullptr;
    for (unsigned i = 0; i < id_length; ++i)
        if (!(i == 0 ? p[0] >= 'A' && p[0] <= 'Z' : id_char(p[i])))
            return nullptr;
    // The size has to be corrected before parsing, and the input is const, so the frame is patched
    // in a copy.
    auto *copy = static_cast<id3_byte_t *>(std::malloc(length));
    if (!copy)
        return nullptr;
    std::memcpy(copy, p, length);
    id3_byte_t *size_at = copy + id_length;
    // With 50 bytes left in an ID3v2.3 tag, the size becomes 50 - 10 = 40, whatever the header
    // claimed.
    const uint32_t size = length - header;
    if (major == 2)
        id3_render_int(&size_at, size, 3);
    else if (major == 3)
        id3_render_int(&size_at, size, 4);
    else
        id3_render_syncsafe(&size_at, size, 4);
    const id3_byte_t *cursor = copy;
    id3_frame *frame = id3_frame_parse_within(&cursor, length, version, budget, dropped);
    // The copy goes right after parsing, so a frame must not keep pointers into it.
    std::free(copy);
    return frame;
}

// The next place after p where a frame header starts, or end.
const id3_byte_t *next_frame_header(const id3_byte_t *p, const id3_byte_t *end, unsigned major)
{
    for (; p < end; ++p)
        if (frame_header_at(p, end, major))
            return p;
    return end;
}

id3_tag *parse_v2(const id3_byte_t *data, uint32_t length, const id3_limits &limits)
{
    unsigned major = data[3], revision = data[4];
    int flags = data[5];
    const id3_byte_t *p = data + 6;
    uint32_t size = id3_parse_syncsafe(&p, 4);

    if (major < 2 || major > 4)
        return nullptr;
    // Added up in 64 bits so that the sum cannot wrap before the comparison. Only ID3v2.4 has a
    // footer.
    uint64_t needed = uint64_t(size) + 10 + ((major == 4 && (flags & ID3_HDR_FOOTER)) ? 10 : 0);
    if (needed > length)
        return nullptr;

    id3_tag *tag = id3_tag_new();
    if (!tag)
        return nullptr;
    tag->tag_version = major << 8 | revision;
    tag->header_flags = flags;
    // Remembers the tag's length without a footer, so that rendering pads back to it.
    tag->padded_size = size + 10;

    const id3_byte_t *frames = data + 10;
    const id3_byte_t *end = frames + size;
    id3_byte_t *copy = nullptr;
    // Before ID3v2.4 unsynchronisation covers the tag as a whole and is undone here, on a copy
    // because it works in place. In ID3v2.4 it is marked per frame and left to the frame parser.
    if (major < 4 && (flags & ID3_HDR_UNSYNC) && size > 0) {
        copy = static_cast<id3_byte_t *>(std::malloc(size));
        if (!copy) {
            id3_tag_delete(tag);
            return nullptr;
        }
        std::memcpy(copy, frames, size);
        frames = copy;
        end = copy + id3_util_deunsynchronise(copy, size);
    }

    bool ok = true;
    if (flags & ID3_HDR_EXTENDED)
        ok = parse_extended(tag, major, &frames, &end) == 0;

    // One budget serves all frames of the tag. The overhead allowance grows with the tag's size,
    // plus a fixed slack.
    id3_parse_budget budget = {limits.frame_inflate_max, limits.tag_inflate_max,
                               uint64_t(size) + limits.overhead_slack};
    // A frame that cannot be read costs only itself: parsing goes on after
    // it where its header's size lies within the tag, else at the next
    // frame header found.
    while (ok && frames < end && *frames != 0) {
        const id3_byte_t *start = frames;
        if (!frame_header_at(start, end, major)) {
            // Searching from start + 1 guarantees progress. The bytes skipped up to the next
            // header count as one damaged frame, however many there are.
            frames = next_frame_header(start + 1, end, major);
            // A frame whose size runs past the end with no frame after it
            // is read up to the end, where it then ends.
            bool dropped = false;
            id3_frame *last =
                frames == end ? clipped_frame(start, end, tag->tag_version, &budget, &dropped) : nullptr;
            if (!last && dropped) {
                count_frame(&tag->dropped_frames, tag->dropped_id, start, end, major);
            } else if (!last) {
                count_frame(&tag->damaged_frames, tag->damaged_id, start, end, major);
            } else if (id3_tag_attachframe(tag, last) == -1) {
                // An attach failure means memory ran out, which rejects the whole tag, unlike a
                // bad frame.
                id3_frame_delete(last);
                ok = false;
            }
            continue;
        }
        bool dropped = false;
        id3_frame *frame =
            id3_frame_parse_within(&frames, uint32_t(end - frames), tag->tag_version, &budget, &dropped);
        if (!frame && dropped) {
            count_frame(&tag->dropped_frames, tag->dropped_id, start, end, major);
        } else if (!frame) {
            count_frame(&tag->damaged_frames, tag->damaged_id, start, end, major);
            // The frame parser did not move the cursor, so the next header is searched for;
            // otherwise the loop would try the same place again.
            if (frames <= start)
                frames = next_frame_header(start + 1, end, major);
        } else if (id3_tag_attachframe(tag, frame) == -1) {
            id3_frame_delete(frame);
            ok = false;
        }
    }
    // Frames of older versions are translated only once all are attached, as the fix-up works on
    // the whole tag.
    if (ok && major < 4)
        ok = id3_compat_fixup(tag) == 0;

    std::free(copy);
    if (!ok) {
        id3_tag_delete(tag);
        return nullptr;
    }
    return tag;
}

}  // namespace

// Tells how many bytes a tag takes from its first few: positive when data is at its start, 0 when
// there is none. At a footer the result is negative, the way back to the header: a stated size of
// 1000 gives -1010.
int32_t id3_tag_query(const id3_byte_t *data, uint32_t length)
{
    const id3_byte_t *p;
    switch (detect(data, length)) {
    case TAG_V1:
        return 128;
    case TAG_V2_HEADER:
        p = data + 6;
        return int32_t(id3_parse_syncsafe(&p, 4) + 10 + ((data[5] & ID3_HDR_FOOTER) ? 10 : 0));
    case TAG_V2_FOOTER:
        p = data + 6;
        return -int32_t(id3_parse_syncsafe(&p, 4) + 10);
    default:
        return 0;
    }
}

id3_tag *id3_tag_parse(const id3_byte_t *data, uint32_t length)
{
    return id3_tag_parse_limited(data, length, &id3_default_limits);
}

// Returns null when no tag starts here or it cannot be parsed. A footer also gives null, as the
// tag lies before it; id3_tag_query tells how far. The limits are read only for ID3v2 and must not
// be null then.
id3_tag *id3_tag_parse_limited(const id3_byte_t *data, uint32_t length, const id3_limits *limits)
{
    switch (detect(data, length)) {
    case TAG_V1:
        return length >= 128 ? parse_v1(data) : nullptr;
    case TAG_V2_HEADER:
        return parse_v2(data, length, *limits);
    default:
        return nullptr;
    }
}
