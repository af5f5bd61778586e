// Information frames that encoders other than lame write: ffmpeg's LAME
// extension (whose CRC covers a fixed 190 bytes) at the lower sampling
// frequencies, and libshine's, which states a delay and padding of 0. With
// --gapless each gives exactly the samples its encoder was given (the
// decoder's delay dropped for the 0/0 tag), as mpg123 does; an extension
// whose CRC matches neither form trims nothing.
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

// Bytes of 16-bit raw output with the given options.
size_t raw_bytes(const std::string &path, std::vector<std::string> options)
{
    TempDir tmp;
    std::vector<std::string> args = {"-q", "-o", "raw:" + tmp.file("out.raw")};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    RunResult r = run_trevo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_file(tmp.file("out.raw")).size();
}

struct encoded {
    const char *name;
    size_t gapless_bytes;  // 16-bit output with the delay and padding dropped
    size_t frame_bytes;    // bytes of output one frame gives
};

// 2 s of 44100 Hz stereo made into 22050 Hz stereo and 11025 Hz mono by
// ffmpeg: exactly the source's length. libshine's 76 frames of 1152 mono
// samples less the decoder's delay of 529.
const encoded files[] = {
    {"ffmpeg-lsf.mp3", 2 * 22050 * 2 * 2, 576 * 2 * 2},
    {"ffmpeg-mpeg25.mp3", 2 * 11025 * 2, 576 * 2},
    {"shine.mp3", (76 * 1152 - 529) * 2, 1152 * 2},
};

}  // namespace

TEST(OtherEncoders, GaplessGivesTheEncodersInput)
{
    for (const encoded &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(raw_bytes(fixture_path(f.name), {"--gapless"}), f.gapless_bytes);
    }
}

TEST(OtherEncoders, ExtensionFailingItsCrcTrimsNothing)
{
    // The extension's CRC word is the last of its 36 bytes, which follow
    // the Xing part's 120 after the "Info" signature.
    TempDir tmp;
    for (const encoded &f : files) {
        SCOPED_TRACE(f.name);
        std::string data = read_file(fixture_path(f.name));
        const size_t info = data.find("Info");
        ASSERT_NE(info, std::string::npos);
        data[info + 120 + 35] = char(data[info + 120 + 35] ^ 0x01);
        const std::string bad = tmp.file(f.name);
        write_file(bad, data);
        const size_t untrimmed = raw_bytes(bad, {"--gapless"});
        EXPECT_GT(untrimmed, f.gapless_bytes);
        EXPECT_EQ(untrimmed % f.frame_bytes, 0u);
    }
}

TEST(PeerOtherEncoders, GaplessLengthMatchesMpg123)
{
    SKIP_WITHOUT_TOOL("mpg123");
    for (const encoded &f : files) {
        SCOPED_TRACE(f.name);
        RunResult r = run_shell("mpg123 -q -s " + shell_quote(fixture_path(f.name)) + " | wc -c");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::stoul(r.out), raw_bytes(fixture_path(f.name), {"--gapless"}));
    }
}
