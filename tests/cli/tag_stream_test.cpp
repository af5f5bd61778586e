// Tags inside the stream: an ID3v2 tag at the start of a pipe whatever the
// size of the first read, and tags between frames (files joined with cat),
// which are passed over with the frames on both sides decoded.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

std::string syncsafe(uint32_t size)
{
    std::string out;
    for (int i = 3; i >= 0; --i)
        out += char((size >> (7 * i)) & 0x7F);
    return out;
}

std::string frame24(const std::string &id, const std::string &payload)
{
    return id + syncsafe(uint32_t(payload.size())) + std::string(2, '\0') + payload;
}

std::string tag24(const std::string &body)
{
    return std::string("ID3\x04\x00\x00", 6) + syncsafe(uint32_t(body.size())) + body;
}

// Runs trevo with `args` on a pipe that first carries the first `split`
// bytes of `data` alone: the rest follows once trevo has read them, so
// that its first read returns exactly those bytes.
RunResult run_split(const std::vector<std::string> &args, const std::string &data, size_t split,
                    const TempDir &tmp)
{
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    const std::string err_path = tmp.file("err");
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        close(err);
        setenv("LC_ALL", "C", 1);
        std::vector<char *> argv;
        std::string binary = TREVO_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copies(args);
        for (std::string &a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(fds[0]);
    EXPECT_EQ(write(fds[1], data.data(), split), ssize_t(split));
    // Until the pipe is empty: trevo took the first piece in one read. The
    // wait is bounded (about 10 s).
    for (int i = 0; i < 10000; ++i) {
        int pending = -1;
        if (ioctl(fds[1], FIONREAD, &pending) != 0 || pending == 0)
            break;
        usleep(1000);
    }
    size_t at = split;
    while (at < data.size()) {
        ssize_t n = write(fds[1], data.data() + at, data.size() - at);
        if (n <= 0)
            break;
        at += size_t(n);
    }
    close(fds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_file(err_path);
    return r;
}

}  // namespace

TEST(StreamTags, FirstReadOfAnySizeKeepsTheTag)
{
    TempDir tmp;
    const std::string tag =
        tag24(frame24("TIT2", std::string("\0Split title", 12)) +
              frame24("TALB", std::string("\0An album of some length", 24)) + std::string(20, '\0'));
    ASSERT_GT(tag.size(), 64u);
    const std::string audio = read_file(fixture_path("song.mp3"));
    const std::string file = tmp.file("tagged.mp3");
    write_file(file, tag + audio);
    const std::string reference_out = tmp.file("reference.raw");
    ASSERT_EQ(run_trevo({"-q", "-o", "raw:" + reference_out, file}).status, 0);
    const std::string reference = read_file(reference_out);

    for (size_t split = 1; split <= 64; ++split) {
        SCOPED_TRACE(split);
        const std::string out = tmp.file("out.raw");
        RunResult r = run_split({"-o", "raw:" + out, "-"}, tag + audio, split, tmp);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("          Title: Split title\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("resampling"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(out), reference);
    }
}
