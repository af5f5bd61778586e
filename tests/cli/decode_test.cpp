// Decoding from end to end through the command line: summary lines on the
// conformance vectors and on files made by twolame and lame (committed
// fixtures), checked against their frames and, in the Peer tests, against
// mpg123 and ffprobe; the status line; start and stop times; damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

using namespace trevo_test;

namespace {

struct Summary {
    bool found = false;
    int lines = 0;
    unsigned long frames = 0;
    std::string duration;
    std::string peak;  // "-inf" or "+0.0" form
    unsigned long clipped = 0;
};

// Finds the summary lines: "N frames decoded (H:MM:SS.T), P dB peak
// amplitude, C clipped samples" (or the singular forms).
Summary parse_summary(const std::string &err)
{
    Summary s;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        size_t cr = line.rfind('\r');
        if (cr != std::string::npos)
            line = line.substr(cr + 1);
        size_t open = line.find(" decoded (");
        size_t close = line.find("), ");
        size_t db = line.find(" dB peak amplitude, ");
        if (open == std::string::npos || close == std::string::npos || db == std::string::npos ||
            !(line.compare(line.find(' '), 7, " frames") == 0 ||
              line.compare(line.find(' '), 6, " frame") == 0))
            continue;
        s.found = true;
        s.lines += 1;
        s.frames = std::strtoul(line.c_str(), nullptr, 10);
        s.duration = line.substr(open + 10, close - open - 10);
        s.peak = line.substr(close + 3, db - close - 3);
        s.clipped = std::strtoul(line.c_str() + db + 20, nullptr, 10);
    }
    return s;
}

// "H:MM:SS.T" of `samples` at `rate`, tenths truncated.
std::string duration_text(unsigned long samples, unsigned rate)
{
    unsigned long tenths = samples * 10 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu.%1lu", tenths / 36000, tenths / 600 % 60,
                  tenths / 10 % 60, tenths % 10);
    return text;
}

// One MPEG audio frame of a file (no free format).
struct Frame {
    size_t offset, length;
    int layer;
    unsigned rate, channels;
    bool crc;
};

std::vector<Frame> mpeg_frames(const std::string &data)
{
    static const unsigned kbps[2][3][16] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const unsigned rates[3] = {44100, 48000, 32000};
    std::vector<Frame> frames;
    size_t at = 0;
    const auto *b = reinterpret_cast<const unsigned char *>(data.data());
    while (at + 4 <= data.size() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0) {
        bool lsf = !(b[at + 1] & 0x08);
        int layer = 4 - ((b[at + 1] >> 1) & 3);
        unsigned bitrate = kbps[lsf][layer - 1][b[at + 2] >> 4] * 1000;
        unsigned rate = rates[(b[at + 2] >> 2) & 3] >> (lsf ? 1 : 0);
        unsigned pad = (b[at + 2] >> 1) & 1;
        size_t length = layer == 1 ? 4 * (12 * bitrate / rate + pad)
                                   : (layer == 3 && lsf ? 72 : 144) * bitrate / rate + pad;
        if (bitrate == 0 || at + length > data.size())
            break;
        frames.push_back({at, length, layer, rate, (b[at + 3] >> 6) == 3 ? 1u : 2u, !(b[at + 1] & 1)});
        at += length;
    }
    return frames;
}

// What mpg123 decodes: peak in dB of full scale and samples per channel.
struct Reference {
    double peak_db = -INFINITY;
    unsigned long samples = 0;
};

Reference mpg123_reference(const std::string &path, unsigned channels)
{
    TempDir tmp;
    Reference ref;
    RunResult r = run_shell("mpg123 -q -e f32 -s " + shell_quote(path) + " >" + shell_quote(tmp.file("f32")));
    if (r.status != 0)
        return ref;
    std::string pcm = read_file(tmp.file("f32"));
    float peak = 0;
    for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
        float x;
        std::memcpy(&x, pcm.data() + i, 4);
        peak = std::max(peak, std::fabs(x));
    }
    ref.peak_db = peak > 0 ? 20 * std::log10(peak) : -INFINITY;
    ref.samples = pcm.size() / 4 / channels;
    return ref;
}

