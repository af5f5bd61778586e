// CRC-16 of the LAME extension: polynomial 0x8005 taken least significant
// bit first (reflected form 0xA001), no final inversion.
#include "engine/crc.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> make_crc_table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr std::array<uint16_t, 256> crc_table = make_crc_table();

inline unsigned crc_step(unsigned crc, unsigned char byte)
{
    return crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

uint16_t crc_compute(const unsigned char *data, size_t length, uint16_t init)
{
    unsigned crc = init;

    // Eight bytes a round, then the 0 to 7 left over.
    for (; length >= 8; length -= 8, data += 8) {
        crc = crc_step(crc, data[0]);
        crc = crc_step(crc, data[1]);
        crc = crc_step(crc, data[2]);
        crc = crc_step(crc, data[3]);
        crc = crc_step(crc, data[4]);
        crc = crc_step(crc, data[5]);
        crc = crc_step(crc, data[6]);
        crc = crc_step(crc, data[7]);
    }
    while (length--)
        crc = crc_step(crc, *data++);

    return static_cast<uint16_t>(crc);
}
