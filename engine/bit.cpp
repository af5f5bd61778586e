// CRC-16 over a run of bits of the stream (generator 0x8005, MSB first).
#include "engine/bit.h"

#include <array>

namespace {

// Computes the CRC a byte at a time: a table built at compile time holds each byte value's effect
// on the register, and the run is taken as 32-bit words, then bytes, then single bits.
constexpr std::array<uint16_t, 256> make_crc_table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? (crc << 1) ^ LYN_CRC_POLY : crc << 1;
        t[i] = static_cast<uint16_t>(crc);
    }
    return t;
}

constexpr std::array<uint16_t, 256> crc_table = make_crc_table();

static_assert(crc_table[1] == 0x8005 && crc_table[2] == 0x800F && crc_table[3] == 0x000A);

// Stale bits pile up above bit 15; the mask keeps them out of the index, so only the low 16 bits
// of a result count.
inline unsigned crc_byte(unsigned crc, unsigned b) { return (crc << 8) ^ crc_table[((crc >> 8) ^ b) & 0xFF]; }

}  // namespace

// The cursor is a copy, so the caller's reader stays where it was.
unsigned lyn_bit_crc(lyn_bitptr cursor, unsigned n, unsigned init)
{
    unsigned crc = init;
    for (; n >= 32; n -= 32) {
        uint32_t data = lyn_bit_read(&cursor, 32);
        crc = crc_byte(crc, data >> 24);
        crc = crc_byte(crc, (data >> 16) & 0xFF);
        crc = crc_byte(crc, (data >> 8) & 0xFF);
        crc = crc_byte(crc, data & 0xFF);
    }
    // With n = 45, one word leaves 13 bits: one byte here, then 5 single bits below.
    for (unsigned bytes = n / 8; bytes > 0; --bytes)
        crc = crc_byte(crc, lyn_bit_read(&cursor, 8));
    for (n %= 8; n > 0; --n) {
        unsigned bit = lyn_bit_read(&cursor, 1);
        if (((crc >> 15) ^ bit) & 1)
            crc = (crc << 1) ^ LYN_CRC_POLY;
        else
            crc <<= 1;
    }
    return crc;
}
