// Synthesis filterbank: window table, DCT accuracy, agreement with a
// straightforward floating-point filterbank, half rate, phase and channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/dsp.h"
#include "engine/frame.h"
#include "engine/lyn.h"
#include "engine/synth_internal.h"
#include "engine/synth_window.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(SynthWindow, TellingRows)
{
    const int32_t row0[16] = {0,     -7,   53,   -115, 509, -1288, 1644, -9372,
                              18760, 9372, 1644, 1288, 509, 115,   53,   7};
    const int32_t row1[16] = {0,     -8,   55,   -130, 500, -1379, 1490, -9834,
                              18748, 8910, 1784, 1197, 516, 100,   52,   7};
    const int32_t row16[16] = {-1,    -26,  37,   -392, -11, -2432, -2494, -16005,
                               16005, 2494, 2432, 11,   392, -37,   26,    1};
    const auto &d = lyn_synth_window_d;
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(d[0][c], row0[c]) << "column " << c;
        EXPECT_EQ(d[1][c], row1[c]) << "column " << c;
        EXPECT_EQ(d[16][c], row16[c]) << "column " << c;
    }
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(d[r][c + 16], d[r][c]);
}

// The window with the sign pattern (-1)^floor(i/64) removed is symmetric.
TEST(SynthWindow, SourceTableSymmetry)
{
    const auto &k = lyn_synth_window_k16;
    EXPECT_EQ(k[0], 0);
    for (int i = 1; i < 512; ++i) {
        const int si = (i / 64) % 2 ? -1 : 1, sj = ((512 - i) / 64) % 2 ? -1 : 1;
        EXPECT_EQ(si * k[i], sj * k[512 - i]) << "i = " << i;
    }
}

TEST(SynthDct, WithinOneUnitOfExact)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int32_t> any(-0x1FFFFFFF / 8, 0x1FFFFFFF / 8);
    for (int trial = 0; trial < 2000; ++trial) {
        lyn_fixed_t in[32];
        for (auto &v : in)
            v = any(rng);
        if (trial % 4 == 1)  // sparse inputs, as most frames have
            for (int k = 4; k < 32; ++k)
                in[k] = 0;
        int32_t out[32];
        lyn_dct32(in, out);
        for (int m = 0; m < 32; ++m) {
            long double x = 0;
            for (int k = 0; k < 32; ++k)
                x += static_cast<long double>(in[k]) * std::cos((2 * k + 1) * m * kPi / 64);
            const long double exact16 = x / 4096.0L;
            EXPECT_LE(std::fabs(static_cast<double>(out[m] - exact16)), 1.0)
                << "trial " << trial << " m " << m;
        }
    }
}

// Full accuracy's DCT keeps 28 fraction bits. A quiet slot (magnitude sum
// up to 7/16) has four guard bits and its outputs come within a few units
// of exact; louder ones have fewer, each one doubling the error; slots
// too loud for the 32-bit DCT take the 64-bit one without guard bits; and
// outputs beyond the 32-bit range saturate.
TEST(SynthDct, FullAccuracyWithinUnitsOfExact)
{
    struct dct_case {
        double sum;    // magnitude sum of the inputs
        double units;  // largest error allowed, in units of 2^-28
    };
    std::mt19937 rng(99);
    for (const dct_case c :
         {dct_case{0.05, 4}, dct_case{0.4, 4}, dct_case{3.0, 32}, dct_case{7.5, 96}, dct_case{40.0, 96}}) {
        double worst = 0;
        int saturated = 0;
        for (int trial = 0; trial < 500; ++trial) {
            double raw[32], total = 0;
            for (double &v : raw) {
                v = std::uniform_real_distribution<double>(-1, 1)(rng);
                total += std::fabs(v);
            }
            lyn_fixed_t in[32];
            for (int k = 0; k < 32; ++k)
                in[k] = static_cast<lyn_fixed_t>(std::lround(raw[k] / total * c.sum * 268435456.0));
            int32_t out[32];
            lyn_dct32_full(in, out);
            for (int m = 0; m < 32; ++m) {
                long double x = 0;
                for (int k = 0; k < 32; ++k)
                    x += static_cast<long double>(in[k]) * std::cos((2 * k + 1) * m * kPi / 64);
                if (x > INT32_MAX || x < INT32_MIN) {
                    ASSERT_EQ(out[m], x > 0 ? INT32_MAX : INT32_MIN) << "sum " << c.sum << " m " << m;
                    ++saturated;
                    continue;
                }
                worst = std::fmax(worst, std::fabs(static_cast<double>(out[m] - x)));
            }
        }
        EXPECT_LE(worst, c.units) << "magnitude sum " << c.sum;
        EXPECT_EQ(saturated > 0, c.sum > 8) << "magnitude sum " << c.sum;
        std::printf("magnitude sum %5.2f: largest error %.2f units\n", c.sum, worst);
    }
}

