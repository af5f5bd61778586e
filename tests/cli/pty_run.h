// The built program on a pseudo-terminal of a given size: its standard
// input, output and error are the terminal (and so is /dev/tty), keys are
// typed into it, its screen output is collected, and the terminal can be
// resized while it runs (the program gets SIGWINCH).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

namespace trevo_test {

// Starts the built program with `args` on a new pseudo-terminal (of `size`,
// or the system's default where null), its master end in *master, non-
// blocking. `in_child` runs in the child before the program starts (to set
// its environment, close descriptors). Returns the child's pid.
template <class InChild>
pid_t pty_spawn(std::vector<std::string> args, const struct winsize *size, InChild in_child, int *master)
{
    const pid_t pid = forkpty(master, nullptr, nullptr, size);
    if (pid == 0) {
        in_child();
        alarm(60);  // kept across exec: never outlive a broken test
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(TREVO_BINARY));
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TREVO_BINARY, argv.data());
        _exit(127);
    }
    if (*master >= 0)
        fcntl(*master, F_SETFL, O_NONBLOCK);
    return pid;
}

// Ends what pty_spawn started: the program killed unless it has exited,
// the terminal closed.
inline void pty_end(pid_t pid, bool exited, int master)
{
    if (pid > 0 && !exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0)
        close(master);
}

class PtyRun {
public:
    PtyRun(std::vector<std::string> args, unsigned short columns, unsigned short rows = 24)
    {
        struct winsize size = {};
        size.ws_col = columns;
        size.ws_row = rows;
        pid_ = pty_spawn(
            args, &size, [] {}, &master_);
    }
    ~PtyRun() { pty_end(pid_, exited_, master_); }
    PtyRun(const PtyRun &) = delete;
    PtyRun &operator=(const PtyRun &) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads what the program shows for up to `ms` milliseconds, or until
    // `until` (if given) has appeared after offset `from` of the screen.
    bool read_for(int ms, const std::string &until = std::string(), size_t from = 0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (!until.empty() && screen.find(until, from) != std::string::npos)
                return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return until.empty();
            struct pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0)
                screen.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return until.empty();  // the program closed the terminal
        }
    }

    void type(const std::string &keys) { (void)!write(master_, keys.data(), keys.size()); }

    // A new size: the kernel sends SIGWINCH to the program.
    void resize(unsigned short columns, unsigned short rows = 24)
    {
        struct winsize size = {};
        size.ws_col = columns;
        size.ws_row = rows;
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // Waits for the program's end (reading the screen meanwhile); returns
    // its exit status, or -1 if it did not end within `ms`.
    int wait(int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                read_for(50);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            read_for(20);
        }
        return -1;
    }

    std::string screen;

private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
};

// The status lines drawn on a terminal: the text before each carriage
// return that does not end a whole line (the terminal sends a whole line's
// end as "\r\n"), with the spaces that cover the line before.
inline std::vector<std::string> pty_status_lines(const std::string &screen)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\n') {
            start = i + 1;
        } else if (screen[i] == '\r') {
            if (i + 1 < screen.size() && screen[i + 1] == '\n')
                continue;
            if (i > start)
                lines.push_back(screen.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// A Layer III stream of silence made here: MPEG 2.5 frames at 8000 Hz, 8
// kbit/s, mono, without CRC, side information all zero (no main data), 576
// samples each; a file of two hours is 7.2 MB and decodes in a fraction of
// a second.
inline std::string silent_stream(double seconds)
{
    std::string frame(72, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xE3';  // MPEG 2.5, Layer III, no CRC
    frame[2] = '\x18';  // 8 kbit/s, 8000 Hz
    frame[3] = '\xC0';  // single channel
    const size_t frames = static_cast<size_t>(seconds * 8000 / 576 + 0.5);
    std::string stream;
    stream.reserve(frames * frame.size());
    for (size_t i = 0; i < frames; ++i)
        stream += frame;
    return stream;
}

// A Layer I stream whose every frame is different: MPEG-1 at 44100 Hz,
// 384 kbit/s, stereo, without CRC (416 bytes a frame, 420 with the padding
// slot), subbands 0 to 23 of both channels with 4-bit samples and scale
// factors from a seeded generator, so that no stretch of its decoded
// output repeats another and a jump in the output shows by how much it
// jumped. `padded`: frames padded as the standard does it, so that the
// average frame length is exact; without, never.
inline std::string noise_stream(double seconds, uint32_t seed = 1, bool padded = true)
{
    unsigned rest = 0;  // of 12 * bit rate / sampling frequency slots
    uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const size_t frames = static_cast<size_t>(seconds * 44100 / 384 + 0.5);
    std::string stream;
    stream.reserve(frames * 416);
    for (size_t f = 0; f < frames; ++f) {
        // A padding slot whenever the slots' fractions add up to one.
        rest += 12 * 384000 % 44100;
        const bool pad = padded && rest >= 44100;
        if (rest >= 44100)
            rest -= 44100;
        std::string frame(pad ? 420 : 416, '\0');
        size_t bit = 0;
        auto put = [&](unsigned value, unsigned width) {
            for (unsigned i = width; i-- > 0; ++bit)
                if ((value >> i) & 1)
                    frame[bit / 8] = static_cast<char>(frame[bit / 8] | (0x80 >> (bit % 8)));
        };
        put(0xFFFF, 16);      // sync, MPEG-1, Layer I, no CRC
        put(12, 4);           // 384 kbit/s
        put(pad ? 2 : 0, 4);  // 44100 Hz, padding, no private bit
        put(0, 8);            // stereo
        for (unsigned sb = 0; sb < 32; ++sb)
            for (unsigned ch = 0; ch < 2; ++ch)
                put(sb < 24 ? 3 : 0, 4);  // 4-bit samples
        for (unsigned sb = 0; sb < 24; ++sb)
            for (unsigned ch = 0; ch < 2; ++ch)
                put(16 + next() % 24, 6);
        for (unsigned s = 0; s < 12; ++s)
            for (unsigned sb = 0; sb < 24; ++sb)
                for (unsigned ch = 0; ch < 2; ++ch)
                    put(next() % 15, 4);  // never the forbidden all-ones code
        stream += frame;
    }
    return stream;
}

}  // namespace trevo_test
