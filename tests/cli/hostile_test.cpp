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

// Offsets of plausible frame headers: a sync word followed by a valid
// layer, bitrate and sample rate field (false hits in the data are fine,
// the copies are damaged anyway).
std::vector<size_t> header_offsets(const std::string &in)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 6 < in.size(); ++i) {
        auto b1 = static_cast<unsigned char>(in[i + 1]);
        auto b2 = static_cast<unsigned char>(in[i + 2]);
        if (static_cast<unsigned char>(in[i]) == 0xff && (b1 & 0xe0) == 0xe0 && (b1 & 0x06) != 0 &&
            (b2 & 0xf0) != 0xf0 && (b2 & 0x0c) != 0x0c)
            at.push_back(i);
    }
    return at;
}

std::string reservoir_lies(const std::string &in, std::mt19937 &rng)
{
    // Layer III: the main data pointer (the first side information bits)
    // of many frames points back by a random amount, up to the largest
    // the field holds, and across the start of the stream.
    std::string out = in;
    for (size_t h : header_offsets(in)) {
        if ((static_cast<unsigned char>(in[h + 1]) & 0x06) != 0x02 || rng() % 3 == 0)
            continue;
        size_t side = h + ((static_cast<unsigned char>(in[h + 1]) & 1) ? 4 : 6);
        if (side + 2 > out.size())
            continue;
        unsigned v = rng() % 2 ? 0x1ff : rng() % 0x200;
        out[side] = static_cast<char>(v >> 1);
        out[side + 1] =
            static_cast<char>((static_cast<unsigned char>(out[side + 1]) & 0x7f) | ((v & 1) << 7));
    }
    return out;
}

std::string free_format(const std::string &in, std::mt19937 &rng)
{
    // Every header turned free format (bitrate index 0), so frame lengths
    // come from the sync distance; then free-format headers spaced far
    // beyond the largest legal frame, and one followed by a long stretch
    // without any sync.
    std::string out = in;
    for (size_t h : header_offsets(in))
        out[h + 2] = static_cast<char>(static_cast<unsigned char>(out[h + 2]) & 0x0f);
    std::string head = out.substr(0, 4);
    for (size_t gap : {size_t(3000), size_t(9000), size_t(70000)}) {
        for (int k = 0; k < 4; ++k) {
            out += head;
            for (size_t i = 0; i < gap; ++i)
                out += static_cast<char>(rng() & 0x7f);
        }
    }
    out += head + std::string(300000, '\x55');
    return out;
}

std::string id3_mid_stream(const std::string &in, std::mt19937 &rng)
{
    // ID3v2 tags between frames whose sizes lie: zero, short of the
    // frames they claim, past the end of the stream, with a footer flag
    // and no footer, a lone footer, and ID3v1 blocks.
    static const std::string tags[] = {
        std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10),
        std::string("ID3\x03\x00\x00\x00\x00\x00\x05TIT2", 14),
        std::string("ID3\x04\x00\x10\x00\x00\x01\x00", 10) + std::string(40, 'T'),
        std::string("ID3\x04\x00\x40\x7f\x7f\x7f\x7f\x00\x00\x00\x7f", 14),
        std::string("ID3\x03\x00\x00\x00\x03\x00\x00TIT2\x7f\xff\xff\xff\x00\x00\x01"
                    "abc",
                    24),
        std::string("3DI\x04\x00\x00\x00\x00\x10\x00", 10),
        std::string("TAG") + std::string(125, '\xff'),
        std::string("ID3\x02\x00\x00\x00\x00\x7f\x7fTT2\xff\xff\xff", 16),
    };
    std::vector<size_t> at = header_offsets(in);
    std::string out;
    size_t from = 0;
    for (size_t i = 0; i < at.size(); i += 5 + rng() % 20) {
        out += in.substr(from, at[i] - from);
        out += tags[rng() % std::size(tags)];
        from = at[i];
    }
    return out + in.substr(from);
}

const Damage kDamages[] = {
    {"bitflips", flip_bits},       {"truncated", truncate_middle}, {"zeroruns", zero_runs},
    {"hugeid3", huge_id3_header},  {"garbage", garbage_first},     {"syncstorm", sync_storm},
    {"reservoir", reservoir_lies}, {"freeformat", free_format},    {"id3mid", id3_mid_stream},
};

std::vector<std::string> sources()
{
    std::vector<std::string> s = {std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3"};
    for (const char *v : {"l1-fl2", "l2-fl13", "l3-hecommon", "M2L3_compl24", "l3-si_huff"})
        s.push_back(vector_path(std::string(v) + ".bit"));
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
                expect_clean(
                    run_shell("timeout 20 " + shell_quote(TREVO_BINARY) + " -q " + shell_quote(path)), what);
                expect_clean(run_shell("cat " + shell_quote(path) + " | timeout 20 " +
                                       shell_quote(TREVO_BINARY) +
                                       " -q -v -d -o raw:" + shell_quote(tmp.file("out.raw")) + " -"),
                             what + " (pipe)");
            }
        }
    }
}

