// The range of a block of PCM samples, on either path.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/dsp.h"
#include "engine/lyn.h"

namespace {

TEST(PcmRange, BothPathsGiveTheExtremes)
{
    uint32_t seed = 4242;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (bool vector : {false, true}) {
        lyn_dsp_select(vector ? LYN_DSP_BEST : LYN_DSP_PORTABLE);
        // The counts lie on and around multiples of 8, so a path that works in groups also has
        // leftovers to handle.
        for (unsigned count : {0u, 1u, 7u, 8u, 9u, 31u, 33u, 384u, 1151u, 1152u}) {
            std::vector<lyn_fixed_t> s(count);
            for (auto &v : s)
                v = static_cast<lyn_fixed_t>(next()) >> (next() % 8);
            if (count > 2) {  // the extremes of the range, anywhere in the block
                // Both writes may hit the same index, and then INT32_MIN is lost; the expected
                // values are taken from s afterwards, so the check still holds.
                s[next() % count] = INT32_MIN;
                s[next() % count] = INT32_MAX;
            }
            lyn_fixed_t lo, hi;
            lyn_pcm_range(s.data(), count, &lo, &hi);
            // An empty block gives lo = INT32_MAX and hi = INT32_MIN; min_element would return
            // end() there, which must not be dereferenced.
            EXPECT_EQ(lo, count ? *std::min_element(s.begin(), s.end()) : INT32_MAX) << count;
            EXPECT_EQ(hi, count ? *std::max_element(s.begin(), s.end()) : INT32_MIN) << count;
        }
    }
    lyn_dsp_select(LYN_DSP_BEST);
}

}  // namespace
