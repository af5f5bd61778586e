// Damaged streams from the command line: a frame whose body fails to decode
// keeps its time (the output is as long as the undamaged stream's, and what
// follows stays in place), each such frame is reported, and --check tells
// damaged files from clean ones by its exit status and its summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

using namespace trevo_test;

namespace {

// tests/fixtures: 2 s of pink noise at 128 kbit/s, and the same stream with
// the body of frame 30 zeroed, so that frame 31 fails (its main data runs
// into the zeros: a Huffman overrun).
const std::string clean = fixture_path("clean.mp3");
const std::string damaged = fixture_path("damaged.mp3");
// Frame 31 starts 30 frames (of 1152 samples at 44100 Hz) into the file,
// after the information frame and 30 audio frames of 417 or 418 bytes.
const std::string damage_line = "1 damaged frame, the first at 0:00:00.783 (byte 12955)";

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The offset of frame n (from 0) of an MPEG-1 Layer II or III stream at
// 44100 Hz, found by walking the headers.
size_t frame_offset(const std::string &data, unsigned n)
{
    static const unsigned kbps[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    size_t at = 0;
    for (unsigned i = 0; i < n && at + 4 <= data.size(); ++i) {
        const auto *b = reinterpret_cast<const unsigned char *>(data.data() + at);
        const bool layer3 = ((b[1] >> 1) & 3) == 1;
        at += 144 * kbps[layer3][b[2] >> 4] * 1000 / 44100 + ((b[2] >> 1) & 1);
    }
    return at;
}

// trevo's rounded 16-bit raw output.
std::string decode(std::vector<std::string> args, const std::string &file, RunResult *result = nullptr)
{
    TempDir tmp;
    args.insert(args.begin(), {"-d", "-o", "raw:" + tmp.file("out.raw")});
    args.push_back(file);
    RunResult r = run_trevo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (result)
        *result = r;
    return read_file(tmp.file("out.raw"));
}

}  // namespace

TEST(DamagedFrame, KeepsItsTimeAndIsReported)
{
    REQUIRE_TEST_DATA(damaged);
    for (const std::vector<std::string> &options :
         std::vector<std::vector<std::string>>{{}, {"--no-gapless"}, {"--downsample"}}) {
        SCOPED_TRACE(options.empty() ? "default" : options.front());
        RunResult r;
        const std::string good = decode(options, clean);
        const std::string bad = decode(options, damaged, &r);
        // As long as the undamaged stream's output.
        ASSERT_EQ(bad.size(), good.size());
        EXPECT_EQ(count(r.err, "error: frame 31: Huffman data overrun\n"), 1) << r.err;
        EXPECT_EQ(count(r.err, "error: "), 1) << r.err;
        EXPECT_NE(r.err.find("\n" + damage_line + "\n"), std::string::npos) << r.err;
        // The damage costs frames 30 to 32 and the overlap into 33: from
        // frame 34 on every sample is where it was, as it was.
        const size_t frame_bytes = (options == std::vector<std::string>{"--downsample"} ? 576 : 1152) * 4;
        const size_t from = bad.size() - (78 - 34) * frame_bytes;
        EXPECT_TRUE(bad.compare(from, std::string::npos, good, from, std::string::npos) == 0);
        EXPECT_FALSE(bad == good);
    }
    // Not reported with -q.
    RunResult quiet;
    decode({"-q"}, damaged, &quiet);
    EXPECT_EQ(quiet.err, "");
}

TEST(DamagedFrame, JunkBetweenFramesCostsNoTime)
{
    REQUIRE_TEST_DATA(clean);
    TempDir tmp;
    std::string junk = read_file(clean);
    junk.insert(frame_offset(junk, 20), std::string(300, 'x'));
    write_file(tmp.file("junk.mp3"), junk);
    RunResult r;
    const std::string good = decode({}, clean), bad = decode({}, tmp.file("junk.mp3"), &r);
    EXPECT_EQ(bad, good);
    EXPECT_EQ(count(r.err, "error: frame 19: lost synchronization\n"), 1) << r.err;
    EXPECT_NE(r.err.find("1 damaged frame, the first at 0:00:00.496 (byte " +
                         std::to_string(frame_offset(junk, 20)) + ")\n"),
              std::string::npos)
        << r.err;
}

TEST(PeerDamagedFrame, LengthMatchesMpg123)
{
    if (!have_tool("mpg123"))
        GTEST_SKIP() << "needs mpg123 (Debian package mpg123)";
    REQUIRE_TEST_DATA(damaged);
    for (const char *gapless : {"--gapless", "--no-gapless"}) {
        SCOPED_TRACE(gapless);
        RunResult ref = run_shell(std::string("mpg123 -q -s ") + gapless + " " + shell_quote(damaged));
        ASSERT_EQ(ref.status, 0) << ref.err;
        const std::string ours = decode({gapless}, damaged);
        std::printf("%s: trevo %zu bytes, mpg123 %zu bytes\n", gapless, ours.size(), ref.out.size());
        EXPECT_EQ(ours.size(), ref.out.size());
    }
}

TEST(Check, StatusSaysWhetherAnyFrameWasDamaged)
{
    REQUIRE_TEST_DATA(damaged);
    TempDir tmp;
    // Junk between frames, a CRC failure: damage too. The CRC fixture is
    // Layer II with CRC on every frame; one byte of frame 10's allocation
    // changed.
    std::string crc = read_file(fixture_path("l2-joint-crc.mp2"));
    ASSERT_GT(crc.size(), 20000u);
    crc[frame_offset(crc, 10) + 6] ^= 0x5A;
    write_file(tmp.file("crc.mp2"), crc);
    std::string junk = read_file(clean);
    junk.insert(frame_offset(junk, 20), std::string(300, 'x'));
    write_file(tmp.file("junk.mp3"), junk);
    const std::string missing = tmp.file("missing.mp3");

    struct Case {
        std::vector<std::string> files;
        int status;
    } cases[] = {
        {{clean}, 0},
        {{damaged}, 3},
        {{clean, damaged, clean}, 3},
        {{tmp.file("crc.mp2")}, 3},
        {{tmp.file("junk.mp3")}, 3},
        {{clean, missing}, 4},    // a file that cannot be read: the usual status
        {{damaged, missing}, 4},  // the worse of the two
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files.back() + " of " + std::to_string(c.files.size()));
        std::vector<std::string> args = {"--check"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // -i takes the CRC failure for none.
    EXPECT_EQ(run_trevo({"--check", "-i", tmp.file("crc.mp2")}).status, 0);
}

TEST(Check, SummarySaysWhereAndQuietListsDamagedFilesOnly)
{
    REQUIRE_TEST_DATA(damaged);
    RunResult r = run_trevo({"--check", clean, damaged});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(count(r.err, " frames decoded ("), 2) << r.err;
    EXPECT_EQ(count(r.err, damage_line), 1) << r.err;
    EXPECT_NE(r.err.find("error: frame 31: Huffman data overrun\n"), std::string::npos) << r.err;

    r = run_trevo({"-q", "--check", clean, damaged, clean});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, damaged + ": " + damage_line + "\n");
    r = run_trevo({"-q", "--check", clean});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // -Q: the status alone.
    r = run_trevo({"-Q", "--check", damaged});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
}

TEST(Check, WritesNothingAndTakesNoOutput)
{
    TempDir tmp;
    const std::string out = tmp.file("out.wav");
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--check", "-o", out, clean}, {"-o", out, "--check", clean}, {"--check", "-T", clean}}) {
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("--check decodes without output"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(out));
    }
}
