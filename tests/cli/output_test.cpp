// The output modules through the command line: conformance vectors decoded
// to raw PCM, and a small lame-made file written in every format and read
// back by sox.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "engine/conformance.h"
#include "support.h"

namespace {

using trevo_test::read_file;
using trevo_test::run_shell;
using trevo_test::run_trevo;
using trevo_test::shell_quote;
using trevo_test::TempDir;
using trevo_test::wave_data_length_at;
using trevo_test::wave_header_bytes;

// Copies the bytes in the machine's own byte order. The division drops an odd last byte, so 5
// bytes give 2 samples, and memcpy is told the rounded length so that it cannot write past the
// vector.
std::vector<int16_t> samples16(const std::string &bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// The parameter is a vector's base name: NAME.bit is the stream to decode, NAME.pcm the reference
// samples, and the number of samples to compare is looked up under the same name.
class ConformanceRaw : public testing::TestWithParam<const char *> {
protected:
    // Decodes the vector with `trevo -q -d -o raw:` (`options` first),
    // compares its leading samples with the reference output, and checks
    // that the raw output is the engine's own 16-bit rounding with
    // `engine_flags`.
    trevo_test::pcm_difference decode(const std::vector<std::string> &options, int engine_flags)
    {
        const std::string name = GetParam();
        const std::string bit = trevo_test::vector_path(name + ".bit");
        const size_t n = trevo_test::vector_sample_count(name);
        EXPECT_GT(n, 0u) << name << " missing from vectors.tsv";

        TempDir tmp;
        const std::string out = tmp.file("out.pcm");
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-q", "-d", "-o", "raw:" + out, bit});
        auto r = run_trevo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const auto ours = samples16(read_file(out));
        const std::string ref = read_file(trevo_test::vector_path(name + ".pcm"));
        // compare_pcm is asked for n samples, so both sides must hold that many; `ref` is still
        // counted in bytes, hence 2 * n. More samples than n are accepted, as the reference is
        // compared with the start of the output. This function returns a value, which rules out
        // the ASSERT macros: the failure is recorded by hand, so the test fails even if the
        // default result meets the caller's limits.
        if (n == 0 || ours.size() < n || ref.size() < 2 * n) {
            ADD_FAILURE() << name << ": " << ours.size() << " samples decoded, " << ref.size() / 2
                          << " in the reference, " << n << " to compare";
            return {};
        }
        // Unlike the reference comparison, this one covers the whole output, so samples lost or
        // added after the first n also fail. The sizes are compared on their own to have the two
        // counts in the failure message.
        auto engine = trevo_test::decode_file(bit, engine_flags);
        EXPECT_EQ(engine.samples.size(), ours.size()) << name;
        EXPECT_TRUE(engine.samples == ours) << name;
        return trevo_test::compare_pcm(ours, ref, n);
    }
};

TEST_P(ConformanceRaw, WithinLimitedAccuracy)
{
    REQUIRE_TEST_DATA(trevo_test::vector_path(std::string(GetParam()) + ".bit"));
    const auto d = decode({}, 0);
    // The limit lies just under 16 / sqrt(12) = 4.62 LSB, sixteen times the limit of the full
    // accuracy test below.
    EXPECT_LT(d.rms, 4.6) << GetParam();
    std::printf("%s: RMS %.3f LSB\n", GetParam(), d.rms);
}

// --accuracy=full: ISO full accuracy (RMS below 1/sqrt(12) LSB), no sample
// more than 1 LSB off, and again the engine's own output.
TEST_P(ConformanceRaw, FullAccuracyOption)
{
    REQUIRE_TEST_DATA(trevo_test::vector_path(std::string(GetParam()) + ".bit"));
    // The option and the engine flag must name the same mode, because decode() requires the
    // program's samples and the engine's to be identical. The RMS limit below comes to about 0.289
    // LSB.
    const auto d = decode({"--accuracy=full"}, LYN_OPT_FULL_ACCURACY);
    EXPECT_LT(d.rms, 1 / std::sqrt(12.0)) << GetParam();
    EXPECT_LE(d.max, 1) << GetParam();
    std::printf("%s: full accuracy RMS %.3f LSB, max %d\n", GetParam(), d.rms, d.max);
}

INSTANTIATE_TEST_SUITE_P(Vectors, ConformanceRaw,
                         testing::Values("l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l2-fl10", "l2-fl11",
                                         "l2-fl12", "l2-fl13", "l3-compl", "l3-he_32khz", "l3-he_44khz",
                                         "l3-hecommon", "l3-si", "l3-si_huff", "M2L3_compl24", "M2L3_noise"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "l3-si_huff" becomes "l3_si_huff". A new vector must
                             // still differ from the others after this replacement, as duplicate
                             // names are refused.
                             std::string s = info.param;
                             for (char &c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

// A short stereo song made with sox and lame (0.6 s of two tones).
class SongOutput : public testing::Test {
protected:
    // `song` gets its value when the fixture is constructed, which is before SetUp runs.
    void SetUp() override { REQUIRE_TEST_DATA(song); }

    // Decodes the song; extra options come first.
    std::string decode(const std::vector<std::string> &options, const std::string &dest)
    {
        std::vector<std::string> args = {"-q", "-d"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("-o");
        args.push_back(dest);
        args.push_back(song);
        // The order is -q -d, the extra options, -o with the destination, then the song. A bad
        // exit status is recorded without ending the test, so callers go on to read whatever was
        // written.
        auto r = run_trevo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.err;
    }

    // The answer keeps soxi's final newline, which is why the callers add "\n" to the value they
    // expect.
    std::string soxi(const std::string &flag, const std::string &path)
    {
        auto r = run_shell("soxi " + flag + " " + shell_quote(path));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    TempDir tmp;
    std::string song = trevo_test::fixture_path("song.mp3");
};

// The same, for the files read back by sox.
class PeerSongOutput : public SongOutput {
protected:
    void SetUp() override
    {
        // This override replaces the base version, so without the explicit call the song would not
        // be checked for.
        SongOutput::SetUp();
        SKIP_WITHOUT_TOOL("sox");
        SKIP_WITHOUT_TOOL("soxi");
    }
};

struct FileCase {
    // Either empty or an option followed by its value: the trace message in the test reads
    // options[1] whenever the list is not empty.
    std::vector<std::string> options;
    const char *file;
    const char *rate, *channels, *bits, *encoding;
    const char *raw_spec;  // how sox should write the samples to match the raw output
};

// These names carry no type prefix, so the format follows from the ending of the file name. Rows
// without -b show the depth each format takes by default: 16 bits for WAVE and AIFF, 8-bit u-law
// for .au.
const FileCase file_cases[] = {
    {{}, "song.wav", "44100", "2", "16", "Signed Integer PCM", "-e signed -b 16 -L"},
    {{"-b", "24"}, "song.wav", "44100", "2", "24", "Signed Integer PCM", "-e signed -b 24 -L"},
    {{"-b", "8"}, "song.wav", "44100", "2", "8", "Unsigned Integer PCM", "-e unsigned -b 8"},
    {{}, "song.aiff", "44100", "2", "16", "Signed Integer PCM", "-e signed -b 16 -L"},
    {{"-b", "24"}, "song.aif", "44100", "2", "24", "Signed Integer PCM", "-e signed -b 24 -L"},
    {{}, "song.au", "44100", "2", "8", "u-law", nullptr},
};

TEST_F(PeerSongOutput, FilesReadBackBySox)
{
    for (const auto &c : file_cases) {
        SCOPED_TRACE(std::string(c.file) + (c.options.empty() ? "" : " -b " + c.options[1]));
        std::string path = tmp.file(c.file);
        decode(c.options, path);
        EXPECT_EQ(soxi("-r", path), std::string(c.rate) + "\n");
        EXPECT_EQ(soxi("-c", path), std::string(c.channels) + "\n");
        EXPECT_EQ(soxi("-b", path), std::string(c.bits) + "\n");
        EXPECT_EQ(soxi("-e", path), std::string(c.encoding) + "\n");
        // With the same options the raw output holds 16-bit linear samples while the .au file
        // holds 8-bit u-law codes, so the two cannot match byte for byte.
        if (!c.raw_spec)
            continue;
        std::string raw = tmp.file("song.pcm");
        decode(c.options, "raw:" + raw);
        std::string back = tmp.file("back.raw");
        auto r = run_shell("sox " + shell_quote(path) + " -t raw " + c.raw_spec + " " + shell_quote(back));
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expected = read_file(raw);
        // Keeps two empty or badly cut files from passing as equal. The smallest case is the 8-bit
        // one: 0.6 s * 44100 * 2 channels is about 52900 bytes, still above the floor.
        EXPECT_GT(expected.size(), 40000u);
        EXPECT_TRUE(read_file(back) == expected);
    }
}

TEST_F(PeerSongOutput, WaveOnStandardOutputIntoSox)
{
    std::string raw = tmp.file("song.pcm");
    decode({}, "raw:" + raw);
    std::string back = tmp.file("piped.raw");
    // The pipeline's status is that of sox, its last command; what the program wrote is judged by
    // the comparison of the bytes. sox needs -t wav because standard input has no file name to
    // tell the format from.
    auto r = run_shell(shell_quote(TREVO_BINARY) + " -q -d -o wave:- " + shell_quote(song) +
                       " | sox -t wav - -t raw -e signed -b 16 -L " + shell_quote(back));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(back) == read_file(raw));
}

TEST_F(SongOutput, CdAudioIsWholeSectors)
{
    std::string cdr = tmp.file("song.cdr");
    decode({}, cdr);
    std::string raw = tmp.file("song.pcm");
    decode({}, "raw:" + raw);
    std::string f = read_file(cdr), pcm = read_file(raw);
    ASSERT_GT(f.size(), 0u);
    // A CD audio sector is 2352 bytes, that is 588 stereo frames of 4 bytes.
    EXPECT_EQ(f.size() % 2352, 0u);
    ASSERT_GE(f.size(), pcm.size());
    // Big-endian samples of the same decode, then silence.
    bool same = true;
    // A sample 0x1234 is 34 12 in the raw file and 12 34 here. Indexing `f` by positions in `pcm`
    // relies on the size assertion above.
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        same = same && f[i] == pcm[i + 1] && f[i + 1] == pcm[i];
    EXPECT_TRUE(same);
    // The search starts where the samples end, so it looks at the padding alone; with no padding
    // it finds nothing and passes.
    EXPECT_EQ(f.find_first_not_of('\0', pcm.size()), std::string::npos);
}

TEST_F(SongOutput, HexText)
{
    std::string txt = tmp.file("song.txt");
    decode({"-b", "16"}, "hex:" + txt);
    std::string raw = tmp.file("song.pcm");
    decode({}, "raw:" + raw);
    std::ifstream in(txt);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "# 2 channels, 44100 Hz, 16-bit samples");
    auto pcm = samples16(read_file(raw));
    size_t i = 0;
    bool same = true;
    while (std::getline(in, line) && i < pcm.size()) {
        // Each line is one sample as four hex digits in two's complement: -1 is written as ffff
        // and read as 65535. The cast brings the negative sample to that same value; otherwise it
        // would be widened with its sign and differ. The length is tested first, so an empty line
        // does not reach std::stoul, which would throw.
        same = same && line.size() == 4 && std::stoul(line, nullptr, 16) == static_cast<uint16_t>(pcm[i]);
        ++i;
    }
    EXPECT_TRUE(same);
    // The loop also ends when the text runs out, so this is what catches missing lines.
    EXPECT_EQ(i, pcm.size());
}

TEST_F(SongOutput, UnwritableDestinations)
{
    struct Case {
        std::string dest, message;
    };
    // /dev/full can be opened but refuses every write, so the first six cases need the failure
    // noticed while writing or closing, for each writer in turn. The last fails on opening, since
    // its directory does not exist, and must name the path.
    const Case cases[] = {
        {"wav:/dev/full", "No space left on device"},
        {"raw:/dev/full", "No space left on device"},
        {"cdda:/dev/full", "No space left on device"},
        {"hex:/dev/full", "No space left on device"},
        {"au:/dev/full", "No space left on device"},
        {"aiff:/dev/full", "No space left on device"},
        {tmp.file("missing/x.wav"), tmp.file("missing/x.wav") + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        auto r = run_trevo({"-q", "-o", c.dest, song});
        EXPECT_EQ(r.status, 4) << c.dest << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.dest << ": " << r.err;
    }
}

TEST_F(SongOutput, ClosedPipe)
{
    // PIPESTATUS belongs to bash, hence the explicit bash -c. The outer quoting also keeps the
    // first shell from expanding it. The song's samples, about 105000 bytes, exceed the 64 KiB a
    // Linux pipe usually holds, so the program is still writing when head leaves. Status 4 means
    // it reported a write error; death by SIGPIPE would show as 141.
    auto r =
        run_shell("bash -c " + shell_quote(shell_quote(TREVO_BINARY) + " -q -o wave:- " + shell_quote(song) +
                                           " | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}"));
    EXPECT_EQ(r.status, 4) << r.err;
}

}  // namespace

namespace {

using trevo_test::RunResult;

const std::string demo_sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";

// The caller makes sure that four bytes exist at `at`. The casts to unsigned char matter where
// char is signed: a byte 0x80 would otherwise widen to 0xFFFFFF80 and spoil the higher bytes.
uint32_t le32_at(const std::string &f, size_t at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(f[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(f[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(f[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(f[at + 3])) << 24;
}

// Only /dev/null discards the samples: other device paths are destinations
// like any file, and without a type they name no format at all.
TEST(DevicePaths, WrittenLikeFiles)
{
    TempDir tmp;
    std::string raw = tmp.file("plain.raw");
    // This plain decode is the yardstick for the outputs below, so the later runs must not add
    // options that change the samples.
    ASSERT_EQ(run_trevo({"-q", "-o", "raw:" + raw, demo_sample}).status, 0);
    const std::string pcm = read_file(raw);
    ASSERT_GT(pcm.size(), 100000u);

    // Standard output redirected to a file: a whole WAVE file with its
    // lengths filled in.
    std::string wav = tmp.file("stdout.wav");
    RunResult r = run_shell(shell_quote(TREVO_BINARY) + " -q -o wave:/dev/stdout " +
                            shell_quote(demo_sample) + " >" + shell_quote(wav));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string f = read_file(wav);
    // An assertion that stops the test, because the reads below use fixed offsets into the header.
    ASSERT_EQ(f.size(), wave_header_bytes + pcm.size());
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    // The RIFF length leaves out the first 8 bytes, the tag and the length field itself.
    EXPECT_EQ(le32_at(f, 4), f.size() - 8);
    EXPECT_EQ(le32_at(f, wave_data_length_at), pcm.size());
    EXPECT_TRUE(f.substr(wave_header_bytes) == pcm);

    // A descriptor the shell opened.
    std::string fd3 = tmp.file("fd3.raw");
    r = run_shell(shell_quote(TREVO_BINARY) + " -q -o raw:/dev/fd/3 " + shell_quote(demo_sample) + " 3>" +
                  shell_quote(fd3));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(fd3) == pcm);

    // A device that takes nothing: the write error is reported.
    r = run_trevo({"-q", "-o", "raw:/dev/full", demo_sample});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;

    // Run without -q, since the summary on standard error is the evidence that the stream was
    // decoded although nothing was written.
    r = run_trevo({"-o", "/dev/null", demo_sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" frames decoded ("), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// Through a pipe the WAVE header's placeholders stay, and sox still reads
// every sample.
TEST(PeerSox, ReadsAPipedWaveFile)
{
    SKIP_WITHOUT_TOOL("sox");
    TempDir tmp;
    std::string raw = tmp.file("plain.raw");
    ASSERT_EQ(run_trevo({"-q", "-o", "raw:" + raw, demo_sample}).status, 0);
    const std::string pcm = read_file(raw);
    ASSERT_GT(pcm.size(), 100000u);
    std::string back = tmp.file("piped.raw");
    RunResult r =
        run_shell(shell_quote(TREVO_BINARY) + " -q -o wave:/dev/stdout " + shell_quote(demo_sample) +
                  " | sox -t wav - -t raw -e signed -b 16 -L " + shell_quote(back));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(back) == pcm);
}

TEST(DevicePaths, WithoutATypeAreUnknown)
{
    for (const char *dest : {"/dev/stdout", "/dev/full", "/dev/fd/1", "/dev/dsp"}) {
        RunResult r = run_trevo({"-o", dest, demo_sample});
        // Status 1, not the 4 of a failed write: the destination is refused for its missing type.
        // Samples sent to /dev/stdout or /dev/fd/1 all the same would show up in r.out.
        EXPECT_EQ(r.status, 1) << dest;
        EXPECT_NE(r.err.find(std::string(": unknown output format type for \"") + dest + "\"\n"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty()) << dest;
    }
}

}  // namespace

// A stream that turns from 44100 Hz stereo to 22050 Hz mono: the headerless
// outputs keep the format they began with, converting the rest as the WAVE
// writer does, so that the raw output is the WAVE file's data byte for
// byte and the hex text has one header line; the conversion is told as for
// WAVE.
TEST(HeaderlessOutput, KeepsTheFirstFormat)
{
    const std::string file = trevo_test::fixture_path("stereo-then-mono.mp3");
    REQUIRE_TEST_DATA(file);
    TempDir tmp;
    const std::string raw = tmp.file("sm.raw"), wav = tmp.file("sm.wav"), hex = tmp.file("sm.hex");
    // No -q here or in the next run, as the warnings are looked for on standard error.
    auto r = run_trevo({"-d", "-o", "raw:" + raw, file});
    ASSERT_EQ(r.status, 0) << r.err;
    auto w = run_trevo({"-d", "-o", wav, file});
    ASSERT_EQ(w.status, 0) << w.err;
    for (const char *warning : {"output: mono output not available; forcing stereo\n",
                                "output: resampling 22050 Hz to 44100 Hz\n"}) {
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
        EXPECT_NE(w.err.find(warning), std::string::npos) << w.err;
    }
    const trevo_test::wave_data wave = trevo_test::read_wave(wav);
    ASSERT_TRUE(wave.ok);
    EXPECT_EQ(wave.channels, 2u);
    EXPECT_EQ(wave.rate, 44100u);
    const std::string data = read_file(wav), pcm = read_file(raw);
    // One second is 44100 * 4 = 176400 bytes, so the floor is 158760. Had the mono part been
    // written unconverted, it would take a quarter of the space per second.
    ASSERT_GT(pcm.size(), 44100u * 4 * 9 / 10);  // about a second at 44100 Hz stereo
    EXPECT_EQ(pcm.size() % 4, 0u);
    // Compares the end of the WAVE file, so the header's length need not be known. The size test
    // comes first because the unsigned subtraction would wrap if the file were shorter than the
    // samples.
    EXPECT_TRUE(data.size() >= pcm.size() && data.compare(data.size() - pcm.size(), pcm.size(), pcm) == 0);

    ASSERT_EQ(run_trevo({"-q", "-d", "-b", "16", "-o", "hex:" + hex, file}).status, 0);
    const std::string text = read_file(hex);
    // rfind with position 0 can match only at the very start, so this is a test for the prefix.
    EXPECT_EQ(text.rfind("# 2 channels, 44100 Hz, 16-bit samples\n", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 1);
    // One header line and one line for each 2-byte sample: 8 bytes of PCM would make 5 lines.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), 1 + pcm.size() / 2);
}
