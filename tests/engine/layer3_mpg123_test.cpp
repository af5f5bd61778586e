// Layer III files made with lame from a sox signal, decoded through the
// engine and compared with mpg123's 16-bit output.
#include <gtest/gtest.h>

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

}  // namespace
