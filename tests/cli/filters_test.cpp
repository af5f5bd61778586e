// The filters, channel selection and rate conversion seen from the command
// line: committed files made with sox and lame, decoded to WAVE and
// measured here.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "support.h"

using namespace trevo_test;

namespace {

class Filters : public testing::Test {
protected:
    static inline std::unique_ptr<TempDir> dir;

    // filter-stereo.mp3: 1.5 s at 44100 Hz, left 440 Hz at half scale,
    // right 660 Hz at quarter scale. filter-mono22.mp3: 1.5 s of 440 Hz at
    // half scale, mono, 22050 Hz. filter-dual.mp3: the stereo tones as a
    // dual-channel stream.
    static void SetUpTestSuite() { dir = std::make_unique<TempDir>(); }
    static void TearDownTestSuite() { dir.reset(); }

    void SetUp() override
    {
        for (const char *name : {"stereo.mp3", "mono22.mp3", "dual.mp3"})
            REQUIRE_TEST_DATA(in(name));
    }

    static std::string in(const std::string &name) { return fixture_path("filter-" + name); }

    // Decodes `input` with extra options into a WAVE file; returns its path.
    std::string decode(const std::string &input, std::vector<std::string> options,
                       const std::string &out_name = "out.wav")
    {
        const std::string out = dir->file(out_name);
        std::remove(out.c_str());
        options.push_back("-o");
        options.push_back(out);
        options.push_back(in(input));
        last = run_trevo(options);
        EXPECT_EQ(last.status, 0) << last.err;
        return out;
    }

    static wave_data wave(const std::string &path)
    {
        wave_data w = read_wave(path);
        EXPECT_TRUE(w.ok) << path;
        return w;
    }
    static unsigned channels(const std::string &path) { return wave(path).channels; }

    // Level in dB of full scale over `length` seconds from `start` (all of
    // it by default): RMS or peak of one channel (0 for the first), of all
    // channels together (-1), or of the first less the second (-2).
    static double level(const std::string &path, bool peak, int channel, double start = 0,
                        double length = 1e9)
    {
        const wave_data w = wave(path);
        if (!w.ok)
            return NAN;
        const size_t from = std::min(w.frames(), static_cast<size_t>(start * w.rate + 0.5));
        const size_t to = std::min(w.frames(), from + static_cast<size_t>(std::min(length * w.rate, 1e12)));
        double sum = 0, top = 0;
        size_t n = 0;
        for (size_t i = from; i < to; ++i) {
            const double *frame = &w.samples[i * w.channels];
            auto take = [&](double v) {
                sum += v * v;
                top = std::max(top, std::fabs(v));
                ++n;
            };
            if (channel == -1)
                for (unsigned c = 0; c < w.channels; ++c)
                    take(frame[c]);
            else if (channel == -2)
                take(frame[0] - frame[w.channels > 1 ? 1 : 0]);
            else
                take(frame[channel]);
        }
        const double value = peak ? top : std::sqrt(n ? sum / n : 0);
        return value > 0 ? 20 * std::log10(value) : -INFINITY;
    }
    static double rms_db(const std::string &path, int channel = -1, double start = 0, double length = 1e9)
    {
        return level(path, false, channel, start, length);
    }

    // Peak (dB) and clipped-sample count of the last summary line.
    bool summary(double *peak, unsigned long *clipped) const
    {
        const std::string mark = " dB peak amplitude, ";
        const size_t at = last.err.rfind(mark);
        if (at == std::string::npos)
            return false;
        const size_t start = last.err.rfind(", ", at);
        if (start == std::string::npos)
            return false;
        *peak = std::strtod(last.err.c_str() + start + 2, nullptr);
        *clipped = std::strtoul(last.err.c_str() + at + mark.size(), nullptr, 10);
        return true;
    }

    RunResult last;
};

}  // namespace

