// The gain filter saturates a product beyond the 32-bit range instead of
// wrapping it, and is unchanged wherever the product fits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "engine/frame.h"
#include "src/filter.h"

namespace {

TEST(GainFilter, ProductBeyondRangeSaturatesWithItsSign)
{
    lyn_fixed_t gain = 2132258619;  // 7.94 (+18 dB) at 28 fraction bits
    lyn_frame frame{};
    frame.hdr.layer_no = LYN_LAYER_2;
    frame.hdr.channel_mode = LYN_MODE_STEREO;
    const lyn_fixed_t two = 2 * LYN_FIXED_ONE, small = LYN_FIXED_ONE / 3;
    frame.sb_samples[0][0][0] = two;
    frame.sb_samples[0][0][1] = -two;
    frame.sb_samples[1][35][31] = INT32_MIN;
    frame.sb_samples[1][35][30] = small;
    frame.sb_samples[1][35][29] = -small;
    EXPECT_EQ(gain_filter(&gain, &frame), LYN_FLOW_PROCEED);
    EXPECT_EQ(frame.sb_samples[0][0][0], INT32_MAX);
    EXPECT_EQ(frame.sb_samples[0][0][1], INT32_MIN);
    EXPECT_EQ(frame.sb_samples[1][35][31], INT32_MIN);
    // In range: the truncating product as before (toward minus infinity).
    EXPECT_EQ(frame.sb_samples[1][35][30], static_cast<lyn_fixed_t>((int64_t{small} * gain) >> 28));
    EXPECT_EQ(frame.sb_samples[1][35][29], static_cast<lyn_fixed_t>((int64_t{-small} * gain) >> 28));
}

}  // namespace
