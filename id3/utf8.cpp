// UTF-8 text, up to the six-byte forms; malformed bytes are skipped.
#include <cstdlib>
#include <cstring>

#include "id3/internal.h"

// Converts between UTF-8 and code points, in memory and through a moving byte cursor. Decoding
// tries one sequence at a time and, where none is well formed, moves on by a single byte and tries
// again. Counting and decoding use the same decoder, so a block sized by the count fits the
// decoded text plus its terminator. The duplicate and deserialise functions return malloc'd
// strings that the caller frees, or null when memory runs out.
uint32_t id3_utf8_length(const id3_utf8_t *s)
{
    uint32_t length = 0;
    while (*s) {
        id3_ucs4_t c;
        s += id3_utf8_decodechar(s, &c);
        // Malformed bytes at the very end decode to 0 and add no character.
        if (c)
            ++length;
    }
    return length;
}

uint32_t id3_utf8_size(const id3_utf8_t *s)
{
    return uint32_t(std::strlen(reinterpret_cast<const char *>(s))) + 1;
}

id3_ucs4_t *id3_utf8_ucs4duplicate(const id3_utf8_t *s)
{
    auto *out = static_cast<id3_ucs4_t *>(std::malloc((id3_utf8_length(s) + 1) * sizeof(id3_ucs4_t)));
    if (out)
        id3_utf8_decode(s, out);
    return out;
}

// One well-formed sequence at in: its length, or 0 if the first byte must be
// skipped. Stops at the terminator, which is never a continuation byte.
static uint32_t utf8_sequence(const id3_utf8_t *in, id3_ucs4_t *out)
{
    // The smallest value that needs each form, indexed by the number of continuation bytes. Entry
    // 0 is a filler, since single bytes return before the check.
    static const id3_ucs4_t minimum[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    id3_utf8_t lead = in[0];
    if (lead < 0x80) {
        *out = lead;
        return 1;
    }
    uint32_t extra;
    id3_ucs4_t value;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        extra = 4;
        value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        extra = 5;
        value = lead & 0x01;
    } else {
        return 0;  // stray continuation byte or 0xFE/0xFF
    }
    for (uint32_t i = 1; i <= extra; ++i) {
        if ((in[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (in[i] & 0x3F);
    }
    // C0 80 yields 0, below the 0x80 a two-byte form must reach, so it cannot smuggle a terminator
    // into the text.
    if (value < minimum[extra])
        return 0;  // overlong form
    *out = value;
    return extra + 1;
}

uint32_t id3_utf8_decodechar(const id3_utf8_t *in, id3_ucs4_t *out)
{
    const id3_utf8_t *start = in;
    for (;;) {
        if (*in == 0) {
            *out = 0;
            return uint32_t(in - start);
        }
        uint32_t n = utf8_sequence(in, out);
        if (n)
            return uint32_t(in - start) + n;
        // Skipping just one byte keeps a good character that follows a broken lead: E2 41 decodes
        // as 0x41 with two bytes consumed.
        ++in;
    }
}

uint32_t id3_utf8_encodechar(id3_utf8_t *out, id3_ucs4_t c)
{
    if (c < 0x80) {
        out[0] = id3_utf8_t(c);
        return 1;
    }
    // Six bytes carry at most 31 bits, so larger values become U+00B7. id3_ucs4_utf8size counts
    // the same two bytes for them.
    if (c >= 0x80000000u) {
        out[0] = 0xC2;
        out[1] = 0xB7;
        return 2;
    }
    uint32_t extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : 5;
    static const id3_utf8_t lead[6] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Fills from the last byte backwards, taking six bits each time. What remains in c then fits
    // beside the lead marker: 0x20AC leaves 0x2, giving 0xE2.
    for (uint32_t i = extra; i > 0; --i) {
        out[i] = id3_utf8_t(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = id3_utf8_t(lead[extra] | c);
    return extra + 1;
}

void id3_utf8_decode(const id3_utf8_t *in, id3_ucs4_t *out)
{
    for (;;) {
        in += id3_utf8_decodechar(in, out);
        if (!*out++)
            break;
    }
}

void id3_utf8_encode(id3_utf8_t *out, const id3_ucs4_t *in)
{
    for (; *in; ++in)
        out += id3_utf8_encodechar(out, *in);
    *out = 0;
}

uint32_t id3_utf8_put(id3_byte_t **cursor, id3_utf8_t byte)
{
    // A null cursor turns serialising into a pure size count.
    if (cursor)
        *(*cursor)++ = byte;
    return 1;
}

id3_utf8_t id3_utf8_get(const id3_byte_t **cursor) { return *(*cursor)++; }

uint32_t id3_utf8_serialize(id3_byte_t **cursor, const id3_ucs4_t *s, int terminate)
{
    uint32_t size = 0;
    for (; *s; ++s) {
        id3_utf8_t bytes[6];
        uint32_t n = id3_utf8_encodechar(bytes, *s);
        for (uint32_t i = 0; i < n; ++i)
            size += id3_utf8_put(cursor, bytes[i]);
    }
    if (terminate)
        size += id3_utf8_put(cursor, 0);
    return size;
}

id3_ucs4_t *id3_utf8_deserialize(const id3_byte_t **cursor, uint32_t length)
{
    const id3_byte_t *start = *cursor;
    const void *nul = std::memchr(start, 0, length);
    // The count includes the terminator when there is one, so the cursor ends past it; otherwise
    // the whole field is taken.
    uint32_t count = nul ? uint32_t(static_cast<const id3_byte_t *>(nul) - start) + 1 : length;
    // The spare byte holds a zero for fields that carry no terminator, since the decoder relies on
    // finding one. On failure the cursor has not moved.
    auto *temp = static_cast<id3_utf8_t *>(std::malloc(count + 1));
    if (!temp)
        return nullptr;
    std::memcpy(temp, start, count);
    temp[count] = 0;
    *cursor += count;
    id3_ucs4_t *out = id3_utf8_ucs4duplicate(temp);
    std::free(temp);
    return out;
}
