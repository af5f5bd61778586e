// Amplification far beyond full scale: the output clips like a decoder
// with headroom (mpg123's output amplified and clipped here), and the
// summary counts the clipped samples, instead of wrapping into noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

using trevo_test::read_file;
using trevo_test::run_shell;
using trevo_test::run_trevo;

std::vector<int16_t> raw16(const std::string &bytes)
{
    std::vector<int16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return v;
}

TEST(PeerHeadroom, AmplifiedLoudFileClipsAndIsCounted)
{
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("lame");
    SKIP_WITHOUT_TOOL("mpg123");
    trevo_test::TempDir dir;
    const std::string wav = dir.file("loud.wav"), mp3 = dir.file("loud.mp3");
    const std::string ours_raw = dir.file("ours.raw"), ref_raw = dir.file("ref.raw");
    // Two tones over noise peaking at -1 dB: +18 dB takes it to +17 dB.
    auto r = run_shell("sox -R -n -r 44100 -c 2 -b 16 " + wav +
                       " synth 2 sine 300 sine 2000 pinknoise vol 0.3 gain -n -1");
    ASSERT_EQ(r.status, 0) << r.err;
    // -t: no encoder information frame, which mpg123 would not output.
    r = run_shell("lame --quiet -t -b 192 " + wav + " " + mp3);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell("mpg123 -q -s --no-gapless " + mp3 + " > " + ref_raw);
    ASSERT_EQ(r.status, 0) << r.err;

    r = run_trevo({"-a", "18", "-d", "-o", "raw:" + ours_raw, mp3});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mark = " dB peak amplitude, ";
    const size_t at = r.err.rfind(mark);
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t start = r.err.rfind(", ", at);
    ASSERT_NE(start, std::string::npos) << r.err;
    const double peak = std::strtod(r.err.c_str() + start + 2, nullptr);
    const unsigned long clipped = std::strtoul(r.err.c_str() + at + mark.size(), nullptr, 10);

    const auto ours = raw16(read_file(ours_raw));
    const auto ref = raw16(read_file(ref_raw));
    ASSERT_EQ(ours.size(), ref.size());
    ASSERT_GT(ref.size(), 100000u);
    const double gain = std::pow(10.0, 18.0 / 20.0);
    double sum = 0;
    unsigned long ref_clipped = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const double v = std::round(ref[i] * gain);
        const double want = std::clamp(v, -32768.0, 32767.0);
        ref_clipped += v != want;
        const double d = ours[i] - want;
        sum += d * d;
    }
    const double rms = std::sqrt(sum / static_cast<double>(ref.size()));
    std::printf("+18 dB: RMS %.1f LSB against mpg123 clipped, %lu clipped (mpg123: %lu), peak %+.1f dB\n",
                rms, clipped, ref_clipped, peak);
    // Rounding before the amplification (the reference) and after (the
    // engine) differ by a few units; wrapped samples would cost thousands.
    EXPECT_LT(rms, 8.0);
    EXPECT_GT(ref_clipped, ref.size() / 20);
    EXPECT_GT(clipped, ref_clipped - ref_clipped / 50);
    EXPECT_LT(clipped, ref_clipped + ref_clipped / 50);
    EXPECT_GT(peak, 15.0);
}

}  // namespace