unsigned samples_per_frame(const Frame &f)
{
    return f.layer == 1 ? 384 : (f.layer == 3 && f.rate < 32000) ? 576 : 1152;
}

// Frames of a file as ffprobe counts them (an encoder tag frame is not).
unsigned long ffprobe_frames(const std::string &path)
{
    RunResult r =
        run_shell("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                  shell_quote(path));
    return r.status == 0 ? std::strtoul(r.out.c_str(), nullptr, 10) : 0;
}

// Checks the summary of `trevo FILE`: one line with `want_frames` frames,
// their duration, a peak and no clipping. Returns the peak in dB.
double check_summary(const std::string &path, unsigned long want_frames)
{
    SCOPED_TRACE(path);
    std::vector<Frame> frames = mpeg_frames(read_file(path));
    EXPECT_FALSE(frames.empty());
    if (frames.empty())
        return NAN;
    const Frame &first = frames.front();
    EXPECT_GT(want_frames, 0u);

    RunResult r = run_trevo({path});
    EXPECT_EQ(r.status, 0) << r.err;
    Summary s = parse_summary(r.err);
    EXPECT_TRUE(s.found) << r.err;
    EXPECT_EQ(s.lines, 1);
    EXPECT_EQ(s.frames, want_frames);
    EXPECT_EQ(s.duration, duration_text(want_frames * samples_per_frame(first), first.rate));
    EXPECT_NE(s.peak, "-inf");
    EXPECT_EQ(s.clipped, 0u);
    return s.found && s.peak != "-inf" ? std::stod(s.peak) : NAN;
}

// The same against mpg123's decoding: its sample count gives the frames
// (unless `want_frames` is given) and its peak must match.
void check_summary_with_mpg123(const std::string &path, unsigned long want_frames = 0)
{
    SCOPED_TRACE(path);
    std::vector<Frame> frames = mpeg_frames(read_file(path));
    ASSERT_FALSE(frames.empty());
    Reference ref = mpg123_reference(path, frames.front().channels);
    if (want_frames == 0)
        want_frames = ref.samples / samples_per_frame(frames.front());
    const double peak = check_summary(path, want_frames);
    EXPECT_NEAR(peak, ref.peak_db, 0.15) << "mpg123 peak " << ref.peak_db;
}

// The committed streams.
struct Made {
    std::string layer2 = fixture_path("l2-stereo.mp2");         // 3.5 s, 128 kbit/s stereo
    std::string layer2_crc = fixture_path("l2-joint-crc.mp2");  // 1 s, 192 kbit/s joint stereo, CRC
    std::string layer3_cbr = fixture_path("l3-cbr.mp3");        // 1.5 s, 128 kbit/s, both channels alike
    std::string layer3_vbr = fixture_path("l3-vbr.mp3");        // 1.5 s, VBR
    std::string layer3_lsf = fixture_path("l3-lsf-mono.mp3");   // 1.5 s, 22050 Hz mono

    static const Made &get()
    {
        static Made made;
        return made;
    }
};

#define NEED_MADE()                                                                                          \
    const Made &made = Made::get();                                                                          \
    for (const std::string &path :                                                                           \
         {made.layer2, made.layer2_crc, made.layer3_cbr, made.layer3_vbr, made.layer3_lsf})                  \
    REQUIRE_TEST_DATA(path)

// Audio frames of a file: its frames less an information frame first
// ("Xing" or "Info" right after the side information).
unsigned long audio_frames(const std::string &path)
{
    const std::string data = read_file(path);
    const std::vector<Frame> frames = mpeg_frames(data);
    if (frames.empty())
        return 0;
    const Frame &f = frames.front();
    const bool lsf = f.rate < 32000;
    const size_t side = f.layer != 3 ? 0 : lsf ? (f.channels == 1 ? 9 : 17) : (f.channels == 1 ? 17 : 32);
    const size_t body = f.offset + 4 + (f.crc ? 2 : 0) + side;
    const std::string sig = f.layer == 3 ? data.substr(body, 4) : "";
    return frames.size() - (sig == "Xing" || sig == "Info" ? 1 : 0);
}

// Status lines are the pieces of standard error ended by a carriage return.
std::vector<std::string> status_lines(const std::string &err)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < err.size(); ++i) {
        if (err[i] == '\n')
            start = i + 1;
        else if (err[i] == '\r') {
            std::string l = err.substr(start, i - start);
            while (!l.empty() && l.back() == ' ')
                l.pop_back();
            lines.push_back(l);
            start = i + 1;
        }
    }
    return lines;
}

}  // namespace

