// Bit reading inside the engine, beside the reader of engine/lyn.h: the
// cache-level steps of the Huffman decoder, views of a reader for fields of
// fixed widths (Layers I and II), moving a reader's limit and its position,
// and the CRC-16 that protects MPEG audio frames.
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

// A view of a reader's bytes for fields of fixed widths read one after
// another (Layers I and II): each read loads its word at its own offset, so
// the reads do not wait for each other as reads through the cache do. The
// same end: bytes from it on read as zero.
struct lyn_bit_view {
    const unsigned char *base;  // the byte of the reader's position
    unsigned pos;               // bits from the first bit of base
    const unsigned char *end;
};

inline lyn_bit_view lyn_bit_view_of(const lyn_bitptr *bp)
{
    return {lyn_bit_byte(bp), lyn_bit_offset(bp), bp->end};
}

// The next n bits (1 to 32) of the view. Near is false where the caller
// knows that the word read lies before the end, which saves the test.
template <bool Near = true>
inline unsigned lyn_bit_view_get(lyn_bit_view *view, unsigned n)
{
    const unsigned char *p = view->base + (view->pos >> 3);
    const uint64_t w = Near ? lyn_bit_word(p, view->end) : lyn_bit_load(p);
    const auto v = static_cast<unsigned>((w << (view->pos & 7)) >> (64 - n));
    view->pos += n;
    return v;
}

// Whether the next `bits` bits of the view, and the word that holds the
// last of them, lie before its end.
inline bool lyn_bit_view_holds(const lyn_bit_view &view, unsigned long bits)
{
    return view.end > view.base &&
           (view.pos + bits) / 8 + 8 <= static_cast<unsigned long>(view.end - view.base);
}

// A reader at the view's position.
inline void lyn_bit_view_reader(const lyn_bit_view &view, lyn_bitptr *bp)
{
    lyn_bit_init_at(bp, view.base + (view.pos >> 3), view.pos & 7, view.end);
}

constexpr unsigned LYN_CRC_POLY = 0x8005;

// CRC of the n bits from cursor on, continuing from init.
unsigned lyn_bit_crc(lyn_bitptr cursor, unsigned n, unsigned init);
