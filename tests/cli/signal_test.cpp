// Interrupting signals during a conversion: the program is fed part of a
// stream through a pipe it waits on, and once its output has started it
// gets SIGINT, SIGTERM or SIGHUP. The file must be closed as usual (header
// lengths matching the data, CD audio whole sectors), the terminal given
// back, and the program must end by the same signal (what a shell shows as
// 128 + the signal, 130 for Ctrl-C).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";

uint32_t be32(const std::string &f, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
}

uint32_t le32(const std::string &f, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;)
        v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
}

off_t file_size(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Waits until `path` holds at least `bytes`, at most ten seconds.
bool wait_for_output(const std::string &path, off_t bytes)
{
    for (int i = 0; i < 1000; ++i) {
        if (file_size(path) >= bytes)
            return true;
        usleep(10000);
    }
    return false;
}

// Waits for the child, at most ten seconds (then kills it).
int wait_for_exit(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end after the signal";
    return status;
}

[[noreturn]] void exec_trevo(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(TREVO_BINARY));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The child starts with every signal at its default and none blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        signal(s, SIG_DFL);
    execv(TREVO_BINARY, argv.data());
    _exit(127);
}

// The header of each format against the bytes that follow it; returns the
// sample frames the file claims.
uint64_t checked_frames(const std::string &type, const std::string &f)
{
    if (type == "wave") {
        EXPECT_GE(f.size(), wave_header_bytes);
        EXPECT_EQ(f.substr(0, 4), "RIFF");
        EXPECT_EQ(le32(f, 4), f.size() - 8);
        uint32_t data = le32(f, wave_data_length_at);
        EXPECT_EQ(wave_header_bytes + data + (data & 1), f.size());
        return data / 4;
    }
    if (type == "aiff") {
        EXPECT_GE(f.size(), 54u);
        EXPECT_EQ(f.substr(0, 4), "FORM");
        EXPECT_EQ(be32(f, 4), f.size() - 8);
        uint32_t ssnd = be32(f, 42);
        EXPECT_EQ(46 + ssnd + (ssnd & 1), f.size());
        EXPECT_EQ(be32(f, 22), (ssnd - 8) / 4);
        return be32(f, 22);
    }
    if (type == "snd") {
        EXPECT_GE(f.size(), 24u);
        EXPECT_EQ(be32(f, 0), 0x2E736E64u);
        EXPECT_EQ(be32(f, 8), f.size() - 24);
        return (f.size() - 24) / 2;
    }
    // CD audio: whole sectors of 588 stereo frames.
    EXPECT_EQ(f.size() % 2352, 0u);
    return f.size() / 4;
}

struct Format {
    const char *type, *file;
};
const Format formats[] = {{"wave", "out.wav"}, {"aiff", "out.aif"}, {"snd", "out.au"}, {"cdda", "out.cdr"}};

// Feeds the program about 1.8 s of the 3 s stream through a pipe it keeps
// open, so that it is decoding or waiting for more when the signal comes,
// and sends the signal once its output has started. Returns the exit status;
// the output is at `out`, its standard error in `err`.
int interrupted_conversion(int sig, const std::string &out, const std::string &err)
{
    const std::string mp3 = read_file(sample);
    EXPECT_GT(mp3.size(), 40000u);
    int in[2];
    if (pipe(in) != 0) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork";
        return -1;
    }
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        exec_trevo({"-q", "-o", out, "-"});
    }
    close(in[0]);
    EXPECT_EQ(write(in[1], mp3.data(), 30000), 30000);
    EXPECT_TRUE(wait_for_output(out, 40000)) << "the output did not start";
    kill(pid, sig);
    const int status = wait_for_exit(pid);
    close(in[1]);
    return status;
}

