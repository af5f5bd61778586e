// CD audio, Sun audio, raw and hex writers.
#include <algorithm>
#include <cstring>

#include "audio_helpers.h"
#include "support.h"

namespace {

using namespace audio_test;
using trevo_test::read_file;
using trevo_test::TempDir;

// Runs the CD audio, Sun audio, raw and hex writers through whole open, set-up, write and close
// cycles and compares the resulting bytes, then provokes failures at open, write and close. This
// helper does one such cycle, with a stereo run sending the same block to both channels, and reads
// the file only after the close, when buffered samples have been written out. It uses EXPECT
// because the ASSERT macros need a function returning void. A writer keeps the format of its first
// set-up until it is opened again, so the order of calls matters throughout.
std::string write_file_with(audio_ctlfunc_t module, const std::string &path, Format s,
                            const std::vector<std::vector<lyn_fixed_t>> &blocks, bool stereo = false)
{
    EXPECT_EQ(open_module(module, path.c_str()), 0);
    EXPECT_EQ(setup_module(module, s), 0);
    audio_levels st{};
    for (const auto &b : blocks)
        EXPECT_EQ(write_module(module, b, stereo ? &b : nullptr, st), 0);
    EXPECT_EQ(close_module(module), 0);
    return read_file(path);
}

TEST(AudioCdda, SetupIsFixed)
{
    Format s{1, 22050, 24};
    EXPECT_EQ(setup_module(audio_cdda, s), 0);
    EXPECT_EQ(s.channels, 2u);
    EXPECT_EQ(s.rate, 44100u);
    EXPECT_EQ(s.bits, 16u);
}

TEST(AudioCdda, PadsToWholeSectors)
{
    struct Case {
        std::vector<unsigned> blocks;
        size_t bytes;
    };
    // A sector is 588 stereo frames of 4 bytes, 2352 bytes. 1000 frames are 4000 bytes and fill up
    // to two sectors, 4704. The blocks 300 and 288 make exactly one, which shows that padding is
    // added at the end of the file and not after a block. No frames give an empty file.
    const Case cases[] = {{{1000}, 4704}, {{588}, 2352}, {{300, 288}, 2352}, {{}, 0}, {{1}, 2352}};
    for (const auto &c : cases) {
        TempDir tmp;
        std::vector<std::vector<lyn_fixed_t>> blocks;
        for (unsigned n : c.blocks)
            blocks.push_back(signal(n, n));
        std::string f = write_file_with(audio_cdda, tmp.file("a.cdr"), {2, 44100, 16}, blocks, true);
        EXPECT_EQ(f.size(), c.bytes);
        // The sample counter must be back at zero after the close, also when the last sector was
        // only partly filled.
        EXPECT_EQ(samplecount, 0u);
        unsigned frames = 0;
        for (unsigned n : c.blocks)
            frames += n;
        // Everything after the real frames must be zero. When no padding was needed the search
        // starts at the end of the string and finds nothing, so full sectors pass as well.
        EXPECT_EQ(f.find_first_not_of('\0', frames * 4), std::string::npos);
    }
}

TEST(AudioCdda, SamplesAreBigEndianStereo)
{
    TempDir tmp;
    std::vector<lyn_fixed_t> l = {0x02468AC0}, r = {-0x02468AC0};
    // No set-up follows: this writer has one fixed format and accepts samples straight after the
    // open.
    ASSERT_EQ(open_module(audio_cdda, tmp.file("b.cdr").c_str()), 0);
    audio_levels st{};
    ASSERT_EQ(write_module(audio_cdda, l, &r, st), 0);
    // A mono block is written to both channels.
    ASSERT_EQ(write_module(audio_cdda, l, nullptr, st), 0);
    ASSERT_EQ(close_module(audio_cdda), 0);
    std::string f = read_file(tmp.file("b.cdr"));
    ASSERT_EQ(f.size(), 2352u);
    // One 16-bit step is 0x2000, so 0x02468AC0 rounds to 0x1234 and its negative to 0xEDCC. The
    // second frame is the mono block, with the same value twice.
    EXPECT_EQ(f.substr(0, 8), std::string("\x12\x34\xED\xCC\x12\x34\x12\x34", 8));
}

TEST(AudioSnd, CloseWithoutSetup)
{
    TempDir tmp;
    std::string path = tmp.file("e.au");
    ASSERT_EQ(open_module(audio_snd, path.c_str()), 0);
    ASSERT_EQ(close_module(audio_snd), 0);
    // With no set-up the close still leaves a complete 24-byte header, giving a data size of 0,
    // 44100 Hz (0xAC44) and two channels.
    EXPECT_EQ(read_file(path), std::string(".snd\0\0\0\x18\0\0\0\0\0\0\0\x01\0\0\xAC\x44\0\0\0\x02", 24));
}

TEST(AudioSnd, HeaderSamplesAndFixedFormat)
{
    TempDir tmp;
    std::string path = tmp.file("s.au");
    ASSERT_EQ(open_module(audio_snd, path.c_str()), 0);
    Format s{1, 8000, 16};
    ASSERT_EQ(setup_module(audio_snd, s), 0);
    // The 16 bits asked for come back as 8, since samples are stored as one mu-law byte each.
    EXPECT_EQ(s.bits, 8u);
    EXPECT_EQ(s.channels, 1u);
    Format again{2, 44100, 0};
    ASSERT_EQ(setup_module(audio_snd, again), 0);
    EXPECT_EQ(again.channels, 1u);
    EXPECT_EQ(again.rate, 8000u);
    EXPECT_EQ(again.bits, 8u);
    audio_levels st{};
    ASSERT_EQ(write_module(audio_snd, {0, -1, 0x10000000}, nullptr, st), 0);
    ASSERT_EQ(close_module(audio_snd), 0);
    std::string f = read_file(path);
    ASSERT_EQ(f.size(), 27u);
    EXPECT_EQ(be32(f, 8), 3u);
    EXPECT_EQ(be32(f, 16), 8000u);
    EXPECT_EQ(be32(f, 20), 1u);
    // Zero and -1 fall on the two sides of the sign, giving 0xFF and 0x7F; positive full scale
    // gives 0x80.
    EXPECT_EQ(f.substr(24), "\xFF\x7F\x80");
}

TEST(AudioSnd, StandardOutputKeepsUnknownSize)
{
    std::string out = capture_stdout_pipe([] {
        ASSERT_EQ(open_module(audio_snd, "-"), 0);
        Format s{2, 44100, 0};
        ASSERT_EQ(setup_module(audio_snd, s), 0);
        audio_levels st{};
        auto v = signal(100, 1);
        ASSERT_EQ(write_module(audio_snd, v, &v, st), 0);
        EXPECT_EQ(close_module(audio_snd), 0);
    });
    // A 24-byte header and 100 stereo frames of two bytes.
    ASSERT_EQ(out.size(), 224u);
    // A pipe cannot be rewound to fill in the size at the close, so the header keeps the
    // unknown-size mark it was first written with.
    EXPECT_EQ(be32(out, 8), 0xFFFFFFFFu);
}

TEST(PeerAudioSnd, SoxReadsItBack)
{
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("soxi");
    TempDir tmp;
    auto l = signal(2000, 3), r = signal(2000, 4);
    std::string path = tmp.file("x.au");
    ASSERT_EQ(open_module(audio_snd, path.c_str()), 0);
    Format s{2, 32000, 0};
    ASSERT_EQ(setup_module(audio_snd, s), 0);
    audio_levels st{};
    ASSERT_EQ(write_module(audio_snd, l, &r, st), 0);
    ASSERT_EQ(close_module(audio_snd), 0);
    std::string q = trevo_test::shell_quote(path);
    auto info =
        trevo_test::run_shell("soxi -r " + q + " && soxi -c " + q + " && soxi -s " + q + " && soxi -e " + q);
    // soxi prints one line per query: rate, channels, samples per channel, encoding.
    EXPECT_EQ(info.out, "32000\n2\n2000\nu-law\n") << info.err;
    auto back = trevo_test::run_shell("sox " + q + " -t raw -e mu-law -b 8 " +
                                      trevo_test::shell_quote(tmp.file("b.raw")));
    ASSERT_EQ(back.status, 0) << back.err;
    // Input and output are both 8-bit mu-law, so the raw data must equal our file after its
    // 24-byte header.
    EXPECT_EQ(read_file(tmp.file("b.raw")), read_file(path).substr(24));
}

TEST(AudioRaw, BitsRequests)
{
    struct Case {
        unsigned request, accepted, bytes;
    };
    // Each depth in the smallest container that holds it.
    const Case cases[] = {{12, 12, 2}, {0, 16, 2}, {40, 32, 4}, {20, 20, 3}, {24, 24, 3},
                          {8, 8, 1},   {7, 7, 1},  {4, 4, 1},   {30, 28, 4}, {26, 26, 4}};
    for (const auto &c : cases) {
        TempDir tmp;
        Format s{1, 44100, c.request};
        std::string path = tmp.file("r.raw");
        ASSERT_EQ(open_module(audio_raw, path.c_str()), 0);
        ASSERT_EQ(setup_module(audio_raw, s), 0);
        EXPECT_EQ(s.bits, c.accepted) << c.request;
        audio_levels st{};
        ASSERT_EQ(write_module(audio_raw, {0, 0x02468AC0}, nullptr, st), 0);
        ASSERT_EQ(close_module(audio_raw), 0);
        std::string f = read_file(path);
        // Two mono samples were written, hence twice the container size.
        ASSERT_EQ(f.size(), 2 * c.bytes) << c.request;
        if (c.bytes == 1) {
            // Unsigned, the value in the high bits.
            audio_levels ignored{};
            // The expected value is worked out with the library's own rounding. At 4 bits
            // 0x02468AC0 rounds to 1, shifted up by 4 to 16, plus 128 gives 0x90; the zero sample
            // is plain 0x80.
            int32_t v = audio_linear_round(c.accepted, 0x02468AC0, &ignored);
            EXPECT_EQ(f, std::string("\x80") + static_cast<char>((v << (8 - c.accepted)) + 128)) << c.request;
        }
    }
}

TEST(AudioRaw, HostByteOrder)
{
    TempDir tmp;
    std::string f = write_file_with(audio_raw, tmp.file("h.pcm"), {1, 44100, 16}, {{0x02468AC0}});
    ASSERT_EQ(f.size(), 2u);
    int16_t v;
    // The copy reads the bytes in the host's own order, so the check holds on either kind of
    // machine.
    std::memcpy(&v, f.data(), 2);
    EXPECT_EQ(v, 0x1234);
}

TEST(AudioHex, BitsRequests)
{
    struct Case {
        unsigned request, accepted;
    };
    // A hex digit holds four bits, so 17 drops to 16. Requests of 0 and 2 get 24, which is also
    // the most given: 30 becomes 24.
    const Case cases[] = {{0, 24}, {30, 24}, {12, 12}, {2, 24}, {4, 4}, {17, 16}, {24, 24}};
    for (const auto &c : cases) {
        Format s{2, 44100, c.request};
        ASSERT_EQ(open_module(audio_hex, "/dev/null"), 0);
        ASSERT_EQ(setup_module(audio_hex, s), 0);
        EXPECT_EQ(s.bits, c.accepted) << c.request;
        EXPECT_EQ(s.channels, 2u);
        EXPECT_EQ(close_module(audio_hex), 0);
    }
}

TEST(AudioHex, Lines)
{
    TempDir tmp;
    std::string f =
        write_file_with(audio_hex, tmp.file("m.txt"), {1, 8000, 16}, {{-0x10000000, 0, 0x02468AC0, -0x2000}});
    // Lines are as wide as the depth, four digits for 16 bits, and negatives are in two's
    // complement: -0x2000 is one step below zero, FFFF.
    EXPECT_EQ(f, "# 1 channel, 8000 Hz, 16-bit samples\n8000\n0000\n1234\nFFFF\n");

    std::vector<lyn_fixed_t> v = {0x02468AC0};
    std::string g = write_file_with(audio_hex, tmp.file("s.txt"), {2, 44100, 0}, {v}, true);
    // At 24 bits a step is 0x20, and 0x02468AC0 / 0x20 is exactly 0x123456. A stereo frame takes
    // two lines, one per channel.
    EXPECT_EQ(g, "# 2 channels, 44100 Hz, 24-bit samples\n123456\n123456\n");

    std::string h = write_file_with(audio_hex, tmp.file("t.txt"), {1, 44100, 12}, {v});
    EXPECT_EQ(h, "# 1 channel, 44100 Hz, 12-bit samples\n123\n");
}

TEST(AudioHex, OneHeaderForTheFirstSetupAndDitherHasItsOwnState)
{
    TempDir tmp;
    std::string path = tmp.file("d.hex");
    ASSERT_EQ(open_module(audio_hex, path.c_str()), 0);
    Format s{1, 44100, 8};
    ASSERT_EQ(setup_module(audio_hex, s), 0);
    audio_levels st{};
    std::vector<lyn_fixed_t> zero(64, 0);
    ASSERT_EQ(write_module(audio_hex, zero, nullptr, st, AUDIO_QUANT_DITHER), 0);
    // A quantiser value of 3 must be accepted as well, and its 64 samples...
    ASSERT_EQ(write_module(audio_hex, zero, nullptr, st, static_cast<audio_quantize>(3)), 0);
    // A later set-up gets the first one's format, and writes no header.
    Format t{2, 48000, 16};
    ASSERT_EQ(setup_module(audio_hex, t), 0);
    EXPECT_EQ(t.channels, 1u);
    EXPECT_EQ(t.rate, 44100u);
    EXPECT_EQ(t.bits, 8u);
    ASSERT_EQ(close_module(audio_hex), 0);
    std::string f = read_file(path);
    EXPECT_EQ(f.rfind("# 1 channel, 44100 Hz, 8-bit samples\n", 0), 0u);
    // 1 header line and 64 samples; some of the dithered silence is not zero.
    EXPECT_EQ(std::count(f.begin(), f.end(), '\n'), 65);
    EXPECT_EQ(std::count(f.begin(), f.end(), '#'), 1);
    // FF is -1 at 8 bits, which silence can only reach through dither.
    EXPECT_NE(f.find("\nFF\n"), std::string::npos);

    // Opened again, the next first set-up decides afresh.
    ASSERT_EQ(open_module(audio_hex, path.c_str()), 0);
    // t still holds the earlier answer, one channel at 8 bits, so this opening is fixed as mono
    // and the stereo request in u cannot change it.
    ASSERT_EQ(setup_module(audio_hex, t), 0);
    EXPECT_EQ(t.channels, 1u);
    Format u{2, 48000, 16};
    ASSERT_EQ(setup_module(audio_hex, u), 0);
    ASSERT_EQ(close_module(audio_hex), 0);
    // Only a new open lets the same stereo request through.
    ASSERT_EQ(open_module(audio_hex, path.c_str()), 0);
    Format v{2, 48000, 16};
    ASSERT_EQ(setup_module(audio_hex, v), 0);
    EXPECT_EQ(v.channels, 2u);
    EXPECT_EQ(v.rate, 48000u);
    EXPECT_EQ(v.bits, 16u);
    ASSERT_EQ(close_module(audio_hex), 0);
}

TEST(AudioRaw, TheFirstSetupFixesTheFormat)
{
    TempDir tmp;
    std::string path = tmp.file("k.raw");
    ASSERT_EQ(open_module(audio_raw, path.c_str()), 0);
    Format s{2, 44100, 24};
    ASSERT_EQ(setup_module(audio_raw, s), 0);
    Format t{1, 22050, 8};
    ASSERT_EQ(setup_module(audio_raw, t), 0);
    EXPECT_EQ(t.channels, 2u);
    EXPECT_EQ(t.rate, 44100u);
    EXPECT_EQ(t.bits, 24u);
    audio_levels st{};
    auto l = signal(10, 1);
    ASSERT_EQ(write_module(audio_raw, l, &l, st), 0);
    ASSERT_EQ(close_module(audio_raw), 0);
    // Ten frames of two 3-byte samples, 60 bytes; the refused 8-bit mono format would have given
    // 10.
    EXPECT_EQ(read_file(path).size(), 10u * 2 * 3);  // still 24-bit stereo

    // Opened again, the next first set-up decides afresh.
    ASSERT_EQ(open_module(audio_raw, path.c_str()), 0);
    Format u{1, 22050, 8};
    ASSERT_EQ(setup_module(audio_raw, u), 0);
    EXPECT_EQ(u.channels, 1u);
    EXPECT_EQ(u.rate, 22050u);
    EXPECT_EQ(u.bits, 8u);
    ASSERT_EQ(close_module(audio_raw), 0);
}

// Unwritable destinations, for every module of this file.
struct FailCase {
    audio_ctlfunc_t module;
    const char *name;
};
// The names only label failures, to tell which module a looped check was on.
const FailCase fail_cases[] = {
    {audio_cdda, "cdda"}, {audio_snd, "snd"}, {audio_raw, "raw"}, {audio_hex, "hex"}};

// Standard output is written through a stream of the writer's own: what
// the program put there before comes first, what it puts there after the
// close comes last, and standard output stays open.
TEST(AudioStreamWriters, StandardOutputKeepsTheOrder)
{
    std::string out = capture_stdout_pipe([] {
        // Still in stdio's buffer when the writer opens, so it has to be flushed before the
        // writer's first bytes to come out ahead of them.
        std::fputs("before", stdout);
        ASSERT_EQ(open_module(audio_raw, "-"), 0);
        Format s{1, 44100, 16};
        ASSERT_EQ(setup_module(audio_raw, s), 0);
        audio_levels st{};
        ASSERT_EQ(write_module(audio_raw, signal(10, 1), nullptr, st), 0);
        ASSERT_EQ(close_module(audio_raw), 0);
        std::fputs("after", stdout);
    });
    // "before" is 6 bytes, ten 16-bit mono samples are 20, and "after" is 5, so the tail starts at
    // 26.
    ASSERT_EQ(out.size(), 6u + 20 + 5);
    EXPECT_EQ(out.substr(0, 6), "before");
    EXPECT_EQ(out.substr(26), "after");
}

TEST(AudioStreamWriters, MissingDirectory)
{
    for (const auto &c : fail_cases) {
        // Cleared so that ENOENT below can only come from this open, not from an earlier call.
        errno = 0;
        EXPECT_EQ(open_module(c.module, "/nonexistent-dir/x"), -1) << c.name;
        EXPECT_STREQ(audio_error, ":") << c.name;
        EXPECT_EQ(errno, ENOENT) << c.name;
    }
}

TEST(AudioStreamWriters, FullDiskIsReported)
{
    if (!trevo_test::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    for (const auto &c : fail_cases) {
        // The device /dev/full opens normally and fails writes with ENOSPC, so errors appear only
        // once buffered bytes are really sent.
        ASSERT_EQ(open_module(c.module, "/dev/full"), 0) << c.name;
        Format s{2, 44100, 16};
        setup_module(c.module, s);
        audio_levels st{};
        // One frame more than the stream buffer holds even at two bytes a frame, so this write has
        // to reach the device and cannot succeed by buffering alone.
        auto v = signal(FRAMES_PAST_THE_BUFFER, 1);
        errno = 0;
        EXPECT_EQ(write_module(c.module, v, &v, st), -1) << c.name;
        EXPECT_STREQ(audio_error, ":fwrite") << c.name;
        EXPECT_EQ(errno, ENOSPC) << c.name;
        // The result is not checked, as the write has already failed; the close ends this run
        // before the module is opened again.
        close_module(c.module);

        // A small block sits in the buffer: close is where it fails.
        ASSERT_EQ(open_module(c.module, "/dev/full"), 0) << c.name;
        setup_module(c.module, s);
        auto small = signal(10, 1);
        EXPECT_EQ(write_module(c.module, small, &small, st), 0) << c.name;
        // Cleared after the buffered write, so that ENOSPC is known to come from the close.
        errno = 0;
        EXPECT_EQ(close_module(c.module), -1) << c.name;
        EXPECT_EQ(errno, ENOSPC) << c.name;
        EXPECT_NE(audio_error, nullptr) << c.name;
    }
}

}  // namespace
