// The constants that several stages share, worked out by the compiler from
// integer series, against the formulas they come from (evaluated here in
// floating point).
#include <gtest/gtest.h>

#include <cmath>

#include "engine/fixed_tables.h"

namespace {

lyn_fixed_t fixed_of(double v) { return static_cast<lyn_fixed_t>(std::llround(v * 268435456.0)); }

TEST(FixedTables, CosinesOfTheSynthesisDct)
{
    const double pi = std::acos(-1.0);
    for (int k = 0; k <= 32; ++k)
        EXPECT_EQ(lyn_cos64[k], fixed_of(std::cos(k * pi / 64))) << k;
}

TEST(FixedTables, LayerIAndIIScaleFactors)
{
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(lyn_scale_values[i], fixed_of(2.0 * std::exp2(-i / 3.0))) << i;
    EXPECT_EQ(lyn_scale_values[63], 0);
}

}  // namespace
