// Layer III Huffman lookup tables, and the requantised magnitudes 0 to 15
// per exponent that the decoder reads its values from.
//
// Each pair table becomes an array of 16-bit entries indexed first by the
// next `first` bits of the data (a wide level that resolves nearly every
// code at once), then, for the few longer codes, by a few bits more at a
// time. Bits 0-3 are the count of bits a final entry takes, which the
// decoder shifts by as they are. The entry kinds:
//   complete (bit 4 set): the code and its sign bits lie within the bits
//     looked at; bits 0-3 count the bits of this level they take, bits 5-9
//     hold x and its sign (as x + 16 when negative), bits 10-14 y and its
//     sign: indices of a requantised row with the negative values beside;
//   code (bits 4 and 15 clear): the code lies within them but its escape or
//     sign bits do not; bits 0-3 count the code's bits of this level, bits
//     5-8 and 10-13 hold x and y, and the decoder reads what follows itself;
//   next level (bit 15 set, bit 4 clear): bits 0-3 give the width of the
//     next level, bits 5-14 the index of its first entry counted from the
//     end of the first level.
// A quadruple table resolves every code with its signs in its one level:
// bits 0-3 count the bits, then each of v, w, x, y takes two bits (from
// bit 4 up): 0 for a zero, 1 for +1, 2 for -1.
#pragma once

#include <array>
#include <cstdint>

#include "engine/fixed.h"
#include "engine/l3_table_data.h"
#include "engine/layer3_tables.h"

struct lyn_huff_pair_desc {
    const uint16_t *entries;  // null for the unused tables 4 and 14
    uint8_t linbits;
    uint8_t first;  // width of the first level; 0 for table 0, which reads no bits
};

extern const lyn_huff_pair_desc lyn_huff_pair_table[32];

struct lyn_huff_quad_desc {
    const uint16_t *entries;
    unsigned first;
};

extern const lyn_huff_quad_desc lyn_huff_quad_table[2];