TEST(Hostile, SplicedStreamsEndCleanly)
{
    // Pieces of every source cut at random points and joined, so layer,
    // sample rate and channel count change mid-stream and frames are cut
    // in two; played with conversions that keep state across frames.
    SKIP_WITHOUT_TOOL("timeout");
    TempDir tmp;
    std::mt19937 rng(42);
    std::vector<std::string> data;
    for (const auto &src : sources()) {
        data.push_back(read_file(src));
        ASSERT_FALSE(data.back().empty()) << src;
    }
    const std::vector<std::vector<std::string>> option_sets = {
        {"-q"},
        {"-q", "-R", "48000", "-m", "--fade-in=0:01", "-o", "wave:" + tmp.file("out.wav")},
        {"-q", "--downsample", "-S", "-b", "24", "-a", "+6", "-o", "aiff:" + tmp.file("out.aif")},
        {"-q", "-R", "8000", "-1", "-o", "snd:" + tmp.file("out.au")},
    };
    for (int round = 0; round < 3; ++round) {
        std::string spliced;
        for (int piece = 0; piece < 12; ++piece) {
            const std::string &d = data[rng() % data.size()];
            size_t at = rng() % d.size();
            spliced += d.substr(at, 2000 + rng() % 20000);
        }
        std::string path = tmp.file("spliced.mp3");
        write_file(path, spliced);
        for (const auto &opts : option_sets) {
            std::string cmd = "timeout 20 " + shell_quote(TREVO_BINARY);
            for (const auto &o : opts)
                cmd += " " + shell_quote(o);
            expect_clean(run_shell("cat " + shell_quote(path) + " | " + cmd + " -"),
                         "spliced " + std::to_string(round) + " " + opts.back());
            expect_clean(run_shell(cmd + " " + shell_quote(path)), "spliced file " + std::to_string(round));
        }
    }
}

// A lame-made MPEG 2.5 stream (8000 Hz mono) turned into free format with
// every frame padded to `size` bytes: at 8000 Hz a Layer III frame may be
// up to 5760 bytes, more than the bit reservoir holds. `begin` (when not
// negative) replaces every frame's main data pointer.
std::string big_free_format(const std::string &in, size_t size, int begin, std::mt19937 &rng)
{
    static const unsigned kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    std::string out;
    size_t i = in.find("\xff\xe3");
    while (i != std::string::npos && i + 4 <= in.size() && static_cast<unsigned char>(in[i]) == 0xff) {
        auto b2 = static_cast<unsigned char>(in[i + 2]);
        size_t length = 72 * kbps[b2 >> 4] * 1000 / 8000 + ((b2 >> 1) & 1);
        if (length < 8)
            break;
        std::string frame = in.substr(i, length);
        i += length;
        frame[2] = static_cast<char>(b2 & 0x0d);  // bitrate index 0, no padding
        if (begin >= 0 && frame.size() > 4)
            frame[4] = static_cast<char>(begin);  // 8-bit pointer in LSF side information
        while (frame.size() < size)
            frame += static_cast<char>(rng() & 0x7f);
        out += frame.substr(0, size);
    }
    return out + std::string(8, '\0');
}

TEST(Hostile, LargeFreeFormatFramesEndCleanly)
{
    SKIP_WITHOUT_TOOL("timeout");
    TempDir tmp;
    // 1 s of 300 Hz by lame at 8000 Hz and 8 kbit/s, mono.
    const std::string mp3 = fixture_path("tone8k.mp3");
    REQUIRE_TEST_DATA(mp3);
    const std::string data = read_file(mp3);
    std::mt19937 rng(5760);
    for (size_t size : {size_t(1440), size_t(2880), size_t(5760), size_t(5761), size_t(9000)}) {
        for (int begin : {-1, 0, 100, 255}) {
            std::string path = tmp.file("free.mp3");
            write_file(path, big_free_format(data, size, begin, rng));
            std::string what =
                "free format " + std::to_string(size) + " bytes, pointer " + std::to_string(begin);
            expect_clean(run_shell("timeout 20 " + shell_quote(TREVO_BINARY) + " -q -o raw:" +
                                   shell_quote(tmp.file("out.raw")) + " " + shell_quote(path)),
                         what);
            expect_clean(run_shell("cat " + shell_quote(path) + " | timeout 20 " + shell_quote(TREVO_BINARY) +
                                   " -q -o raw:" + shell_quote(tmp.file("out.raw")) + " -"),
                         what + " (pipe)");
        }
    }
    // The frames at the largest legal rate, pointer 0, all decode.
    std::string path = tmp.file("free.mp3");
    write_file(path, big_free_format(data, 5760, 0, rng));
    RunResult r = run_shell(shell_quote(TREVO_BINARY) + " -v -o raw:" + shell_quote(tmp.file("out.raw")) +
                            " " + shell_quote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("640 kbps"), std::string::npos) << r.err;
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
