// WAVE and AIFF writers: header bytes, padding, the format fixed by the
// first set-up, streams that cannot seek, failing destinations, and files
// read back by sox.
#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "audio_helpers.h"
#include "support.h"

namespace {

using namespace audio_test;
using trevo_test::read_file;
using trevo_test::TempDir;

// A file that can be patched keeps a JUNK chunk (room for ds64) before
// the format chunk.
const std::string wave_junk = std::string("JUNK\x1C\0\0\0", 8) + std::string(28, '\0');
// The lengths are passed explicitly because the literals hold zero bytes, at which a plain C
// string would end. The RIFF length 0x48 is 72, the 80 bytes of the header less the first 8. The
// format chunk describes 16-bit stereo at 44100 Hz: 176400 bytes per second, 4 bytes per frame.
const std::string wave_empty_header = std::string("RIFF\x48\0\0\0WAVE", 12) + wave_junk +
                                      std::string("fmt \x10\0\0\0\x01\0\x02\0", 12) +
                                      std::string("\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data\0\0\0\0", 20);

// With no set-up call the header still has to be complete, so the writer falls back on stereo,
// 44100 Hz and 16 bits, with a data length of zero.
TEST(AudioWave, CloseWithoutSetupGivesEmptyFile)
{
    TempDir tmp;
    std::string path = tmp.file("e.wav");
    ASSERT_EQ(open_module(audio_wave, path.c_str()), 0);
    ASSERT_EQ(close_module(audio_wave), 0);
    EXPECT_EQ(read_file(path), wave_empty_header);
}

// Three one-byte samples make an odd data chunk, which RIFF pads to an even length. The file is 80
// + 3 + 1 = 84 bytes; the RIFF length counts the pad byte (84 - 8 = 76), while the data length
// stays 3.
TEST(AudioWave, OddDataIsPadded)
{
    TempDir tmp;
    std::string path = tmp.file("m.wav");
    ASSERT_EQ(open_module(audio_wave, path.c_str()), 0);
    Format s{1, 8000, 8};
    ASSERT_EQ(setup_module(audio_wave, s), 0);
    audio_levels st{};
    // Samples are fixed point with 0x10000000 as 1.0, so these are silence, just under positive
    // full scale and negative full scale. A null second channel goes with the mono format.
    ASSERT_EQ(write_module(audio_wave, {0, 0x0FFFFFFF, -0x10000000}, nullptr, st), 0);
    ASSERT_EQ(close_module(audio_wave), 0);
    std::string f = read_file(path);
    ASSERT_EQ(f.size(), 84u);
    EXPECT_EQ(le32(f, 4), 76u);
    EXPECT_EQ(f.substr(12, 36), wave_junk);
    EXPECT_EQ(le32(f, 76), 3u);
    EXPECT_EQ(le16(f, 58), 1u);
    EXPECT_EQ(le32(f, 60), 8000u);
    EXPECT_EQ(le32(f, 64), 8000u);
    // Eight-bit WAVE samples are unsigned with silence at 0x80, hence 80, FF and 00; the last zero
    // is the pad byte.
    EXPECT_EQ(f.substr(80), std::string("\x80\xFF\x00\x00", 4));
}

// The bits asked for, the bits that set-up writes back into the format, and the bytes each stored
// sample takes. A request of 0 selects 16 bits, and one of 40 is cut to 32.
struct BitsCase {
    unsigned request, accepted, bytes;
};
// Between whole bytes the header gives the container, whose samples carry
// the accepted bits; 29 to 31 are more than the quantisers give.
const BitsCase wave_bits[] = {{0, 16, 2},  {4, 4, 1},   {8, 8, 1},   {12, 12, 2}, {16, 16, 2}, {20, 20, 3},
                              {24, 24, 3}, {25, 25, 4}, {30, 28, 4}, {32, 32, 4}, {40, 32, 4}};

TEST(AudioWave, BitsRequests)
{
    for (const auto &c : wave_bits) {
        TempDir tmp;
        std::string path = tmp.file("b.wav");
        ASSERT_EQ(open_module(audio_wave, path.c_str()), 0);
        Format s{2, 22050, c.request};
        ASSERT_EQ(setup_module(audio_wave, s), 0);
        EXPECT_EQ(s.bits, c.accepted) << c.request;
        EXPECT_EQ(s.channels, 2u);
        EXPECT_EQ(s.rate, 22050u);
        audio_levels st{};
        auto v = signal(10, 1);
        ASSERT_EQ(write_module(audio_wave, v, &v, st), 0);
        ASSERT_EQ(close_module(audio_wave), 0);
        std::string f = read_file(path);
        // Ten stereo frames are 20 samples. For 20 bits in 3-byte containers that gives a frame
        // size of 6, a header depth of 24, 132300 bytes per second, 60 data bytes and a file of
        // 140. The data length is even in each case, so no pad byte enters the sum.
        EXPECT_EQ(le16(f, 68), 2 * c.bytes) << c.request;
        EXPECT_EQ(le16(f, 70), 8 * c.bytes) << c.request;
        EXPECT_EQ(le16(f, 56), 1u) << c.request;
        EXPECT_EQ(le32(f, 64), 22050 * 2 * c.bytes) << c.request;
        EXPECT_EQ(le32(f, 76), 20 * c.bytes) << c.request;
        EXPECT_EQ(f.size(), 80 + 20 * c.bytes) << c.request;
    }
}

TEST(AudioWave, FirstSetupFixesTheFormat)
{
    TempDir tmp;
    std::string path = tmp.file("f.wav");
    ASSERT_EQ(open_module(audio_wave, path.c_str()), 0);
    Format s{2, 44100, 16};
    ASSERT_EQ(setup_module(audio_wave, s), 0);
    Format again{1, 22050, 24};
    // A later set-up with other values succeeds, but overwrites the caller's request with the
    // format already in force. A caller must therefore read the format back instead of relying on
    // what it asked for.
    ASSERT_EQ(setup_module(audio_wave, again), 0);
    EXPECT_EQ(again.channels, 2u);
    EXPECT_EQ(again.rate, 44100u);
    EXPECT_EQ(again.bits, 16u);
    ASSERT_EQ(close_module(audio_wave), 0);
    EXPECT_EQ(read_file(path), wave_empty_header);
}

TEST(AudioWave, StandardOutputKeepsPlaceholders)
{
    // A fatal assertion inside the lambda leaves only the lambda, so the size check after it is
    // also what stops the test when the output is short.
    std::string out = capture_stdout_pipe([] {
        ASSERT_EQ(open_module(audio_wave, "-"), 0);
        Format s{1, 44100, 16};
        ASSERT_EQ(setup_module(audio_wave, s), 0);
        audio_levels st{};
        ASSERT_EQ(write_module(audio_wave, signal(100, 2), nullptr, st), 0);
        ASSERT_EQ(close_module(audio_wave), 0);
    });
    // No room is kept for 64-bit lengths where they cannot be written.
    ASSERT_EQ(out.size(), 44u + 200);
    EXPECT_EQ(out.substr(12, 4), "fmt ");
    // A pipe cannot be rewound to fill in the lengths, so both fields keep the all-ones value
    // written at the start. The data length is at 40 instead of 76 because the 36-byte JUNK chunk
    // is absent.
    EXPECT_EQ(le32(out, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(out, 40), 0xFFFFFFFFu);
    // Standard output stays open.
    EXPECT_NE(std::fflush(stdout), EOF);
}

TEST(AudioAiff, CloseWithoutSetupGivesEmptyFile)
{
    TempDir tmp;
    std::string path = tmp.file("e.aiff");
    ASSERT_EQ(open_module(audio_aiff, path.c_str()), 0);
    ASSERT_EQ(close_module(audio_aiff), 0);
    // The literal is split after \x2E because the A of AIFF is a hex digit and would be taken into
    // the escape. The FORM length 0x2E is 46, the 54 bytes of the file less 8. The SSND length is
    // 8 even without samples, since it covers the offset and block size fields.
    std::string expected = std::string("FORM\0\0\0\x2E"
                                       "AIFFCOMM\0\0\0\x12\0\x02\0\0\0\0\0\x10",
                                       28) +
                           std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0SSND\0\0\0\x08\0\0\0\0\0\0\0\0", 26);
    EXPECT_EQ(read_file(path), expected);
}

// AIFF stores the rate as an 80-bit extended float: an exponent biased by 16383, then a mantissa
// whose top bit is explicit. For 8000 (0x1F40) the highest set bit is bit 12, so the exponent is
// 0x400B and the mantissa, shifted left by 3, starts with FA00.
TEST(AudioAiff, SampleRateBytes)
{
    struct Case {
        unsigned rate;
        const char *bytes;
    };
    const Case cases[] = {{44100, "\x40\x0E\xAC\x44"},
                          {48000, "\x40\x0E\xBB\x80"},
                          {8000, "\x40\x0B\xFA\x00"},
                          {22050, "\x40\x0D\xAC\x44"},
                          {1, "\x3F\xFF\x80\x00"}};
    for (const auto &c : cases) {
        TempDir tmp;
        std::string path = tmp.file("r.aiff");
        ASSERT_EQ(open_module(audio_aiff, path.c_str()), 0);
        Format s{1, c.rate, 16};
        ASSERT_EQ(setup_module(audio_aiff, s), 0);
        ASSERT_EQ(close_module(audio_aiff), 0);
        std::string f = read_file(path);
        // The length 4 is given because some of the rates have a zero among these bytes. The low
        // six mantissa bytes are zero for all the rates listed.
        EXPECT_EQ(f.substr(28, 10), std::string(c.bytes, 4) + std::string(6, '\0')) << c.rate;
    }
}

TEST(AudioAiff, OddDataIsPaddedAndFramesCounted)
{
    TempDir tmp;
    std::string path = tmp.file("m.aif");
    ASSERT_EQ(open_module(audio_aiff, path.c_str()), 0);
    Format s{1, 8000, 0};
    ASSERT_EQ(setup_module(audio_aiff, s), 0);
    EXPECT_EQ(s.bits, 16u);
    close_module(audio_aiff);

    // The same path is opened again, and the size checked below shows that nothing of the first
    // file is left. The format is assigned afresh because the first set-up changed its bits to 16.
    ASSERT_EQ(open_module(audio_aiff, path.c_str()), 0);
    s = {1, 8000, 8};
    ASSERT_EQ(setup_module(audio_aiff, s), 0);
    audio_levels st{};
    ASSERT_EQ(write_module(audio_aiff, {0, 0x0FFFFFFF, -0x10000000}, nullptr, st), 0);
    ASSERT_EQ(close_module(audio_aiff), 0);
    std::string f = read_file(path);
    ASSERT_EQ(f.size(), 58u);
    EXPECT_EQ(be32(f, 4), 50u);
    EXPECT_EQ(be32(f, 22), 3u);
    EXPECT_EQ(be16(f, 26), 8u);
    // The sound chunk length is the 8 bytes of offset and block size plus 3 sample bytes, without
    // the pad. The FORM length does count the pad: 54 + 3 + 1 - 8 = 50.
    EXPECT_EQ(be32(f, 42), 11u);
    // Unlike WAVE, AIFF keeps 8-bit samples signed, so silence is 00 and the extremes are 7F and
    // 80.
    EXPECT_EQ(f.substr(54), std::string("\x00\x7F\x80\x00", 4));
}

TEST(AudioAiff, StandardOutputKeepsPlaceholders)
{
    std::string out = capture_stdout_pipe([] {
        // A null path selects standard output here, as "-" does in the WAVE test.
        ASSERT_EQ(open_module(audio_aiff, nullptr), 0);
        Format s{2, 48000, 24};
        ASSERT_EQ(setup_module(audio_aiff, s), 0);
        audio_levels st{};
        auto v = signal(50, 3);
        ASSERT_EQ(write_module(audio_aiff, v, &v, st), 0);
        ASSERT_EQ(close_module(audio_aiff), 0);
    });
    // Fifty stereo frames of 3-byte samples are 300 bytes after the 54-byte header. Three fields
    // depend on the amount of data and keep their placeholders: FORM length, frame count and sound
    // chunk length.
    ASSERT_EQ(out.size(), 54u + 300);
    EXPECT_EQ(be32(out, 4), 0xFFFFFFFFu);
    EXPECT_EQ(be32(out, 22), 0xFFFFFFFFu);
    EXPECT_EQ(be32(out, 42), 0xFFFFFFFFu);
}

// Failures of the destination, for both modules.
struct FailCase {
    audio_ctlfunc_t module;
    const char *name;
};
const FailCase fail_cases[] = {{audio_wave, "wave"}, {audio_aiff, "aiff"}};

TEST(AudioFileWriters, MissingDirectory)
{
    for (const auto &c : fail_cases) {
        // Cleared first so that a value left by an earlier call cannot satisfy the check. The
        // error text for a failed open is a bare ":", so the cause is carried by errno alone.
        errno = 0;
        EXPECT_EQ(open_module(c.module, "/nonexistent-dir/x.out"), -1) << c.name;
        EXPECT_STREQ(audio_error, ":") << c.name;
        EXPECT_EQ(errno, ENOENT) << c.name;
    }
}

TEST(AudioFileWriters, FullDisk)
{
    if (!trevo_test::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    for (const auto &c : fail_cases) {
        // Opening /dev/full succeeds and each write to it fails with ENOSPC. Set-up still
        // succeeds, so the signal must be long enough for the failure to surface within the one
        // write call.
        ASSERT_EQ(open_module(c.module, "/dev/full"), 0) << c.name;
        Format s{2, 44100, 16};
        ASSERT_EQ(setup_module(c.module, s), 0);
        audio_levels st{};
        auto v = signal(FRAMES_PAST_THE_BUFFER, 4);
        errno = 0;
        EXPECT_EQ(write_module(c.module, v, &v, st), -1) << c.name;
        EXPECT_STREQ(audio_error, ":fwrite") << c.name;
        EXPECT_EQ(errno, ENOSPC) << c.name;
        // The failure was reported by the write; close only ends the file.
        close_module(c.module);

        // Even the header alone cannot be stored.
        ASSERT_EQ(open_module(c.module, "/dev/full"), 0) << c.name;
        errno = 0;
        // With no samples written, close is the call that has to report the failure.
        EXPECT_EQ(close_module(c.module), -1) << c.name;
        EXPECT_EQ(errno, ENOSPC) << c.name;
    }
}

// A write that fails half way must not leave a header claiming a complete
// file. The file size limit makes the later blocks fail with EFBIG.
TEST(AudioFileWriters, FailedWriteLeavesPlaceholders)
{
    struct Case {
        audio_ctlfunc_t module;
        const char *name;
        size_t length_at;  // the overall length field
    };
    const Case cases[] = {{audio_wave, "wave", 4}, {audio_aiff, "aiff", 4}, {audio_snd, "snd", 8}};
    for (const auto &c : cases) {
        TempDir tmp;
        std::string path = tmp.file("lim.out");
        ASSERT_EQ(open_module(c.module, path.c_str()), 0);
        Format s{2, 44100, 16};
        ASSERT_EQ(setup_module(c.module, s), 0);
        audio_levels st{};
        auto v = signal(1000, 5);
        ASSERT_EQ(write_module(c.module, v, &v, st), 0);

        struct rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        // The default action of SIGXFSZ ends the process; with the signal ignored, the write
        // returns EFBIG instead.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = old;
        // Only the soft limit is lowered, so the old value can be restored without privileges. It
        // leaves room for the header and the 4000 bytes already written.
        lim.rlim_cur = 20000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        auto big = signal(FRAMES_PAST_THE_BUFFER, 6);
        // Buffering can delay the failure, so it may show in either call.
        int first = write_module(c.module, big, &big, st);
        int second = write_module(c.module, big, &big, st);
        // Saved before the calls that restore the limit and the handler, which could change errno.
        // Both settings hold for the whole process, so they are put back before the checks.
        int saved = errno;
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);

        EXPECT_EQ(first == -1 || second == -1, true) << c.name;
        EXPECT_STREQ(audio_error, ":fwrite") << c.name;
        EXPECT_EQ(saved, EFBIG) << c.name;
        // The limit is lifted by now, so close would be able to fill in the lengths; the earlier
        // failure has to keep it from doing so.
        close_module(c.module);
        std::string f = read_file(path);
        ASSERT_GE(f.size(), 12u);
        // All four bytes are FF, so the little-endian read also serves the big-endian AIFF and snd
        // fields.
        EXPECT_EQ(le32(f, c.length_at), 0xFFFFFFFFu) << c.name;
    }
}

// sox reads the files back with the right format and the samples the raw
// writer gives for the same input.
struct SoxCase {
    audio_ctlfunc_t module;
    const char *ext;
    unsigned channels, rate, bits;
    const char *raw_spec;  // sox options for the sample data alone
    audio_packfunc_t pack;
};

const SoxCase sox_cases[] = {
    {audio_wave, "wav", 2, 44100, 16, "-e signed -b 16 -L", audio_pcm_s16le},
    {audio_wave, "wav", 1, 22050, 8, "-e unsigned -b 8", audio_pcm_u8},
    {audio_wave, "wav", 2, 48000, 24, "-e signed -b 24 -L", audio_pcm_s24le},
    {audio_wave, "wav", 2, 32000, 32, "-e signed -b 32 -L", audio_pcm_s32le},
    {audio_aiff, "aiff", 2, 44100, 16, "-e signed -b 16 -B", audio_pcm_s16be},
    {audio_aiff, "aiff", 1, 11025, 24, "-e signed -b 24 -B", audio_pcm_s24be},
    {audio_aiff, "aiff", 1, 8000, 8, "-e signed -b 8", audio_pcm_s8},
};

TEST(PeerAudioFileWriters, SoxReadsThemBack)
{
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("soxi");
    for (const auto &c : sox_cases) {
        TempDir tmp;
        std::string path = tmp.file(std::string("s.") + c.ext);
        // With an odd count of frames, the mono 8-bit and 24-bit cases have odd data lengths (3001
        // and 9003 bytes) and need a pad byte, which soxi must not count as a sample.
        auto l = signal(3001, 8), r = signal(3001, 9);
        ASSERT_EQ(open_module(c.module, path.c_str()), 0);
        Format s{c.channels, c.rate, c.bits};
        ASSERT_EQ(setup_module(c.module, s), 0);
        audio_levels st{};
        ASSERT_EQ(write_module(c.module, l, c.channels == 2 ? &r : nullptr, st), 0);
        ASSERT_EQ(close_module(c.module), 0);

        std::string q = trevo_test::shell_quote(path);
        auto info = trevo_test::run_shell("soxi -r " + q + " && soxi -c " + q + " && soxi -b " + q +
                                          " && soxi -s " + q);
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.out, std::to_string(c.rate) + "\n" + std::to_string(c.channels) + "\n" +
                                std::to_string(c.bits) + "\n3001\n")
            << c.ext << " " << c.bits;

        std::string raw = tmp.file("back.raw");
        auto conv =
            trevo_test::run_shell("sox " + q + " -t raw " + c.raw_spec + " " + trevo_test::shell_quote(raw));
        ASSERT_EQ(conv.status, 0) << conv.err;
        // Room for the widest case, two channels of 4 bytes. The pack function returns the bytes
        // it produced, and only those are compared.
        std::vector<unsigned char> expected(3001 * 8);
        audio_levels st2{};
        unsigned n = c.pack(expected.data(), 3001, l.data(), c.channels == 2 ? r.data() : nullptr,
                            AUDIO_QUANT_ROUND, &st2);
        EXPECT_EQ(read_file(raw), std::string(expected.begin(), expected.begin() + n))
            << c.ext << " " << c.bits;
    }
}

}  // namespace
