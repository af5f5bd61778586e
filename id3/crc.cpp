// CRC-32 (reflected polynomial 0xEDB88320) of the optional tag CRC.
#include <array>

#include "id3/internal.h"

// Filled at compile time. Entry i is the effect of pushing the byte i through eight single-bit
// steps, so a lookup replaces those steps.
static constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

// The register starts as all ones and is inverted at the end, so empty input yields 0.
uint32_t id3_crc_calculate(const id3_byte_t *data, uint32_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    auto step = [&crc](id3_byte_t byte) { crc = crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8); };
    // Eight bytes a round; the loop below takes the remaining zero to seven.
    for (; length >= 8; length -= 8) {
        step(*data++);
        step(*data++);
        step(*data++);
        step(*data++);
        step(*data++);
        step(*data++);
        step(*data++);
        step(*data++);
    }
    while (length--)
        step(*data++);
    return crc ^ 0xFFFFFFFFu;
}