class PeerConformanceVector : public ::testing::TestWithParam<const char *> {};

TEST_P(PeerConformanceVector, SummaryMatchesMpg123)
{
    const std::string path = vector_path(std::string(GetParam()) + ".bit");
    REQUIRE_TEST_DATA(path);
    SKIP_WITHOUT_TOOL("mpg123");
    check_summary_with_mpg123(path);
}

INSTANTIATE_TEST_SUITE_P(LayersIandII, PeerConformanceVector,
                         ::testing::Values("l1-fl1", "l1-fl2", "l1-fl3", "l1-fl4", "l2-fl10", "l2-fl11",
                                           "l2-fl12", "l2-fl13"),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

// Every frame of the committed streams is decoded, an information frame
// excepted; the summary shows their duration.
TEST(Decode, SummaryCountsEveryAudioFrame)
{
    NEED_MADE();
    for (const std::string &path : {made.layer2, made.layer2_crc, made.layer3_cbr, made.layer3_vbr,
                                    made.layer3_lsf, std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3"})
        check_summary(path, audio_frames(path));
}

TEST(PeerDecode, TwolameLayerII)
{
    NEED_MADE();
    SKIP_WITHOUT_TOOL("mpg123");
    check_summary_with_mpg123(made.layer2);
    check_summary_with_mpg123(made.layer2_crc);
}

TEST(Decode, VerboseStatusLineOncePerSecond)
{
    NEED_MADE();
    RunResult r = run_trevo({"-v", made.layer2});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = status_lines(r.err);
    ASSERT_EQ(lines.size(), 4u) << r.err;
    // The length is estimated from the size once the bit rate is seen to
    // stay (3.5 s: "~00:00:03").
    const std::string stream = " Layer II, 128 kbps, 44100 Hz, stereo, no CRC";
    EXPECT_EQ(lines[0], " 00:00:00" + stream);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(lines[i].rfind(" 00:00:0" + std::to_string(i) + "/~00:00:03 ", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - stream.size()), stream) << lines[i];
    }
    EXPECT_TRUE(parse_summary(r.err).found);

    r = run_trevo({"-v", made.layer2_crc});
    lines = status_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines[0], " 00:00:00 Layer II, 192 kbps, 44100 Hz, joint stereo (I), CRC");
}

TEST(Decode, DisplayTimeModes)
{
    NEED_MADE();
    // Two files of 3.5 s: the run time goes on, the file time starts again,
    // the remaining time counts down from the file's length (here known
    // from its size only, so slightly short at the very end). Each file's
    // first line is drawn at once, as the file name line ended the last one.
    struct Case {
        const char *mode;
        std::vector<std::string> times;
    } cases[] = {
        {"overall",
         {" 00:00:00", " 00:00:01", " 00:00:02", " 00:00:03", " 00:00:03", " 00:00:04", " 00:00:05",
          " 00:00:06", " 00:00:07"}},
        {"current",
         {" 00:00:00", " 00:00:01", " 00:00:02", " 00:00:03", " 00:00:00", " 00:00:00", " 00:00:01",
          " 00:00:02", " 00:00:03"}},
        {"rem",
         {"-00:00:03", "-00:00:02", "-00:00:01", "-00:00:00", "-00:00:03", "-00:00:02", "-00:00:01",
          "-00:00:00", " 00:00:00"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        RunResult r = run_trevo({"-v", std::string("--display-time=") + c.mode, made.layer2, made.layer2});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = status_lines(r.err);
        std::vector<std::string> times;
        for (const std::string &l : lines)
            times.push_back(l.substr(0, 9));
        EXPECT_EQ(times, c.times) << r.err;
    }
}

TEST(Decode, StartAndPlayingTime)
{
    NEED_MADE();
    // 1152 samples at 44100 Hz: 9216000 ticks of 1/352800000 s. Frames that
    // end before 1 s are skipped; the frame starting after 3 s ends the run.
    const unsigned long ft = 9216000, tick = 352800000;
    unsigned long first = (1 * tick + ft - 1) / ft;
    unsigned long last = 3 * tick / ft + 1;
    unsigned long want = last - first + 1;
    for (auto args : {std::vector<std::string>{"-s", "1", "-t", "2"},
                      std::vector<std::string>{"-t", "2", "-s", "0:01"}}) {
        args.push_back(made.layer2);
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        Summary s = parse_summary(r.err);
        ASSERT_TRUE(s.found) << r.err;
        EXPECT_EQ(s.frames, want);
        EXPECT_EQ(s.duration, duration_text(want * 1152, 44100));
    }
}

TEST(Decode, Downsample)
{
    NEED_MADE();
    TempDir tmp;
    std::string wav = tmp.file("half.wav");
    RunResult r = run_trevo({"--downsample", "-o", wav, made.layer2});
    ASSERT_EQ(r.status, 0) << r.err;
    Summary s = parse_summary(r.err);
    ASSERT_TRUE(s.found) << r.err;
    const wave_data w = read_wave(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 22050u);
    EXPECT_EQ(w.frames(), s.frames * 576);
}

namespace {

// Copy of `path` with its frames changed by `edit`.
std::string damaged(const TempDir &tmp, const std::string &path, const char *name,
                    void (*edit)(std::string &data, const std::vector<Frame> &frames))
{
    std::string data = read_file(path);
    edit(data, mpeg_frames(data));
    std::string out = tmp.file(name);
    write_file(out, data);
    return out;
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::vector<int16_t> wav_samples(const std::string &path)
{
    std::string data = read_file(path);
    std::vector<int16_t> samples;
    size_t at = data.find("data");
    if (at == std::string::npos)
        return samples;
    for (size_t i = at + 8; i + 2 <= data.size(); i += 2)
        samples.push_back(static_cast<int16_t>(uint8_t(data[i]) | (uint8_t(data[i + 1]) << 8)));
    return samples;
}

}  // namespace

TEST(Damaged, CrcErrorsReportedOncePlayedThenMuted)
{
    NEED_MADE();
    TempDir tmp;
    // Frames 21 and 22 (counting from 1) fail their CRC: the allocation
    // after the header and the CRC word is changed.
    std::string bad =
        damaged(tmp, made.layer2_crc, "bad.mp2", [](std::string &d, const std::vector<Frame> &f) {
            d[f[20].offset + 6] ^= 0x5A;
            d[f[21].offset + 6] ^= 0x5A;
        });
    size_t total = mpeg_frames(read_file(bad)).size();

    RunResult r = run_trevo({"-d", "-o", tmp.file("bad.wav"), bad});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "CRC check failed"), 2) << r.err;
    EXPECT_NE(r.err.find("error: frame 21: CRC check failed\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("error: frame 22: CRC check failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(parse_summary(r.err).frames, total);

    RunResult ignored = run_trevo({"-i", "-d", "-o", tmp.file("ignored.wav"), bad});
    EXPECT_EQ(ignored.status, 0) << ignored.err;
    EXPECT_EQ(count(ignored.err, "CRC"), 0) << ignored.err;
    EXPECT_EQ(parse_summary(ignored.err).frames, total);

    // The second bad frame is silent once the synthesis history has passed
    // (512 samples); the first one is played, not silent.
    std::vector<int16_t> pcm = wav_samples(tmp.file("bad.wav"));
    std::vector<int16_t> ref = wav_samples(tmp.file("ignored.wav"));
    ASSERT_EQ(pcm.size(), total * 1152 * 2);
    ASSERT_EQ(ref.size(), pcm.size());
    size_t muted = 21 * 1152 * 2;
    for (size_t i = muted + 600 * 2; i < muted + 1152 * 2; ++i)
        ASSERT_EQ(pcm[i], 0) << i;
    EXPECT_NE(*std::max_element(pcm.begin() + 20 * 2304 + 1200, pcm.begin() + 21 * 2304), 0);
}

TEST(Damaged, GarbageBetweenFramesReportedOnce)
{
    NEED_MADE();
    TempDir tmp;
    std::string bad =
        damaged(tmp, made.layer2, "garbage.mp2", [](std::string &d, const std::vector<Frame> &f) {
            d.insert(f[30].offset, std::string(300, '\x55'));
        });
    RunResult r = run_trevo({bad});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "lost synchronization"), 1) << r.err;
    EXPECT_NE(r.err.find("error: frame 30: lost synchronization\n"), std::string::npos) << r.err;
    EXPECT_EQ(parse_summary(r.err).frames, mpeg_frames(read_file(made.layer2)).size());
}

TEST(Damaged, TruncatedLastFrameNotDecoded)
{
    NEED_MADE();
    TempDir tmp;
    std::string data = read_file(made.layer2);
    std::vector<Frame> frames = mpeg_frames(data);
    std::string cut = tmp.file("cut.mp2");
    write_file(cut, data.substr(0, frames.back().offset + frames.back().length / 2));
    RunResult r = run_trevo({cut});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_summary(r.err).frames, frames.size() - 1);
}

// A file in which no frame decodes failed, as a file that cannot be opened
// does: it is named, it gets no summary, and the run ends with status 4.
TEST(Damaged, NoAudioAtAllFailsTheFile)
{
    TempDir tmp;
    std::mt19937 random(12345);
    std::string noise(200000, 0);
    for (char &c : noise)
        c = static_cast<char>(random());
    // A PNG signature and header chunk, then compressed-looking bytes.
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0", 29) +
        noise.substr(0, 30000);
    std::string text;
    while (text.size() < 20000)
        text += "The quick brown fox jumps over the lazy dog.\n";
    struct Case {
        const char *name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"zeros", std::string(100000, '\0')},
        {"short", "\xFF\xFB\x90"},
        {"noise", noise},
        {"picture.png", png},
        {"notes.txt", text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        write_file(path, c.data);
        RunResult r = run_trevo({"-o", tmp.file("out.wav"), path});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find(path + ": no MPEG audio frames found\n"), std::string::npos) << r.err;
        EXPECT_FALSE(parse_summary(r.err).found) << r.err;
        // Quiet modes still report the failure.
        r = run_trevo({"-Q", path});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, path + ": no MPEG audio frames found\n");
    }
    // The same from a pipe.
    RunResult r = run_trevo({"-q", "-"}, tmp.file("noise"));
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("stdin: no MPEG audio frames found\n"), std::string::npos) << r.err;

    // Showing tags only decodes nothing, so nothing is missing.
    EXPECT_EQ(run_trevo({"-T", tmp.file("notes.txt")}).status, 0);
}

