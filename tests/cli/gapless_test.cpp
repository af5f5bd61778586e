// Sample-exact output from the command line, on the committed fixtures of
// fixtures/gapless/ (made by make-fixtures.sh there from WAVE files written
// by formula): gapless decoding, the default, gives exactly the samples
// lame was given, in place, also over files played one after another;
// --no-gapless gives the frames whole; -s and -t cut at the sample, and
// what they give is a full decode's samples.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

std::string fixture(const std::string &name)
{
    return std::string(TREVO_SOURCE_DIR) + "/tests/cli/fixtures/gapless/" + name;
}

std::vector<int16_t> samples16(const std::string &bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// trevo's 16-bit rounded raw output (no dither, so that cuts compare
// sample for sample).
std::vector<int16_t> decode(const std::vector<std::string> &options, const std::vector<std::string> &files,
                            RunResult *result = nullptr)
{
    TempDir tmp;
    std::vector<std::string> args = {"-d", "-o", "raw:" + tmp.file("out.raw")};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), files.begin(), files.end());
    RunResult r = run_trevo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (result)
        *result = r;
    return samples16(read_file(tmp.file("out.raw")));
}

std::vector<int16_t> slice(const std::vector<int16_t> &s, size_t from, size_t count)
{
    if (from > s.size())
        from = s.size();
    if (count > s.size() - from)
        count = s.size() - from;
    return std::vector<int16_t>(s.begin() + static_cast<long>(from),
                                s.begin() + static_cast<long>(from + count));
}

// The sources of make-fixtures.sh: sums of sines, rounded to 16 bits.
struct tone {
    double hz, level;
};

struct source {
    const char *file;
    unsigned rate, channels;
    size_t samples;  // per channel: what lame was given
    size_t frames;   // audio frames in the file, of 1152 samples, 576 at the lower rates
    std::vector<tone> left, right;

    int16_t at(size_t i, unsigned ch) const
    {
        const std::vector<tone> &tones = ch == 0 ? left : right;
        double v = 0;
        for (const tone &t : tones)
            v += t.level * std::sin(2 * std::numbers::pi * t.hz * static_cast<double>(i) / rate);
        return static_cast<int16_t>(std::lround(v * 32767));
    }
};

const std::vector<tone> left44 = {{440, 0.3}, {3001, 0.2}}, right44 = {{660, 0.3}, {5003, 0.15}};
// lame mixes mono.mp3 down as (left + right) / 2.
const std::vector<tone> mixed44 = {{440, 0.15}, {3001, 0.1}, {660, 0.15}, {5003, 0.075}};

const source sources[] = {
    {"cbr.mp3", 44100, 2, 66227, 59, left44, right44},
    {"vbr.mp3", 44100, 2, 66227, 59, left44, right44},
    {"mono.mp3", 44100, 1, 66227, 59, mixed44, {}},
    {"lsf.mp3", 22050, 2, 33119, 60, left44, right44},
    {"mpeg25.mp3", 8000, 2, 12011, 23, {{440, 0.3}, {1201, 0.2}}, {{660, 0.3}, {2003, 0.15}}},
};

