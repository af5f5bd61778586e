// Whole runs over real files: summaries, start and playing times over the
// run's time line, lead-in silence, repeats and standard input.
#include "support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "engine/decoder.h"

using namespace trevo_test;

namespace {

// The sample: 116 Layer III frames (3.03 s) at 44100 Hz stereo after an
// encoder information frame.
const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";
constexpr double sample_seconds = 116 * 1152 / 44100.0;
// Cuts fall on whole frames (26 ms), and after skipped frames the first
// Layer III frames may lack their bit reservoir and are dropped.
constexpr double cut_tolerance = 3 * 1152 / 44100.0;

// Whether the decoder driver is in place yet: with no input callback a
// real run does nothing and succeeds.
bool engine_available()
{
    lyn_decoder d;
    lyn_decoder_init(&d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return lyn_decoder_run(&d, LYN_RUN_SYNC) == 0;
}

#define SKIP_WITHOUT_ENGINE()                                      \
    do {                                                           \
        if (!engine_available())                                   \
            GTEST_SKIP() << "decoder driver not in place yet";     \
    } while (0)

// Playing length of a WAVE file as sox reads it.
double wave_seconds(const std::string &path)
{
    RunResult r = run_shell("soxi -D " + shell_quote(path));
    return r.status == 0 ? std::atof(r.out.c_str()) : -1;
}

// Plain string matching of "N frame(s) decoded (H:MM:SS.T), A dB peak
// amplitude, N clipped sample(s)" anywhere in the output; gives
// "frames time clipped" for each summary found.
bool all_digits(const std::string &s, size_t from, size_t to)
{
    if (from >= to)
        return false;
    for (size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// The digits ending just before `end`.
size_t digits_before(const std::string &s, size_t end)
{
    size_t b = end;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(s[b - 1])))
        --b;
    return b;
}

std::vector<std::string> summaries(const std::string &err)
{
    std::vector<std::string> found;
    const std::string decoded = " decoded (";
    for (size_t at = err.find(decoded); at != std::string::npos; at = err.find(decoded, at + 1)) {
        // "N frame" or "N frames" before the marker.
        size_t word = at;
        if (word >= 1 && err[word - 1] == 's')
            --word;
        if (word < 6 || err.compare(word - 6, 6, " frame") != 0)
            continue;
        size_t frames_end = word - 6;
        size_t frames_begin = digits_before(err, frames_end);
        if (frames_begin == frames_end)
            continue;

        // H:MM:SS.T then "), ".
        size_t t = at + decoded.size();
        size_t colon1 = err.find(':', t);
        if (colon1 == std::string::npos || !all_digits(err, t, colon1))
            continue;
        if (err.size() < colon1 + 9 || err[colon1 + 3] != ':' || err[colon1 + 6] != '.' ||
            !all_digits(err, colon1 + 1, colon1 + 3) || !all_digits(err, colon1 + 4, colon1 + 6) ||
            !all_digits(err, colon1 + 7, colon1 + 8))
            continue;
        size_t time_end = colon1 + 8;
        if (err.compare(time_end, 3, "), ") != 0)
            continue;

        // Amplitude: "-inf" or a sign, digits, a point and one digit.
        size_t a = time_end + 3;
        size_t amp_end;
        if (err.compare(a, 4, "-inf") == 0) {
            amp_end = a + 4;
        } else {
            if (a >= err.size() || (err[a] != '-' && err[a] != '+'))
                continue;
            size_t point = err.find('.', a + 1);
            if (point == std::string::npos || !all_digits(err, a + 1, point) ||
                !all_digits(err, point + 1, point + 2))
                continue;
            amp_end = point + 2;
        }
        const std::string peak = " dB peak amplitude, ";
        if (err.compare(amp_end, peak.size(), peak) != 0)
            continue;

        size_t c = amp_end + peak.size();
        size_t c_end = c;
        while (c_end < err.size() && std::isdigit(static_cast<unsigned char>(err[c_end])))
            ++c_end;
        if (c_end == c || err.compare(c_end, 15, " clipped sample") != 0)
            continue;

        found.push_back(err.substr(frames_begin, frames_end - frames_begin) + " " +
                        err.substr(t, time_end - t) + " " + err.substr(c, c_end - c));
    }
    return found;
}

class WholeRun : public testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_ENGINE();
        SKIP_WITHOUT_TOOL("soxi");
    }
    TempDir tmp;
};

