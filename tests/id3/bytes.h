// Helpers for building small ID3 tags byte by byte in the tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "id3/internal.h"

namespace id3_test {

using bytes = std::string;

inline bytes be(uint32_t value, int n)
{
    bytes out;
    for (int i = n - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

inline bytes syncsafe(uint32_t value)
{
    bytes out;
    for (int i = 3; i >= 0; --i)
        out += char((value >> (7 * i)) & 0x7F);
    return out;
}

// One frame in the layout of the given major version (2, 3 or 4).
inline bytes frame(int major, const std::string &id, const bytes &payload, uint16_t flags = 0)
{
    if (major == 2)
        return id + be(uint32_t(payload.size()), 3) + payload;
    uint32_t size = uint32_t(payload.size());
    return id + (major == 4 ? syncsafe(size) : be(size, 4)) + be(flags, 2) + payload;
}

// A text frame payload: encoding byte and the text.
inline bytes text(const std::string &s, int encoding = ID3_ENC_LATIN1) { return char(encoding) + s; }

// A whole ID3v2 tag with the given body (frames, padding).
inline bytes tag(int major, const bytes &body, int flags = 0, int revision = 0)
{
    return bytes("ID3") + char(major) + char(revision) + char(flags) + syncsafe(uint32_t(body.size())) + body;
}

inline bytes footer(int major, uint32_t body_size, int flags = ID3_HDR_FOOTER)
{
    return bytes("3DI") + char(major) + char(0) + char(flags) + syncsafe(body_size);
}

// An ID3v1 tag; track 0 gives ID3v1, else ID3v1.1.
inline bytes v1(const std::string &title, const std::string &artist, const std::string &album,
                const std::string &year, const std::string &comment, int track, int genre)
{
    auto slot = [](const std::string &s, size_t n) { return (s + bytes(n, '\0')).substr(0, n); };
    bytes out = "TAG" + slot(title, 30) + slot(artist, 30) + slot(album, 30) + slot(year, 4);
    if (track)
        out += slot(comment, 28) + char(0) + char(track);
    else
        out += slot(comment, 30);
    return out + char(genre);
}

inline const id3_byte_t *bp(const bytes &b) { return reinterpret_cast<const id3_byte_t *>(b.data()); }

inline id3_tag *parse(const bytes &b) { return id3_tag_parse(bp(b), uint32_t(b.size())); }

// A tag parsed from bytes, with the default limits or the given ones;
// deleted when it goes away.
struct tag_ptr {
    id3_tag *tag;
    explicit tag_ptr(const bytes &b) : tag(parse(b)) {}
    tag_ptr(const bytes &b, const id3_limits &limits)
        : tag(id3_tag_parse_limited(bp(b), uint32_t(b.size()), &limits))
    {
    }
    ~tag_ptr() { id3_tag_delete(tag); }
    tag_ptr(const tag_ptr &) = delete;
    tag_ptr &operator=(const tag_ptr &) = delete;
    id3_tag *operator->() const { return tag; }
    operator id3_tag *() const { return tag; }
};

// Bytes compressed with zlib, as a compressed frame carries them.
inline bytes zlib(const bytes &in)
{
    uLongf size = compressBound(uLong(in.size()));
    bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, bp(in), uLong(in.size()), 9);
    out.resize(size);
    return out;
}

// UCS-4 text to a plain string (code points above 255 become '?').
inline std::string narrow(const id3_ucs4_t *s)
{
    std::string out;
    if (s)
        for (; *s; ++s)
            out += *s < 256 ? char(*s) : '?';
    return out;
}

inline std::u32string wide(const id3_ucs4_t *s)
{
    std::u32string out;
    if (s)
        for (; *s; ++s)
            out += char32_t(*s);
    return out;
}

inline std::vector<id3_ucs4_t> ucs4(const std::u32string &s)
{
    std::vector<id3_ucs4_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// The strings of a text frame, or of field `index` of the first frame `id`.
inline std::vector<std::string> strings(const id3_tag *tag, const char *id, unsigned n = 0)
{
    std::vector<std::string> out;
    const id3_frame *frame = id3_tag_findframe(tag, id, n);
    if (!frame)
        return out;
    const id3_field *field = id3_frame_field(frame, 1);
    for (unsigned i = 0; i < id3_field_getnstrings(field); ++i)
        out.push_back(narrow(id3_field_getstrings(field, i)));
    return out;
}

inline std::vector<std::string> frame_ids(const id3_tag *tag)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < tag->frame_count; ++i)
        out.push_back(tag->frame_list[i]->frame_id);
    return out;
}

}  // namespace id3_test
