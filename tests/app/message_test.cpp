// Whole lines, status lines and error reports on standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "src/message.h"
#include "stderr_capture.h"

namespace {

// status_line_length is a global that outlives each test. Clearing it on both sides keeps a status
// line left open by one test from adding padding or a newline to the next.
class PlayerMessages : public testing::Test {
protected:
    void SetUp() override { status_line_length = 0; }
    void TearDown() override { status_line_length = 0; }
};

TEST_F(PlayerMessages, ShorterStatusLineCoversTheLongerOne)
{
    StderrCapture cap;
    std::string sixty(60, 'a'), forty(40, 'b');
    EXPECT_EQ(show_line("%s", sixty.c_str()), 60);
    EXPECT_EQ(status_line_length, 60);
    // The return value counts the text alone: the 60 - 40 = 20 spaces that wipe the old tail are
    // written but not included.
    EXPECT_EQ(show_line("%s", forty.c_str()), 40);
    EXPECT_EQ(status_line_length, 40);
    EXPECT_EQ(cap.text(), sixty + "\r" + forty + std::string(20, ' ') + "\r");
}

TEST_F(PlayerMessages, WholeLineAfterAStatusLineStartsAfresh)
{
    StderrCapture cap;
    show_line("status");
    // "2 files\n" is 8 characters; the newline that first closes "status" is not counted.
    EXPECT_EQ(show_line("%d files\n", 2), 8);
    EXPECT_EQ(status_line_length, 0);
    show_line("next\n");  // no status line on screen: nothing added
    show_line("again");
    show_line("\n");  // only ends the status line
    EXPECT_EQ(cap.text(), "status\r\n2 files\nnext\nagain\r\n");
}

TEST_F(PlayerMessages, ReportError)
{
    StderrCapture cap;
    report_error("output", "frame %lu: %s", 3ul, "lost synchronization");
    report_error(nullptr, "%s: %s", "stdin", "is a tty");
    errno = ENOENT;
    // A format that starts with ':' loses that colon and gets ": " plus the errno text appended,
    // so errno is set just before the call.
    report_error("tty", ":tcsetattr");
    errno = EACCES;
    const char *lone = ":";  // the path comes from the argument
    report_error(nullptr, lone, "/some/path");
    EXPECT_EQ(cap.text(), std::string("output: frame 3: lost synchronization\n"
                                      "stdin: is a tty\n"
                                      "tty: tcsetattr: ") +
                              std::strerror(ENOENT) + "\n/some/path: " + std::strerror(EACCES) + "\n");
}

TEST_F(PlayerMessages, ReportEndsTheStatusLineAndKeepsErrno)
{
    StderrCapture cap;
    show_line("00:00:01 Layer III");
    // Set after show_line, so EIO has to survive the newline that report_error writes first to end
    // the status line.
    errno = EIO;
    report_error("input", ":read");
    EXPECT_EQ(status_line_length, 0);
    EXPECT_EQ(cap.text(), std::string("00:00:01 Layer III\r\ninput: read: ") + std::strerror(EIO) + "\n");
}

}  // namespace