TEST(Interrupt, OutputIsClosedAndTheSignalEndsTheProgram)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const Format &format : formats) {
            SCOPED_TRACE(std::string(format.type) + ", signal " + std::to_string(sig));
            TempDir tmp;
            const std::string out = tmp.file(format.file);
            const std::string err = tmp.file("err");
            const int status = interrupted_conversion(sig, out, err);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
            EXPECT_EQ(read_file(err), "");
            const std::string f = read_file(out);
            // At least what had reached the file when the signal was sent
            // (a slow build may still be decoding then; it stops at the
            // next frame).
            const uint64_t frames = checked_frames(format.type, f);
            EXPECT_GE(frames, 10000u);
            EXPECT_LT(frames, 3u * 44100);
        }
    }
}

// sox reads from the header of an interrupted file the length it holds.
TEST(PeerSox, ReadsTheLengthOfAnInterruptedFile)
{
    SKIP_WITHOUT_TOOL("soxi");
    for (const Format &format : formats) {
        SCOPED_TRACE(format.type);
        TempDir tmp;
        const std::string out = tmp.file(format.file);
        const int status = interrupted_conversion(SIGINT, out, tmp.file("err"));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
        const uint64_t frames = checked_frames(format.type, read_file(out));
        RunResult r = run_shell("soxi -s " + shell_quote(out));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::strtoull(r.out.c_str(), nullptr, 10), frames) << r.out;
    }
}

// Started with SIGHUP ignored (as nohup does), the program keeps ignoring
// it and runs to the end.
TEST(Interrupt, AnIgnoredSignalStaysIgnored)
{
    TempDir tmp;
    const std::string out = tmp.file("out.wav");
    // The signal comes while the program waits for the rest of the stream.
    const std::string q = shell_quote(sample);
    RunResult r = run_shell("trap '' HUP; { head -c 30000 " + q + "; sleep 1; tail -c +30001 " + q +
                            "; } | " + shell_quote(TREVO_BINARY) + " -q -o " + shell_quote(out) +
                            " - & pid=$!; sleep 0.5; kill -HUP $pid; wait $pid");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(checked_frames("wave", read_file(out)), 132300u);  // the 3 s lame was given
}

// With keyboard control: Ctrl-C on the terminal ends the conversion the
// same way, and the terminal is back in its own mode afterwards.
TEST(Interrupt, CtrlCWithKeyboardControlRestoresTheTerminal)
{
    int probe_master, probe_slave;
    if (openpty(&probe_master, &probe_slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminals on this machine";
    close(probe_master);
    close(probe_slave);

    TempDir tmp;
    const std::string fifo = tmp.file("in.mp3");
    const std::string out = tmp.file("out.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing, it never blocks and never ends.
    int feed = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(feed, 0);
    const std::string mp3 = read_file(sample);
    ASSERT_EQ(write(feed, mp3.data(), 30000), 30000);

    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(feed);
        exec_trevo({"--tty-control", "-q", "-o", out, fifo});
    }
    const bool started = wait_for_output(out, 40000);
    struct termios running;
    ASSERT_EQ(tcgetattr(master, &running), 0);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u) << "keyboard control not in place";
    ASSERT_EQ(write(master, "\x03", 1), 1);  // the interrupt character
    // Keep the terminal's output drained while the program ends.
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        char buf[256];
        struct pollfd pf = {master, POLLIN, 0};
        if (poll(&pf, 1, 10) > 0 && read(master, buf, sizeof buf) <= 0)
            usleep(1000);
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            break;
        }
    }
    if (pid != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end after Ctrl-C";
    }
    close(feed);  // only now: a FIFO with no one holding it drops its bytes
    ASSERT_TRUE(started);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    struct termios after;
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    close(master);
    EXPECT_GE(checked_frames("wave", read_file(out)), 10000u);
}

}  // namespace

// `timeout` sends its signal to the program and then to the program's
// process group: the second one must not cut the closing short. The input
// is endless noise, so that the program is busy writing when they come.
TEST(Interrupt, TimeoutsRepeatedSignalLetsTheOutputClose)
{
    TempDir tmp;
    const std::string out = tmp.file("out.wav");
    RunResult r = run_shell("timeout 0.3 " + shell_quote(TREVO_BINARY) + " -q -o " + shell_quote(out) +
                            " /dev/urandom 2>/dev/null");
    EXPECT_EQ(r.status, 124) << r.err;  // what timeout returns when it had to signal
    const std::string f = read_file(out);
    EXPECT_GT(f.size(), 44u);
    checked_frames("wave", f);
}

