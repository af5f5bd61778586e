// Tags inside the stream: an ID3v2 tag at the start of a pipe whatever the
// size of the first read, and tags between frames (files joined with cat,
// tags put in by hand), which are passed over with the frames on both sides
// decoded: the output is that of the stream without them.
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

// The offsets of the MPEG-1 Layer III frames of a stream (no tag before).
std::vector<size_t> frame_offsets(const std::string &data)
{
    static const unsigned kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const unsigned rates[] = {44100, 48000, 32000, 0};
    std::vector<size_t> offsets;
    size_t at = 0;
    while (at + 4 <= data.size() && uint8_t(data[at]) == 0xFF && (uint8_t(data[at + 1]) & 0xFE) == 0xFA) {
        const unsigned b = uint8_t(data[at + 2]);
        offsets.push_back(at);
        at += 144 * kbps[b >> 4] * 1000 / rates[(b >> 2) & 3] + ((b >> 1) & 1);
    }
    return offsets;
}

// trevo's raw output with `args`; `piped` is a file given to it through a
// pipe (standard input), or empty.
std::string decode(const std::vector<std::string> &args, const std::string &piped, RunResult *result,
                   const TempDir &tmp)
{
    const std::string out = tmp.file("out.raw");
    std::string cmd = "LC_ALL=C " + shell_quote(TREVO_BINARY) + " -o " + shell_quote("raw:" + out);
    for (const auto &a : args)
        cmd += " " + shell_quote(a);
    if (!piped.empty())
        cmd = "cat " + shell_quote(piped) + " | " + cmd;
    *result = run_shell(cmd);
    EXPECT_EQ(result->status, 0) << result->err;
    return read_file(out);
}

}  // namespace

TEST(StreamTags, BetweenFramesPassedOverAndBothSidesDecoded)
{
    TempDir tmp;
    const std::string audio = read_file(fixture_path("start-cbr.mp3"));
    const std::vector<size_t> frames = frame_offsets(audio);
    ASSERT_GT(frames.size(), 64u);
    RunResult r;
    const std::string plain = decode({fixture_path("start-cbr.mp3")}, "", &r, tmp);
    const size_t count_at = r.err.find(" frames decoded");
    ASSERT_NE(count_at, std::string::npos);
    const std::string summary =
        r.err.substr(r.err.rfind('\n', count_at) + 1, count_at - r.err.rfind('\n', count_at) - 1);

    // A 26-byte ID3v2 tag, an APE tag with its header, one without, an
    // ID3v1 tag and a Lyrics3v2 tag, each between two frames.
    const std::string id3v2 = tag24(frame24("TIT2", std::string("\0Mid", 4)) + std::string(2, '\0'));
    ASSERT_EQ(id3v2.size(), 26u);
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
        return s;
    };
    const std::string item = le32(3) + le32(0) + "Title" + std::string(1, '\0') + "Mid";
    auto ape_frame = [&](uint32_t flags) {
        return "APETAGEX" + le32(2000) + le32(uint32_t(item.size() + 32)) + le32(1) + le32(flags) +
               std::string(8, '\0');
    };
    const std::string ape_header = ape_frame(0xA0000000u) + item + ape_frame(0x80000000u);
    // A picture larger than the input buffer: the tag runs past it.
    const std::string picture =
        le32(60000) + le32(2) + "Cover Art (Front)" + std::string(1, '\0') + std::string(60000, '\xFF');
    auto big_frame = [&](uint32_t flags) {
        return "APETAGEX" + le32(2000) + le32(uint32_t(picture.size() + 32)) + le32(1) + le32(flags) +
               std::string(8, '\0');
    };
    const std::string ape_big = big_frame(0xA0000000u) + picture + big_frame(0x80000000u);
    const std::string ape_footer = item + ape_frame(0);
    const std::string v1 = "TAG" + std::string(125, 'v');
    const std::string lyrics = "LYRICSBEGININD0000210000021LYRICS200";
    struct Case {
        const char *what;
        std::string tag;
    } cases[] = {
        {"ID3v2", id3v2},
        {"APE with header", ape_header},
        {"APE with a picture", ape_big},
        {"APE without header", ape_footer},
        {"ID3v1", v1},
        {"Lyrics3v2", lyrics},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t after : {size_t{30}, size_t{60}}) {
            const std::string joined = audio.substr(0, frames[after]) + c.tag + audio.substr(frames[after]);
            const std::string path = tmp.file("joined.mp3");
            write_file(path, joined);
            EXPECT_EQ(decode({path}, "", &r, tmp), plain) << after;
            EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
            EXPECT_EQ(decode({"-q", "-"}, path, &r, tmp), plain) << after;
            EXPECT_EQ(r.err, "");
        }
    }

    // An APE header whose size lies (its items do not hold together): not
    // taken for a tag, so the audio after it is not passed over.
    std::string lie = ape_frame(0xA0000000u) + std::string(40, '\x01');
    lie.replace(12, 4, le32(1000000));
    const std::string path = tmp.file("lie.mp3");
    write_file(path, audio.substr(0, frames[30]) + lie + audio.substr(frames[30]));
    EXPECT_EQ(decode({"-q", "-"}, path, &r, tmp).size(), plain.size());
    EXPECT_EQ(decode({"-q", path}, "", &r, tmp).size(), plain.size());
}

TEST(PeerStreamTags, TagBetweenFramesGivesMpg123sLength)
{
    SKIP_WITHOUT_TOOL("mpg123");
    // A tagged file with a second ID3v2 tag between two of its frames, as
    // joining files leaves them: mpg123's length, and the first tag shown.
    TempDir tmp;
    const std::string audio = read_file(fixture_path("start-cbr.mp3"));
    const std::vector<size_t> frames = frame_offsets(audio);
    ASSERT_GT(frames.size(), 30u);
    const std::string first = tag24(frame24("TIT2", std::string("\0First", 6)));
    const std::string second = tag24(frame24("TIT2", std::string("\0Second", 7)));
    const std::string path = tmp.file("joined.mp3");
    write_file(path, first + audio.substr(0, frames[30]) + second + audio.substr(frames[30]));
    RunResult r;
    const std::string ours = decode({"--gapless", path}, "", &r, tmp);
    EXPECT_NE(r.err.find("          Title: First\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Second"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    RunResult theirs = run_shell("mpg123 -q -s " + shell_quote(path) + " | wc -c");
    ASSERT_EQ(theirs.status, 0);
    EXPECT_EQ(ours.size(), std::stoul(theirs.out));
}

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
