// Layer III constant tables, computed by the compiler from the integer
// series of engine/fixed_tables.h (60 fraction bits, rounded once to the
// engine's 28).
#pragma once

#include <array>
#include <cstdint>

#include "engine/fixed.h"
#include "engine/fixed_tables.h"
#include "engine/l3_table_data.h"

namespace lyn_const {

// floor(cbrt(n)) for n < 2^96.
constexpr uint64_t icbrt(u128 n)
{
    uint64_t lo = 0, hi = uint64_t{1} << 32;
    while (hi - lo > 1) {
        uint64_t mid = (lo + hi) / 2;
        u128 c = static_cast<u128>(mid) * mid * mid;
        if (c <= n)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// x^(4/3) as a 27-bit mantissa m and a 5-bit exponent e (bits 27-31) with
// m * 2^e in 28-fraction-bit units; m * 2^(e-28) is the value rounded to
// within a quarter unit of the mantissa.
constexpr uint32_t pow43_entry(uint32_t x)
{
    if (x == 0)
        return 0;
    u128 x4 = static_cast<u128>(x) * x * x * x;
    int j = 0;  // floor(log2(x^(4/3))): largest j with 2^(3j) <= x^4
    while ((u128{1} << (3 * (j + 1))) <= x4)
        ++j;
    int e = j + 2;
    // 4 * v * 2^(28-e) = cbrt(x^4 * 2^(3 * (30 - e)))
    uint64_t a = icbrt(x4 << (3 * (30 - e)));
    uint64_t m = (a + 1) / 4;
    if (m >= (uint64_t{1} << 27)) {  // rounding reached the next power of two
        m >>= 1;
        e += 1;
    }
    return static_cast<uint32_t>(e) << 27 | static_cast<uint32_t>(m);
}

}  // namespace lyn_const

// Requantisation: x^(4/3) for the magnitudes 0 to 8206 (15 plus a 13-bit escape).
inline constexpr unsigned LYN_POW43_ENTRIES = 8207;
inline constexpr std::array<uint32_t, LYN_POW43_ENTRIES> lyn_pow43_table = [] {
    std::array<uint32_t, LYN_POW43_ENTRIES> t{};
    for (uint32_t x = 0; x < LYN_POW43_ENTRIES; ++x)
        t[x] = lyn_const::pow43_entry(x);
    return t;
}();

// 2^(k/4) for k = -3..3 (index k + 3).
inline constexpr std::array<lyn_fixed_t, 7> lyn_root4_table = [] {
    std::array<lyn_fixed_t, 7> t{};
    for (int k = -3; k <= 3; ++k)
        t[k + 3] = lyn_const::fix(lyn_const::pow2_quarter(k));
    return t;
}();

// MPEG-1 intensity stereo: tan(p*pi/12) / (1 + tan(p*pi/12)) = sin / (sin + cos).
inline constexpr std::array<lyn_fixed_t, 7> lyn_is_table = [] {
    using namespace lyn_const;
    std::array<lyn_fixed_t, 7> t{};
    for (int p = 0; p < 6; ++p) {
        int64_t s = sin_pi(p, 12), c = cos_pi(p, 12);
        t[p] = fix(q_div(s, s + c));
    }
    t[6] = LYN_FIXED_ONE;
    return t;
}();

// LSF intensity stereo: row 0 2^(-(i+1)/4), row 1 2^(-(i+1)/2).
inline constexpr std::array<std::array<lyn_fixed_t, 15>, 2> lyn_is_lsf_table = [] {
    using namespace lyn_const;
    std::array<std::array<lyn_fixed_t, 15>, 2> t{};
    for (int i = 0; i < 15; ++i) {
        t[0][i] = fix(pow2_quarter(-(i + 1)));
        t[1][i] = fix(pow2_quarter(-2 * (i + 1)));
    }
    return t;
}();

// Alias reduction butterflies from the coefficients c_i (in thousandths
// and ten-thousandths): cs = 1/q_sqrt(1 + c^2), ca = c/q_sqrt(1 + c^2).
namespace lyn_const {
constexpr int64_t alias_c[8][2] = {{-6000, 10000}, {-535, 1000}, {-33, 100},    {-185, 1000},
                                   {-95, 1000},    {-41, 1000},  {-142, 10000}, {-37, 10000}};
constexpr int64_t alias_root(int i)
{
    int64_t c = q_div(alias_c[i][0], alias_c[i][1]);
    return q_sqrt(ONE + q_mul(c, c));
}
}  // namespace lyn_const

inline constexpr std::array<lyn_fixed_t, 8> lyn_alias_cs = [] {
    using namespace lyn_const;
    std::array<lyn_fixed_t, 8> t{};
    for (int i = 0; i < 8; ++i)
        t[i] = fix(q_div(ONE, alias_root(i)));
    return t;
}();

inline constexpr std::array<lyn_fixed_t, 8> lyn_alias_ca = [] {
    using namespace lyn_const;
    std::array<lyn_fixed_t, 8> t{};
    for (int i = 0; i < 8; ++i)
        t[i] = fix(q_div(q_div(alias_c[i][0], alias_c[i][1]), alias_root(i)));
    return t;
}();

// IMDCT windows: sin((2i+1)pi/72) and sin((2i+1)pi/24).
inline constexpr std::array<lyn_fixed_t, 36> lyn_window_l = [] {
    std::array<lyn_fixed_t, 36> t{};
    for (int i = 0; i < 36; ++i)
        t[i] = lyn_const::fix(lyn_const::sin_pi(2 * i + 1, 72));
    return t;
}();

inline constexpr std::array<lyn_fixed_t, 12> lyn_window_s = [] {
    std::array<lyn_fixed_t, 12> t{};
    for (int i = 0; i < 12; ++i)
        t[i] = lyn_const::fix(lyn_const::sin_pi(2 * i + 1, 24));
    return t;
}();

// Short IMDCT: row r, column k = cos(pi/24 (2n+7)(2k+1)), n = 0, 6, 1, 7, 2, 8.
inline constexpr std::array<std::array<lyn_fixed_t, 6>, 6> lyn_imdct_s_matrix = [] {
    constexpr int rows[6] = {0, 6, 1, 7, 2, 8};
    std::array<std::array<lyn_fixed_t, 6>, 6> t{};
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 6; ++k)
            t[r][k] = lyn_const::fix(lyn_const::cos_pi((2 * rows[r] + 7) * (2 * k + 1), 24));
    return t;
}();

// Fast 36-point IMDCT scalings: 2cos((2i+1)pi/72) and 2cos((2i+1)pi/36).
inline constexpr std::array<lyn_fixed_t, 18> lyn_dct4_scale = [] {
    std::array<lyn_fixed_t, 18> t{};
    for (int i = 0; i < 18; ++i)
        t[i] = lyn_const::fix(2 * lyn_const::cos_pi(2 * i + 1, 72));
    return t;
}();

inline constexpr std::array<lyn_fixed_t, 9> lyn_sdct_scale = [] {
    std::array<lyn_fixed_t, 9> t{};
    for (int i = 0; i < 9; ++i)
        t[i] = lyn_const::fix(2 * lyn_const::cos_pi(2 * i + 1, 36));
    return t;
}();

// Constants of the 9-point kernel: signed 2cos(k pi/18).
inline constexpr lyn_fixed_t lyn_sdct9_c5 = lyn_const::fix(-2 * lyn_const::cos_pi(5, 18));
inline constexpr lyn_fixed_t lyn_sdct9_c1 = lyn_const::fix(-2 * lyn_const::cos_pi(1, 18));
inline constexpr lyn_fixed_t lyn_sdct9_c7 = lyn_const::fix(-2 * lyn_const::cos_pi(7, 18));
inline constexpr lyn_fixed_t lyn_sdct9_c3 = lyn_const::fix(-2 * lyn_const::cos_pi(3, 18));
inline constexpr lyn_fixed_t lyn_sdct9_c2 = lyn_const::fix(2 * lyn_const::cos_pi(2, 18));
inline constexpr lyn_fixed_t lyn_sdct9_c8 = lyn_const::fix(-2 * lyn_const::cos_pi(8, 18));
inline constexpr lyn_fixed_t lyn_sdct9_c4 = lyn_const::fix(-2 * lyn_const::cos_pi(4, 18));
static_assert(lyn_sdct9_c5 == static_cast<lyn_fixed_t>(0xEB6E48AE));
static_assert(lyn_sdct9_c1 == static_cast<lyn_fixed_t>(0xE07C7473));
static_assert(lyn_sdct9_c7 == static_cast<lyn_fixed_t>(0xF50E2BC6));
static_assert(lyn_sdct9_c3 == static_cast<lyn_fixed_t>(0xE4498518));
static_assert(lyn_sdct9_c2 == 0x1E11F642);
static_assert(lyn_sdct9_c8 == static_cast<lyn_fixed_t>(0xFA717960));
static_assert(lyn_sdct9_c4 == static_cast<lyn_fixed_t>(0xE77C905D));

// 1/q_sqrt(2) for mid/side.
inline constexpr lyn_fixed_t LYN_L3_INV_SQRT2 = 0x0B504F33;

// Scale factor band widths per sample-rate index (48000, 44100, 32000,
// 24000, 22050, 16000, 12000, 11025, 8000 Hz).
struct lyn_sfb_set {
    std::array<uint8_t, 22> long_w;
    std::array<uint8_t, 39> short_w;
    std::array<uint8_t, 39> mixed_w;
    uint8_t long_count;   // 22
    uint8_t short_count;  // 39
    uint8_t mixed_count;  // 38 (MPEG-1), 36 (LSF), 39 (8000 Hz)
};

inline constexpr std::array<lyn_sfb_set, 9> lyn_sfb_widths = [] {
    std::array<lyn_sfb_set, 9> t{};
    for (int r = 0; r < 8; ++r) {
        int src = r < 6 ? r : 5;
        lyn_sfb_set &s = t[r];
        for (int b = 0; b < 22; ++b)
            s.long_w[b] = lyn_sfb_long_src[src][b];
        for (int b = 0; b < 13; ++b)
            for (int w = 0; w < 3; ++w)
                s.short_w[3 * b + w] = lyn_sfb_short_src[src][b];
        s.long_count = 22;
        s.short_count = 39;
        int n = 0, lines = 0;
        while (lines < 36) {
            s.mixed_w[n] = s.long_w[n];
            lines += s.long_w[n++];
        }
        for (int j = 9; j < 39; ++j)
            s.mixed_w[n++] = s.short_w[j];
        s.mixed_count = static_cast<uint8_t>(n);
    }
    constexpr uint8_t l8[22] = {12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32,
                                40, 48, 56, 64, 76, 90, 2,  2,  2,  2,  2};
    constexpr uint8_t s8[13] = {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26};
    lyn_sfb_set &s = t[8];
    for (int b = 0; b < 22; ++b)
        s.long_w[b] = l8[b];
    for (int b = 0; b < 13; ++b)
        for (int w = 0; w < 3; ++w)
            s.short_w[3 * b + w] = s8[b];
    int n = 0;
    for (int b = 0; b < 3; ++b)
        s.mixed_w[n++] = 12;
    for (int b = 0; b < 3; ++b)
        s.mixed_w[n++] = 4;
    for (int j = 6; j < 39; ++j)
        s.mixed_w[n++] = s.short_w[j];
    s.long_count = 22;
    s.short_count = 39;
    s.mixed_count = static_cast<uint8_t>(n);
    return t;
}();
