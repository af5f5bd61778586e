// Primitive readers for tag data: big-endian integers, syncsafe numbers,
// fixed codes, strings in the four text encodings, binary blocks.
#include <cstdlib>
#include <cstring>

#include "id3/internal.h"

uint32_t id3_parse_uint(const id3_byte_t **cursor, unsigned n)
{
    // An unsupported width yields 0 and leaves the cursor where it was.
    if (n < 1 || n > 4)
        return 0;
    uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i)
        value = (value << 8) | *(*cursor)++;
    return value;
}

int32_t id3_parse_int(const id3_byte_t **cursor, unsigned n)
{
    if (n < 1 || n > 4)
        return 0;
    uint32_t value = id3_parse_uint(cursor, n);
    // Extends the sign bit of a short value: with n = 2, bytes FF FE give 0xFFFE, bit 15 is set,
    // and the result is -2. Four bytes need no extension, and shifting by 32 would be undefined.
    if (n < 4 && (value & (1u << (8 * n - 1))))
        value |= ~0u << (8 * n);
    return int32_t(value);
}

uint32_t id3_parse_syncsafe(const id3_byte_t **cursor, unsigned n)
{
    if (n != 4 && n != 5)
        return 0;
    uint32_t value = 0;
    // The five-byte form carries 32 bits: four in the first byte and seven in each of the other
    // four.
    if (n == 5)
        value = *(*cursor)++ & 0x0F;
    // Seven bits per byte: 00 00 02 01 gives 2 * 128 + 1 = 257.
    for (unsigned i = 0; i < 4; ++i)
        value = (value << 7) | (*(*cursor)++ & 0x7F);
    return value;
}

void id3_parse_immediate(const id3_byte_t **cursor, unsigned n, char *out)
{
    // The caller's buffer needs n + 1 characters, as a terminator is added.
    if (n != 3 && n != 4 && n != 8) {
        out[0] = 0;
        return;
    }
    std::memcpy(out, *cursor, n);
    out[n] = 0;
    *cursor += n;
}

id3_latin1_t *id3_parse_latin1(const id3_byte_t **cursor, uint32_t length, int full)
{
    const id3_byte_t *start = *cursor;
    const void *nul = std::memchr(start, 0, length);
    // The count leaves out the NUL, but the cursor steps past it.
    uint32_t count = nul ? uint32_t(static_cast<const id3_byte_t *>(nul) - start) : length;
    *cursor += nul ? count + 1 : length;
    auto *out = static_cast<id3_latin1_t *>(std::malloc(count + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, start, count);
    out[count] = 0;
    if (!full) {
        for (uint32_t i = 0; i < count; ++i)
            if (out[i] == '\n')
                out[i] = ' ';
    }
    return out;
}

id3_ucs4_t *id3_parse_string(const id3_byte_t **cursor, uint32_t length, int encoding, int full)
{
    id3_ucs4_t *out;
    switch (encoding) {
    case ID3_ENC_LATIN1:
        out = id3_latin1_deserialize(cursor, length);
        break;
    case ID3_ENC_UTF16:
        out = id3_utf16_deserialize(cursor, length, ID3_BO_ANY);
        break;
    case ID3_ENC_UTF16BE:
        out = id3_utf16_deserialize(cursor, length, ID3_BO_BIG);
        break;
    case ID3_ENC_UTF8:
        out = id3_utf8_deserialize(cursor, length);
        break;
    default:
        // An unknown encoding gives null without consuming any bytes.
        return nullptr;
    }
    if (out && !full) {
        for (id3_ucs4_t *p = out; *p; ++p)
            if (*p == '\n')
                *p = ' ';
    }
    return out;
}

id3_byte_t *id3_parse_binary(const id3_byte_t **cursor, uint32_t length)
{
    // malloc(0) may return null, which a caller would take for a failure, so an empty block still
    // gets one byte.
    auto *out = static_cast<id3_byte_t *>(std::malloc(length ? length : 1));
    if (out && length)
        std::memcpy(out, *cursor, length);
    *cursor += length;
    return out;
}
