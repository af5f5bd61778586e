// Layer III Huffman lookup tables.
//
// Each code table becomes an array of 16-bit entries walked a few bits at a
// time. An entry with bit 0 set is final: bits 1-3 count the bits of this
// level that belong to the code, bits 4-11 hold the values (pairs: x in
// 4-7, y in 8-11; quadruples: v, w, x, y in bits 4, 5, 6, 7). Otherwise bits
// 1-3 give the width of the next level (1 to 4) and bits 4-15 the index of
// its first entry.
#pragma once

#include <array>
#include <cstdint>

#include "engine/l3_table_data.h"

struct lyn_huff_pair_desc {
    const uint16_t *entries;  // null for the unused tables 4 and 14
    uint16_t linbits;
    uint16_t start;  // width of the first level
};

extern const lyn_huff_pair_desc lyn_huff_pair_table[32];
extern const uint16_t *const lyn_huff_quad_table[2];

namespace lyn_huff_build {

constexpr unsigned MAX_ENTRIES = 512;

struct result {
    std::array<uint16_t, MAX_ENTRIES> e{};
    unsigned count = 0;
};

constexpr unsigned code_len(uint32_t w) { return w >> 24; }
constexpr uint32_t code_bits(uint32_t w) { return w & 0xFFFFFF; }

// Builds the lookup levels of one code table. Codes are in value order;
// size is the number of values of x and y (pairs), or 0 for a quadruple
// table. A level of width w below a consumed prefix p has 2^w entries;
// an entry whose bits complete a code is final, any other one points to a
// new level as wide as the longest code below it needs, at most 4 bits.
constexpr result build(const uint32_t *codes, unsigned ncodes, unsigned size, unsigned start)
{
    result r;
    struct level {
        uint32_t prefix;
        unsigned plen, width, offset;
    };
    level queue[MAX_ENTRIES]{};
    unsigned qhead = 0, qtail = 0;
    queue[qtail++] = {0, 0, start, 0};
    r.count = 1u << start;
    while (qhead < qtail) {
        level lv = queue[qhead++];
        for (uint32_t i = 0; i < (1u << lv.width); ++i) {
            uint32_t full = (lv.prefix << lv.width) | i;
            unsigned flen = lv.plen + lv.width;
            int found = -1;
            unsigned longest = 0;
            for (unsigned c = 0; c < ncodes; ++c) {
                unsigned len = code_len(codes[c]);
                if (len <= flen) {
                    if ((full >> (flen - len)) == code_bits(codes[c])) {
                        found = static_cast<int>(c);
                        break;
                    }
                } else if ((code_bits(codes[c]) >> (len - flen)) == full && len > longest) {
                    longest = len;
                }
            }
            uint16_t entry;
            if (found >= 0) {
                unsigned bits = code_len(codes[found]) - lv.plen;
                unsigned values;
                if (size != 0) {
                    unsigned x = static_cast<unsigned>(found) / size, y = static_cast<unsigned>(found) % size;
                    values = x << 4 | y << 8;
                } else {
                    // value index v*8 + w*4 + x*2 + y; v goes to bit 4
                    unsigned q = static_cast<unsigned>(found);
                    values = ((q >> 3) & 1) << 4 | ((q >> 2) & 1) << 5 | ((q >> 1) & 1) << 6 | (q & 1) << 7;
                }
                entry = static_cast<uint16_t>(1 | bits << 1 | values);
            } else {
                unsigned width = longest - flen;
                if (width > 4)
                    width = 4;
                unsigned offset = r.count;
                r.count += 1u << width;
                queue[qtail++] = {full, flen, width, offset};
                entry = static_cast<uint16_t>(width << 1 | offset << 4);
            }
            r.e[lv.offset + i] = entry;
        }
    }
    return r;
}

template <unsigned N>
constexpr std::array<uint16_t, N> shrink(const result &r)
{
    std::array<uint16_t, N> t{};
    for (unsigned i = 0; i < N; ++i)
        t[i] = r.e[i];
    return t;
}

}  // namespace lyn_huff_build

// The lookup arrays, one per code table, built by the compiler.
#define LYN_HUFF_TABLE(name, codes, size, start)                                                             \
    inline constexpr lyn_huff_build::result name##_build =                                                   \
        lyn_huff_build::build(codes, sizeof(codes) / sizeof(codes[0]), size, start);                         \
    inline constexpr auto name = lyn_huff_build::shrink<name##_build.count>(name##_build)

LYN_HUFF_TABLE(lyn_huff_entries_0, lyn_huff_codes_0, lyn_huff_size_0, 0);
LYN_HUFF_TABLE(lyn_huff_entries_1, lyn_huff_codes_1, lyn_huff_size_1, 3);
LYN_HUFF_TABLE(lyn_huff_entries_2, lyn_huff_codes_2, lyn_huff_size_2, 3);
LYN_HUFF_TABLE(lyn_huff_entries_3, lyn_huff_codes_3, lyn_huff_size_3, 3);
LYN_HUFF_TABLE(lyn_huff_entries_5, lyn_huff_codes_5, lyn_huff_size_5, 3);
LYN_HUFF_TABLE(lyn_huff_entries_6, lyn_huff_codes_6, lyn_huff_size_6, 4);
LYN_HUFF_TABLE(lyn_huff_entries_7, lyn_huff_codes_7, lyn_huff_size_7, 4);
LYN_HUFF_TABLE(lyn_huff_entries_8, lyn_huff_codes_8, lyn_huff_size_8, 4);
LYN_HUFF_TABLE(lyn_huff_entries_9, lyn_huff_codes_9, lyn_huff_size_9, 4);
LYN_HUFF_TABLE(lyn_huff_entries_10, lyn_huff_codes_10, lyn_huff_size_10, 4);
LYN_HUFF_TABLE(lyn_huff_entries_11, lyn_huff_codes_11, lyn_huff_size_11, 4);
LYN_HUFF_TABLE(lyn_huff_entries_12, lyn_huff_codes_12, lyn_huff_size_12, 4);
LYN_HUFF_TABLE(lyn_huff_entries_13, lyn_huff_codes_13, lyn_huff_size_13, 4);
LYN_HUFF_TABLE(lyn_huff_entries_15, lyn_huff_codes_15, lyn_huff_size_15, 4);
LYN_HUFF_TABLE(lyn_huff_entries_16, lyn_huff_codes_16, lyn_huff_size_16, 4);
LYN_HUFF_TABLE(lyn_huff_entries_24, lyn_huff_codes_24, lyn_huff_size_24, 4);
LYN_HUFF_TABLE(lyn_huff_entries_a, lyn_huff_codes_a, 0, 4);
LYN_HUFF_TABLE(lyn_huff_entries_b, lyn_huff_codes_b, 0, 4);

#undef LYN_HUFF_TABLE
