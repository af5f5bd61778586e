// Bit reading inside the engine, beside the reader of engine/lyn.h: the
// cache-level steps of the Huffman decoder, moving a reader's limit and
// its position, and the CRC-16 that protects MPEG audio frames.
#pragma once

#include "engine/lyn.h"

// The next w bits (1 to 32) of a cache holding at least w, without moving.
inline unsigned lyn_bit_peek(const lyn_bitptr *bp, unsigned w)
{
    return static_cast<unsigned>(bp->cache >> (64 - w));
}

// Moves past w bits (at most the cache holds).
inline void lyn_bit_consume(lyn_bitptr *bp, unsigned w)
{
    bp->cache <<= w;
    bp->count -= w;
}

// The next w bits (1 to 32) of a cache that holds them.
inline unsigned lyn_bit_take(lyn_bitptr *bp, unsigned w)
{
    const unsigned v = lyn_bit_peek(bp, w);
    lyn_bit_consume(bp, w);
    return v;
}

// The next w bits (1 to 32), like lyn_bit_read for a width that is never
// 0, a shift cheaper.
inline unsigned lyn_bit_get(lyn_bitptr *bp, unsigned w)
{
    if (bp->count < w)
        lyn_bit_fill(bp);
    return lyn_bit_take(bp, w);
}

// The byte holding the reader's next bit, and how many of its bits are
// read already.
inline const unsigned char *lyn_bit_byte(const lyn_bitptr *bp) { return bp->next - ((bp->count + 7) >> 3); }
inline unsigned lyn_bit_offset(const lyn_bitptr *bp) { return (0u - bp->count) & 7u; }

// A reader at bit `offset` of byte `at`, reading up to end.
inline void lyn_bit_init_at(lyn_bitptr *bp, const unsigned char *at, unsigned offset,
                            const unsigned char *end)
{
    lyn_bit_init(bp, at, end);
    lyn_bit_skip(bp, offset);
}

// Limits the reader to the next nbits bits (never past its end): the bytes
// after the one that holds the last of them read as zero.
inline void lyn_bit_limit(lyn_bitptr *bp, unsigned nbits)
{
    const unsigned char *at = lyn_bit_byte(bp);
    const unsigned offset = lyn_bit_offset(bp);
    const unsigned long want = (offset + static_cast<unsigned long>(nbits) + 7) / 8;
    const unsigned long avail = bp->end > at ? static_cast<unsigned long>(bp->end - at) : 0;
    lyn_bit_init(bp, at, at + (want < avail ? want : avail));
    lyn_bit_skip(bp, offset);
}

constexpr unsigned LYN_CRC_POLY = 0x8005;

// CRC of the n bits from cursor on, continuing from init.
unsigned lyn_bit_crc(lyn_bitptr cursor, unsigned n, unsigned init);
