// Starting part-way into a Layer III file: the frames before the start are
// skipped undecoded, so the first frames after them must not decode from the
// stale bit reservoir (which gave full-scale noise); the run-up frames
// decoded before the start make the output equal a full decode at the same
// place from its first sample.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

std::vector<int16_t> raw16(const std::string &bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

int peak(const std::vector<int16_t> &s)
{
    int p = 0;
    for (int16_t v : s)
        p = std::max(p, std::abs(static_cast<int>(v)));
    return p;
}

}  // namespace

TEST(StartTime, LayerIIIResumesCleanlyAfterSkippedFrames)
{
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("lame");
    TempDir tmp;
    const std::string wav = tmp.file("in.wav");
    ASSERT_EQ(run_shell("sox -R -n -r 44100 -c 2 " + wav + " synth 8 pinknoise tremolo 2 50 gain -4").status,
              0);
    for (const char *mode : {"-V 2", "-b 128"}) {
        const std::string mp3 = tmp.file("in.mp3");
        ASSERT_EQ(run_shell(std::string("lame --quiet ") + mode + " " + wav + " " + mp3).status, 0);
        const std::string full_raw = tmp.file("full.raw");
        ASSERT_EQ(run_trevo({"-q", "-d", "-o", "raw:" + full_raw, mp3}).status, 0);
        const auto full = raw16(read_file(full_raw));
        for (const char *start : {"1", "3", "5.5"}) {
            const std::string part_raw = tmp.file("part.raw");
            RunResult r = run_trevo({"-d", "-s", start, "-t", "1", "-o", "raw:" + part_raw, mp3});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(" 0 clipped samples"), std::string::npos) << mode << " -s " << start << "\n"
                                                                           << r.err;
            const auto part = raw16(read_file(part_raw));
            ASSERT_GT(part.size(), 8u * 2304) << mode << " -s " << start;
            EXPECT_LE(peak(part), peak(full)) << mode << " -s " << start;

            // The full decode's second from sample start x 44100 on.
            const size_t at = 2 * static_cast<size_t>(std::lround(std::atof(start) * 44100));
            ASSERT_EQ(part.size(), 2u * 44100) << mode << " -s " << start;
            ASSERT_LE(at + part.size(), full.size());
            EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin() + at)) << mode << " -s " << start;
        }
    }
}
