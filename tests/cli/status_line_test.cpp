// The status line on a terminal: never wider than the terminal, also after
// a resize, and drawn at most ten times a second of wall time while a file
// is converted as fast as decoding goes.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pty_run.h"
#include "support.h"

using namespace trevo_test;

namespace {

// The input comes through a FIFO, a second of stream at a time, so that
// the run lasts while the terminal changes size.
TEST(StatusLine, FitsTheTerminalAlsoAfterAResize)
{
    for (unsigned short first : {200, 40}) {
        const unsigned short second = first == 200 ? 40 : 200;
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second) + " columns");
        TempDir tmp;
        const std::string fifo = tmp.file("in.mp3");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        PtyRun run({"-v", "-o", "null", fifo}, first);
        ASSERT_TRUE(run.started());
        int in = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(in, 0);
        const std::string chunk = silent_stream(1.0);
        auto feed = [&](int seconds) {
            for (int i = 0; i < seconds; ++i)
                ASSERT_EQ(write(in, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        };
        feed(3);
        ASSERT_TRUE(run.read_for(5000, " Layer III")) << run.screen;
        // Everything of the first seconds drawn (the program then waits for
        // input, and the screen stays as it is) before the size changes.
        for (size_t seen = 0; seen != run.screen.size();) {
            seen = run.screen.size();
            run.read_for(300);
        }
        const size_t before = run.screen.size();
        run.resize(second);
        // Lines are drawn from wall time here: give the next one time.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        feed(3);
        ASSERT_TRUE(run.read_for(5000, " Layer III", before)) << run.screen;
        close(in);
        EXPECT_EQ(run.wait(), 0) << run.screen;

        const std::vector<std::string> early = pty_status_lines(run.screen.substr(0, before));
        const std::vector<std::string> late = pty_status_lines(run.screen.substr(before));
        ASSERT_FALSE(early.empty()) << run.screen;
        ASSERT_FALSE(late.empty()) << run.screen;
        for (const std::string &l : early)
            EXPECT_LE(l.size(), first) << "[" << l << "]";
        for (const std::string &l : late)
            EXPECT_LE(l.size(), second) << "[" << l << "]";
        // Wide enough for all of it, or cut at 40 with the time first.
        const std::vector<std::string> &narrow = first == 40 ? early : late;
        const std::vector<std::string> &wide = first == 40 ? late : early;
        EXPECT_EQ(narrow.back().rfind(" 00:00:0", 0), 0u) << narrow.back();
        EXPECT_EQ(narrow.back().find("no CRC"), std::string::npos) << narrow.back();
        EXPECT_NE(wide.back().find("Layer III, 8 kbps, 8000 Hz, single channel, no CRC"), std::string::npos)
            << wide.back();
    }
}

// Two hours converted to WAVE with -v: at most ten lines a second of wall
// time (and at least the first one), not one a second of the stream.
TEST(StatusLine, ConvertingDrawsAtMostTenLinesASecond)
{
    TempDir tmp;
    const std::string input = tmp.file("two-hours.mp3");
    write_file(input, silent_stream(7200));
    const auto start = std::chrono::steady_clock::now();
    PtyRun run({"-v", "-o", "wave:/dev/null", input}, 80);
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.wait(), 0) << run.screen;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(run.screen.find("100000 frames decoded (2:00:00.0)"), std::string::npos) << run.screen;
    const size_t lines = pty_status_lines(run.screen).size();
    EXPECT_GE(lines, 1u);
    EXPECT_LE(double(lines), 10 * seconds + 1) << lines << " lines in " << seconds << " s";

    // With -q (after -v) nothing is drawn.
    PtyRun quiet({"-v", "-q", "-o", "wave:/dev/null", input}, 80);
    ASSERT_EQ(quiet.wait(), 0) << quiet.screen;
    EXPECT_TRUE(pty_status_lines(quiet.screen).empty()) << quiet.screen;
}

}  // namespace