std::unique_ptr<lyn_frame> make_frame(int layer, int mode, unsigned rate)
{
    auto f = std::make_unique<lyn_frame>();
    std::memset(f.get(), 0, sizeof *f);
    f->hdr.layer_no = layer;
    f->hdr.channel_mode = mode;
    f->hdr.sample_rate = rate;
    return f;
}

void fill_random(lyn_frame &f, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> amp(-0x02000000, 0x02000000);  // output stays within full scale
    for (auto &ch : f.sb_samples)
        for (auto &slot : ch)
            for (int sb = 0; sb < 32; ++sb)
                slot[sb] = amp(rng) >> (sb / 4);  // louder at low frequencies
}

// Reference filterbank in double precision: matrixing into the 1024-value V
// buffer and the 512-tap window, as the standard describes it.
struct reference_synth {
    std::vector<double> v = std::vector<double>(1024, 0.0);
    void slot(const lyn_fixed_t *s, double *out)
    {
        std::memmove(v.data() + 64, v.data(), 960 * sizeof(double));
        for (int i = 0; i < 64; ++i) {
            double x = 0;
            for (int k = 0; k < 32; ++k)
                x += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k] / 268435456.0;
            v[i] = x;
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 8; ++i) {
                sum += v[128 * i + j] * lyn_synth_window_k16[64 * i + j] / 65536.0;
                sum += v[128 * i + 96 + j] * lyn_synth_window_k16[64 * i + 32 + j] / 65536.0;
            }
            out[j] = sum;
        }
    }
};

// Limited accuracy (14-bit window and 16-bit memory) stays well below
// 2^-13 of the exact filterbank; full accuracy comes within its rounding to
// 24 bits (2^-24) and a quarter of that.
TEST(Synth, MatchesReferenceFilterbank)
{
    for (const int options : {0, static_cast<int>(LYN_OPT_FULL_ACCURACY)}) {
        auto f = make_frame(LYN_LAYER_2, LYN_MODE_STEREO, 44100);
        f->option_flags = options;
        auto synth = std::make_unique<lyn_synth>();
        lyn_synth_init(synth.get());
        reference_synth ref[2];
        double worst = 0;
        for (unsigned frame = 0; frame < 3; ++frame) {
            fill_random(*f, 77 + frame);
            lyn_synth_frame(synth.get(), f.get());
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 36; ++s) {
                    double out[32];
                    ref[ch].slot(f->sb_samples[ch][s], out);
                    for (int j = 0; j < 32; ++j) {
                        const double got = synth->out_pcm.pcm_samples[ch][32 * s + j] / 268435456.0;
                        worst = std::fmax(worst, std::fabs(got - out[j]));
                    }
                }
        }
        const double bound = options ? 1.25 / (1 << 24) : 1.0 / 8192;
        EXPECT_LT(worst, bound) << "options " << options << " largest difference " << worst;
        std::printf("options %d: largest difference %g (2^%.1f)\n", options, worst, std::log2(worst));
    }
}

TEST(Synth, ZeroFrameGivesZeros)
{
    auto f = make_frame(LYN_LAYER_2, LYN_MODE_STEREO, 48000);
    auto synth = std::make_unique<lyn_synth>();
    lyn_synth_init(synth.get());
    lyn_synth_frame(synth.get(), f.get());
    EXPECT_EQ(synth->out_pcm.pcm_length, 1152);
    EXPECT_EQ(synth->out_pcm.pcm_channels, 2);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1152; ++i)
            ASSERT_EQ(synth->out_pcm.pcm_samples[ch][i], 0);
}

