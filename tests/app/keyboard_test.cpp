// Keyboard control on a pseudo-terminal: the key table, pause and stop,
// the raw mode and its restoration, and a terminal that is not there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "src/keyboard.h"
#include "src/message.h"
#include "src/player.h"

namespace {

// Written by halt_counter, which gets no context pointer and so needs globals. The counting
// happens in the forked child's own copy, so each run_keys call starts again from zero and the
// results must travel back in an Outcome.
int halts, last_discard;

// Stands in for the audio output: it notes each halt and whether queued audio was to be thrown
// away, and reports success for every command.
int halt_counter(audio_control *control)
{
    if (control->command == AUDIO_CMD_HALT) {
        ++halts;
        last_discard = control->halt.discard;
    }
    return 0;
}

// Crosses the pipe from child to parent as raw bytes, so it must hold plain values only; a pointer
// or a string would mean nothing on the other side.
struct Outcome {
    int setup_rc;
    int play_flags;
    tcflag_t lflag_raw;
    tcflag_t lflag_restored;
    int result;
    int next_action;
    int halts;
    int last_discard;
    double user_gain;
    int time_mode;
};

struct Setting {
    // Decides what the "back" keys do while playing: in the key table 0 seconds leads to the
    // previous file, 4 or 5 seconds to a restart.
    int elapsed_secs;
    int message_level;
};

// Loops because a pipe may hand over fewer bytes than asked. End of file before n bytes counts as
// failure, which is how the parent notices a child that died early.
bool read_all(int fd, void *buf, size_t n)
{
    auto *p = static_cast<char *>(buf);
    while (n) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Everything the child wrote on the terminal.
std::string drain(int master)
{
    std::string text;
    char buf[512];
    // Without this the last read could wait for output that never comes; with it, an empty
    // terminal ends the loop just as a hang-up does.
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (;;) {
        const ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0)
            break;
        text.append(buf, static_cast<size_t>(got));
    }
    return text;
}

// Runs one keyboard_filter call in a child whose controlling terminal is a
// fresh pseudo-terminal, after typing `keys` on it.
bool run_keys(const std::string &keys, Setting setting, Outcome *out, std::string *screen)
{
    int report[2];
    if (pipe(report) != 0)
        return false;
    int master;
    // The child gets the pseudo-terminal as its standard input, output and error, while the
    // results go through the separate pipe so that they cannot mix with screen text.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(report[0]);
        alarm(10);  // never outlive a broken test
        player p{};
        p.play_flags = PLAY_KEYBOARD;
        p.output_module = halt_counter;
        p.message_level = setting.message_level;
        p.in_name = "song.mp3";
        p.play_stats.elapsed_output = {setting.elapsed_secs, 0};
        Outcome o{};
        // Setup must precede the ready byte. The parent types only after that byte, when raw mode
        // is on; in line mode a key without a newline would not become readable.
        o.setup_rc = terminal_setup(&p);
        o.play_flags = p.play_flags;
        struct termios t;
        tcgetattr(0, &t);
        o.lflag_raw = t.c_lflag;
        (void)!write(report[1], "R", 1);

        struct pollfd pf = {0, POLLIN, 0};
        // The filter is called only once, so the child first waits for the typed keys to arrive,
        // for up to five seconds.
        poll(&pf, 1, 5000);
        o.result = keyboard_filter(&p, nullptr);
        o.next_action = p.next_action;
        o.halts = halts;
        o.last_discard = last_discard;
        o.user_gain = p.user_gain_db;
        o.time_mode = p.play_stats.time_mode;
        terminal_swap(false);
        tcgetattr(0, &t);
        o.lflag_restored = t.c_lflag;
        (void)!write(report[1], &o, sizeof o);
        // Leaves without running exit handlers or flushing stdio buffers that were copied from the
        // test process.
        _exit(0);
    }
    // While the parent held its own write end, read_all would never see end of file if the child
    // died.
    close(report[1]);
    char ready;
    bool ok = read_all(report[0], &ready, 1);
    if (ok)
        ok = write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    if (ok)
        ok = read_all(report[0], out, sizeof *out);
    close(report[0]);
    int status;
    // Waiting comes before draining, so that all the child's output is there to read, and before
    // closing the master, which would hang up the child's terminal.
    waitpid(pid, &status, 0);
    if (screen)
        *screen = drain(master);
    close(master);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool pty_available()
{
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return false;
    close(master);
    close(slave);
    return true;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on.
#define SKIP_WITHOUT_PTY()                                                                                   \
    do {                                                                                                     \
        if (!pty_available())                                                                                \
            GTEST_SKIP() << "no pseudo-terminals on this machine";                                           \
    } while (0)

}  // namespace

TEST(Keyboard, KeyTable)
{
    SKIP_WITHOUT_PTY();
    struct Case {
        const char *keys;
        Setting setting;
        // The discard column is that of the last halt only. For "pq" the pause halts with 0 and
        // the quit with 1, giving two halts and a 1; for "sx" the stop itself halts with 1 and the
        // restart adds none.
        int result, next_action, halts, discard;
        double gain;
    } cases[] = {
        {"q", {0, 0}, LYN_FLOW_FINISH, NEXT_QUIT, 1, 1, 0},
        {"Q", {0, 0}, LYN_FLOW_FINISH, NEXT_QUIT, 1, 1, 0},
        {"f", {0, 0}, LYN_FLOW_FINISH, NEXT_SKIP, 1, 1, 0},
        {">", {0, 0}, LYN_FLOW_FINISH, NEXT_SKIP, 1, 1, 0},
        {"\x0e", {0, 0}, LYN_FLOW_FINISH, NEXT_SKIP, 1, 1, 0},
        {"b", {0, 0}, LYN_FLOW_FINISH, NEXT_BACK, 1, 1, 0},
        {"<", {5, 0}, LYN_FLOW_FINISH, NEXT_RESTART, 1, 1, 0},
        {"\x10", {4, 0}, LYN_FLOW_FINISH, NEXT_RESTART, 1, 1, 0},
        {"x", {0, 0}, LYN_FLOW_PROCEED, NEXT_ADVANCE, 0, 0, 0},
        {"+", {0, 1}, LYN_FLOW_PROCEED, NEXT_ADVANCE, 0, 0, 0.5},
        {"-", {0, 0}, LYN_FLOW_PROCEED, NEXT_ADVANCE, 0, 0, -0.5},
        // Pause: the output keeps its audio; the next "p" resumes.
        {"pp", {5, 0}, LYN_FLOW_PROCEED, NEXT_ADVANCE, 1, 0, 0},
        {"px", {5, 0}, LYN_FLOW_PROCEED, NEXT_ADVANCE, 1, 0, 0},
        {"pq", {5, 0}, LYN_FLOW_FINISH, NEXT_QUIT, 2, 1, 0},
        // While paused "back" always means the previous file.
        {"pb", {5, 0}, LYN_FLOW_FINISH, NEXT_BACK, 2, 1, 0},
        // Stop: any key without a command restarts the file.
        {"sx", {5, 0}, LYN_FLOW_FINISH, NEXT_RESTART, 1, 1, 0},
        {"sb", {5, 0}, LYN_FLOW_FINISH, NEXT_BACK, 2, 1, 0},
        {"psp", {5, 0}, LYN_FLOW_FINISH, NEXT_RESTART, 2, 1, 0},
    };
    for (const Case &c : cases) {
        Outcome o{};
        ASSERT_TRUE(run_keys(c.keys, c.setting, &o, nullptr)) << c.keys;
        ASSERT_EQ(o.setup_rc, 0);
        EXPECT_EQ(o.result, c.result) << c.keys;
        EXPECT_EQ(o.next_action, c.next_action) << c.keys;
        EXPECT_EQ(o.halts, c.halts) << c.keys;
        // Without a halt, last_discard was never set by the callback and says nothing.
        if (c.halts) {
            EXPECT_EQ(o.last_discard, c.discard) << c.keys;
        }
        EXPECT_EQ(o.user_gain, c.gain) << c.keys;
    }
}

TEST(Keyboard, RawModeWhilePlayingAndRestoredAfter)
{
    SKIP_WITHOUT_PTY();
    Outcome o{};
    std::string screen;
    ASSERT_TRUE(run_keys("t", {0, 1}, &o, &screen));
    EXPECT_EQ(o.setup_rc, 0);
    EXPECT_TRUE(o.play_flags & PLAY_KEYBOARD);
    EXPECT_EQ(o.lflag_raw & (ICANON | ECHO), 0u);
    // Signal keys stay enabled in raw mode; the interrupt and suspend tests below depend on it.
    EXPECT_NE(o.lflag_raw & ISIG, 0u);
    EXPECT_EQ(o.lflag_restored & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_EQ(o.time_mode, SHOW_REMAINING);
    EXPECT_EQ(o.result, LYN_FLOW_PROCEED);
}

TEST(Keyboard, PauseShowsItsLabel)
{
    SKIP_WITHOUT_PTY();
    Outcome o{};
    std::string screen;
    // The second "p" resumes, so the one filter call returns instead of waiting in the pause.
    ASSERT_TRUE(run_keys("pp", {0, 0}, &o, &screen));
    EXPECT_NE(screen.find(" --Paused--"), std::string::npos) << screen;
}

TEST(Keyboard, InterruptRestoresTheTerminalBeforeDying)
{
    SKIP_WITHOUT_PTY();
    int master;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        player p{};
        p.play_flags = PLAY_KEYBOARD;
        if (terminal_setup(&p) != 0)
            _exit(3);
        (void)!write(1, "R", 1);
        for (;;) {
            struct pollfd pf = {0, POLLIN, 0};
            // The timeout lets the loop call the filter about ten times a second even when no key
            // comes. The distinct exit codes tell a failed setup from an unexpected end of
            // playback.
            poll(&pf, 1, 100);
            if (keyboard_filter(&p, nullptr) != LYN_FLOW_PROCEED)
                _exit(4);
        }
    }
    char c = 0;
    while (c != 'R' && read(master, &c, 1) == 1) {
    }
    ASSERT_EQ(c, 'R');
    ASSERT_EQ(write(master, "\x03", 1), 1);  // the interrupt character
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must die of the signal itself, not exit with a code, so that whoever waits for it
    // can see it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    struct termios t;
    // The settings belong to the terminal, not to the process, so they can still be read through
    // the master after the child is gone.
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    close(master);
}

TEST(Keyboard, NoControllingTerminalTurnsKeysOff)
{
    int err[2];
    int report[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        setsid();  // a new session has no controlling terminal
        dup2(err[1], 2);
        player p{};
        // The second flag is there to show that a failed setup clears the keyboard bit and leaves
        // the others.
        p.play_flags = PLAY_KEYBOARD | PLAY_FADE_IN;
        const int rc = terminal_setup(&p);
        const int flags[2] = {rc, p.play_flags};
        (void)!write(report[1], flags, sizeof flags);
        _exit(0);
    }
    // The read loop below ends at end of file, which comes only when no write end remains: the
    // parent's is closed here, the child's when it exits.
    close(err[1]);
    close(report[1]);
    int flags[2] = {0, 0};
    EXPECT_TRUE(read_all(report[0], flags, sizeof flags));
    std::string text;
    char buf[256];
    ssize_t got;
    while ((got = read(err[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(got));
    waitpid(pid, nullptr, 0);
    close(err[0]);
    close(report[0]);
    EXPECT_EQ(flags[0], -1);
    EXPECT_EQ(flags[1], PLAY_FADE_IN);
    EXPECT_EQ(text.rfind("tty: /dev/tty: ", 0), 0u) << text;
}

TEST(Keyboard, SuspendRestoresTheTerminalAndContinueResumesKeys)
{
    SKIP_WITHOUT_PTY();
    // The child acts as a job-control shell on the pseudo-terminal and runs
    // the player as a foreground job, so that the suspend character really
    // stops it. The job is stopped in the middle of a blocking write into a
    // full pipe, as when its output goes to a slow reader.
    int report[2], data[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(data), 0);
    int master;
    const pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        close(report[0]);
        alarm(10);
        const pid_t job = fork();
        if (job == 0) {
            close(data[0]);
            // Once in its own group the job is in the background, and tcsetpgrp from there would
            // stop it with SIGTTOU. The default action is put back afterwards so that the player
            // runs under normal conditions.
            signal(SIGTTOU, SIG_IGN);
            setpgid(0, 0);
            tcsetpgrp(0, getpid());
            signal(SIGTTOU, SIG_DFL);
            player p{};
            p.play_flags = PLAY_KEYBOARD;
            if (terminal_setup(&p) != 0)
                _exit(3);
            char fill[4096] = {};
            // Non-blocking writes fill the pipe until one fails. Blocking mode is then restored,
            // so the single byte written next has to wait for room.
            fcntl(data[1], F_SETFL, O_NONBLOCK);
            while (write(data[1], fill, sizeof fill) > 0) {
            }
            fcntl(data[1], F_SETFL, 0);
            (void)!write(1, "R", 1);
            const ssize_t wrote = write(data[1], "x", 1);
            (void)!write(1, wrote == 1 ? "W" : "E", 1);
            for (;;) {
                struct pollfd pf = {0, POLLIN, 0};
                poll(&pf, 1, 100);
                // Adding 10 keeps the action apart from the setup failure code 3 and lets the
                // parent read it from the exit status.
                if (keyboard_filter(&p, nullptr) != LYN_FLOW_PROCEED)
                    _exit(10 + p.next_action);
            }
        }
        close(data[0]);
        close(data[1]);
        signal(SIGTTOU, SIG_IGN);
        // Job and shell both set the group and the foreground, so it does not matter which of them
        // runs first after the fork.
        setpgid(job, job);
        tcsetpgrp(0, job);
        int status;
        // WUNTRACED makes the wait return when the job stops, not only when it ends. The terminal
        // is then examined while the job is still suspended.
        waitpid(job, &status, WUNTRACED);
        struct termios t;
        tcgetattr(0, &t);
        const char stopped[2] = {static_cast<char>(WIFSTOPPED(status) ? 'Z' : '?'),
                                 static_cast<char>((t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO))};
        (void)!write(report[1], stopped, 2);
        // The negative number addresses the job's whole process group, as a shell does.
        kill(-job, SIGCONT);
        waitpid(job, &status, 0);
        const char code = static_cast<char>(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
        (void)!write(report[1], &code, 1);
        _exit(0);
    }
    close(report[1]);
    close(data[1]);
    char c = 0;
    while (c != 'R' && read(master, &c, 1) == 1) {
    }
    ASSERT_EQ(c, 'R');
    usleep(100000);                          // let the job block in its write
    ASSERT_EQ(write(master, "\x1a", 1), 1);  // the suspend character

    char stopped[2] = {0, 0};
    ASSERT_TRUE(read_all(report[0], stopped, 2));
    EXPECT_EQ(stopped[0], 'Z');
    EXPECT_EQ(stopped[1], 1) << "terminal not restored while stopped";

    // Once continued, the write goes on as soon as the pipe has room.
    fcntl(data[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    c = 0;
    // Empties the pipe to make room and looks for the job's verdict among other screen output. It
    // gives up after about 500 waits of 10 ms, or 5 seconds, well within the alarm.
    for (int i = 0; i < 500 && c != 'W' && c != 'E'; ++i) {
        while (read(data[0], buf, sizeof buf) > 0) {
        }
        struct pollfd pf = {master, POLLIN, 0};
        if (poll(&pf, 1, 10) == 1 && read(master, &c, 1) != 1)
            break;
    }
    EXPECT_EQ(c, 'W') << "the interrupted write failed";

    // The player's raw mode comes back and keys work again.
    struct termios t;
    // The mode may return a little after the write has finished, so it is polled for up to two
    // seconds. The "q" below has no newline and needs raw mode to be noticed.
    for (int i = 0; i < 200; ++i) {
        tcgetattr(master, &t);
        if (!(t.c_lflag & ICANON))
            break;
        usleep(10000);
    }
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(write(master, "q", 1), 1);
    char code = 0;
    ASSERT_TRUE(read_all(report[0], &code, 1));
    EXPECT_EQ(code, 10 + NEXT_QUIT);
    close(report[0]);
    close(data[0]);
    waitpid(shell, nullptr, 0);
    close(master);
}
