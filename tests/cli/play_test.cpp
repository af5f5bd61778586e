// Whole runs over real files: summaries, start and playing times over the
// run's time line, lead-in silence, repeats and standard input.
#include "support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>

using namespace trevo_test;

namespace {

// The sample: 116 Layer III frames (3.03 s) at 44100 Hz stereo after an
// encoder information frame, which gives lame's delay and padding: without
// them (gapless decoding, the default) the 3 s lame was given.
const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";
constexpr double sample_seconds = 3.0;
constexpr double frames_seconds = 116 * 1152 / 44100.0;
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
    // With the encoder's delay and padding: the frames whole.
    r = run_trevo({"--no-gapless", "-o", out, sample});
    EXPECT_EQ(summaries(r.err), (std::vector<std::string>{"116 0:00:03.0 0"})) << r.err;
    EXPECT_NEAR(wave_seconds(out), frames_seconds, 0.001);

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

// The lead-in sets the output up with the depth asked for: the file after
// it (same rate and channels) is written at that depth too, so the raw
// output is the 24-bit decode after one second of 24-bit silence.
TEST_F(WholeRun, LeadInKeepsTheRequestedDepth)
{
    const std::string plain = tmp.file("plain.raw"), lead = tmp.file("lead.raw");
    ASSERT_EQ(run_trevo({"-q", "-d", "-b", "24", "-o", "raw:" + plain, sample}).status, 0);
    RunResult r = run_trevo({"-q", "-d", "-b", "24", "-s", "-1", "-o", "raw:" + lead, sample});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = read_file(plain), b = read_file(lead);
    const size_t silence = 44100 * 2 * 3;
    ASSERT_EQ(b.size(), silence + a.size());
    EXPECT_EQ(b.find_first_not_of('\0'), b.substr(silence).find_first_not_of('\0') + silence);
    EXPECT_TRUE(b.compare(silence, std::string::npos, a) == 0);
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

// Each entry's ">> NAME" line makes the list order visible.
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
    const std::string audio = read_file(sample);
    for (const auto &n : names)
        write_file(n, audio);

    RunResult r = run_trevo({"-r3", names[0], names[1], names[2]});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expect;
    for (int pass = 0; pass < 3; ++pass)
        expect.insert(expect.end(), names.begin(), names.end());
    EXPECT_EQ(played(r.err), expect);
    EXPECT_EQ(summaries(r.err).size(), 9u);

    // Shuffle alone: one pass, each file once.
    std::vector<std::string> order = played(run_trevo({"-z", names[0], names[1], names[2]}).err);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, names);
}

// Shuffle with repeat: every pass plays each file exactly once, in an order
// of its own; two runs started together play different orders.
TEST(WholeRunList, ShuffledPassesEachPlayEveryFileOnce)
{
    TempDir tmp;
    // A few frames of the sample under five names.
    const std::string audio = read_file(sample).substr(0, 6000);
    std::vector<std::string> names;
    for (const char *n : {"a", "b", "c", "d", "e"}) {
        names.push_back(tmp.file(n));
        write_file(names.back(), audio);
    }
    std::string list;
    for (const auto &n : names)
        list += " " + shell_quote(n);
    constexpr int passes = 100;
    const std::string run = shell_quote(TREVO_BINARY) + " -z -r" + std::to_string(passes) + list;
    const std::string one = tmp.file("one.err"), two = tmp.file("two.err");
    RunResult r = run_shell(run + " 2>" + shell_quote(one) + " & " + run + " 2>" + shell_quote(two) +
                            " ; s=$?; wait $! || exit 1; exit $s");
    ASSERT_EQ(r.status, 0) << read_file(one) << read_file(two);

    std::vector<std::vector<std::string>> orders;
    for (const auto &err : {read_file(one), read_file(two)}) {
        std::vector<std::string> order = played(err);
        ASSERT_EQ(order.size(), passes * names.size()) << err;
        std::map<std::string, int> first_place;
        for (int pass = 0; pass < passes; ++pass) {
            std::vector<std::string> this_pass(order.begin() + pass * 5, order.begin() + pass * 5 + 5);
            ++first_place[this_pass[0]];
            std::sort(this_pass.begin(), this_pass.end());
            EXPECT_EQ(this_pass, names) << "pass " << pass;
        }
        // Over 100 passes every file leads at least once (a miss is a
        // chance of about 10^-9).
        EXPECT_EQ(first_place.size(), 5u);
        orders.push_back(order);
    }
    EXPECT_NE(orders[0], orders[1]);
}

}  // namespace
