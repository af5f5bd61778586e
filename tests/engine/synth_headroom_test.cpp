// Synthesis on signals far above full scale: 64-bit sums and saturation
// instead of wrap-around, and the 32-bit path unchanged below its limits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/dsp.h"
#include "engine/frame.h"
#include "engine/lyn.h"
#include "engine/synth_internal.h"
#include "tests/engine/conformance.h"
#include "tests/support.h"

namespace {

// Restores the automatic choice of arithmetic however a test ends.
struct path_guard {
    explicit path_guard(lyn_synth_path path) { lyn_synth_set_path(path); }
    ~path_guard() { lyn_synth_set_path(LYN_SYNTH_AUTO); }
};

// The filterbank written out directly: DCT outputs by age (0 = the
// current slot), each output sample a 64-bit sum over the 16 ages with
// window column = age (column 15 - age for the upper half), shifted right
// 2 and saturated. Returns the unsaturated sums through raw.
struct reference_synth {
    int32_t x[16][32] = {};  // x[age][m]

    void slot(const lyn_fixed_t *in, int64_t *raw, lyn_fixed_t *out)
    {
        for (int a = 15; a > 0; --a)
            for (int m = 0; m < 32; ++m)
                x[a][m] = x[a - 1][m];
        lyn_dct32(in, x[0]);
        const auto &d = lyn_synth_window_d;
        auto signed_sum = [&](int m_even, int m_odd, int row, bool upper, int odd_sign) {
            int64_t s = 0;
            for (int a = 0; a < 16; ++a) {
                const int col = upper ? 15 - a : a;
                const int64_t v = a % 2 == 0 ? x[a][m_even] : odd_sign * int64_t{x[a][m_odd]};
                s += v * d[row][col];
            }
            return s;
        };
        raw[0] = signed_sum(16, 16, 0, false, -1);
        for (int sb = 1; sb < 16; ++sb) {
            raw[sb] = signed_sum(16 + sb, 16 - sb, sb, false, -1);
            raw[32 - sb] = signed_sum(16 + sb, 16 - sb, sb, true, 1);
        }
        int64_t s16 = 0;
        for (int a = 1; a < 16; a += 2)
            s16 -= int64_t{x[a][0]} * d[16][a];
        raw[16] = s16;
        for (int i = 0; i < 32; ++i) {
            const int64_t v = raw[i] >> 2;
            out[i] = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<lyn_fixed_t>(v);
        }
    }
};

// A mono Layer II frame: subband 0 at +7.5 for 18 slots, then -7.5, and
// subband 1 at +3.0 throughout, about 20 dB over full scale.
std::unique_ptr<lyn_frame> loud_frame()
{
    auto frame = std::make_unique<lyn_frame>();
    lyn_frame_init(frame.get());
    frame->hdr.layer_no = LYN_LAYER_2;
    frame->hdr.channel_mode = LYN_MODE_SINGLE;
    frame->hdr.sample_rate = 44100;
    frame->option_flags = 0;
    for (int s = 0; s < 36; ++s)
        for (int k = 0; k < 32; ++k)
            frame->sb_samples[0][s][k] = k == 0   ? (s < 18 ? 1 : -1) * (LYN_FIXED_ONE / 2) * 15
                                         : k == 1 ? 3 * LYN_FIXED_ONE
                                                  : 0;
    return frame;
}

TEST(SynthHeadroom, LoudFrameSaturatesWithItsSignAndMatchesTheReference)
{
    for (bool simd : {false, true}) {
        lyn_dsp_select(simd ? LYN_DSP_BEST : LYN_DSP_PORTABLE);
        auto frame = loud_frame();
        auto synth = std::make_unique<lyn_synth>();
        lyn_synth_init(synth.get());
        reference_synth ref;
        int saturated_pos = 0, saturated_neg = 0, beyond_32 = 0;
        for (int f = 0; f < 3; ++f) {
            lyn_synth_frame(synth.get(), frame.get());
            for (int s = 0; s < 36; ++s) {
                int64_t raw[32];
                lyn_fixed_t want[32];
                ref.slot(frame->sb_samples[0][s], raw, want);
                for (int i = 0; i < 32; ++i) {
                    const lyn_fixed_t got = synth->out_pcm.pcm_samples[0][32 * s + i];
                    ASSERT_EQ(got, want[i])
                        << "simd " << simd << " frame " << f << " slot " << s << " sample " << i;
                    beyond_32 += raw[i] >= INT64_C(1) << 31 || raw[i] < -(INT64_C(1) << 31);
                    if (raw[i] >> 2 > INT32_MAX) {
                        EXPECT_EQ(got, INT32_MAX);
                        ++saturated_pos;
                    }
                    if (raw[i] >> 2 < INT32_MIN) {
                        EXPECT_EQ(got, INT32_MIN);
                        ++saturated_neg;
                    }
                    if (raw[i] >= INT64_C(1) << 31) {
                        EXPECT_GT(got, 0);
                    }
                    if (raw[i] < -(INT64_C(1) << 31)) {
                        EXPECT_LT(got, 0);
                    }
                }
            }
        }
        // The frame really is beyond both the 32-bit sums and the 8.0 range.
        EXPECT_GT(beyond_32, 100);
        EXPECT_GT(saturated_pos, 0);
        EXPECT_GT(saturated_neg, 0);
        lyn_dsp_select(LYN_DSP_BEST);
    }
}

TEST(SynthHeadroom, LoudDctInputIsExact)
{
    lyn_fixed_t in[32];
    for (int k = 0; k < 32; ++k)
        in[k] = (k % 3 ? 1 : -1) * (7 * LYN_FIXED_ONE + k);  // magnitude sum about 224
    int32_t got[32], wide[32];
    lyn_dct32(in, got);
    {
        path_guard g(LYN_SYNTH_WIDE);
        lyn_dct32(in, wide);
    }
    // X[0] is the plain sum at 16 fraction bits: -11 of 7.0 minus 21 of 7.0.
    int64_t sum = 0;
    for (int k = 0; k < 32; ++k)
        sum += in[k];
    EXPECT_NEAR(got[0], static_cast<double>(sum) / 4096.0, 1.0);
    for (int m = 0; m < 32; ++m)
        EXPECT_EQ(got[m], wide[m]) << m;
}

// Below the limits the 32-bit path is taken and the 64-bit path gives the
// same values: forcing either changes nothing on the conformance vectors,
// except where l3-si_huff drives the 32-bit sums to wrap. In full accuracy
// (whose window sums are always 64-bit) the 64-bit DCT, given the same
// guard bits, changes nothing either.
TEST(SynthHeadroom, PathsAgreeOnTheConformanceVectors)
{
    const char *names[] = {"l1-fl1",   "l1-fl2",      "l1-fl3",       "l1-fl4",
                           "l2-fl10",  "l2-fl11",     "l2-fl12",      "l2-fl13",
                           "l3-compl", "l3-he_32khz", "l3-he_44khz",  "l3-hecommon",
                           "l3-si",    "l3-si_huff",  "M2L3_compl24", "M2L3_noise"};
    for (const char *name : names)
        for (int flags : {0, static_cast<int>(LYN_OPT_HALF_RATE), static_cast<int>(LYN_OPT_FULL_ACCURACY),
                          static_cast<int>(LYN_OPT_FULL_ACCURACY | LYN_OPT_HALF_RATE)}) {
            const std::string path = trevo_test::vector_path(std::string(name) + ".bit");
            REQUIRE_TEST_DATA(path);
            const auto automatic = trevo_test::decode_file(path, flags);
            trevo_test::decoded_stream wide, narrow;
            {
                path_guard g(LYN_SYNTH_WIDE);
                wide = trevo_test::decode_file(path, flags);
            }
            {
                path_guard g(LYN_SYNTH_NARROW);
                narrow = trevo_test::decode_file(path, flags);
            }
            ASSERT_FALSE(automatic.samples.empty()) << name;
            EXPECT_EQ(automatic.samples, wide.samples) << name << " flags " << flags;
            if (flags & LYN_OPT_FULL_ACCURACY)
                continue;
            if (std::string(name) == "l3-si_huff")
                EXPECT_NE(automatic.samples, narrow.samples) << name << " flags " << flags;
            else
                EXPECT_EQ(automatic.samples, narrow.samples) << name << " flags " << flags;
        }
}

}  // namespace
