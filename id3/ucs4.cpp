// UCS-4 strings: the form all decoded tag text takes.
#include <cstdlib>

#include "id3/internal.h"

// Measures, copies and converts zero-terminated strings of code points. The duplicate functions
// pair a size function with the matching encoder: measure, malloc, encode. A size smaller than
// what its encoder writes would overrun the block, so the two must change together. The caller
// frees the result, which is null when malloc fails.
const id3_ucs4_t id3_ucs4_empty[] = {0};

uint32_t id3_ucs4_length(const id3_ucs4_t *s)
{
    const id3_ucs4_t *p = s;
    while (*p)
        ++p;
    return uint32_t(p - s);
}

uint32_t id3_ucs4_size(const id3_ucs4_t *s) { return id3_ucs4_length(s) + 1; }

uint32_t id3_ucs4_latin1size(const id3_ucs4_t *s) { return id3_ucs4_size(s); }

uint32_t id3_ucs4_utf16size(const id3_ucs4_t *s)
{
    uint32_t size = 1;
    // A value above 0x10FFFF counts as one unit because the encoder writes U+00B7 in its place.
    for (; *s; ++s)
        size += (*s >= 0x10000 && *s <= 0x10FFFF) ? 2 : 1;
    return size;
}

uint32_t id3_ucs4_utf8size(const id3_ucs4_t *s)
{
    uint32_t size = 1;
    for (; *s; ++s) {
        id3_ucs4_t c = *s;
        if (c <= 0x7F)
            size += 1;
        else if (c <= 0x7FF)
            size += 2;
        else if (c <= 0xFFFF)
            size += 3;
        else if (c <= 0x1FFFFF)
            size += 4;
        else if (c <= 0x3FFFFFF)
            size += 5;
        else if (c <= 0x7FFFFFFF)
            size += 6;
        else
            size += 2;  // written as U+00B7
    }
    return size;
}

id3_latin1_t *id3_ucs4_latin1duplicate(const id3_ucs4_t *s)
{
    auto *out = static_cast<id3_latin1_t *>(std::malloc(id3_ucs4_latin1size(s)));
    if (out)
        id3_latin1_encode(out, s);
    return out;
}

id3_utf16_t *id3_ucs4_utf16duplicate(const id3_ucs4_t *s)
{
    auto *out = static_cast<id3_utf16_t *>(std::malloc(id3_ucs4_utf16size(s) * sizeof(id3_utf16_t)));
    if (out)
        id3_utf16_encode(out, s);
    return out;
}

id3_utf8_t *id3_ucs4_utf8duplicate(const id3_ucs4_t *s)
{
    auto *out = static_cast<id3_utf8_t *>(std::malloc(id3_ucs4_utf8size(s)));
    if (out)
        id3_utf8_encode(out, s);
    return out;
}

void id3_ucs4_copy(id3_ucs4_t *dest, const id3_ucs4_t *src)
{
    while ((*dest++ = *src++))
        ;
}

id3_ucs4_t *id3_ucs4_duplicate(const id3_ucs4_t *s)
{
    auto *out = static_cast<id3_ucs4_t *>(std::malloc(id3_ucs4_size(s) * sizeof(id3_ucs4_t)));
    if (out)
        id3_ucs4_copy(out, s);
    return out;
}

id3_ucs4_t *id3_ucs4_putnumber(id3_ucs4_t *dest, uint32_t n)
{
    // Ten digits hold the largest uint32_t, 4294967295. They come out lowest first, so 120 is
    // stored as 0, 2, 1 and copied back in reverse; the do loop gives 0 its one digit.
    id3_ucs4_t digits[10];
    int count = 0;
    do {
        digits[count++] = '0' + n % 10;
        n /= 10;
    } while (n);
    while (count)
        *dest++ = digits[--count];
    *dest = 0;
    // Points at the new terminator, so a caller can go on appending there.
    return dest;
}

uint32_t id3_ucs4_getnumber(const id3_ucs4_t *s)
{
    uint32_t n = 0;
    // Stops at the first non-digit: "3/12" gives 3, and a string without leading digits gives 0.
    for (; *s >= '0' && *s <= '9'; ++s)
        n = n * 10 + (*s - '0');
    return n;
}
