// UTF-16 text in either byte order; unpaired surrogates are dropped.
#include <cstdlib>

#include "id3/internal.h"

// Converts between UTF-16 units, code points and bytes in either order. The string functions loop
// over a one-character decoder or encoder until the terminator. Reading bytes first gathers them
// into a zero-terminated unit buffer, then decodes that into a block sized by the length count.
// Counting and decoding share one decoder, so the count matches the characters written.
uint32_t id3_utf16_length(const id3_utf16_t *s)
{
    uint32_t length = 0;
    while (*s) {
        id3_ucs4_t c;
        s += id3_utf16_decodechar(s, &c);
        // Unpaired surrogates right before the terminator decode to 0 and must not be counted:
        // 0x41, 0xD800, 0 has length 1.
        if (c)
            ++length;
    }
    return length;
}

uint32_t id3_utf16_size(const id3_utf16_t *s)
{
    const id3_utf16_t *p = s;
    while (*p)
        ++p;
    return uint32_t(p - s) + 1;
}

id3_ucs4_t *id3_utf16_ucs4duplicate(const id3_utf16_t *s)
{
    auto *out = static_cast<id3_ucs4_t *>(std::malloc((id3_utf16_length(s) + 1) * sizeof(id3_ucs4_t)));
    if (out)
        id3_utf16_decode(s, out);
    return out;
}

// Decodes one code point; skipped surrogates count in the units consumed.
// At the terminator *out is 0 and nothing is consumed beyond it.
uint32_t id3_utf16_decodechar(const id3_utf16_t *in, id3_ucs4_t *out)
{
    const id3_utf16_t *start = in;
    for (;;) {
        id3_utf16_t u = in[0];
        if (u < 0xD800 || u > 0xDFFF) {
            *out = u;
            return u ? uint32_t(in - start) + 1 : uint32_t(in - start);
        }
        // Reading in[1] stays inside the string, since u is not the terminator. The pair 0xD83D,
        // 0xDE00 gives ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
        if (u <= 0xDBFF && in[1] >= 0xDC00 && in[1] <= 0xDFFF) {
            *out = (((u & 0x3FFu) << 10) | (in[1] & 0x3FFu)) + 0x10000;
            return uint32_t(in - start) + 2;
        }
        ++in;  // unpaired surrogate
    }
}

uint32_t id3_utf16_encodechar(id3_utf16_t *out, id3_ucs4_t c)
{
    if (c <= 0xFFFF) {
        out[0] = id3_utf16_t(c);
        return 1;
    }
    if (c <= 0x10FFFF) {
        out[0] = id3_utf16_t(0xD800 + ((c - 0x10000) >> 10));
        // The low ten bits of 0x10000 are zero, so they need no subtraction here: 0x1F600 gives
        // 0xD83D, 0xDE00.
        out[1] = id3_utf16_t(0xDC00 + (c & 0x3FF));
        return 2;
    }
    out[0] = 0x00B7;
    return 1;
}

void id3_utf16_decode(const id3_utf16_t *in, id3_ucs4_t *out)
{
    for (;;) {
        in += id3_utf16_decodechar(in, out);
        if (!*out++)
            break;
    }
}

void id3_utf16_encode(id3_utf16_t *out, const id3_ucs4_t *in)
{
    for (; *in; ++in)
        out += id3_utf16_encodechar(out, *in);
    *out = 0;
}

uint32_t id3_utf16_put(id3_byte_t **cursor, id3_utf16_t unit, int byteorder)
{
    // With a null cursor nothing is written but the size still counts, so a serialise call can
    // measure before the real one.
    if (cursor) {
        if (byteorder == ID3_BO_LITTLE) {
            (*cursor)[0] = id3_byte_t(unit);
            (*cursor)[1] = id3_byte_t(unit >> 8);
        } else {
            (*cursor)[0] = id3_byte_t(unit >> 8);
            (*cursor)[1] = id3_byte_t(unit);
        }
        *cursor += 2;
    }
    return 2;
}

id3_utf16_t id3_utf16_get(const id3_byte_t **cursor, int byteorder)
{
    const id3_byte_t *p = *cursor;
    *cursor += 2;
    if (byteorder == ID3_BO_LITTLE)
        return id3_utf16_t(p[0] | (p[1] << 8));
    return id3_utf16_t((p[0] << 8) | p[1]);
}

uint32_t id3_utf16_serialize(id3_byte_t **cursor, const id3_ucs4_t *s, int byteorder, int terminate)
{
    uint32_t size = 0;
    // The mark goes out as FE FF, and the units after it are big-endian too, because id3_utf16_put
    // treats every order but ID3_BO_LITTLE that way.
    if (byteorder == ID3_BO_ANY)
        size += id3_utf16_put(cursor, 0xFEFF, ID3_BO_BIG);
    for (; *s; ++s) {
        id3_utf16_t units[2];
        uint32_t n = id3_utf16_encodechar(units, *s);
        for (uint32_t i = 0; i < n; ++i)
            size += id3_utf16_put(cursor, units[i], byteorder);
    }
    if (terminate)
        size += id3_utf16_put(cursor, 0, byteorder);
    return size;
}

id3_ucs4_t *id3_utf16_deserialize(const id3_byte_t **cursor, uint32_t length, int byteorder)
{
    // An odd last byte cannot form a unit and is left unread.
    length &= ~1u;
    const id3_byte_t *end = *cursor + length;
    // A mark is looked for only when the order is open. Without one, ID3_BO_ANY stays in force and
    // id3_utf16_get reads big-endian.
    if (byteorder == ID3_BO_ANY && length >= 2) {
        const id3_byte_t *p = *cursor;
        if (p[0] == 0xFE && p[1] == 0xFF) {
            byteorder = ID3_BO_BIG;
            *cursor += 2;
        } else if (p[0] == 0xFF && p[1] == 0xFE) {
            byteorder = ID3_BO_LITTLE;
            *cursor += 2;
        }
    }
    auto *units =
        static_cast<id3_utf16_t *>(std::malloc((uint32_t(end - *cursor) / 2 + 1) * sizeof(id3_utf16_t)));
    if (!units)
        return nullptr;
    uint32_t n = 0;
    while (end - *cursor >= 2) {
        id3_utf16_t u = id3_utf16_get(cursor, byteorder);
        // The zero unit has already been consumed, so the cursor stands just past the terminator,
        // ready for whatever follows.
        if (u == 0)
            break;
        units[n++] = u;
    }
    units[n] = 0;
    id3_ucs4_t *out = id3_utf16_ucs4duplicate(units);
    std::free(units);
    return out;
}
