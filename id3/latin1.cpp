// ISO-8859-1 text: one byte per code point 0-255.
#include <cstdlib>
#include <cstring>

#include "id3/internal.h"

uint32_t id3_latin1_length(const id3_latin1_t *s)
{
    return uint32_t(std::strlen(reinterpret_cast<const char *>(s)));
}

// Counts the terminating zero too, so it is the number of bytes to allocate or copy: "abc" gives
// 4.
uint32_t id3_latin1_size(const id3_latin1_t *s) { return id3_latin1_length(s) + 1; }

void id3_latin1_copy(id3_latin1_t *dest, const id3_latin1_t *src)
{
    std::memcpy(dest, src, id3_latin1_size(src));
}

id3_latin1_t *id3_latin1_duplicate(const id3_latin1_t *s)
{
    auto *out = static_cast<id3_latin1_t *>(std::malloc(id3_latin1_size(s)));
    if (out)
        id3_latin1_copy(out, s);
    return out;
}

id3_ucs4_t *id3_latin1_ucs4duplicate(const id3_latin1_t *s)
{
    // Each byte becomes one code point, so the byte size, terminator included, is also the element
    // count.
    auto *out = static_cast<id3_ucs4_t *>(std::malloc(id3_latin1_size(s) * sizeof(id3_ucs4_t)));
    if (out)
        id3_latin1_decode(s, out);
    return out;
}

uint32_t id3_latin1_decodechar(const id3_latin1_t *in, id3_ucs4_t *out)
{
    *out = *in;
    return 1;
}

// Code points above 255 have no byte here and become 0xB7; the result is the one byte written.
uint32_t id3_latin1_encodechar(id3_latin1_t *out, id3_ucs4_t c)
{
    *out = c < 256 ? id3_latin1_t(c) : 0xB7;
    return 1;
}

void id3_latin1_decode(const id3_latin1_t *in, id3_ucs4_t *out)
{
    // The test comes after the copy, so the terminator is written as well, even for an empty
    // string.
    do
        in += id3_latin1_decodechar(in, out);
    while (*out++);
}

void id3_latin1_encode(id3_latin1_t *out, const id3_ucs4_t *in)
{
    do
        out += id3_latin1_encodechar(out, *in);
    while (*in++);
}

// A null cursor only counts, which lets id3_latin1_serialize measure a string before writing it.
uint32_t id3_latin1_put(id3_byte_t **cursor, id3_latin1_t byte)
{
    if (cursor)
        *(*cursor)++ = byte;
    return 1;
}

id3_latin1_t id3_latin1_get(const id3_byte_t **cursor) { return *(*cursor)++; }

uint32_t id3_latin1_serialize(id3_byte_t **cursor, const id3_ucs4_t *s, int terminate)
{
    uint32_t size = 0;
    for (; *s; ++s) {
        id3_latin1_t byte;
        id3_latin1_encodechar(&byte, *s);
        size += id3_latin1_put(cursor, byte);
    }
    if (terminate)
        size += id3_latin1_put(cursor, 0);
    return size;
}

id3_ucs4_t *id3_latin1_deserialize(const id3_byte_t **cursor, uint32_t length)
{
    const id3_byte_t *start = *cursor;
    const void *nul = std::memchr(start, 0, length);
    // A NUL within length ends the string and is consumed: "ab", NUL, "cd" with length 5 gives 3,
    // and the cursor stops at "c".
    uint32_t count = nul ? uint32_t(static_cast<const id3_byte_t *>(nul) - start) + 1 : length;
    auto *temp = static_cast<id3_latin1_t *>(std::malloc(count + 1));
    if (!temp)
        return nullptr;
    std::memcpy(temp, start, count);
    // Needed when no NUL was found, since the decoding below runs until it meets a zero.
    temp[count] = 0;
    *cursor += count;
    id3_ucs4_t *out = id3_latin1_ucs4duplicate(temp);
    std::free(temp);
    return out;
}