// RMS of the output's channel ch less the source shifted by `shift`
// samples, over output samples [from, to).
double error_rms(const std::vector<int16_t> &out, const source &src, unsigned ch, long shift, size_t from,
                 size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        const double d =
            out[i * src.channels + ch] - src.at(static_cast<size_t>(static_cast<long>(i) + shift), ch);
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace

TEST(Gapless, KeepsExactlyTheSamplesTheEncoderWasGiven)
{
    for (const source &src : sources) {
        SCOPED_TRACE(src.file);
        // By default, and as --gapless asks.
        const std::vector<int16_t> out = decode({}, {fixture(src.file)});
        ASSERT_EQ(out.size(), src.samples * src.channels);
        EXPECT_EQ(decode({"--gapless"}, {fixture(src.file)}), out);
        EXPECT_EQ(decode({"--no-gapless", "--gapless"}, {fixture(src.file)}), out);

        // In place: the source lines up with no shift, not with one either
        // way, over the middle half.
        const size_t from = src.samples / 4, to = 3 * src.samples / 4;
        for (unsigned ch = 0; ch < src.channels; ++ch) {
            const double aligned = error_rms(out, src, ch, 0, from, to);
            EXPECT_LT(aligned, 0.1 * 32767) << "channel " << ch;
            EXPECT_LT(2 * aligned, error_rms(out, src, ch, -1, from, to)) << "channel " << ch;
            EXPECT_LT(2 * aligned, error_rms(out, src, ch, +1, from, to)) << "channel " << ch;
        }

        // Half rate halves the counts: the even samples of the same span.
        const std::vector<int16_t> half = decode({"--gapless", "--downsample"}, {fixture(src.file)});
        EXPECT_NEAR(static_cast<double>(half.size() / src.channels), src.samples / 2.0, 1.0);
    }
}

TEST(Gapless, WithoutItTheFramesComeOutWhole)
{
    // With --no-gapless every frame whole: lame's delay, the samples it
    // was given and its padding; the summary counts the same frames and
    // their whole time.
    for (const source &src : sources) {
        SCOPED_TRACE(src.file);
        const size_t frame = src.rate < 32000 ? 576 : 1152;
        RunResult r;
        EXPECT_EQ(decode({"--no-gapless"}, {fixture(src.file)}, &r).size(),
                  src.channels * src.frames * frame);
        EXPECT_NE(r.err.find(std::to_string(src.frames) + " frames decoded"), std::string::npos) << r.err;
        decode({}, {fixture(src.file)}, &r);
        EXPECT_NE(r.err.find(std::to_string(src.frames) + " frames decoded"), std::string::npos) << r.err;
    }
    // The summary's duration is that of the samples output: 12011 or 23 x
    // 576 samples at 8000 Hz.
    RunResult r;
    decode({}, {fixture("mpeg25.mp3")}, &r);
    EXPECT_NE(r.err.find("23 frames decoded (0:00:01.5)"), std::string::npos) << r.err;
    decode({"--no-gapless"}, {fixture("mpeg25.mp3")}, &r);
    EXPECT_NE(r.err.find("23 frames decoded (0:00:01.6)"), std::string::npos) << r.err;

    // No information frame (too small a frame for one), and Layer II:
    // nothing to drop.
    for (const char *file : {"long.mp3", "layer2.mp2"}) {
        SCOPED_TRACE(file);
        const std::vector<int16_t> plain = decode({"--no-gapless"}, {fixture(file)});
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(decode({}, {fixture(file)}), plain);
    }
}

TEST(Gapless, TwoPartsJoinWithoutAStep)
{
    // s44 cut at sample 30011 and encoded in two parts, played into one
    // output: the whole source, and at the joint nothing beyond the codec's
    // own error at the edges of a part.
    const source &src = sources[0];
    const size_t joint = 30011;
    const std::vector<int16_t> out = decode({"--gapless"}, {fixture("part1.mp3"), fixture("part2.mp3")});
    ASSERT_EQ(out.size(), src.samples * 2);
    for (unsigned ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        const double steady = error_rms(out, src, ch, 0, 5000, 25000);
        // Each side of the joint lines up.
        for (size_t from : {joint - 1024, joint}) {
            const double aligned = error_rms(out, src, ch, 0, from, from + 1024);
            EXPECT_LT(2 * aligned, error_rms(out, src, ch, -1, from, from + 1024)) << from;
            EXPECT_LT(2 * aligned, error_rms(out, src, ch, +1, from, from + 1024)) << from;
        }
        // A gap or a sample too many would show as an error of the order of
        // the signal in the blocks around the joint.
        for (size_t from = joint - 512; from < joint + 512; from += 64)
            EXPECT_LT(error_rms(out, src, ch, 0, from, from + 64), 2.5 * steady) << from;
    }
}

TEST(Gapless, ComposesWithCutsChannelsRatesFadeAndSummary)
{
    const std::string cbr = fixture("cbr.mp3");
    const std::vector<int16_t> whole = decode({"--gapless"}, {cbr});
    std::vector<int16_t> twice = whole;
    twice.insert(twice.end(), whole.begin(), whole.end());

    // Times count from the first sample the encoder was given, and run on
    // from file to file.
    EXPECT_EQ(decode({"--gapless", "-s", "0.5", "-t", "0.5"}, {cbr}), slice(whole, 2 * 22050, 2 * 22050));
    EXPECT_EQ(decode({"--gapless", "-t", "1/75"}, {cbr}), slice(whole, 0, 2 * 588));
    EXPECT_EQ(decode({"--gapless", "-t", "2"}, {cbr, cbr}), slice(twice, 0, 2 * 88200));
    EXPECT_EQ(decode({"--gapless", "-s", "2"}, {cbr, cbr}), slice(twice, 2 * 88200, twice.size()));
    EXPECT_EQ(decode({"--gapless", "-s", "1.4", "-t", "0.2", "-r2"}, {cbr}),
              slice(twice, 2 * 61740, 2 * 8820));

    // The first channel alone.
    std::vector<int16_t> left;
    for (size_t i = 0; i < whole.size(); i += 2)
        left.push_back(whole[i]);
    EXPECT_EQ(decode({"--gapless", "-1"}, {cbr}), left);

    // Trimmed before the rate converter: 66227 x 48000 / 44100 = 72083.8.
    EXPECT_EQ(decode({"--gapless", "-R", "48000"}, {cbr}).size(), 2u * 72084);

    // The fade starts at the first sample output: a quarter of the way
    // through a fade of one second the level is a quarter.
    auto level = [](const std::vector<int16_t> &s, size_t from) {
        double sum = 0;
        for (size_t i = from; i < from + 128; ++i)
            sum += static_cast<double>(s[2 * i]) * s[2 * i];
        return std::sqrt(sum / 128);
    };
    const std::vector<int16_t> faded = decode({"--gapless", "--fade-in=1"}, {cbr});
    ASSERT_EQ(faded.size(), whole.size());
    EXPECT_LT(level(faded, 0), 0.01 * level(whole, 0));
    EXPECT_NEAR(level(faded, 11025) / level(whole, 11025), 0.25, 0.01);
    EXPECT_NEAR(level(faded, 33075) / level(whole, 33075), 0.75, 0.01);

    // The summary still counts frames.
    RunResult r;
    decode({"--gapless"}, {cbr}, &r);
    EXPECT_NE(r.err.find("59 frames decoded (0:00:01.5)"), std::string::npos) << r.err;
}

TEST(SampleExactCut, StartAndDurationGiveAFullDecodesSamples)
{
    // long.mp3: 15.5 s at 44100 Hz mono, 32 kbit/s, its bit reservoir
    // reaching back over several frames: the run-up must cover it for the
    // cut to decode as the full decode does.
    const std::string file = fixture("long.mp3");
    const std::vector<int16_t> full = decode({}, {file});
    ASSERT_EQ(full.size(), 595u * 1152);
    struct Case {
        const char *start, *duration;
        size_t from, count;
    } cases[] = {
        {"10", "5", 441000, 220500},
        {"0", "1/75", 0, 588},
        {"0:10.5", "1/75", 463050, 588},
        {"3.3", "1", 145530, 44100},
        {"1/3", "2", 14700, 88200},
        {"7.77", "0.5", 342657, 22050},
        {"14.9", "0:30", 657090, 685440 - 657090},  // to the end of 595 frames
        // 123456789/987654321 s is just under 1/8 s: 5512.4999... samples.
        {"0", "123456789/987654321", 0, 5512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("-s ") + c.start + " -t " + c.duration);
        const std::vector<int16_t> part = decode({"-s", c.start, "-t", c.duration}, {file});
        EXPECT_EQ(part.size(), c.count);
        EXPECT_TRUE(part == slice(full, c.from, c.count));
    }
    EXPECT_EQ(decode({"-t", "1/75"}, {fixture("cbr.mp3")}).size(), 2u * 588);

    // The duration is counted before the rate converter: one second in,
    // one second out.
    EXPECT_EQ(decode({"-s", "2", "-t", "1", "-R", "48000"}, {file}).size(), 48000u);
    // At half rate, at the half rate's samples.
    EXPECT_EQ(decode({"-s", "2", "-t", "1", "--downsample"}, {file}),
              slice(decode({"--downsample"}, {file}), 44100, 22050));
}

TEST(PeerGapless, MatchesMpg123)
{
    if (!have_tool("mpg123"))
        GTEST_SKIP() << "needs mpg123 (Debian package mpg123)";
    for (const source &src : sources) {
        SCOPED_TRACE(src.file);
        const std::vector<int16_t> out = decode({}, {fixture(src.file)});
        RunResult ref = run_shell("mpg123 -q -s " + shell_quote(fixture(src.file)));
        ASSERT_EQ(ref.status, 0) << ref.err;
        const std::vector<int16_t> peer = samples16(ref.out);
        ASSERT_EQ(out.size(), peer.size());
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const int d = std::abs(out[i] - peer[i]);
            sum += static_cast<double>(d) * d;
            worst = std::max(worst, d);
        }
        const double rms = std::sqrt(sum / static_cast<double>(out.size()));
        std::printf("%-11s %zu samples  RMS %.3f LSB  max %d LSB\n", src.file, out.size() / src.channels, rms,
                    worst);
        EXPECT_LT(rms, 1.0);
        EXPECT_LE(worst, 4);

        // Untrimmed, both give the frames whole.
        RunResult whole = run_shell("mpg123 -q --no-gapless -s " + shell_quote(fixture(src.file)));
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(decode({"--no-gapless"}, {fixture(src.file)}).size() * 2, whole.out.size());
    }
}
