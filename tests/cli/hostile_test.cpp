// Damaged copies of real streams, decoded by the built program: every run
// must end within a few seconds with status 0 or 4 and without a sanitizer
// report. Built with `make sanitize`, the same test runs the sanitized
// program.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

struct Damage {
    const char *name;
    std::string (*apply)(const std::string &in, std::mt19937 &rng);
};

std::string flip_bits(const std::string &in, std::mt19937 &rng)
{
    std::string out = in;
    std::uniform_int_distribution<size_t> pos(0, out.size() - 1);
    for (int i = 0; i < 200; ++i)
        out[pos(rng)] ^= static_cast<char>(1u << (rng() % 8));
    return out;
}

std::string truncate_middle(const std::string &in, std::mt19937 &rng)
{
    return in.substr(0, in.size() / 3 + rng() % 997);
}

std::string zero_runs(const std::string &in, std::mt19937 &rng)
{
    std::string out = in;
    for (int i = 0; i < 20; ++i) {
        size_t at = rng() % out.size();
        size_t len = 1 + rng() % 700;
        for (size_t k = at; k < at + len && k < out.size(); ++k)
            out[k] = 0;
    }
    return out;
}

std::string huge_id3_header(const std::string &in, std::mt19937 &)
{
    // ID3v2.4 header claiming 256 MB (syncsafe 0x7F 0x7F 0x7F 0x7F).
    return std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) + in;
}

std::string garbage_first(const std::string &in, std::mt19937 &rng)
{
    std::string g(5000, '\0');
    for (auto &c : g)
        c = static_cast<char>(rng());
    return g + in;
}

std::string sync_storm(const std::string &in, std::mt19937 &rng)
{
    // Sync words with random headers everywhere.
    std::string out = in;
    for (size_t i = 0; i + 4 < out.size(); i += 37 + rng() % 300) {
        out[i] = '\xff';
        out[i + 1] = static_cast<char>(0xe0 | (rng() & 0x1f));
        out[i + 2] = static_cast<char>(rng());
        out[i + 3] = static_cast<char>(rng());
    }
    return out;
}

const Damage kDamages[] = {
    {"bitflips", flip_bits},       {"truncated", truncate_middle}, {"zeroruns", zero_runs},
    {"hugeid3", huge_id3_header},  {"garbage", garbage_first},     {"syncstorm", sync_storm},
};

std::vector<std::string> sources()
{
    std::vector<std::string> s = {std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3"};
    for (const char *v : {"l1-fl2", "l2-fl13", "l3-hecommon", "M2L3_compl24", "l3-si_huff"}) {
        std::string p = shared_path(std::string("conformance/") + v + ".bit");
        if (file_exists(p))
            s.push_back(p);
    }
    return s;
}

void expect_clean(const RunResult &r, const std::string &what)
{
    EXPECT_TRUE(r.status == 0 || r.status == 4) << what << ": status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << what << "\n" << r.err;
}

}  // namespace

TEST(Hostile, DamagedStreamsEndCleanly)
{
    SKIP_WITHOUT_TOOL("timeout");
    TempDir tmp;
    std::mt19937 rng(20261222);
    for (const auto &src : sources()) {
        const std::string data = read_file(src);
        ASSERT_FALSE(data.empty()) << src;
        for (const auto &d : kDamages) {
            for (int round = 0; round < 2; ++round) {
                std::string path = tmp.file(std::string(d.name) + ".mp3");
                write_file(path, d.apply(data, rng));
                std::string what = src + " " + d.name;
                // From a file (tags read by file access), and from a pipe
                // (tags read from the stream), with the usual options.
                expect_clean(run_shell("timeout 20 " + shell_quote(TREVO_BINARY) + " -q " +
                                       shell_quote(path)),
                             what);
                expect_clean(run_shell("timeout 20 " + shell_quote(TREVO_BINARY) + " -q -v -d -o raw:" +
                                           shell_quote(tmp.file("out.raw")) + " -",
                                       path),
                             what + " (pipe)");
            }
        }
    }
}

TEST(Hostile, DegenerateInputsEndCleanly)
{
    TempDir tmp;
    std::mt19937 rng(7);
    std::string random(100000, '\0');
    for (auto &c : random)
        c = static_cast<char>(rng());
    const std::pair<const char *, std::string> cases[] = {
        {"empty", ""},
        {"zeros", std::string(100000, '\0')},
        {"ones", std::string(100000, '\xff')},
        {"random", random},
        {"lone-header", std::string("\xff\xfb\x90\x64", 4)},
        {"id3-only", std::string("ID3\x03\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, 'x')},
    };
    for (const auto &[name, data] : cases) {
        std::string path = tmp.file(std::string(name) + ".mp3");
        write_file(path, data);
        RunResult r = run_shell("timeout 20 " + shell_quote(TREVO_BINARY) + " " + shell_quote(path));
        expect_clean(r, name);
        r = run_shell("timeout 20 " + shell_quote(TREVO_BINARY) + " -T -v " + shell_quote(path));
        expect_clean(r, std::string(name) + " -T");
    }
}
