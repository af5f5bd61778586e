// Synthesis filterbank: window table, DCT accuracy, agreement with a
// straightforward floating-point filterbank, half rate, phase and channels.
#include <gtest/gtest.h>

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

TEST(Synth, MatchesReferenceFilterbank)
{
    auto f = make_frame(LYN_LAYER_2, LYN_MODE_STEREO, 44100);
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
    // 14-bit window and 16-bit memory: errors stay well below 2^-13.
    EXPECT_LT(worst, 1.0 / 8192) << "largest difference " << worst;
    std::printf("largest difference %g (2^%.1f)\n", worst, std::log2(worst));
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

TEST(Synth, HalfRateIsEvenSamplesOfFullRate)
{
    struct rate_case {
        int layer;
        int lsf;
        unsigned rate, half;
    };
    const rate_case cases[] = {
        {LYN_LAYER_2, 0, 44100, 22050}, {LYN_LAYER_1, 0, 48000, 24000}, {LYN_LAYER_3, 1, 11025, 5512}};
    for (const auto &c : cases) {
        auto f = make_frame(c.layer, LYN_MODE_JOINT, c.rate);
        if (c.lsf)
            f->hdr.hdr_flags |= LYN_HF_LSF;
        auto full = std::make_unique<lyn_synth>();
        auto half = std::make_unique<lyn_synth>();
        lyn_synth_init(full.get());
        lyn_synth_init(half.get());
        for (unsigned n = 0; n < 4; ++n) {
            fill_random(*f, 5 + n);
            f->option_flags = 0;
            lyn_synth_frame(full.get(), f.get());
            f->option_flags = LYN_OPT_HALF_RATE;
            lyn_synth_frame(half.get(), f.get());
            ASSERT_EQ(half->out_pcm.pcm_rate, c.half);
            ASSERT_EQ(half->out_pcm.pcm_length * 2, full->out_pcm.pcm_length);
            for (int ch = 0; ch < 2; ++ch)
                for (unsigned i = 0; i < half->out_pcm.pcm_length; ++i)
                    ASSERT_EQ(half->out_pcm.pcm_samples[ch][i], full->out_pcm.pcm_samples[ch][2 * i])
                        << "layer " << c.layer << " frame " << n << " ch " << ch << " i " << i;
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
        int layer, lsf, options;
    };
    const path_case cases[] = {
        {LYN_LAYER_2, 0, 0}, {LYN_LAYER_1, 0, 0}, {LYN_LAYER_3, 1, 0}, {LYN_LAYER_2, 0, LYN_OPT_HALF_RATE}};
    for (const auto &c : cases) {
        auto f = make_frame(c.layer, LYN_MODE_STEREO, 44100);
        if (c.lsf)
            f->hdr.hdr_flags |= LYN_HF_LSF;
        f->option_flags = c.options;
        auto base = std::make_unique<lyn_synth>();
        auto simd = std::make_unique<lyn_synth>();
        lyn_synth_init(base.get());
        lyn_synth_init(simd.get());
        for (unsigned n = 0; n < 5; ++n) {
            fill_random(*f, 100 + n);
            lyn_dsp_select(LYN_DSP_PORTABLE);
            lyn_synth_frame(base.get(), f.get());
            lyn_dsp_select(LYN_DSP_BEST);
            lyn_synth_frame(simd.get(), f.get());
            ASSERT_EQ(std::memcmp(base->fbank, simd->fbank, sizeof base->fbank), 0) << "layer " << c.layer;
            for (int ch = 0; ch < 2; ++ch)
                for (unsigned i = 0; i < base->out_pcm.pcm_length; ++i)
                    ASSERT_EQ(base->out_pcm.pcm_samples[ch][i], simd->out_pcm.pcm_samples[ch][i])
                        << "layer " << c.layer << " frame " << n << " ch " << ch << " i " << i;
        }
    }
}

}  // namespace
