// Whole runs over real files: summaries, start and playing times over the
// run's time line, lead-in silence, repeats and standard input.
#include "support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

using namespace trevo_test;

namespace {

// The sample: 116 Layer III frames (3.03 s) at 44100 Hz stereo after an
// encoder information frame.
const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";
constexpr double sample_seconds = 116 * 1152 / 44100.0;
// Cuts fall on whole frames (26 ms), and after skipped frames the first
// Layer III frames may lack their bit reservoir and are dropped.
constexpr double cut_tolerance = 3 * 1152 / 44100.0;

// Playing length of a WAVE file.
double wave_seconds(const std::string &path)
{
    const wave_data w = read_wave(path);
    return w.ok ? w.seconds() : -1;
}

// "N frames decoded (H:MM:SS.T), P dB peak amplitude, C clipped samples"
// lines, each as "N H:MM:SS.T C".
std::vector<std::string> summaries(const std::string &err)
{
    std::vector<std::string> found;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        size_t open = line.find(" decoded (");
        size_t close = line.find("), ");
        size_t peak = line.find(" dB peak amplitude, ");
        if (open == std::string::npos || close == std::string::npos || peak == std::string::npos ||
            !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        std::string frames = line.substr(0, line.find(' '));
        std::string time = line.substr(open + 10, close - open - 10);
        std::string rest = line.substr(peak + 20);
        found.push_back(frames + " " + time + " " + rest.substr(0, rest.find(' ')));
    }
    return found;
}

class WholeRun : public testing::Test {
protected:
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

TEST_F(WholeRun, LeadInIsShownInVerboseMode)
{
    std::string out = tmp.file("lead.wav");
    RunResult r = run_trevo({"-v", "-s", "-1.5", "-o", out, sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("-00:00:01 lead-in"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("lead-in", r.err.find("Layer III")), std::string::npos);
    EXPECT_EQ(run_trevo({"-s", "-1.5", "-o", out, sample}).err.find("lead-in"), std::string::npos);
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