TEST_F(Filters, RequestedRateIsResampled)
{
    const std::string out = decode("stereo.mp3", {"-R", "48000"});
    const wave_data w = wave(out);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_NEAR(w.seconds(), 1.5, 0.1);
    EXPECT_NE(last.err.find("output: resampling 44100 Hz to 48000 Hz"), std::string::npos) << last.err;
    // The tones keep their level through the interpolation.
    EXPECT_NEAR(rms_db(out, 0), -9.03, 0.5);
}

TEST_F(Filters, DownsampleHalvesTheRate)
{
    const std::string out = decode("stereo.mp3", {"--downsample"});
    const wave_data w = wave(out);
    EXPECT_EQ(w.rate, 22050u);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_NEAR(rms_db(out, 0), -9.03, 0.5);
}

TEST_F(Filters, ChannelSelection)
{
    struct Case {
        const char *file, *option;
        unsigned channels;
        double rms;  // dB of the first channel
    } cases[] = {
        {"stereo.mp3", "-1", 1, -9.03},
        {"stereo.mp3", "-2", 1, -15.05},
        // (L + R) / 2 of two unrelated tones at 1/2 and 1/4 scale.
        {"stereo.mp3", "-m", 1, -14.08},
    };
    for (const Case &c : cases) {
        const std::string out = decode(c.file, {c.option});
        EXPECT_EQ(channels(out), c.channels) << c.option;
        EXPECT_NEAR(rms_db(out, 0), c.rms, 0.5) << c.option;
    }
    // -S writes the one channel twice.
    const double mono = rms_db(decode("mono22.mp3", {}));
    const std::string both = decode("mono22.mp3", {"-S"});
    EXPECT_EQ(channels(both), 2u);
    EXPECT_NEAR(rms_db(both, 0), mono, 0.01);
    EXPECT_EQ(level(both, true, -2), -INFINITY);
}

TEST_F(Filters, DualChannelPlaysTheFirstAndWarnsOncePerRun)
{
    const std::string out = dir->file("out.wav");
    last = run_trevo({"-o", out, in("dual.mp3"), in("dual.mp3")});
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(channels(out), 1u);
    EXPECT_NEAR(rms_db(out), -9.03, 0.5);
    const std::string warning = "output: no channel selected for dual channel; using first";
    const size_t first = last.err.find(warning);
    EXPECT_NE(first, std::string::npos) << last.err;
    EXPECT_EQ(first, last.err.rfind(warning)) << last.err;

    const std::string mixed = decode("dual.mp3", {"-m"});
    EXPECT_EQ(channels(mixed), 1u);
    EXPECT_NEAR(rms_db(mixed), -14.08, 0.5);
    EXPECT_EQ(last.err.find("dual channel"), std::string::npos) << last.err;
}

TEST_F(Filters, AttenuationLowersTheLevel)
{
    const double plain = rms_db(decode("stereo.mp3", {}));
    const double quieter = rms_db(decode("stereo.mp3", {"-a", "-6"}));
    EXPECT_NEAR(plain - quieter, 6.0, 0.1);
}

TEST_F(Filters, FadeInRisesFromSilence)
{
    const std::string out = decode("stereo.mp3", {"--fade-in=1"});
    const double start = rms_db(out, 0, 0, 0.125);
    const double middle = rms_db(out, 0, 0.5, 0.125);
    const double after = rms_db(out, 0, 1.25, 0.25);
    EXPECT_NEAR(after, -9.03, 0.5);
    EXPECT_LT(start, after - 15);
    // Half way the gain is about one half: 6 dB down.
    EXPECT_NEAR(middle, after - 5.2, 1.5);
}