TEST(Damaged, SomeGoodFramesStayASuccess)
{
    TempDir tmp;
    const std::string sample = read_file(std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3");
    ASSERT_FALSE(sample.empty());
    // Junk in front of real frames: the frames play and the file succeeds.
    const std::string junk = tmp.file("junk.mp3");
    write_file(junk, std::string(3000, '\0') + "some text before the audio" + sample);
    RunResult r = run_trevo({junk});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse_summary(r.err).frames, 116u) << r.err;

    // In a list the failed file costs only itself; the status tells.
    const std::string text = tmp.file("notes.txt");
    write_file(text, "not audio\n");
    r = run_trevo({"-r2", text, junk});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(count(r.err, text + ": no MPEG audio frames found\n"), 1) << r.err;  // not retried
    EXPECT_EQ(count(r.err, "116 frames decoded"), 2) << r.err;
}

TEST(PeerDecode, LameLayerIII)
{
    NEED_MADE();
    SKIP_WITHOUT_TOOL("mpg123");
    SKIP_WITHOUT_TOOL("ffprobe");
    for (const std::string &path : {made.layer3_cbr, made.layer3_vbr, made.layer3_lsf})
        check_summary_with_mpg123(path, ffprobe_frames(path));
}

TEST(Decode, LameLayerIIIStatusLines)
{
    NEED_MADE();
    RunResult r = run_trevo({"-v", made.layer3_cbr});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = status_lines(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    for (const std::string &l : lines)
        EXPECT_EQ(l.substr(l.find(" Layer")), " Layer III, 128 kbps, 44100 Hz, joint stereo (MS), no CRC");

    r = run_trevo({"-v", made.layer3_vbr});
    lines = status_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    std::string last = lines.back().substr(lines.back().find(" Layer"));
    EXPECT_EQ(last.rfind(" Layer III, VBR (avg ", 0), 0u) << last;
    EXPECT_NE(last.find(" kbps), 44100 Hz, joint stereo"), std::string::npos) << last;
    // Time, length and the whole description would take more than the 80
    // columns of a line where standard error is no terminal: cut there.
    EXPECT_LE(lines.back().size(), 80u) << lines.back();

    r = run_trevo({"-v", made.layer3_lsf});
    lines = status_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines[0].substr(lines[0].find(" Layer")),
              " Layer III, 64 kbps, 22050 Hz, single channel, no CRC");
}