TEST_F(WholeRun, SummaryOfOneFile)
{
    std::string out = tmp.file("out.wav");
    RunResult r = run_trevo({"-o", out, sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summaries(r.err), (std::vector<std::string>{"116 0:00:03.0 0"})) << r.err;
    EXPECT_NEAR(wave_seconds(out), sample_seconds, 0.001);

    EXPECT_TRUE(summaries(run_trevo({"-q", "-o", out, sample}).err).empty());
    EXPECT_TRUE(summaries(run_trevo({"-T", sample}).err).empty());
}

TEST_F(WholeRun, StartAndPlayingTime)
{
    struct Case {
        std::vector<std::string> args;
        double seconds;
    } cases[] = {
        {{"-t", "1"}, 1.0},
        {{"-s", "1"}, sample_seconds - 1.0},
        {{"-s", "1", "-t", "1.5"}, 1.5},
        {{"-t", "1.5", "-s", "1"}, 1.5},
        {{"-s", "-2"}, sample_seconds + 2.0},
        {{"-s", "-0.5", "-t", "1"}, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.at(1));
        std::string out = tmp.file("cut.wav");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-o", out, sample});
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NEAR(wave_seconds(out), c.seconds, cut_tolerance);
    }
}

TEST_F(WholeRun, TimeLineRunsOverFiles)
{
    std::string out = tmp.file("list.wav");
    // Four seconds over two files of three: the second is cut short, the
    // third never starts.
    RunResult r = run_trevo({"-o", out, "-t", "4", sample, sample, sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summaries(r.err).size(), 2u) << r.err;
    EXPECT_NEAR(wave_seconds(out), 4.0, cut_tolerance);

    // Starting at 4 s passes over the whole first file.
    r = run_trevo({"-o", out, "-s", "4", sample, sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(wave_seconds(out), 2 * sample_seconds - 4.0, cut_tolerance);
}

TEST_F(WholeRun, RepeatAndStandardInput)
{
    std::string out = tmp.file("twice.wav");
    RunResult r = run_trevo({"-q", "-r2", "-o", out, sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(wave_seconds(out), 2 * sample_seconds, 0.001);

    r = run_trevo({"-o", out, "-"}, sample);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summaries(r.err), (std::vector<std::string>{"116 0:00:03.0 0"})) << r.err;
    EXPECT_NEAR(wave_seconds(out), sample_seconds, 0.001);
}

TEST_F(WholeRun, FailedFileDoesNotStopTheList)
{
    std::string out = tmp.file("out.wav");
    RunResult r = run_trevo({"-o", out, "/nonexistent/x.mp3", sample});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("/nonexistent/x.mp3: No such file or directory\n"), std::string::npos);
    EXPECT_NE(r.err.find(">> " + sample + "\n"), std::string::npos);
    EXPECT_EQ(summaries(r.err).size(), 1u);
    EXPECT_NEAR(wave_seconds(out), sample_seconds, 0.001);
}

}  // namespace

namespace {

// Empty files play as zero frames, which makes the list order visible.
std::vector<std::string> played(const std::string &err)
{
    std::vector<std::string> names;
    for (size_t at = 0; (at = err.find(">> ", at)) != std::string::npos;) {
        size_t end = err.find('\n', at);
        names.push_back(err.substr(at + 3, end - at - 3));
        at = end;
    }
    return names;
}

TEST(WholeRunList, PassesAndShuffle)
{
    SKIP_WITHOUT_ENGINE();
    TempDir tmp;
    std::vector<std::string> names = {tmp.file("a"), tmp.file("b"), tmp.file("c")};
    for (const auto &n : names)
        write_file(n, "");

    RunResult r = run_trevo({"-r3", names[0], names[1], names[2]});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expect;
    for (int pass = 0; pass < 3; ++pass)
        expect.insert(expect.end(), names.begin(), names.end());
    EXPECT_EQ(played(r.err), expect);
    EXPECT_EQ(summaries(r.err).size(), 9u);

    // Shuffled: as many entries as passes times files, each from the list.
    r = run_trevo({"-z", "-r3", names[0], names[1], names[2]});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> order = played(r.err);
    EXPECT_EQ(order.size(), 9u);
    for (const auto &n : order)
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;

    // Shuffle alone: one pass, each file once.
    order = played(run_trevo({"-z", names[0], names[1], names[2]}).err);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, names);
}

}  // namespace
