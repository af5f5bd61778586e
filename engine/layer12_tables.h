// Requantisation and allocation tables of Layers I and II. The factors are
// exact rationals, computed here at 28 fraction bits rounded to nearest;
// the scale factors are in fixed_tables.h.
#pragma once

#include <array>
#include <cstdint>

#include "engine/fixed.h"

namespace lyn_l12_detail {

// round(2^(k + 28) / d) for positive d.
constexpr lyn_fixed_t ratio28(unsigned k, uint64_t d)
{
    return static_cast<lyn_fixed_t>(((uint64_t{1} << (k + 28)) + d / 2) / d);
}

}  // namespace lyn_l12_detail

// Layer I: 2^nb / (2^nb - 1) for sample widths nb = 2..15.
constexpr std::array<lyn_fixed_t, 16> l1_linear_factors = [] {
    std::array<lyn_fixed_t, 16> t{};
    for (unsigned nb = 2; nb < 16; ++nb)
        t[nb] = lyn_l12_detail::ratio28(nb, (uint64_t{1} << nb) - 1);
    return t;
}();

// Layer II classes of quantisation. group_bits is 0 for three separate
// codes of code_bits each; otherwise the three samples share one code of
// code_bits and each is requantised as a group_bits wide code.
struct l2_quant_class {
    uint16_t step_count;
    uint8_t group_bits;
    uint8_t code_bits;
    lyn_fixed_t factor_c;  // 2^k / step_count, 2^k the next power of two
    lyn_fixed_t offset_d;  // 0.5 grouped, 2^(1 - code_bits) otherwise
};

constexpr std::array<l2_quant_class, 17> l2_quant_classes = [] {
    using lyn_l12_detail::ratio28;
    std::array<l2_quant_class, 17> t{};
    t[0] = {3, 2, 5, ratio28(2, 3), 1 << 27};
    t[1] = {5, 3, 7, ratio28(3, 5), 1 << 27};
    t[2] = {7, 0, 3, ratio28(3, 7), 1 << 26};
    t[3] = {9, 4, 10, ratio28(4, 9), 1 << 27};
    t[4] = {15, 0, 4, ratio28(4, 15), 1 << 25};
    for (unsigned b = 5; b <= 16; ++b) {
        const unsigned steps = (1u << b) - 1;
        t[b] = {static_cast<uint16_t>(steps), 0, static_cast<uint8_t>(b), ratio28(b, steps), 1 << (29 - b)};
    }
    return t;
}();

// Width of a subband's allocation field and the row of l2_class_index that
// maps its value to a quantisation class.
struct l2_alloc_class {
    uint8_t field_bits;
    uint8_t index_row;
};

constexpr std::array<l2_alloc_class, 8> l2_alloc_classes = {{
    {2, 0},
    {2, 3},
    {3, 3},
    {3, 1},
    {4, 2},
    {4, 3},
    {4, 4},
    {4, 5},
}};

// Quantisation class for allocation values 1, 2, 3, ... per index row.
constexpr uint8_t l2_class_index[6][15] = {
    {0, 1, 16},
    {0, 1, 2, 3, 4, 5, 16},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16},
    {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
};

// The allocation tables: how many subbands carry data and the alloc class
// of each.
struct l2_subband_layout {
    uint32_t sb_limit;
    uint8_t alloc_class[32];
};

enum : int { LAYOUT_A, LAYOUT_B, LAYOUT_C, LAYOUT_D, LAYOUT_LSF };