// Half rate synthesizes the lower sixteen subbands only: its output is the
// even samples of the full-rate output of the same frame with the upper
// sixteen cleared, exactly; and a frame with nothing but upper subbands
// gives silence instead of folding back below the new Nyquist frequency.
TEST(Synth, HalfRateIsEvenSamplesOfTheLowerSubbands)
{
    struct rate_case {
        int layer;
        int lsf;
        unsigned rate, half;
    };
    const rate_case cases[] = {
        {LYN_LAYER_2, 0, 44100, 22050}, {LYN_LAYER_1, 0, 48000, 24000}, {LYN_LAYER_3, 1, 11025, 5512}};
    for (const auto &c : cases)
        for (const int accuracy : {0, static_cast<int>(LYN_OPT_FULL_ACCURACY)}) {
            auto f = make_frame(c.layer, LYN_MODE_JOINT, c.rate);
            auto lower = make_frame(c.layer, LYN_MODE_JOINT, c.rate);
            lower->option_flags = accuracy;
            if (c.lsf) {
                f->hdr.hdr_flags |= LYN_HF_LSF;
                lower->hdr.hdr_flags |= LYN_HF_LSF;
            }
            auto full = std::make_unique<lyn_synth>();
            auto half = std::make_unique<lyn_synth>();
            lyn_synth_init(full.get());
            lyn_synth_init(half.get());
            for (unsigned n = 0; n < 4; ++n) {
                fill_random(*f, 5 + n);
                std::memcpy(lower->sb_samples, f->sb_samples, sizeof f->sb_samples);
                for (auto &ch : lower->sb_samples)
                    for (auto &slot : ch)
                        for (int sb = 16; sb < 32; ++sb)
                            slot[sb] = 0;
                lyn_synth_frame(full.get(), lower.get());
                f->option_flags = LYN_OPT_HALF_RATE | accuracy;
                lyn_synth_frame(half.get(), f.get());
                ASSERT_EQ(half->out_pcm.pcm_rate, c.half);
                ASSERT_EQ(half->out_pcm.pcm_length * 2, full->out_pcm.pcm_length);
                for (int ch = 0; ch < 2; ++ch)
                    for (unsigned i = 0; i < half->out_pcm.pcm_length; ++i)
                        ASSERT_EQ(half->out_pcm.pcm_samples[ch][i], full->out_pcm.pcm_samples[ch][2 * i])
                            << "layer " << c.layer << " accuracy " << accuracy << " frame " << n << " ch "
                            << ch << " i " << i;
            }
        }

    // Loud upper subbands only (loud enough for the 64-bit paths too).
    for (const int accuracy : {0, static_cast<int>(LYN_OPT_FULL_ACCURACY)})
        for (const bool vector : {false, true}) {
            lyn_dsp_select(vector ? LYN_DSP_BEST : LYN_DSP_PORTABLE);
            auto f = make_frame(LYN_LAYER_2, LYN_MODE_STEREO, 44100);
            f->option_flags = LYN_OPT_HALF_RATE | accuracy;
            auto half = std::make_unique<lyn_synth>();
            lyn_synth_init(half.get());
            for (unsigned n = 0; n < 3; ++n) {
                fill_random(*f, 40 + n);
                for (auto &ch : f->sb_samples)
                    for (auto &slot : ch)
                        for (int sb = 0; sb < 32; ++sb)
                            slot[sb] = sb < 16 ? 0 : slot[sb] * 64;
                lyn_synth_frame(half.get(), f.get());
                for (int ch = 0; ch < 2; ++ch)
                    for (unsigned i = 0; i < half->out_pcm.pcm_length; ++i)
                        ASSERT_EQ(half->out_pcm.pcm_samples[ch][i], 0) << "vector " << vector << " i " << i;
            }
        }
    lyn_dsp_select(LYN_DSP_BEST);
}

