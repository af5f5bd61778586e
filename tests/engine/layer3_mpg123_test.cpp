// Layer III files made with lame from a sox signal, decoded through the
// engine and compared with mpg123's 16-bit output; and full accuracy's
// samples compared with mpg123's floating-point output, on such files and
// on conformance vectors, in units of a 24-bit LSB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "conformance.h"

namespace {

struct lame_case {
    const char *name;
    const char *options;
    int channels;
};

class PeerLayer3AgainstMpg123 : public testing::TestWithParam<lame_case> {};

TEST_P(PeerLayer3AgainstMpg123, WithinLimitedAccuracy)
{
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("lame");
    SKIP_WITHOUT_TOOL("mpg123");
    const lame_case &c = GetParam();
    trevo_test::TempDir dir;
    const std::string wav = dir.file("signal.wav"), mp3 = dir.file("t.mp3"), raw = dir.file("t.raw");
    // A sweep over pink noise (repeatable: -R): every band busy, with
    // transients for short blocks.
    auto r = trevo_test::run_shell("sox -R -n -r 44100 -c 2 " + wav +
                                   " synth 3 sine 100-8000 pinknoise vol 0.4 fade 0 3 0.05");
    ASSERT_EQ(r.status, 0) << r.err;
    // -t: no encoder information frame, which mpg123 would not output.
    r = trevo_test::run_shell(std::string("lame --quiet -t ") + c.options + " " + wav + " " + mp3);
    ASSERT_EQ(r.status, 0) << r.err;
    r = trevo_test::run_shell("mpg123 -q -s --no-gapless " + mp3 + " > " + raw);
    ASSERT_EQ(r.status, 0) << r.err;

    const trevo_test::decoded_stream out = trevo_test::decode_file(mp3);
    const std::string ref = trevo_test::read_file(raw);
    EXPECT_EQ(out.errors, 0u) << "last error 0x" << std::hex << out.last_error;
    EXPECT_EQ(out.channels, static_cast<unsigned>(c.channels));
    ASSERT_GT(ref.size(), 0u);
    ASSERT_EQ(out.samples.size(), ref.size() / 2);
    const trevo_test::pcm_difference d = trevo_test::compare_pcm(out.samples, ref, ref.size() / 2);
    std::printf("%-10s %u frames  RMS %.3f LSB  max %d LSB\n", c.name, out.frames, d.rms, d.max);
    EXPECT_LT(d.rms, 16 / std::sqrt(12.0));
    EXPECT_LT(d.rms, 1.0);
    EXPECT_LE(d.max, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Lame, PeerLayer3AgainstMpg123,
    testing::Values(lame_case{"cbr128js", "-b 128 -m j", 2}, lame_case{"vbr_v2", "-V 2", 2},
                    lame_case{"cbr320", "-b 320", 2}, lame_case{"lsf64", "--resample 22050 -b 64", 2},
                    lame_case{"mpeg25_8k", "--resample 8000 -b 8", 2}, lame_case{"mono96", "-m m -b 96", 1},
                    lame_case{"free200", "--freeformat -b 200", 2}),
    [](const testing::TestParamInfo<lame_case> &info) { return std::string(info.param.name); });

// Full accuracy against mpg123 -e f32 (32-bit floating point, its most
// precise output): a stream decoded by the engine to 28 fraction bits and by
// mpg123, the difference in 24-bit LSB (2^-23 of full scale) over the
// samples below full scale. Measured 0.30 to 0.70 RMS, 1 to 8 at most;
// limited accuracy is 60 to 120 RMS.
struct float_case {
    const char *name;
    const char *lame_options;  // null: a conformance vector of that name
};

class PeerFullAccuracyAgainstMpg123Float : public testing::TestWithParam<float_case> {};

TEST_P(PeerFullAccuracyAgainstMpg123Float, Within24BitLsb)
{
    SKIP_WITHOUT_TOOL("mpg123");
    const float_case &c = GetParam();
    trevo_test::TempDir dir;
    std::string mp3 = trevo_test::vector_path(std::string(c.name) + ".bit");
    if (c.lame_options) {
        SKIP_WITHOUT_TOOL("sox");
        SKIP_WITHOUT_TOOL("lame");
        const std::string wav = dir.file("signal.wav");
        mp3 = dir.file("t.mp3");
        auto r = trevo_test::run_shell("sox -R -n -r 44100 -c 2 " + wav +
                                       " synth 3 sine 100-8000 pinknoise vol 0.4 fade 0 3 0.05");
        ASSERT_EQ(r.status, 0) << r.err;
        r = trevo_test::run_shell(std::string("lame --quiet -t ") + c.lame_options + " " + wav + " " + mp3);
        ASSERT_EQ(r.status, 0) << r.err;
    } else {
        REQUIRE_TEST_DATA(mp3);
    }
    const std::string raw = dir.file("t.f32");
    auto r = trevo_test::run_shell("mpg123 -q --no-gapless -e f32 -s " + trevo_test::shell_quote(mp3) +
                                   " > " + raw);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ref = trevo_test::read_file(raw);
    std::vector<float> theirs(ref.size() / 4);
    std::memcpy(theirs.data(), ref.data(), theirs.size() * 4);

    const trevo_test::decoded_stream ours = trevo_test::decode_file(mp3, LYN_OPT_FULL_ACCURACY, true);
    ASSERT_EQ(ours.fixed.size(), theirs.size()) << c.name;
    double sum = 0, worst = 0;
    size_t compared = 0;
    for (size_t i = 0; i < theirs.size(); ++i) {
        if (std::fabs(theirs[i]) >= 1)
            continue;
        const double d = (ours.fixed[i] / 268435456.0 - theirs[i]) * 8388608.0;
        sum += d * d;
        worst = std::max(worst, std::fabs(d));
        ++compared;
    }
    ASSERT_GT(compared, theirs.size() / 2) << c.name;
    const double rms = std::sqrt(sum / static_cast<double>(compared));
    std::printf("%-14s RMS %.3f, largest %.2f (24-bit LSB)\n", c.name, rms, worst);
    EXPECT_LT(rms, 1.0) << c.name;
    EXPECT_LT(worst, 16.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, PeerFullAccuracyAgainstMpg123Float,
                         testing::Values(float_case{"l1-fl1", nullptr}, float_case{"l2-fl10", nullptr},
                                         float_case{"l3-compl", nullptr}, float_case{"M2L3_noise", nullptr},
                                         float_case{"cbr128js", "-b 128 -m j"}, float_case{"vbr_v2", "-V 2"},
                                         float_case{"lsf64", "--resample 22050 -b 64"}),
                         [](const testing::TestParamInfo<float_case> &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

}  // namespace