constexpr std::array<l2_subband_layout, 5> l2_subband_layouts = [] {
    std::array<l2_subband_layout, 5> t{};
    auto fill = [](l2_subband_layout &l, unsigned from, unsigned to, uint8_t cls) {
        for (unsigned sb = from; sb <= to; ++sb)
            l.alloc_class[sb] = cls;
    };
    t[LAYOUT_A].sb_limit = 27;
    fill(t[LAYOUT_A], 0, 2, 7);
    fill(t[LAYOUT_A], 3, 10, 6);
    fill(t[LAYOUT_A], 11, 22, 3);
    fill(t[LAYOUT_A], 23, 26, 0);
    t[LAYOUT_B] = t[LAYOUT_A];
    t[LAYOUT_B].sb_limit = 30;
    fill(t[LAYOUT_B], 27, 29, 0);
    t[LAYOUT_C].sb_limit = 8;
    fill(t[LAYOUT_C], 0, 1, 5);
    fill(t[LAYOUT_C], 2, 7, 2);
    t[LAYOUT_D].sb_limit = 12;
    fill(t[LAYOUT_D], 0, 1, 5);
    fill(t[LAYOUT_D], 2, 11, 2);
    t[LAYOUT_LSF].sb_limit = 30;
    fill(t[LAYOUT_LSF], 0, 3, 4);
    fill(t[LAYOUT_LSF], 4, 10, 2);
    fill(t[LAYOUT_LSF], 11, 29, 1);
    return t;
}();

// Requantised values (before scaling) of the small classes, looked up
// instead of computed: for the grouped classes by sample value, for the
// ungrouped ones of up to 8 bits by code. The entries are what the
// decoder's own formula gives: (fraction of the code + offset_d) times
// factor_c, rounded like lyn_f_mul.
namespace lyn_l12_detail {

constexpr lyn_fixed_t mul28(lyn_fixed_t x, lyn_fixed_t y)
{
    return static_cast<lyn_fixed_t>((static_cast<int64_t>(x) * y + (int64_t{1} << 27)) >> 28);
}

constexpr lyn_fixed_t fraction28(uint32_t c, unsigned nb)
{
    const uint32_t top = 1u << (nb - 1);
    const int32_t v = static_cast<int32_t>(c & (top - 1)) - static_cast<int32_t>(~c & top);
    return static_cast<lyn_fixed_t>(static_cast<uint32_t>(v) << (29 - nb));
}

constexpr unsigned L2_TABLE_MAX_BITS = 8;

// Entries of a class's level table (0: computed at run time).
constexpr unsigned level_count(const l2_quant_class &qc)
{
    if (qc.group_bits)
        return qc.step_count;
    return qc.code_bits <= L2_TABLE_MAX_BITS ? 1u << qc.code_bits : 0;
}

constexpr unsigned level_total()
{
    unsigned n = 0;
    for (const auto &qc : l2_quant_classes)
        n += level_count(qc);
    return n;
}

}  // namespace lyn_l12_detail

struct l2_level_tables {
    int16_t start[17];  // offset of each class in values, -1 if none
    lyn_fixed_t values[lyn_l12_detail::level_total()];
};

constexpr l2_level_tables l2_levels = [] {
    using namespace lyn_l12_detail;
    l2_level_tables t{};
    int at = 0;
    for (unsigned ci = 0; ci < 17; ++ci) {
        const l2_quant_class &qc = l2_quant_classes[ci];
        const unsigned n = level_count(qc);
        t.start[ci] = static_cast<int16_t>(n ? at : -1);
        const unsigned nb = qc.group_bits ? qc.group_bits : qc.code_bits;
        for (unsigned c = 0; c < n; ++c)
            t.values[at + c] = mul28(fraction28(c, nb) + qc.offset_d, qc.factor_c);
        at += static_cast<int>(n);
    }
    return t;
}();

// A grouped code split into its three sample values: c mod s, (c div s)
// mod s, (c div s^2) mod s, for every code of the width (also the unused
// ones at the top).
template <unsigned Steps, unsigned Codes>
constexpr std::array<std::array<uint8_t, 3>, Codes> make_ungroup()
{
    std::array<std::array<uint8_t, 3>, Codes> t{};
    for (unsigned c = 0; c < Codes; ++c) {
        unsigned v = c;
        for (unsigned i = 0; i < 3; ++i) {
            t[c][i] = static_cast<uint8_t>(v % Steps);
            v /= Steps;
        }
    }
    return t;
}

constexpr auto l2_ungroup3 = make_ungroup<3, 32>();
constexpr auto l2_ungroup5 = make_ungroup<5, 128>();
constexpr auto l2_ungroup9 = make_ungroup<9, 1024>();
