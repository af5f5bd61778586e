// Bit reader over a byte array, most significant bit first, and the
// CRC-16 that protects MPEG audio frames. The reader never checks the end
// of its buffer: the stream guarantees guard bytes after every frame.
// The readers are inline because they sit on the hottest decoding paths.
#pragma once

#include <cstdint>

struct lyn_bitptr {
    const unsigned char *cur;  // byte being read
    uint16_t cached;           // copy of *cur, loaded when a read first touches it
    uint16_t avail;            // unread bits of *cur (8 = untouched)
};

constexpr unsigned LYN_CRC_POLY = 0x8005;

inline void lyn_bit_init(lyn_bitptr *bp, const unsigned char *bytes)
{
    bp->cur = bytes;
    bp->cached = 0;
    bp->avail = 8;
}

inline unsigned lyn_bit_length(const lyn_bitptr *begin, const lyn_bitptr *end)
{
    return static_cast<unsigned>(end->cur - begin->cur) * 8u + begin->avail - end->avail;
}

inline const unsigned char *lyn_bit_nextbyte(const lyn_bitptr *bp)
{
    return bp->avail == 8 ? bp->cur : bp->cur + 1;
}

inline void lyn_bit_skip(lyn_bitptr *bp, unsigned n)
{
    bp->cur += n / 8;
    bp->avail = static_cast<uint16_t>(bp->avail - (n % 8));
    if (bp->avail > 8) {  // wrapped below zero: borrow from the next byte
        bp->cur += 1;
        bp->avail = static_cast<uint16_t>(bp->avail + 8);
    }
    if (bp->avail < 8)
        bp->cached = *bp->cur;
}

inline uint32_t lyn_bit_read(lyn_bitptr *bp, unsigned n)
{
    if (bp->avail == 8)
        bp->cached = *bp->cur;
    uint32_t value = bp->cached & ((1u << bp->avail) - 1u);
    if (n < bp->avail) {
        bp->avail = static_cast<uint16_t>(bp->avail - n);
        return value >> bp->avail;
    }
    n -= bp->avail;
    bp->cur += 1;
    bp->avail = 8;
    while (n >= 8) {
        value = (value << 8) | *bp->cur++;
        n -= 8;
    }
    if (n > 0) {
        bp->cached = *bp->cur;
        value = (value << n) | (static_cast<uint32_t>(bp->cached) >> (8 - n));
        bp->avail = static_cast<uint16_t>(8 - n);
    }
    return value;
}

unsigned lyn_bit_crc(lyn_bitptr cursor, unsigned n, unsigned init);
