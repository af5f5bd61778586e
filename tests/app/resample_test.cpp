// Sample-rate converter: ratio limits, exact cases and streaming
// continuity across blocks.
#include <gtest/gtest.h>

#include <vector>

#include "src/audio/resample.h"

namespace {

// Element i is start + i * step. The index is cast to the sample type before multiplying, so the
// arithmetic stays signed when start is negative.
std::vector<lyn_fixed_t> ramp(unsigned n, lyn_fixed_t start, lyn_fixed_t step)
{
    std::vector<lyn_fixed_t> v(n);
    for (unsigned i = 0; i < n; ++i)
        v[i] = start + static_cast<lyn_fixed_t>(i) * step;
    return v;
}

// Converts `input` in blocks of the given sizes (cycled) into one stream.
std::vector<lyn_fixed_t> convert(resampler state, const std::vector<lyn_fixed_t> &input,
                                 const std::vector<unsigned> &sizes)
{
    std::vector<lyn_fixed_t> out;
    // Must hold the longest output of one call. 6000 samples from 11025 to 65535 Hz give about
    // 35665.
    std::vector<lyn_fixed_t> block(40000);
    size_t at = 0;
    for (size_t i = 0; at < input.size(); ++i) {
        unsigned n = sizes[i % sizes.size()];
        // The last block is cut to what is left. Cycling 1152, 2, 577, 3, 384, 1000 through 44100
        // samples ends with a block of 448.
        if (at + n > input.size())
            n = static_cast<unsigned>(input.size() - at);
        const unsigned got = resample_block(&state, n, input.data() + at, block.data());
        out.insert(out.end(), block.begin(), block.begin() + got);
        at += n;
    }
    return out;
}

}  // namespace

TEST(ResampleInit, RatioLimits)
{
    // A ratio of exactly 6 input samples per output sample is accepted: 48000 to 8000 passes,
    // while 7999 is just over the limit.
    struct Case {
        unsigned from, to;
        int result;
    } cases[] = {
        {48000, 8000, 0},  {48000, 7999, -1}, {48000, 6000, -1}, {8000, 65535, 0},
        {44100, 44100, 0}, {44100, 0, -1},    {65535, 1000, -1},
    };
    for (const Case &c : cases) {
        // Nonzero starting values show whether a call wrote to the state: a refusal must keep
        // them, a success must clear position and carry.
        resampler state{0x1234, 0x5678, 0x9ABC};
        EXPECT_EQ(resample_init(&state, c.from, c.to), c.result) << c.from << " to " << c.to;
        if (c.result == -1) {
            // A refused pair leaves the state untouched.
            EXPECT_EQ(state.increment, 0x1234);
            EXPECT_EQ(state.position, 0x5678);
        } else {
            EXPECT_EQ(state.position, 0);
            EXPECT_EQ(state.carry, 0);
        }
    }

    resampler state;
    ASSERT_EQ(resample_init(&state, 44100, 48000), 0);
    // The increment is from / to with 28 fraction bits, rounded down: 0.91875 * 2^28 =
    // 246625075.2.
    EXPECT_EQ(state.increment, 246625075);
    ASSERT_EQ(resample_init(&state, 48000, 8000), 0);
    EXPECT_EQ(state.increment, 0x60000000);
}

TEST(ResampleBlock, EqualRatesCopy)
{
    resampler state{LYN_FIXED_ONE, 0, 0};
    const auto in = ramp(1152, -5000, 17);
    std::vector<lyn_fixed_t> out(1152);
    EXPECT_EQ(resample_block(&state, 1152, in.data(), out.data()), 1152u);
    EXPECT_EQ(out, in);
}

TEST(ResampleBlock, HalvingTakesTheEvenSamples)
{
    // An increment of 2.0 input samples per output sample.
    resampler state{0x20000000, 0, 0};
    const auto in = ramp(1152, 3, 1001);
    std::vector<lyn_fixed_t> out(1200);
    for (int block = 0; block < 3; ++block) {
        ASSERT_EQ(resample_block(&state, 1152, in.data(), out.data()), 576u);
        for (unsigned i = 0; i < 576; ++i)
            ASSERT_EQ(out[i], in[2 * i]) << i;
        // 576 steps of 2 end exactly on the first sample of the next block, so nothing is left
        // over and each pass repeats the same result.
        EXPECT_EQ(state.position, 0);
    }
}

TEST(ResampleBlock, DoublingCarriesTheLastSampleIntoTheNextBlock)
{
    // An increment of 0.5, which puts every second output midway between two inputs.
    resampler state{0x08000000, 0, 0};
    const auto first = ramp(1152, 0, 1 << 12);
    const auto second = ramp(1152, 1 << 22, 1 << 12);
    std::vector<lyn_fixed_t> out(2400);

    // Outputs fall at 0, 0.5, up to 1150.5, which makes 2302. The one at 1151 waits, since its
    // right-hand neighbour would come from the next block.
    ASSERT_EQ(resample_block(&state, 1152, first.data(), out.data()), 2302u);
    EXPECT_EQ(out[0], first[0]);
    EXPECT_EQ(out[1], (first[0] + first[1]) / 2);
    EXPECT_EQ(out[2300], first[1150]);
    EXPECT_EQ(out[2301], (first[1150] + first[1151]) / 2);
    // A negative position lies before the next block's first sample, where interpolation starts
    // from carry.
    EXPECT_LT(state.position, 0);
    EXPECT_EQ(state.carry, first[1151]);

    // The two outputs left pending come first, then 2302 from this block.
    ASSERT_EQ(resample_block(&state, 1152, second.data(), out.data()), 2304u);
    EXPECT_EQ(out[0], first[1151]);
    EXPECT_EQ(out[1], (first[1151] + second[0]) / 2);
    EXPECT_EQ(out[2], second[0]);
    EXPECT_EQ(out[2303], (second[1150] + second[1151]) / 2);
}

TEST(ResampleBlock, BlockBoundariesDoNotChangeTheStream)
{
    // Runs from about -67 million to 65 million, so it crosses zero and still fits in 32 bits.
    const auto in = ramp(44100, -(1 << 26), 3001);
    const unsigned pairs[][2] = {{44100, 48000}, {48000, 44100}, {22050, 44100},
                                 {32000, 8000},  {11025, 65535}, {44100, 44000}};
    for (const auto &pair : pairs) {
        resampler state;
        ASSERT_EQ(resample_init(&state, pair[0], pair[1]), 0);
        const auto whole = convert(state, in, {6000});
        const auto pieces = convert(state, in, {1152, 2, 577, 3, 384, 1000});
        EXPECT_EQ(whole, pieces) << pair[0] << " to " << pair[1];
        // One second in gives one second out, less the samples still
        // pending after the last input sample.
        const long expected = static_cast<long>(pair[1]) * 44100 / pair[0];
        // Outputs past the last input sample stay pending, up to one input step's worth: 11025 to
        // 65535 allows 5 + 1 = 6.
        const long pending = pair[1] / pair[0] + 1;
        EXPECT_LE(static_cast<long>(whole.size()), expected) << pair[0] << " to " << pair[1];
        EXPECT_GE(static_cast<long>(whole.size()), expected - pending) << pair[0] << " to " << pair[1];
        // Linear interpolation of a ramp stays on the ramp.
        for (size_t i = 1; i < whole.size(); ++i)
            ASSERT_GE(whole[i], whole[i - 1]) << i;
    }
}