// A change of accuracy between frames carries the filter memory over: the
// first sixteen slots after it stay close to a synthesis run at the new
// accuracy throughout, and from then on (the memory holds only new slots)
// they are the same.
TEST(Synth, AccuracyChangeCarriesTheFilterMemory)
{
    for (const int to : {static_cast<int>(LYN_OPT_FULL_ACCURACY), 0}) {
        auto f = make_frame(LYN_LAYER_2, LYN_MODE_STEREO, 44100);
        auto steady = std::make_unique<lyn_synth>();
        auto changed = std::make_unique<lyn_synth>();
        lyn_synth_init(steady.get());
        lyn_synth_init(changed.get());
        for (unsigned n = 0; n < 3; ++n) {
            fill_random(*f, 60 + n);
            f->option_flags = to;
            lyn_synth_frame(steady.get(), f.get());
            f->option_flags = n == 0 ? to ^ LYN_OPT_FULL_ACCURACY : to;
            lyn_synth_frame(changed.get(), f.get());
            if (n == 0)
                continue;
            for (int ch = 0; ch < 2; ++ch)
                for (unsigned i = 0; i < 1152; ++i) {
                    const lyn_fixed_t a = steady->out_pcm.pcm_samples[ch][i];
                    const lyn_fixed_t b = changed->out_pcm.pcm_samples[ch][i];
                    if (n == 1 && i < 16 * 32)
                        ASSERT_NEAR(a, b, 1 << 15) << "to " << to << " ch " << ch << " i " << i;
                    else
                        ASSERT_EQ(a, b) << "to " << to << " frame " << n << " ch " << ch << " i " << i;
                }
        }
    }
}

TEST(Synth, SlotPhaseProgression)
{
    auto synth = std::make_unique<lyn_synth>();
    lyn_synth_init(synth.get());
    auto l1 = make_frame(LYN_LAYER_1, LYN_MODE_STEREO, 44100);
    auto l2 = make_frame(LYN_LAYER_2, LYN_MODE_STEREO, 44100);
    auto l3 = make_frame(LYN_LAYER_3, LYN_MODE_STEREO, 22050);
    l3->hdr.hdr_flags |= LYN_HF_LSF;
    lyn_synth_frame(synth.get(), l1.get());
    EXPECT_EQ(synth->slot_phase, 12u);
    EXPECT_EQ(synth->out_pcm.pcm_length, 384);
    lyn_synth_frame(synth.get(), l2.get());
    EXPECT_EQ(synth->slot_phase, 0u);
    lyn_synth_frame(synth.get(), l3.get());
    EXPECT_EQ(synth->slot_phase, 2u);
    EXPECT_EQ(synth->out_pcm.pcm_length, 576);
    lyn_synth_mute(synth.get());
    EXPECT_EQ(synth->slot_phase, 2u);
}

TEST(Synth, SingleChannelLeavesChannelOneAlone)
{
    auto synth = std::make_unique<lyn_synth>();
    lyn_synth_init(synth.get());
    for (auto &v : synth->out_pcm.pcm_samples[1])
        v = 0x1234;
    auto f = make_frame(LYN_LAYER_2, LYN_MODE_SINGLE, 32000);
    fill_random(*f, 9);
    int32_t bank1[2][2][16][8];
    std::memcpy(bank1, synth->fbank[1], sizeof bank1);
    lyn_synth_frame(synth.get(), f.get());
    EXPECT_EQ(synth->out_pcm.pcm_channels, 1);
    for (auto v : synth->out_pcm.pcm_samples[1])
        ASSERT_EQ(v, 0x1234);
    EXPECT_EQ(std::memcmp(bank1, synth->fbank[1], sizeof bank1), 0);
}

}  // namespace

