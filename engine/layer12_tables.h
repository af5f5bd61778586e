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

// The fraction of a code of w bits, the top bit inverted and read as two's
// complement with the binary point after it, is the code's value times
// 2^(29 - w) less 1.0 whatever its top bit: the Layer II decoder
// requantises in that form, a shift and a sum.
namespace lyn_l12_detail {

constexpr lyn_fixed_t fraction28(uint32_t c, unsigned nb)
{
    const uint32_t top = 1u << (nb - 1);
    const int32_t v = static_cast<int32_t>(c & (top - 1)) - static_cast<int32_t>(~c & top);
    return static_cast<lyn_fixed_t>(static_cast<uint32_t>(v) << (29 - nb));
}

static_assert([] {
    for (unsigned w = 1; w <= 16; ++w)
        for (uint32_t c = 0; c < (1u << w); ++c)
            if (fraction28(c, w) != static_cast<lyn_fixed_t>(c << (29 - w)) - LYN_FIXED_ONE)
                return false;
    return true;
}());

}  // namespace lyn_l12_detail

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