namespace lyn_huff_build {

// The widest first level, which the decoder keeps in its bit cache.
constexpr unsigned MAX_FIRST = 10;
// The widest later level.
constexpr unsigned MAX_NEXT = 6;
constexpr unsigned MAX_ENTRIES = 4096;
static_assert(MAX_FIRST < 16 && MAX_NEXT < 16, "an entry's bit count fits its four bits");

struct result {
    std::array<uint16_t, MAX_ENTRIES> e{};
    unsigned count = 0;
};

constexpr unsigned code_len(uint32_t w) { return w >> 24; }
constexpr uint32_t code_bits(uint32_t w) { return w & 0xFFFFFF; }

constexpr uint16_t complete_entry(unsigned bits, unsigned x, unsigned y, unsigned sx, unsigned sy)
{
    return static_cast<uint16_t>(bits | 16 | (x | sx << 4) << 5 | (y | sy << 4) << 10);
}

constexpr uint16_t code_entry(unsigned bits, unsigned x, unsigned y)
{
    return static_cast<uint16_t>(bits | x << 5 | y << 10);
}

constexpr uint16_t next_entry(unsigned width, unsigned index)
{
    return static_cast<uint16_t>(0x8000 | width | index << 5);
}

// Builds the lookup levels of one pair table. Codes are in value order,
// size values of x and y; escapes: the table is used with linbits, so a 15
// is followed by escape bits. A level of width w below a consumed prefix p
// has 2^w entries; an entry whose bits complete a code is final (complete
// when its sign bits fit too, and no escape follows); any other one points
// to a new level as wide as the longest code and signs below it need, at
// most MAX_NEXT bits.
constexpr result build_pairs(const uint32_t *codes, unsigned ncodes, unsigned size, bool escapes,
                             unsigned first)
{
    result r;
    struct level {
        uint32_t prefix;
        unsigned plen, width, offset;
    };
    level queue[MAX_ENTRIES]{};
    unsigned qhead = 0, qtail = 0;
    queue[qtail++] = {0, 0, first, 0};
    r.count = 1u << first;
    while (qhead < qtail) {
        level lv = queue[qhead++];
        for (uint32_t i = 0; i < (1u << lv.width); ++i) {
            const uint32_t full = (lv.prefix << lv.width) | i;
            const unsigned flen = lv.plen + lv.width;
            int found = -1;
            unsigned longest = 0;
            for (unsigned c = 0; c < ncodes; ++c) {
                const unsigned len = code_len(codes[c]);
                const unsigned x = c / size, y = c % size;
                const unsigned total = len + (x != 0) + (y != 0);
                if (len <= flen) {
                    if ((full >> (flen - len)) == code_bits(codes[c])) {
                        found = static_cast<int>(c);
                        break;
                    }
                } else if ((code_bits(codes[c]) >> (len - flen)) == full && total > longest) {
                    longest = total;
                }
            }
            uint16_t entry;
            if (found >= 0) {
                const unsigned len = code_len(codes[found]);
                const unsigned x = static_cast<unsigned>(found) / size,
                               y = static_cast<unsigned>(found) % size;
                const unsigned signs = (x != 0) + (y != 0);
                if ((escapes && (x == 15 || y == 15)) || len + signs > flen) {
                    entry = code_entry(len - lv.plen, x, y);
                } else {
                    // The sign bits follow the code, x's first.
                    unsigned rest = flen - len;
                    unsigned sx = 0, sy = 0;
                    if (x != 0)
                        sx = (full >> --rest) & 1;
                    if (y != 0)
                        sy = (full >> --rest) & 1;
                    entry = complete_entry(len + signs - lv.plen, x, y, sx, sy);
                }
            } else {
                unsigned width = longest - flen;
                if (width > MAX_NEXT)
                    width = MAX_NEXT;
                const unsigned offset = r.count;
                r.count += 1u << width;
                if (r.count > MAX_ENTRIES || offset - (1u << first) >= 1024)
                    throw "lookup levels beyond the entry format";
                queue[qtail++] = {full, flen, width, offset};
                entry = next_entry(width, offset - (1u << first));
            }
            r.e[lv.offset + i] = entry;
        }
    }
    return r;
}

// The one level of a quadruple table: every code with its sign bits must
// fit in it.
constexpr result build_quads(const uint32_t *codes, unsigned first)
{
    result r;
    r.count = 1u << first;
    for (uint32_t i = 0; i < r.count; ++i) {
        bool found = false;
        for (unsigned q = 0; q < 16 && !found; ++q) {
            const unsigned len = code_len(codes[q]);
            if ((i >> (first - len)) != code_bits(codes[q]))
                continue;
            // value index v*8 + w*4 + x*2 + y; v takes bits 4-5
            unsigned rest = first - len, values = 0, bits = len;
            for (unsigned k = 0; k < 4; ++k) {
                if (!(q & (8u >> k)))
                    continue;
                if (rest == 0)
                    throw "a quadruple's signs beyond its level";
                values |= (((i >> --rest) & 1) ? 2u : 1u) << (2 * k);
                ++bits;
            }
            r.e[i] = static_cast<uint16_t>(bits | values << 4);
            found = true;
        }
        if (!found)
            throw "bits that no quadruple code starts";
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

// The lookup arrays, one per code table, built by the compiler; the first
// level's width fits each table's code lengths (with sign bits): the
// tables of small values need few bits, the wide ones take ten.
#define LYN_HUFF_TABLE(name, codes, size, escapes, first)                                                    \
    inline constexpr lyn_huff_build::result name##_build =                                                   \
        lyn_huff_build::build_pairs(codes, sizeof(codes) / sizeof(codes[0]), size, escapes, first);          \
    inline constexpr auto name = lyn_huff_build::shrink<name##_build.count>(name##_build)

LYN_HUFF_TABLE(lyn_huff_entries_1, lyn_huff_codes_1, lyn_huff_size_1, false, 5);
LYN_HUFF_TABLE(lyn_huff_entries_2, lyn_huff_codes_2, lyn_huff_size_2, false, 8);
LYN_HUFF_TABLE(lyn_huff_entries_3, lyn_huff_codes_3, lyn_huff_size_3, false, 8);
LYN_HUFF_TABLE(lyn_huff_entries_5, lyn_huff_codes_5, lyn_huff_size_5, false, 8);
LYN_HUFF_TABLE(lyn_huff_entries_6, lyn_huff_codes_6, lyn_huff_size_6, false, 8);
LYN_HUFF_TABLE(lyn_huff_entries_7, lyn_huff_codes_7, lyn_huff_size_7, false, 9);
LYN_HUFF_TABLE(lyn_huff_entries_8, lyn_huff_codes_8, lyn_huff_size_8, false, 9);
LYN_HUFF_TABLE(lyn_huff_entries_9, lyn_huff_codes_9, lyn_huff_size_9, false, 9);
LYN_HUFF_TABLE(lyn_huff_entries_10, lyn_huff_codes_10, lyn_huff_size_10, false, 10);
LYN_HUFF_TABLE(lyn_huff_entries_11, lyn_huff_codes_11, lyn_huff_size_11, false, 10);
LYN_HUFF_TABLE(lyn_huff_entries_12, lyn_huff_codes_12, lyn_huff_size_12, false, 10);
LYN_HUFF_TABLE(lyn_huff_entries_13, lyn_huff_codes_13, lyn_huff_size_13, false, 10);
LYN_HUFF_TABLE(lyn_huff_entries_15, lyn_huff_codes_15, lyn_huff_size_15, false, 10);
LYN_HUFF_TABLE(lyn_huff_entries_16, lyn_huff_codes_16, lyn_huff_size_16, true, 10);
LYN_HUFF_TABLE(lyn_huff_entries_24, lyn_huff_codes_24, lyn_huff_size_24, true, 10);

#undef LYN_HUFF_TABLE

inline constexpr lyn_huff_build::result lyn_huff_entries_a_build =
    lyn_huff_build::build_quads(lyn_huff_codes_a, 10);
inline constexpr auto lyn_huff_entries_a =
    lyn_huff_build::shrink<lyn_huff_entries_a_build.count>(lyn_huff_entries_a_build);
inline constexpr lyn_huff_build::result lyn_huff_entries_b_build =
    lyn_huff_build::build_quads(lyn_huff_codes_b, 8);
inline constexpr auto lyn_huff_entries_b =
    lyn_huff_build::shrink<lyn_huff_entries_b_build.count>(lyn_huff_entries_b_build);

// ---- requantised magnitudes ---------------------------------------------------

// x^(4/3) * 2^(exp/4) from the power table and the quarter-power roots, at
// 28 fraction bits; beyond the representable range the value saturates
// (and the quarter-power factor is applied to the saturated value).
constexpr lyn_fixed_t lyn_l3_requant(unsigned x, int exp)
{
    const uint32_t entry = lyn_pow43_table[x];
    const uint32_t m = entry & 0x07FFFFFF;
    const int e = static_cast<int>(entry >> 27);
    const int q = exp / 4, f = exp % 4;
    const int shift = e + q;
    lyn_fixed_t r;
    if (shift < 0)
        r = shift <= -32 ? 0 : static_cast<lyn_fixed_t>((m + (uint32_t{1} << (-shift - 1))) >> -shift);
    else if (shift >= 5)
        r = 0x7FFFFFFF;
    else
        r = static_cast<lyn_fixed_t>(m << shift);
    if (f != 0)
        r = lyn_f_mul(r, lyn_root4_table[f + 3]);
    return r;
}

// The spectrum value of a coded magnitude x >= 1: requantised, but never 0.
// Stereo processing finds the intensity bounds from which values are
// nonzero, and a coded value that is too small for 28 fraction bits still
// marks its band as carrying data.
constexpr lyn_fixed_t lyn_l3_coded_value(unsigned x, int exp)
{
    const lyn_fixed_t r = lyn_l3_requant(x, exp);
    return r != 0 ? r : 1;
}

// The values of the magnitudes 0 to 15 (0 for 0) at index x and negated
// at x + 16, one row of two cache lines per exponent. Below
// LYN_REQUANT_EXP_MIN every magnitude up to 15 requantises to 0 (so codes
// as 1); from 12 up every one saturates, and the rows repeat with the
// exponent's remainder modulo 4.
inline constexpr int LYN_REQUANT_EXP_MIN = -140;
inline constexpr int LYN_REQUANT_EXP_MAX = 15;

struct alignas(64) lyn_requant_row {
    lyn_fixed_t v[32];
};

inline constexpr std::array<lyn_requant_row, LYN_REQUANT_EXP_MAX - LYN_REQUANT_EXP_MIN + 1> lyn_requant_rows =
    [] {
        std::array<lyn_requant_row, LYN_REQUANT_EXP_MAX - LYN_REQUANT_EXP_MIN + 1> t{};
        for (int exp = LYN_REQUANT_EXP_MIN; exp <= LYN_REQUANT_EXP_MAX; ++exp)
            for (unsigned x = 1; x < 16; ++x) {
                lyn_requant_row &row = t[static_cast<unsigned>(exp - LYN_REQUANT_EXP_MIN)];
                row.v[x] = lyn_l3_coded_value(x, exp);
                row.v[x + 16] = lyn_neg_wrap32(row.v[x]);
            }
        return t;
    }();

// The row of an exponent.
constexpr const lyn_fixed_t *lyn_requant_row_of(int exp)
{
    if (exp < LYN_REQUANT_EXP_MIN)
        exp = LYN_REQUANT_EXP_MIN;
    else if (exp > LYN_REQUANT_EXP_MAX)
        exp = 12 + (exp & 3);
    return lyn_requant_rows[static_cast<unsigned>(exp - LYN_REQUANT_EXP_MIN)].v;
}

// The rows' claims, checked over more than every exponent the side
// information can give (global gain 0 to 255 less 210, and less at most
// 8 * 7 + 4 * 18 for the subblock gain and scale factors).
static_assert([] {
    for (int exp = -400; exp <= 255 - 210; ++exp)
        for (unsigned x = 1; x < 16; ++x)
            if (lyn_requant_row_of(exp)[x] != lyn_l3_coded_value(x, exp) ||
                lyn_requant_row_of(exp)[x + 16] != lyn_neg_wrap32(lyn_l3_coded_value(x, exp)))
                return false;
    return lyn_requant_row_of(0)[0] == 0 && lyn_requant_row_of(0)[16] == 0;
}());
