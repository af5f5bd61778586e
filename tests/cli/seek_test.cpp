// Seeking keys on a terminal where the input is a pipe, the key list of
// "h", and the status line after a seek. (The amounts, measured in the
// output's samples, are tested with the sound device, in alsa_test.cpp.)
#include <sys/stat.h>

#include <string>

#include "pty_run.h"
#include "support.h"

using namespace trevo_test;

namespace {

class PipedInput : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); }
    void TearDown() override
    {
        if (in >= 0)
            close(in);
    }
    void open_input()
    {
        in = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(in, 0);
    }
    void feed(const std::string &data)
    {
        for (size_t at = 0; at < data.size();) {
            ssize_t n = write(in, data.data() + at, data.size() - at);
            ASSERT_GT(n, 0);
            at += size_t(n);
        }
    }
    TempDir tmp;
    std::string fifo = tmp.file("in.mp2");
    int in = -1;
};

TEST_F(PipedInput, SeekingBackIsRefusedAndHListsTheKeys)
{
    PtyRun run({"-v", "-o", "null", "--tty-control", fifo}, 120);
    ASSERT_TRUE(run.started());
    open_input();
    const std::string stream = noise_stream(30);
    feed(stream.substr(0, stream.size() / 2));
    ASSERT_TRUE(run.read_for(5000, " Layer I,")) << run.screen;
    // The keys are read while frames decode: typed before the rest comes.
    run.type(",h");
    feed(stream.substr(stream.size() / 2));
    close(in);
    in = -1;
    EXPECT_EQ(run.wait(), 0) << run.screen;
    EXPECT_NE(run.screen.find("h  this list"), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("seek: " + fifo + ": cannot seek back in a pipe\r\n"), std::string::npos)
        << run.screen;
    for (const char *line : {"Keys:", ".  forward 10 s", ",  back 10 s", ":  forward 1 min", ";  back 1 min"})
        EXPECT_NE(run.screen.find(line), std::string::npos) << line << "\n" << run.screen;
    // Nothing was skipped: all 30 seconds were decoded.
    EXPECT_NE(run.screen.find("3445 frames decoded ("), std::string::npos) << run.screen;
}

// Forward on a pipe: the frames are passed over; the next status line
// shows the new time without waiting for the next second.
TEST_F(PipedInput, SeekingForwardOnAPipeShowsTheNewTime)
{
    PtyRun run({"-v", "-o", "null", "--tty-control", fifo}, 120);
    ASSERT_TRUE(run.started());
    open_input();
    const std::string stream = noise_stream(80);
    feed(stream.substr(0, stream.size() / 10));
    ASSERT_TRUE(run.read_for(5000, " Layer I,")) << run.screen;
    run.type(":");
    feed(stream.substr(stream.size() / 10));
    ASSERT_TRUE(run.read_for(5000, " 00:01:0")) << run.screen;
    close(in);
    in = -1;
    EXPECT_EQ(run.wait(), 0) << run.screen;
    // Some 8 s, then from about 68 s on: less than half of the 80 s output.
    const size_t summary = run.screen.find(" frames decoded (0:00:");
    ASSERT_NE(summary, std::string::npos) << run.screen;
    EXPECT_LT(std::stoi(run.screen.substr(summary + 22, 2)), 40) << run.screen;
}

}  // namespace
