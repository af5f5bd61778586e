// What hostile tags cost the program: a decompression bomb (one compressed
// "TIT2" inflating to 1 GiB in a 1 MB file), a flood of 1.6 million tiny
// frames, and a legitimately large tag, each in front of the demo sample.
// Peak memory is the child's maximum resident set (wait4).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

// Under the address sanitizer the resident set measures the sanitizer's
// shadow memory and quarantine rather than the program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

std::string source(const std::string &rel) { return std::string(TREVO_SOURCE_DIR) + "/" + rel; }

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string syncsafe(uint32_t v)
{
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

std::string v23_frame(const std::string &id, const std::string &payload, uint16_t flags = 0)
{
    return id + be32(uint32_t(payload.size())) + char(flags >> 8) + char(flags) + payload;
}

std::string v23_tag(const std::string &body)
{
    return std::string("ID3\x03\x00\x00", 6) + syncsafe(uint32_t(body.size())) + body;
}

// A zlib stream of an encoding byte (Latin-1) and `mib` MiB less one byte
// of 'A': the first MiB deflated once, each further MiB as the same bytes
// again (a full flush makes every MiB's deflated form stand alone), then an
// empty final block and the Adler-32 of the whole.
std::string bomb_stream(unsigned mib)
{
    std::string first(1u << 20, 'A'), chunk(1u << 20, 'A');
    first[0] = '\0';
    z_stream zs{};
    deflateInit(&zs, 9);
    auto deflate_chunk = [&](const std::string &in) {
        std::string out;
        unsigned char buffer[1 << 15];
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        zs.avail_in = uInt(in.size());
        do {
            zs.next_out = buffer;
            zs.avail_out = sizeof buffer;
            deflate(&zs, Z_FULL_FLUSH);
            out.append(reinterpret_cast<char *>(buffer), sizeof buffer - zs.avail_out);
        } while (zs.avail_out == 0 || zs.avail_in > 0);
        return out;
    };
    std::string stream = deflate_chunk(first);
    std::string next = deflate_chunk(chunk), again = deflate_chunk(chunk);
    deflateEnd(&zs);
    EXPECT_EQ(next, again);
    for (unsigned i = 1; i < mib; ++i)
        stream += next;
    stream += std::string("\x03\x00", 2);
    const uLong start = adler32(0, nullptr, 0);
    uLong sum = adler32(start, reinterpret_cast<const Bytef *>(first.data()), uInt(first.size()));
    const uLong one = adler32(start, reinterpret_cast<const Bytef *>(chunk.data()), uInt(chunk.size()));
    for (unsigned i = 1; i < mib; ++i)
        sum = adler32_combine(sum, one, z_off_t(chunk.size()));
    return stream + be32(uint32_t(sum));
}

// An ID3v2.3 tag whose compressed "TIT2" inflates to `mib` MiB, stating so,
// followed by an album and an artist.
std::string bomb_tag(unsigned mib)
{
    std::string title = v23_frame("TIT2", be32(mib << 20) + bomb_stream(mib), 0x0080);
    return v23_tag(title + v23_frame("TALB", std::string("\0Album", 6)) +
                   v23_frame("TPE1", std::string("\0Artist", 7)));
}

struct Measured {
    int status = -1;
    long peak_kb = 0;
    std::string err;
};

// Runs trevo with the arguments, in the C locale; standard input from
// `input`, standard output discarded.
Measured run_measured(const std::vector<std::string> &args, const std::string &input = "/dev/null")
{
    TempDir tmp;
    const std::string err_path = tmp.file("err");
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(TREVO_BINARY));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Measured m;
    pid_t child = fork();
    if (child == 0) {
        int in = open(input.c_str(), O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("LC_ALL", "C", 1);
        execv(TREVO_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m.peak_kb = usage.ru_maxrss;
    }
    m.err = read_file(err_path);
    return m;
}

size_t count(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// The raw PCM trevo makes of a file.
std::string decoded(const TempDir &dir, const std::string &path)
{
    const std::string out = dir.file("decoded.raw");
    RunResult r = run_trevo({"-q", "-o", "raw:" + out, path});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(out);
}

}  // namespace

TEST(TagCost, BombStreamInflatesAsBuilt)
{
    // The construction of the 1 GiB bomb, checked on three MiB.
    std::string stream = bomb_stream(3);
    std::string out(3u << 20, '\0');
    uLongf size = uLongf(out.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                         reinterpret_cast<const Bytef *>(stream.data()), uLong(stream.size())),
              Z_OK);
    EXPECT_EQ(size, 3u << 20);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out.find_first_not_of('A', 1), std::string::npos);
}