// Signals that come together (here all three, held back while the program
// is stopped) count as one: the output is closed, and the program ends by
// the first of them.
TEST(Interrupt, SignalsTogetherCountAsOne)
{
    for (const Format &format : formats) {
        SCOPED_TRACE(format.type);
        TempDir tmp;
        const std::string out = tmp.file(format.file);
        const std::string mp3 = read_file(sample);
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            exec_trevo({"-q", "-o", out, "-"});
        }
        close(in[0]);
        EXPECT_EQ(write(in[1], mp3.data(), 30000), 30000);
        EXPECT_TRUE(wait_for_output(out, 40000)) << "the output did not start";
        kill(pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            kill(pid, sig);
        kill(pid, SIGCONT);
        status = wait_for_exit(pid);
        close(in[1]);
        EXPECT_TRUE(WIFSIGNALED(status)) << "status " << status;
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        EXPECT_TRUE(sig == SIGTERM || sig == SIGHUP || sig == SIGINT) << sig;
        const uint64_t frames = checked_frames(format.type, read_file(out));
        EXPECT_GE(frames, 10000u);
    }
}

// A program that cannot finish closing (its output is a pipe that is full
// and that nobody reads) ignores a repeat within a second and, while
// closing, any signal but Ctrl-C; a Ctrl-C later than that ends it at
// once.
TEST(Interrupt, ALaterCtrlCEndsAStuckClosing)
{
    const std::string mp3 = read_file(sample);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // Fill the output pipe: every write of the program's waits.
    fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'x');
    while (write(out[1], block.data(), block.size()) > 0) {
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        fcntl(1, F_SETFL, 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        exec_trevo({"-q", "-o", "raw:-", "-"});
    }
    close(out[1]);
    // A few frames, less than the output buffer holds: the program decodes
    // them and waits for more input.
    EXPECT_EQ(write(in[1], mp3.data(), 3000), 3000);
    for (int i = 0, unread = 1; i < 1000 && unread > 0; ++i) {
        if (ioctl(in[0], FIONREAD, &unread) != 0)
            break;
        usleep(10000);
    }
    close(in[0]);
    usleep(200000);
    int status = 0;
    auto running = [pid, &status] { return waitpid(pid, &status, WNOHANG) == 0; };
    ASSERT_TRUE(running());
    kill(pid, SIGINT);  // it stops and closes, which waits on the pipe
    usleep(100000);
    kill(pid, SIGINT);  // within the second: ignored
    usleep(1200000);
    ASSERT_TRUE(running()) << "status " << status;
    kill(pid, SIGTERM);  // while closing: ignored
    usleep(200000);
    ASSERT_TRUE(running()) << "status " << status;
    kill(pid, SIGINT);  // a user's second Ctrl-C
    status = wait_for_exit(pid);
    close(in[1]);
    close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
}

// A file size limit (ulimit -f) is an output error like a full disk: a
// message and status 4, and the file not claiming the length it lacks.
TEST(OutputLimits, FileSizeLimitIsAnOutputError)
{
    TempDir tmp;
    for (const Format &format : formats) {
        SCOPED_TRACE(format.type);
        const std::string out = tmp.file(format.file);
        RunResult r = run_shell("ulimit -f 100; exec " + shell_quote(TREVO_BINARY) + " -q -o " +
                                shell_quote(out) + " " + shell_quote(sample));
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        const std::string f = read_file(out);
        EXPECT_LE(f.size(), 102400u);
        if (format.type == std::string("wave")) {
            // The lengths stay the placeholders that claim nothing.
            EXPECT_EQ(le32(f, 4), 0xFFFFFFFFu);
            const size_t data = f.find("data");
            ASSERT_NE(data, std::string::npos);
            EXPECT_EQ(le32(f, data + 4), 0xFFFFFFFFu);
        }
    }
}
