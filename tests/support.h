// Helpers shared by the test programs: locating the committed test data,
// running the built program and external tools, temporary files.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace trevo_test {

inline bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The program plays on the sound device "default" when no -o is given; no
// test machine has a sound card, so every test program (and what it runs)
// sees an ALSA configuration that makes "default" the null PCM. A test that
// needs another device sets ALSA_CONFIG_PATH for the command it runs.
inline const std::string alsa_test_config = [] {
    std::string path;
    if (file_exists("/usr/share/alsa/alsa.conf"))
        path = "/usr/share/alsa/alsa.conf:";
    path += std::string(TREVO_SOURCE_DIR) + "/tests/alsa/default-null.conf";
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    return path;
}();

// The conformance vectors (NAME.bit, NAME.pcm, vectors.tsv), committed
// under tests/vectors/.
inline std::string vectors_dir() { return std::string(TREVO_SOURCE_DIR) + "/tests/vectors"; }

inline std::string vector_path(const std::string &file) { return vectors_dir() + "/" + file; }

// Test data belongs to the tree: a missing file is a failure.
#define REQUIRE_TEST_DATA(path)                                                                              \
    do {                                                                                                     \
        const std::string required_ = (path);                                                                \
        ASSERT_TRUE(::trevo_test::file_exists(required_)) << "test data missing: " << required_;             \
    } while (0)

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Quotes one argument for /bin/sh.
inline std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline bool have_tool(const std::string &name)
{
    std::string cmd = "command -v " + shell_quote(name) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The Debian package that provides an outside tool the tests run.
inline std::string tool_package(const std::string &name)
{
    static const char *const packages[][2] = {
        {"sox", "sox"},           {"soxi", "sox"},        {"lame", "lame"},          {"twolame", "twolame"},
        {"mpg123", "mpg123"},     {"ffprobe", "ffmpeg"},  {"ffmpeg", "ffmpeg"},      {"python3", "python3"},
        {"timeout", "coreutils"}, {"script", "bsdutils"}, {"localedef", "libc-bin"},
    };
    for (const auto &p : packages)
        if (name == p[0])
            return p[1];
    return name;
}

#define SKIP_WITHOUT_TOOL(name)                                                                              \
    do {                                                                                                     \
        if (!::trevo_test::have_tool(name))                                                                  \
            GTEST_SKIP() << "needs " << (name) << " (Debian package " << ::trevo_test::tool_package(name)    \
                         << ")";                                                                             \
    } while (0)

// A fresh temporary directory, removed when the object goes away.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/trevo-test-XXXXXX";
        const char *d = ::mkdtemp(tmpl);
        path_ = d ? d : "/tmp";
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf " + shell_quote(path_);
        (void)std::system(cmd.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs a shell command line; standard output and error are captured.
// `input` names a file for standard input (default /dev/null).
inline RunResult run_shell(const std::string &command, const std::string &input = "/dev/null")
{
    TempDir tmp;
    std::string cmd = "(" + command + ") <" + shell_quote(input) + " >" + shell_quote(tmp.file("out")) +
                      " 2>" + shell_quote(tmp.file("err"));
    int rc = std::system(cmd.c_str());
    RunResult r;
    if (rc != -1 && WIFEXITED(rc))
        r.status = WEXITSTATUS(rc);
    else if (rc != -1 && WIFSIGNALED(rc))
        r.status = 128 + WTERMSIG(rc);
    r.out = read_file(tmp.file("out"));
    r.err = read_file(tmp.file("err"));
    return r;
}

// Runs the built trevo with the given arguments.
inline RunResult run_trevo(const std::vector<std::string> &args, const std::string &input = "/dev/null",
                           const std::string &env = "")
{
    std::string cmd = env.empty() ? "" : env + " ";
    cmd += shell_quote(TREVO_BINARY);
    for (const auto &a : args)
        cmd += " " + shell_quote(a);
    return run_shell(cmd, input);
}

// A python3 on the PATH that has mutagen (the first such one), or "".
inline const std::string &mutagen_python()
{
    static const std::string found = [] {
        RunResult r = run_shell("IFS=:; for d in $PATH; do p=\"${d:-.}/python3\"; "
                                "if [ -x \"$p\" ] && \"$p\" -c 'import mutagen' 2>/dev/null; then "
                                "printf %s \"$p\"; break; fi; done");
        return r.status == 0 ? r.out : std::string();
    }();
    return found;
}

#define SKIP_WITHOUT_MUTAGEN()                                                                               \
    do {                                                                                                     \
        if (::trevo_test::mutagen_python().empty())                                                          \
            GTEST_SKIP() << "needs python3 with mutagen (Debian package python3-mutagen)";                   \
    } while (0)

// The committed fixtures (made by tests/fixtures/make-fixtures.sh).
inline std::string fixture_path(const std::string &name)
{
    return std::string(TREVO_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Writes the files with ID3 tags that tests/id3/fixtures/make_tags.py
// makes with mutagen into `dir`, from the tag pieces committed in
// tests/fixtures/tags/ and the demo sample. Returns false if a piece is
// missing.
inline bool make_tag_files(const std::string &dir)
{
    const std::string audio = read_file(std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3");
    std::ifstream list(fixture_path("tags/files.txt"));
    if (audio.empty() || !list)
        return false;
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name, piece, data;
        words >> name;
        while (words >> piece) {
            if (piece == "audio") {
                data += audio;
                continue;
            }
            const std::string path = fixture_path("tags/" + piece);
            if (!file_exists(path))
                return false;
            data += read_file(path);
        }
        write_file(dir + "/" + name, data);
    }
    return true;
}

// The header of a PCM WAVE file trevo writes to a destination that can
// seek: RIFF header, the 36-byte JUNK chunk kept for 64-bit lengths, the
// 24-byte format chunk and the data chunk's header, whose length field
// is the last four bytes.
constexpr size_t wave_header_bytes = 12 + 36 + 24 + 8;
constexpr size_t wave_data_length_at = wave_header_bytes - 4;

// A PCM WAVE file read back by the tests: its format and its samples,
// interleaved, as fractions of full scale. `complete` when the data chunk
// holds all the bytes its header states (a stream written to a pipe states
// a placeholder instead; its samples are read to the end of the file).
struct wave_data {
    bool ok = false, complete = false;
    unsigned rate = 0, channels = 0, bits = 0, byte_rate = 0, align = 0;
    std::vector<double> samples;

    size_t frames() const { return channels ? samples.size() / channels : 0; }
    std::vector<double> channel(unsigned c) const
    {
        std::vector<double> one;
        for (size_t i = c; i < samples.size(); i += channels)
            one.push_back(samples[i]);
        return one;
    }
    double seconds() const { return rate ? static_cast<double>(frames()) / rate : 0; }
};

// The unsigned number of n bytes (at most 8) at `at` of a file's bytes, big-
// or little-endian.
inline uint64_t be_at(const std::string &f, size_t at, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
}

inline uint64_t le_at(const std::string &f, size_t at, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = n; i-- > 0;)
        v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
}

inline wave_data read_wave(const std::string &path)
{
    wave_data w;
    const std::string d = read_file(path);
    auto u16 = [&](size_t at) { return unsigned(uint8_t(d[at])) | unsigned(uint8_t(d[at + 1])) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
        return w;
    bool have_format = false;
    for (size_t at = 12; at + 8 <= d.size();) {
        const std::string id = d.substr(at, 4);
        const size_t size = u32(at + 4), body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= d.size()) {
            const unsigned tag = u16(body);
            if (tag != 1 && tag != 0xFFFE)
                return w;
            w.channels = u16(body + 2);
            w.rate = u32(body + 4);
            w.byte_rate = u32(body + 8);
            w.align = u16(body + 12);
            w.bits = u16(body + 14);
            have_format = w.channels > 0 && (w.bits == 8 || w.bits == 16 || w.bits == 24 || w.bits == 32);
        } else if (id == "data" && have_format) {
            w.complete = size <= d.size() - body;
            const size_t bytes = w.bits / 8, end = std::min(d.size(), body + size);
            const double scale = std::ldexp(1.0, -static_cast<int>(w.bits - 1));
            for (size_t i = body; i + bytes <= end; i += bytes) {
                int64_t v = 0;
                for (size_t b = 0; b < bytes; ++b)
                    v |= int64_t(uint8_t(d[i + b])) << (8 * b);
                if (w.bits == 8)
                    v -= 128;
                else if (v & (int64_t{1} << (w.bits - 1)))
                    v -= int64_t{1} << w.bits;
                w.samples.push_back(static_cast<double>(v) * scale);
            }
            w.ok = true;
            return w;
        }
        at = body + size + (size & 1);
    }
    return w;
}

}  // namespace trevo_test