namespace {

// lame files whose audio frames carry lame's version text and "U" padding
// at the start of their ancillary data: --nores -t (every frame), -t (the
// first frame), and a file whose information frame was cut off.
const char *const ancillary_files[] = {"anc-nores.mp3", "anc-notag.mp3", "anc-info-cut.mp3"};

}  // namespace

TEST(EncoderTagFrame, AudioFramesWithLameTextArePlayed)
{
    for (const char *name : ancillary_files) {
        const std::string path = fixture_path(name);
        REQUIRE_TEST_DATA(path);
        ASSERT_GT(audio_frames(path), 10u) << name;
        EXPECT_EQ(audio_frames(path), mpeg_frames(read_file(path)).size()) << name;  // no Xing or Info
        check_summary(path, audio_frames(path));
        // No encoder tag to show: -T stops at the first frame, which is audio.
        RunResult r = run_trevo({"-T", "-v", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Encoder Version"), std::string::npos) << name << "\n" << r.err;
    }
    // The sample's information frame is still not played, and shown by -T -v.
    const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";
    EXPECT_EQ(audio_frames(sample), mpeg_frames(read_file(sample)).size() - 1);
    check_summary(sample, audio_frames(sample));
    EXPECT_NE(run_trevo({"-T", "-v", sample}).err.find("Encoder Version: LAME"), std::string::npos);
}

TEST(PeerEncoderTagFrame, FrameCountsMatchMpg123AndFfprobe)
{
    SKIP_WITHOUT_TOOL("mpg123");
    SKIP_WITHOUT_TOOL("ffprobe");
    for (const char *name : ancillary_files) {
        const std::string path = fixture_path(name);
        REQUIRE_TEST_DATA(path);
        EXPECT_EQ(ffprobe_frames(path), audio_frames(path)) << name;
        check_summary_with_mpg123(path);
    }
}
