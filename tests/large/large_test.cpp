// Outputs past 4 GiB: a WAVE file becomes RF64 with true 64-bit lengths
// (while the same run to a pipe says "unknown" in its 32-bit ones), and an
// AIFF file stops at the largest form with a header that matches it. The
// files are made quickly from a short Layer II stream repeated as float
// samples, one at a time, and removed afterwards; 5 GB of room is needed.
#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "support.h"

using namespace trevo_test;

namespace {

std::string head_of(const std::string &path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<size_t>(in.gcount()));
    return s;
}

uint64_t file_size(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// The number ffprobe gives for one entry, or -1.
double ffprobe_value(const std::string &entry, const std::string &path)
{
    RunResult r =
        run_shell("ffprobe -v error -show_entries " + entry + " -of default=nw=1:nk=1 " + shell_quote(path));
    return r.status == 0 && !r.out.empty() ? std::strtod(r.out.c_str(), nullptr) : -1;
}

TEST(PeerLarge, Rf64PastFourGibAndAiffAtItsLimit)
{
    SKIP_WITHOUT_TOOL("ffprobe");
    SKIP_WITHOUT_TOOL("soxi");
    TempDir tmp;
    struct statvfs fs;
    ASSERT_EQ(statvfs(tmp.path().c_str(), &fs), 0);
    const uint64_t room = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    ASSERT_GT(room, uint64_t{5} << 30) << "this test writes files of 4.3 GB into " << tmp.path();

    // 3500 times 3.5 s of stereo at 44100 Hz, 8 bytes a frame: 4.3 GB.
    const std::string stream = fixture_path("l2-stereo.mp2");
    const std::string run = shell_quote(TREVO_BINARY) + " -q --float -r3500 ";
    const std::string wav = tmp.file("big.wav"), aif = tmp.file("big.aiff"), piped = tmp.file("pipe.head");
    // The file and the pipe side by side; the AIFF file afterwards, when
    // the WAVE file is gone, so that one file at a time takes the room.
    const std::string command = "(" + run + "-o " + shell_quote(wav) + " " + shell_quote(stream) +
                                ") & w=$!; " + run + "-o wav:- " + shell_quote(stream) +
                                " | { dd bs=128 count=1 iflag=fullblock of=" + shell_quote(piped) +
                                " 2>/dev/null; wc -c; }; wait $w; echo wave $? >&2";
    RunResult r = run_shell(command);
    const uint64_t piped_rest = std::strtoull(r.out.c_str(), nullptr, 10);
    EXPECT_NE(r.err.find("wave 0"), std::string::npos) << r.err;

    // RF64: ds64 in place of the JUNK chunk, the 32-bit fields at "unknown".
    const uint64_t size = file_size(wav);
    const size_t header = 12 + 36 + 26 + 12 + 8;
    const uint64_t data = size - header, frames = data / 8;
    EXPECT_GT(size, uint64_t{1} << 32);
    std::string h = head_of(wav, header);
    ASSERT_EQ(h.size(), header);
    EXPECT_EQ(h.substr(0, 4), "RF64");
    EXPECT_EQ(le_at(h, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(h.substr(8, 8), std::string("WAVEds64", 8));
    EXPECT_EQ(le_at(h, 16, 4), 28u);
    EXPECT_EQ(le_at(h, 20, 8), size - 8);
    EXPECT_EQ(le_at(h, 28, 8), data);
    EXPECT_EQ(le_at(h, 36, 8), frames);
    EXPECT_EQ(le_at(h, 44, 4), 0u);
    EXPECT_EQ(h.substr(48, 4), "fmt ");
    EXPECT_EQ(h.substr(74, 4), "fact");
    EXPECT_EQ(le_at(h, 82, 4), frames);  // within 32 bits here
    EXPECT_EQ(h.substr(86, 4), "data");
    EXPECT_EQ(le_at(h, 90, 4), 0xFFFFFFFFu);
    EXPECT_EQ(frames, uint64_t{3500} * 154368);
    EXPECT_NEAR(ffprobe_value("format=duration", wav), frames / 44100.0, 0.01);
    r = run_shell("soxi -s " + shell_quote(wav));
    EXPECT_EQ(std::strtoull(r.out.c_str(), nullptr, 10), frames) << r.out << r.err;
    std::remove(wav.c_str());

    // The pipe: plain WAVE, no room kept, lengths "unknown"; the same bytes
    // after the header.
    h = head_of(piped, 128);
    ASSERT_EQ(h.size(), 128u);
    EXPECT_EQ(h.substr(0, 4), "RIFF");
    EXPECT_EQ(le_at(h, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(h.substr(12, 4), "fmt ");
    EXPECT_EQ(h.substr(38, 4), "fact");
    EXPECT_EQ(le_at(h, 46, 4), 0xFFFFFFFFu);
    EXPECT_EQ(h.substr(50, 4), "data");
    EXPECT_EQ(le_at(h, 54, 4), 0xFFFFFFFFu);
    EXPECT_EQ(128 + piped_rest, 58 + data);

    // AIFF: stopped with a message, at whole frames, the header true.
    r = run_shell(run + "-o " + shell_quote(aif) + " " + shell_quote(stream));
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("largest AIFF file size reached"), std::string::npos) << r.err;
    const uint64_t asize = file_size(aif);
    EXPECT_LE(asize, (uint64_t{1} << 32) + 7);
    EXPECT_GT(asize, (uint64_t{1} << 32) - 16);
    const size_t aheader = 12 + 12 + 52 + 16;
    h = head_of(aif, aheader);
    ASSERT_EQ(h.size(), aheader);
    EXPECT_EQ(h.substr(0, 4), "FORM");
    EXPECT_EQ(be_at(h, 4, 4), asize - 8);
    EXPECT_EQ(h.substr(8, 4), "AIFC");
    const uint64_t aframes = be_at(h, 34, 4);
    EXPECT_EQ(h.substr(76, 4), "SSND");
    EXPECT_EQ(be_at(h, 80, 4), 8 + aframes * 8);
    EXPECT_EQ(asize, aheader + aframes * 8);
    r = run_shell("soxi -s " + shell_quote(aif));
    EXPECT_EQ(std::strtoull(r.out.c_str(), nullptr, 10), aframes) << r.out << r.err;
    EXPECT_NEAR(ffprobe_value("format=duration", aif), aframes / 44100.0, 0.01);
    std::remove(aif.c_str());
}

}  // namespace