TEST_F(Filters, SummaryShowsPeakAndClipping)
{
    double peak = 0, louder = 0;
    unsigned long clipped = 1, clipped_louder = 0;
    decode("stereo.mp3", {});
    ASSERT_TRUE(summary(&peak, &clipped)) << last.err;
    EXPECT_NEAR(peak, -6.0, 0.5);
    EXPECT_EQ(clipped, 0u);

    // 9 dB more takes the half-scale tone well past full scale: the peak
    // is still measured, and the clipped samples are counted.
    decode("stereo.mp3", {"-a", "+9"});
    ASSERT_TRUE(summary(&louder, &clipped_louder)) << last.err;
    EXPECT_NEAR(louder, peak + 9, 0.2);
    EXPECT_GT(clipped_louder, 10000u);
    EXPECT_NE(last.err.find(" clipped samples\n"), std::string::npos) << last.err;
}

TEST_F(Filters, DeviceFallBacks)
{
    // CD audio takes only 16-bit stereo at 44100 Hz.
    decode("mono22.mp3", {"-b", "24"}, "out.cdr");
    EXPECT_NE(last.err.find("output: mono output not available; forcing stereo"), std::string::npos)
        << last.err;
    EXPECT_NE(last.err.find("output: bit depth 24 not available; using 16"), std::string::npos) << last.err;
    EXPECT_NE(last.err.find("output: sample frequency 22050 Hz not available; using 44100 Hz"),
              std::string::npos)
        << last.err;
    EXPECT_NE(last.err.find("output: resampling 22050 Hz to 44100 Hz"), std::string::npos) << last.err;
    // Twice the samples, as 16-bit stereo, padded to whole CD sectors of
    // 588 sample frames.
    const long frames = static_cast<long>(read_file(dir->file("out.cdr")).size()) / 4;
    const long decoded = static_cast<long>(wave(decode("mono22.mp3", {})).frames());
    EXPECT_GE(frames, 2 * decoded - 2);
    EXPECT_LT(frames, 2 * decoded + 588);

    decode("stereo.mp3", {"-R", "48000"}, "out.cdr");
    EXPECT_NE(last.err.find("output: sample frequency 48000 Hz not available; using 44100 Hz"),
              std::string::npos)
        << last.err;
    EXPECT_EQ(last.err.find("resampling"), std::string::npos) << last.err;

    decode("mono22.mp3", {"-Q", "-b", "24"}, "out.cdr");
    EXPECT_EQ(last.err, "");
}

namespace {

// RMS level in dB of full scale of 16-bit raw samples.
double raw_rms_db(const std::string &bytes)
{
    double sum = 0;
    size_t n = bytes.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 2 * i, 2);
        sum += static_cast<double>(v) * v;
    }
    return 10 * std::log10(sum / static_cast<double>(n) / (32768.0 * 32768.0));
}

// --attenuate lowers and --amplify raises by the magnitude, whatever sign
// is written; -a and --pre-amp take the sign as given. The level of the
// output is measured against a decode without gain (the sample peaks at
// -6.4 dB, so +5 dB does not clip).
TEST(UserGain, DirectionOfEachName)
{
    const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";
    TempDir tmp;
    auto level = [&](std::vector<std::string> options) {
        const std::string out = tmp.file("gain.raw");
        options.insert(options.begin(), {"-q", "-d"});
        options.insert(options.end(), {"-o", "raw:" + out, sample});
        RunResult r = run_trevo(options);
        EXPECT_EQ(r.status, 0) << r.err;
        return raw_rms_db(read_file(out));
    };
    const double plain = level({});
    ASSERT_GT(plain, -40.0);
    struct Case {
        std::vector<std::string> options;
        double change_db;
    } cases[] = {
        {{"--attenuate=6"}, -6}, {{"--attenuate=-6"}, -6}, {{"--attenuate", "+4.5dB"}, -4.5},
        {{"--amplify=5"}, 5},    {{"--amplify=-5"}, 5},    {{"--am", "-2"}, 2},
        {{"-a", "-6"}, -6},      {{"-a", "5"}, 5},         {{"--pre-amp=-3"}, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.front() + (c.options.size() > 1 ? " " + c.options[1] : ""));
        EXPECT_NEAR(level(c.options) - plain, c.change_db, 0.05);
    }
}

}  // namespace