namespace {

// The vector path (where the CPU has one) gives exactly the baseline output.
TEST(Synth, VectorPathMatchesBaseline)
{
    if (!lyn_dsp_select(LYN_DSP_BEST))
        GTEST_SKIP() << "no vector path on this CPU";
    struct path_case {
        int layer, lsf, options, gain;  // gain: subband samples multiplied by it
        int mode = LYN_MODE_STEREO;
        unsigned phase = 0;  // the slot phase of the first frame
    };
    const int full = LYN_OPT_FULL_ACCURACY, half = LYN_OPT_HALF_RATE;
    // In full accuracy slots of every size of guard (gain 1 to 16) and too
    // loud for the 32-bit DCT (64), on the even and the odd lanes. In
    // limited accuracy slots loud enough for the 64-bit window mixed with
    // quiet ones (gain 3: about three in five are loud), and slots too loud
    // for the 32-bit DCT (64).
    const path_case cases[] = {{LYN_LAYER_2, 0, 0, 1},
                               {LYN_LAYER_1, 0, 0, 1},
                               {LYN_LAYER_3, 1, 0, 1},
                               {LYN_LAYER_2, 0, half, 1},
                               {LYN_LAYER_2, 0, 0, 3},
                               {LYN_LAYER_3, 1, half, 3},
                               {LYN_LAYER_1, 0, 0, 64},
                               {LYN_LAYER_2, 0, half, 64},
                               {LYN_LAYER_2, 0, full, 1},
                               {LYN_LAYER_1, 0, full, 4},
                               {LYN_LAYER_3, 1, full, 16},
                               {LYN_LAYER_2, 0, full | half, 1},
                               {LYN_LAYER_2, 0, full, 64},
                               {LYN_LAYER_2, 0, full | half, 64},
                               // One channel (its last slots share a group of lanes with none),
                               // and slot phases the decoder never leaves (odd ones: each frame
                               // has an even number of slots), which the vector path supports all
                               // the same.
                               {LYN_LAYER_2, 0, full, 1, LYN_MODE_SINGLE},
                               {LYN_LAYER_3, 1, 0, 3, LYN_MODE_SINGLE},
                               {LYN_LAYER_1, 0, full, 16, LYN_MODE_STEREO, 7},
                               {LYN_LAYER_3, 1, full | half, 1, LYN_MODE_STEREO, 13},
                               {LYN_LAYER_2, 0, 0, 3, LYN_MODE_STEREO, 5},
                               {LYN_LAYER_3, 0, full, 64, LYN_MODE_SINGLE, 10}};
    for (const auto &c : cases) {
        auto f = make_frame(c.layer, c.mode, 44100);
        if (c.lsf)
            f->hdr.hdr_flags |= LYN_HF_LSF;
        f->option_flags = c.options;
        auto base = std::make_unique<lyn_synth>();
        auto simd = std::make_unique<lyn_synth>();
        lyn_synth_init(base.get());
        lyn_synth_init(simd.get());
        base->slot_phase = simd->slot_phase = c.phase;
        for (unsigned n = 0; n < 5; ++n) {
            fill_random(*f, 100 + n);
            for (auto &ch : f->sb_samples)
                for (auto &slot : ch)
                    for (int sb = 0; sb < 32; ++sb)
                        slot[sb] = static_cast<lyn_fixed_t>(std::clamp<int64_t>(
                            int64_t{slot[sb]} * c.gain * ((n + sb) % 3 ? 1 : (sb & 1 ? 2 : 0)), INT32_MIN,
                            INT32_MAX));
            lyn_dsp_select(LYN_DSP_PORTABLE);
            lyn_synth_frame(base.get(), f.get());
            lyn_dsp_select(LYN_DSP_BEST);
            lyn_synth_frame(simd.get(), f.get());
            ASSERT_EQ(std::memcmp(base->fbank, simd->fbank, sizeof base->fbank), 0)
                << "layer " << c.layer << " options " << c.options << " gain " << c.gain << " phase "
                << c.phase;
            for (int ch = 0; ch < 2; ++ch)
                for (unsigned i = 0; i < base->out_pcm.pcm_length; ++i)
                    ASSERT_EQ(base->out_pcm.pcm_samples[ch][i], simd->out_pcm.pcm_samples[ch][i])
                        << "layer " << c.layer << " options " << c.options << " gain " << c.gain << " frame "
                        << n << " ch " << ch << " i " << i;
        }
    }
}

}  // namespace