TEST(TagCost, DecompressionBomb)
{
    TempDir dir;
    const std::string audio = read_file(source("demo/sample.mp3"));
    const std::string tag = bomb_tag(1024);
    ASSERT_LT(tag.size(), 1100000u);  // a 1 MB file
    const std::string path = dir.file("bomb.mp3");
    write_file(path, tag + audio);
    const std::string warning =
        "id3: " + path + ": frame TIT2 dropped: it exceeds the size limits of a tag\n";
    const std::string reference = decoded(dir, source("demo/sample.mp3"));

    struct {
        std::vector<std::string> args;
        bool tags_shown;
    } cases[] = {
        {{"-o", "raw:" + dir.file("out.raw"), path}, true},
        {{"-T", path}, true},
        {{"-T", "-v", path}, true},
    };
    for (const auto &c : cases) {
        Measured m = run_measured(c.args);
        EXPECT_EQ(m.status, 0) << m.err;
        EXPECT_EQ(count(m.err, warning), 1u) << m.err;
        EXPECT_NE(m.err.find("         Artist: Artist\n          Album: Album\n"), std::string::npos)
            << m.err;
        EXPECT_EQ(m.err.find("Title"), std::string::npos);
        if (!sanitized) {
            EXPECT_LT(m.peak_kb, 64 * 1024) << c.args[0];
        }
    }
    // The audio decodes as without the tag.
    EXPECT_EQ(read_file(dir.file("out.raw")), reference);

    // From a pipe the tag is read out of the stream, with the same result.
    RunResult piped =
        run_shell("cat " + shell_quote(path) + " | LC_ALL=C " + shell_quote(TREVO_BINARY) + " -T -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(count(piped.err, ": frame TIT2 dropped: it exceeds the size limits of a tag\n"), 1u)
        << piped.err;
    EXPECT_NE(piped.err.find("          Album: Album\n"), std::string::npos) << piped.err;
}

TEST(TagCost, FrameFlood)
{
    // 1.6 million tiny "TXXX" frames: a 20 MB tag.
    TempDir dir;
    const std::string one = v23_frame("TXXX", std::string("\0\0a", 3));
    std::string body;
    body.reserve(one.size() * 1600000 + 16);
    for (int i = 0; i < 1600000; ++i)
        body += one;
    body += v23_frame("TALB", std::string("\0Flooded", 8));
    const std::string path = dir.file("flood.mp3");
    write_file(path, v23_tag(body) + read_file(source("demo/sample.mp3")));

    Measured m = run_measured({"-o", "raw:" + dir.file("out.raw"), path});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(count(m.err, "frames dropped (the first TXXX): they exceed the size limits of a tag\n"), 1u)
        << m.err;
    if (!sanitized) {
        EXPECT_LT(m.peak_kb, 100 * 1024);
    }
    EXPECT_EQ(read_file(dir.file("out.raw")), decoded(dir, source("demo/sample.mp3")));
}

TEST(TagCost, LargeTagIsReadWhole)
{
    // A 20 MB picture stored plainly and a 5 MB one compressed (random
    // bytes, which deflate does not shrink): both read, no warning.
    TempDir dir;
    std::mt19937 rng(20);
    std::string noise(5u << 20, '\0');
    for (auto &c : noise)
        c = char(rng());
    const std::string front = std::string("\0image/png\0\x03\0", 13) + std::string(20u << 20, '\x42');
    const std::string back = std::string("\0image/jpeg\0\x04\0", 14) + noise;
    uLongf packed_size = compressBound(uLong(back.size()));
    std::string packed(packed_size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(packed.data()), &packed_size,
                        reinterpret_cast<const Bytef *>(back.data()), uLong(back.size()), 1),
              Z_OK);
    packed.resize(packed_size);
    const std::string body = v23_frame("TIT2", std::string("\0Big", 4)) + v23_frame("APIC", front) +
                             v23_frame("APIC", be32(uint32_t(back.size())) + packed, 0x0080);
    const std::string path = dir.file("large.mp3");
    write_file(path, v23_tag(body) + read_file(source("demo/sample.mp3")));

    Measured m = run_measured({"-T", "-v", path});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.err.find("          Title: Big\n"), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("        Picture: front cover, image/png, 20971520 bytes\n"), std::string::npos)
        << m.err;
    EXPECT_NE(m.err.find("        Picture: back cover, image/jpeg, 5242880 bytes\n"), std::string::npos)
        << m.err;
    EXPECT_EQ(m.err.find("dropped"), std::string::npos) << m.err;
}
