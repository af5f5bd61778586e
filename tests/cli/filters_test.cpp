// The filters, channel selection and rate conversion seen from the command
// line: files made with sox and lame, decoded to WAVE and measured by sox.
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
    static inline bool made = false;

    // stereo.mp3: 3 s at 44100 Hz, left 440 Hz at half scale, right 660 Hz
    // at quarter scale. mono22.mp3: 2 s of 440 Hz at half scale, mono, 22050
    // Hz. dual.mp3: the stereo tones as a dual-channel stream.
    static void SetUpTestSuite()
    {
        if (!have_tool("sox") || !have_tool("lame"))
            return;
        dir = std::make_unique<TempDir>();
        const std::string d = shell_quote(dir->path()) + "/";
        const std::string script = "sox -n -r 44100 -b 16 -c 2 " + d +
                                   "st.wav synth 3 sine 440 sine 660 remix 1v0.5 2v0.25 && "
                                   "lame --quiet -b 192 -m s " +
                                   d + "st.wav " + d +
                                   "stereo.mp3 && "
                                   "sox -n -r 22050 -b 16 -c 1 " +
                                   d +
                                   "m.wav synth 2 sine 440 vol 0.5 && "
                                   "lame --quiet -b 64 -m m " +
                                   d + "m.wav " + d +
                                   "mono22.mp3 && "
                                   "lame --quiet -b 192 -m d " +
                                   d + "st.wav " + d + "dual.mp3";
        made = run_shell(script).status == 0;
    }
    static void TearDownTestSuite() { dir.reset(); }

    void SetUp() override
    {
        SKIP_WITHOUT_TOOL("sox");
        SKIP_WITHOUT_TOOL("lame");
        ASSERT_TRUE(made) << "could not make the test files";
    }

    static std::string in(const std::string &name) { return dir->file(name); }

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

    static std::string soxi(const std::string &flag, const std::string &path)
    {
        std::string v = run_shell("soxi " + flag + " " + shell_quote(path)).out;
        while (!v.empty() && (v.back() == '\n' || v.back() == ' '))
            v.pop_back();
        return v;
    }

    // A figure of sox's stats (first column: all channels) over an optional
    // stretch of the file, after an optional remix.
    static double stat(const std::string &path, const std::string &name, const std::string &effects = "")
    {
        const std::string text = run_shell("sox " + shell_quote(path) + " -n " + effects + " stats 2>&1").out;
        const size_t at = text.find(name);
        if (at == std::string::npos)
            return NAN;
        const std::string rest = text.substr(at + name.size());
        if (rest.find_first_not_of(' ') != std::string::npos &&
            rest.compare(rest.find_first_not_of(' '), 4, "-inf") == 0)
            return -INFINITY;
        return std::strtod(rest.c_str(), nullptr);
    }
    static double rms_db(const std::string &path, const std::string &effects = "")
    {
        return stat(path, "RMS lev dB", effects);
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
    EXPECT_EQ(soxi("-r", out), "48000");
    EXPECT_EQ(soxi("-c", out), "2");
    EXPECT_NEAR(std::strtod(soxi("-D", out).c_str(), nullptr), 3.0, 0.1);
    EXPECT_NE(last.err.find("output: resampling 44100 Hz to 48000 Hz"), std::string::npos) << last.err;
    // The tones keep their level through the interpolation.
    EXPECT_NEAR(rms_db(out, "remix 1"), -9.03, 0.5);
}

TEST_F(Filters, DownsampleHalvesTheRate)
{
    const std::string out = decode("stereo.mp3", {"--downsample"});
    EXPECT_EQ(soxi("-r", out), "22050");
    EXPECT_EQ(soxi("-c", out), "2");
    EXPECT_NEAR(rms_db(out, "remix 1"), -9.03, 0.5);
}

TEST_F(Filters, ChannelSelection)
{
    struct Case {
        const char *file, *option, *channels;
        double rms;  // dB of the first channel
    } cases[] = {
        {"stereo.mp3", "-1", "1", -9.03},
        {"stereo.mp3", "-2", "1", -15.05},
        // (L + R) / 2 of two unrelated tones at 1/2 and 1/4 scale.
        {"stereo.mp3", "-m", "1", -14.08},
    };
    for (const Case &c : cases) {
        const std::string out = decode(c.file, {c.option});
        EXPECT_EQ(soxi("-c", out), c.channels) << c.option;
        EXPECT_NEAR(rms_db(out, "remix 1"), c.rms, 0.5) << c.option;
    }
    // -S writes the one channel twice.
    const double mono = rms_db(decode("mono22.mp3", {}));
    const std::string both = decode("mono22.mp3", {"-S"});
    EXPECT_EQ(soxi("-c", both), "2");
    EXPECT_NEAR(rms_db(both, "remix 1"), mono, 0.01);
    EXPECT_EQ(stat(both, "Pk lev dB", "remix 1,2v-1"), -INFINITY);
}

TEST_F(Filters, DualChannelPlaysTheFirstAndWarnsOncePerRun)
{
    const std::string out = dir->file("out.wav");
    last = run_trevo({"-o", out, in("dual.mp3"), in("dual.mp3")});
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(soxi("-c", out), "1");
    EXPECT_NEAR(rms_db(out), -9.03, 0.5);
    const std::string warning = "output: no channel selected for dual channel; using first";
    const size_t first = last.err.find(warning);
    EXPECT_NE(first, std::string::npos) << last.err;
    EXPECT_EQ(first, last.err.rfind(warning)) << last.err;

    const std::string mixed = decode("dual.mp3", {"-m"});
    EXPECT_EQ(soxi("-c", mixed), "1");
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
    const std::string out = decode("stereo.mp3", {"--fade-in=2"});
    const double start = rms_db(out, "remix 1 trim 0 0.25");
    const double middle = rms_db(out, "remix 1 trim 1 0.25");
    const double after = rms_db(out, "remix 1 trim 2.5 0.25");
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
    const long decoded = std::strtol(soxi("-s", decode("mono22.mp3", {})).c_str(), nullptr, 10);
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
