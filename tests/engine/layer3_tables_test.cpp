// The compile-time Layer III constants against the formulas they come from,
// evaluated here in floating point.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "engine/layer3_tables.h"
#include "support.h"

namespace {

const double pi = std::acos(-1.0);

// Fixed-point form of v with 28 fractional bits, rounded to the nearest integer, so 1.0 becomes
// 0x10000000 and 0.5 becomes 0x08000000.
lyn_fixed_t fixed_of(double v) { return static_cast<lyn_fixed_t>(std::llround(v * 268435456.0)); }

}  // namespace

// An entry packs an exponent e in its top 5 bits and a mantissa m in the low 27, and stands for m
// * 2^(e - 28). Entry 8 is 0x34000000: e = 6 and m = 2^26, which gives 2^4 = 16 = 8^(4/3).
TEST(Layer3Tables, Pow43Entries)
{
    EXPECT_EQ(lyn_pow43_table[0], 0u);
    EXPECT_EQ(lyn_pow43_table[1], 0x14000000u);
    EXPECT_EQ(lyn_pow43_table[8], 0x34000000u);
    EXPECT_EQ(lyn_pow43_table[2] & 0x07FFFFFF, 0x50A28BEu);
    for (unsigned x = 1; x < LYN_POW43_ENTRIES; ++x) {
        uint32_t m = lyn_pow43_table[x] & 0x07FFFFFF;
        int e = static_cast<int>(lyn_pow43_table[x] >> 27);
        // Bit 26 of the mantissa must be set from entry 1 on; zero has no such form, so the loop
        // leaves out entry 0.
        ASSERT_GE(m, 1u << 26) << x;
        ASSERT_LT(m, 1u << 27) << x;
        double v = std::pow(static_cast<double>(x), 4.0 / 3.0) * std::ldexp(1.0, 28 - e);
        // Adding 0.25 before the floor rounds up from a fraction of 0.75, so 10.6 gives 10 and
        // 10.75 gives 11.
        ASSERT_EQ(m, static_cast<uint32_t>(std::floor(v + 0.25))) << x;
    }
}

TEST(Layer3Tables, RootsAndStereoFactors)
{
    // Quarter powers of two, 2^((i - 3) / 4): entry 3 is 1.0 and entry 1 is 2^(-1/2).
    const lyn_fixed_t root4[7] = {0x09837F05, 0x0B504F33, 0x0D744FCD, 0x10000000,
                                  0x1306FE0A, 0x16A09E66, 0x1AE89F99};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(lyn_root4_table[i], root4[i]) << i;
    for (int p = 0; p < 6; ++p) {
        double t = std::tan(p * pi / 12);
        EXPECT_EQ(lyn_is_table[p], fixed_of(t / (1 + t))) << p;
    }
    // Position 6 would need tan(pi / 2), which has no finite value; the ratio t / (1 + t) tends to
    // 1 there.
    EXPECT_EQ(lyn_is_table[6], LYN_FIXED_ONE);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(lyn_is_lsf_table[0][i], fixed_of(std::pow(2.0, -(i + 1) / 4.0))) << i;
        EXPECT_EQ(lyn_is_lsf_table[1][i], fixed_of(std::pow(2.0, -(i + 1) / 2.0))) << i;
    }
    EXPECT_EQ(LYN_L3_INV_SQRT2, fixed_of(1 / std::sqrt(2.0)));
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(lyn_alias_cs[i], fixed_of(1 / std::sqrt(1 + c[i] * c[i]))) << i;
        EXPECT_EQ(lyn_alias_ca[i], fixed_of(c[i] / std::sqrt(1 + c[i] * c[i]))) << i;
    }
}

TEST(Layer3Tables, TransformConstants)
{
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(lyn_window_l[i], fixed_of(std::sin((2 * i + 1) * pi / 72))) << i;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(lyn_window_s[i], fixed_of(std::sin((2 * i + 1) * pi / 24))) << i;
    // The rows are outputs 0, 6, 1, 7, 2 and 8 of a 12-point transform. The other six follow by
    // symmetry: output 5 - n is the negative of output n for n up to 5, and output 17 - n equals
    // output n from 6 on.
    const int n[6] = {0, 6, 1, 7, 2, 8};
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(lyn_imdct_s_matrix[r][k], fixed_of(std::cos(pi / 24 * (2 * n[r] + 7) * (2 * k + 1))));
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(lyn_dct4_scale[i], fixed_of(2 * std::cos((2 * i + 1) * pi / 72))) << i;
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(lyn_sdct_scale[i], fixed_of(2 * std::cos((2 * i + 1) * pi / 36))) << i;
}

TEST(Layer3Tables, BandWidthsCoverTheGranule)
{
    const unsigned mixed_counts[9] = {38, 38, 38, 36, 36, 36, 36, 36, 39};
    for (unsigned r = 0; r < 9; ++r) {
        const lyn_sfb_set &s = lyn_sfb_widths[r];
        EXPECT_EQ(std::accumulate(s.long_w.begin(), s.long_w.end(), 0u), 576u) << r;
        EXPECT_EQ(std::accumulate(s.short_w.begin(), s.short_w.end(), 0u), 576u) << r;
        EXPECT_EQ(s.mixed_count, mixed_counts[r]) << r;
        EXPECT_EQ(std::accumulate(s.mixed_w.begin(), s.mixed_w.begin() + s.mixed_count, 0u), 576u) << r;
    }
    // 12000 and 11025 Hz use the 16000 Hz tables.
    EXPECT_EQ(lyn_sfb_widths[6].long_w, lyn_sfb_widths[5].long_w);
    EXPECT_EQ(lyn_sfb_widths[7].short_w, lyn_sfb_widths[5].short_w);
    // A sum of 576 still holds when one width gains what another loses, so a few single widths are
    // checked as well.
    EXPECT_EQ(lyn_sfb_widths[1].long_w[21], 158);
    EXPECT_EQ(lyn_sfb_widths[8].mixed_w[3], 4);
}

// The committed generated tables are what the generator makes from the
// standards' tables in tools/tables.
TEST(Layer3Tables, GeneratedSourceIsUpToDate)
{
    SKIP_WITHOUT_TOOL("python3");
    const std::string src = TREVO_SOURCE_DIR;
    auto r = trevo_test::run_shell("python3 " + trevo_test::shell_quote(src + "/tools/tables/gen_tables.py") +
                                   " --check");
    EXPECT_EQ(r.status, 0) << r.err;
}
