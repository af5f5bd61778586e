// Bit reader over a byte array, most significant bit first, and the
// CRC-16 that protects MPEG audio frames. The reader never checks the end
// of its buffer: the stream guarantees guard bytes after every frame.
#pragma once

#include <cstdint>

struct lyn_bitptr {
    const unsigned char *cur;  // byte being read
    uint16_t cached;           // copy of *cur, loaded when a read first touches it
    uint16_t avail;            // unread bits of *cur (8 = untouched)
};

constexpr unsigned LYN_CRC_POLY = 0x8005;

void lyn_bit_init(lyn_bitptr *bp, const unsigned char *bytes);
unsigned lyn_bit_length(const lyn_bitptr *begin, const lyn_bitptr *end);
const unsigned char *lyn_bit_nextbyte(const lyn_bitptr *bp);
void lyn_bit_skip(lyn_bitptr *bp, unsigned n);
uint32_t lyn_bit_read(lyn_bitptr *bp, unsigned n);
unsigned lyn_bit_crc(lyn_bitptr cursor, unsigned n, unsigned init);
