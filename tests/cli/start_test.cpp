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
    TempDir tmp;
    // 2 s of pulsing pink noise, by lame at -V 2 and at 128 kbit/s.
    for (const char *mode : {"vbr", "cbr"}) {
        const std::string mp3 = fixture_path(std::string("start-") + mode + ".mp3");
        REQUIRE_TEST_DATA(mp3);
        const std::string full_raw = tmp.file("full.raw");
        ASSERT_EQ(run_trevo({"-q", "-d", "-o", "raw:" + full_raw, mp3}).status, 0);
        const auto full = raw16(read_file(full_raw));
        for (const char *start : {"0.5", "1", "1.4"}) {
            const std::string part_raw = tmp.file("part.raw");
            RunResult r = run_trevo({"-d", "-s", start, "-t", "0.5", "-o", "raw:" + part_raw, mp3});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(" 0 clipped samples"), std::string::npos) << mode << " -s " << start << "\n"
                                                                           << r.err;
            const auto part = raw16(read_file(part_raw));
            ASSERT_GT(part.size(), 8u * 2304) << mode << " -s " << start;
            EXPECT_LE(peak(part), peak(full)) << mode << " -s " << start;

            // The full decode's half second from sample start x 44100 on.
            const size_t at = 2 * static_cast<size_t>(std::lround(std::atof(start) * 44100));
            ASSERT_EQ(part.size(), 2u * 22050) << mode << " -s " << start;
            ASSERT_LE(at + part.size(), full.size());
            EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin() + at)) << mode << " -s " << start;
        }
    }
}

// A start time that no frame of a file reaches is named once for that file.
TEST(StartTime, BeyondTheEndWarnsOncePerFile)
{
    const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";  // 3.03 s
    const std::string warning = "decode: start time is beyond the end of ";
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    };
    TempDir tmp;
    const std::string out = tmp.file("out.raw");

    RunResult r = run_trevo({"-s", "40", "-o", "raw:" + out, sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, warning + sample + "\n"), 1u) << r.err;
    EXPECT_EQ(read_file(out).size(), 0u);
    EXPECT_EQ(run_trevo({"-q", "-s", "40", sample}).err, warning + sample + "\n");
    EXPECT_EQ(run_trevo({"-Q", "-s", "40", sample}).err, "");

    // Within the file, or with tags only: nothing to say.
    r = run_trevo({"-s", "2", sample});
    EXPECT_EQ(count(r.err, warning), 0u) << r.err;
    EXPECT_EQ(count(run_trevo({"-T", "-s", "40", sample}).err, warning), 0u);

    // On the run's time line 4 s passes over the first file only.
    const std::string second = tmp.file("second.mp3");
    write_file(second, read_file(sample));
    r = run_trevo({"-s", "4", sample, second});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, warning + sample + "\n"), 1u) << r.err;
    EXPECT_EQ(count(r.err, warning), 1u) << r.err;
}
