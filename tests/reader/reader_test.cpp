// The reader against the program: for a table of streams (Layers I, II and
// III; constant and variable bit rate, mono, the lower sampling
// frequencies, MPEG 2.5, free format; with and without an encoder tag;
// tags at both ends) and each sample format, a whole read gives what
// `trevo -o raw:` gives, a seek to any sample gives the whole read's
// samples from there, and the length is the number of samples read.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/crc.h"
#include "engine/lyn.h"
#include "fuzz/reader_input.h"
#include "reader_support.h"
#include "support.h"

using namespace trevo_test;
using namespace reader_test;

namespace {

struct stream_case {
    const char *name;
    const char *path;  // below the source folder
};

const stream_case streams[] = {
    {"L1", "tests/vectors/l1-fl1.bit"},
    {"L1Mono", "tests/vectors/l1-fl4.bit"},
    {"L2", "tests/fixtures/l2-stereo.mp2"},
    {"L2Crc", "tests/fixtures/l2-joint-crc.mp2"},
    {"L3CbrLame", "tests/fixtures/l3-cbr.mp3"},
    {"L3VbrLame", "tests/fixtures/l3-vbr.mp3"},
    {"L3LsfMonoLame", "tests/fixtures/l3-lsf-mono.mp3"},
    {"L3Lsf", "tests/vectors/M2L3_noise.bit"},
    {"L3Mpeg25", "tests/fixtures/tone8k.mp3"},
    {"L3FreeFormat", "tests/fixtures/l3-free640.mp3"},
    {"L3Crc", "tests/fixtures/l3-crc.mp3"},
    {"L3DualChannel", "tests/fixtures/filter-dual.mp3"},
    {"L3NoTag", "tests/vectors/l3-compl.bit"},
    {"L3Id3v2", "demo/sample.mp3"},
    {"L3FfmpegLsfTag", "tests/fixtures/ffmpeg-lsf.mp3"},
    {"L3FfmpegMpeg25Tag", "tests/fixtures/ffmpeg-mpeg25.mp3"},
    {"L3ZeroDelayTag", "tests/fixtures/shine.mp3"},
    {"L3DamagedFrame", "tests/fixtures/damaged.mp3"},
    {"L3Ape", "tests/fixtures/end-ape.mp3"},
    {"L3ApeId3v1", "tests/fixtures/end-ape-id3v1.mp3"},
    {"L3Id3v1Ape", "tests/fixtures/end-id3v1-ape.mp3"},
    {"L3Lyrics3", "tests/fixtures/end-lyrics3.mp3"},
};

std::string source_path(const std::string &p) { return std::string(TREVO_SOURCE_DIR) + "/" + p; }

const std::string &trevo_help()
{
    static const std::string help = run_trevo({"--help"}).out;
    return help;
}

// trevo's raw output of a file with the settings a reader's format and
// flags stand for.
std::string trevo_raw(const std::string &path, int format, int flags)
{
    TempDir tmp;
    std::vector<std::string> args{"-q"};
    if (flags & LYN_READER_NO_GAPLESS) {
        if (trevo_help().find("--no-gapless") != std::string::npos)
            args.push_back("--no-gapless");
    } else {
        args.push_back("--gapless");
    }
    if (flags & LYN_READER_FULL_ACCURACY)
        args.push_back("--accuracy=full");
    if (flags & LYN_READER_MONO)
        args.push_back("-m");
    if (format == LYN_SAMPLE_F32) {
        args.push_back("--float");
    } else {
        args.insert(args.end(), {"-d", "-b", format == LYN_SAMPLE_S16 ? "16" : "32"});
    }
    args.push_back("-o");
    args.push_back("raw:" + tmp.file("out.raw"));
    args.push_back(path);
    const RunResult r = run_trevo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(tmp.file("out.raw"));
}

bool trevo_has_float() { return trevo_help().find("--float") != std::string::npos; }

class ReaderStreams : public ::testing::TestWithParam<stream_case> {};

// The whole read in every format, and with the flags, is the program's
// output; the length is the samples read.
TEST_P(ReaderStreams, WholeReadIsTheProgramsOutput)
{
    const std::string path = source_path(GetParam().path);
    REQUIRE_TEST_DATA(path);
    const std::string bytes = read_file(path);
    for (int flags : {0, int{LYN_READER_NO_GAPLESS}, int{LYN_READER_MONO}, int{LYN_READER_FULL_ACCURACY}}) {
        for (int format : {LYN_SAMPLE_S16, LYN_SAMPLE_S32, LYN_SAMPLE_F32}) {
            SCOPED_TRACE("format " + std::to_string(format) + " flags " + std::to_string(flags));
            lyn_reader_info info{};
            long last = 1;
            const std::string got = read_all(bytes, format, flags, &info, &last);
            EXPECT_EQ(last, 0);
            const int64_t samples = int64_t(got.size() / (sample_size(format) * info.channels));
            if (info.length_exact) {
                EXPECT_EQ(info.length, samples);
            }
            if (format == LYN_SAMPLE_F32 && !trevo_has_float()) {
                // Until the program writes floats: the float samples round
                // to the 24-bit samples of S32 (within the float's own
                // rounding).
                const std::string s32 = read_all(bytes, LYN_SAMPLE_S32, flags);
                ASSERT_EQ(s32.size(), got.size());
                const size_t n = got.size() / 4;
                for (size_t i = 0; i < n; ++i) {
                    float f;
                    int32_t s;
                    std::memcpy(&f, got.data() + 4 * i, 4);
                    std::memcpy(&s, s32.data() + 4 * i, 4);
                    const double want = double(s >> 8);
                    const double have = std::min(std::max(double(f) * 8388608.0, -8388608.0), 8388607.0);
                    ASSERT_LE(std::fabs(have - want), 1.0) << "sample " << i;
                }
                continue;
            }
            const std::string want = trevo_raw(path, format, flags);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want) << "first difference at byte "
                                     << (std::mismatch(got.begin(), got.end(), want.begin()).first -
                                         got.begin());
        }
    }
}

// The same stream from a file, from memory and from callbacks with and
// without seeking; the scan makes the length exact and equal to the
// samples read.
TEST_P(ReaderStreams, EveryInputGivesTheSameSamples)
{
    const std::string path = source_path(GetParam().path);
    REQUIRE_TEST_DATA(path);
    const std::string bytes = read_file(path);
    lyn_reader_info mem_info{};
    const std::string want = read_all(bytes, LYN_SAMPLE_S16, 0, &mem_info);
    ASSERT_FALSE(want.empty());

    int error = 1;
    lyn_reader *r = lyn_reader_open_file(path.c_str(), nullptr, &error);
    ASSERT_NE(r, nullptr) << lyn_reader_strerror(error);
    lyn_reader_info info{};
    ASSERT_EQ(lyn_reader_get_info(r, &info), 0);
    EXPECT_EQ(info.length, mem_info.length);
    // Reads of 7 samples take the conversion's portable path only, reads
    // of 333 its vector path too: both give the same.
    EXPECT_EQ(read_rest(r, LYN_SAMPLE_S16, info.channels, 7), want);
    EXPECT_EQ(lyn_reader_scan(r), 0);
    ASSERT_EQ(lyn_reader_get_info(r, &info), 0);
    EXPECT_TRUE(info.length_exact);
    EXPECT_EQ(info.length, int64_t(want.size() / (2 * info.channels)));
    lyn_reader_close(r);

    for (bool seekable : {true, false}) {
        memory_input in;
        in.bytes = bytes;
        const lyn_reader_io io{memory_read, seekable ? memory_seek : nullptr, memory_close};
        r = lyn_reader_open_io(&io, &in, nullptr, &error);
        ASSERT_NE(r, nullptr) << lyn_reader_strerror(error);
        EXPECT_EQ(read_rest(r, LYN_SAMPLE_S16, info.channels, 4096), want) << "seekable " << seekable;
        EXPECT_EQ(lyn_reader_scan(r), seekable ? 0 : LYN_READER_E_NOT_SEEKABLE);
        EXPECT_FALSE(in.closed);
        lyn_reader_close(r);
        EXPECT_TRUE(in.closed);
    }
}

// Seeks to 200 seeded random samples (and the edges) each give the whole
// read's samples from there, in every format; the same sample twice gives
// the same samples; past the end gives nothing.
TEST_P(ReaderStreams, SeeksLandOnTheExactSample)
{
    const std::string path = source_path(GetParam().path);
    REQUIRE_TEST_DATA(path);
    const std::string bytes = read_file(path);
    for (int format : {LYN_SAMPLE_S16, LYN_SAMPLE_S32, LYN_SAMPLE_F32}) {
        SCOPED_TRACE("format " + std::to_string(format));
        lyn_reader_info info{};
        const std::string whole = read_all(bytes, format, 0, &info);
        const size_t frame = sample_size(format) * size_t(info.channels);
        const int64_t total = int64_t(whole.size() / frame);
        ASSERT_GT(total, 0);

        lyn_reader_options options{format, 0};
        int error = 1;
        lyn_reader *r = lyn_reader_open_memory(bytes.data(), bytes.size(), &options, &error);
        ASSERT_NE(r, nullptr);
        std::mt19937 random(20270102u + unsigned(format));
        std::vector<int64_t> targets{0, 1, total - 1, total / 2, total / 2};
        for (int i = 0; i < 200; ++i)
            targets.push_back(int64_t(random() % uint64_t(total)));
        std::vector<char> buf(1500 * frame);
        for (int64_t at : targets) {
            ASSERT_EQ(lyn_reader_seek(r, at), 0) << "seek to " << at;
            EXPECT_EQ(lyn_reader_tell(r), at);
            const long want = long(std::min<int64_t>(1500, total - at));
            const long got = lyn_reader_read(r, buf.data(), 1500);
            ASSERT_EQ(got, want) << "seek to " << at;
            ASSERT_EQ(std::memcmp(buf.data(), whole.data() + size_t(at) * frame, size_t(got) * frame), 0)
                << "seek to " << at;
            EXPECT_EQ(lyn_reader_tell(r), at + got);
        }
        for (int64_t past : {total, total + 1, total + 100000}) {
            ASSERT_EQ(lyn_reader_seek(r, past), 0);
            EXPECT_EQ(lyn_reader_read(r, buf.data(), 100), 0);
        }
        // Back from the end, and the rest of the stream read on.
        ASSERT_EQ(lyn_reader_seek(r, total / 3), 0);
        EXPECT_EQ(read_rest(r, format, info.channels), whole.substr(size_t(total / 3) * frame));
        lyn_reader_info scanned{};
        ASSERT_EQ(lyn_reader_get_info(r, &scanned), 0);
        EXPECT_TRUE(scanned.length_exact);
        EXPECT_EQ(scanned.length, total);
        lyn_reader_close(r);
    }
}

// Seeks with each option flag, and over a damaged frame (its
// concealment reaches no further than the run-up), land exactly too.
TEST_P(ReaderStreams, SeeksWithFlagsAndDamage)
{
    const std::string path = source_path(GetParam().path);
    REQUIRE_TEST_DATA(path);
    const std::string clean = read_file(path);
    std::string damaged = clean;
    for (size_t i = clean.size() / 2; i < clean.size() / 2 + 100; ++i)
        damaged[i] = char(i * 37);
    for (const std::string *bytes : {&clean, static_cast<const std::string *>(&damaged)}) {
        for (int flags :
             {int{LYN_READER_NO_GAPLESS}, int{LYN_READER_MONO}, int{LYN_READER_FULL_ACCURACY}, 0}) {
            if (bytes == &clean && flags == 0)
                continue;  // SeeksLandOnTheExactSample
            SCOPED_TRACE(std::string(bytes == &clean ? "clean" : "damaged") + " flags " +
                         std::to_string(flags));
            lyn_reader_info info;
            const std::string whole = read_all(*bytes, LYN_SAMPLE_S16, flags, &info);
            const size_t frame = 2 * size_t(info.channels);
            const int64_t total = int64_t(whole.size() / frame);
            ASSERT_GT(total, 0);
            lyn_reader_options options{LYN_SAMPLE_S16, flags};
            lyn_reader *r = lyn_reader_open_memory(bytes->data(), bytes->size(), &options, nullptr);
            ASSERT_NE(r, nullptr);
            std::mt19937 random(7u + unsigned(flags));
            std::vector<char> buf(700 * frame);
            for (int i = 0; i < 50; ++i) {
                const int64_t at = int64_t(random() % uint64_t(total));
                ASSERT_EQ(lyn_reader_seek(r, at), 0);
                const long got = lyn_reader_read(r, buf.data(), 700);
                ASSERT_EQ(got, long(std::min<int64_t>(700, total - at))) << "seek to " << at;
                ASSERT_EQ(std::memcmp(buf.data(), whole.data() + size_t(at) * frame, size_t(got) * frame), 0)
                    << "seek to " << at;
            }
            lyn_reader_close(r);
        }
    }
}

// Without a seek callback seeks go forward only, to the exact sample.
TEST_P(ReaderStreams, ForwardSeeksWithoutSeekCallback)
{
    const std::string path = source_path(GetParam().path);
    REQUIRE_TEST_DATA(path);
    memory_input in;
    in.bytes = read_file(path);
    lyn_reader_info info{};
    const std::string whole = read_all(in.bytes, LYN_SAMPLE_S16, 0, &info);
    const size_t frame = 2 * size_t(info.channels);
    const int64_t total = int64_t(whole.size() / frame);
    const lyn_reader_io io{memory_read, nullptr, nullptr};
    int error = 1;
    lyn_reader *r = lyn_reader_open_io(&io, &in, nullptr, &error);
    ASSERT_NE(r, nullptr);
    std::vector<char> buf(100 * frame);
    for (int64_t at : {int64_t{0}, int64_t{5}, total / 7, total / 7 + 50, total / 2, total - 10}) {
        if (at < lyn_reader_tell(r))
            continue;
        ASSERT_EQ(lyn_reader_seek(r, at), 0);
        const long got = lyn_reader_read(r, buf.data(), 20);
        ASSERT_EQ(got, std::min<long>(20, long(total - at)));
        ASSERT_EQ(std::memcmp(buf.data(), whole.data() + size_t(at) * frame, size_t(got) * frame), 0) << at;
    }
    EXPECT_EQ(lyn_reader_seek(r, 0), LYN_READER_E_NOT_SEEKABLE);
    EXPECT_EQ(lyn_reader_seek(r, total + 10), 0);
    EXPECT_EQ(lyn_reader_read(r, buf.data(), 20), 0);
    lyn_reader_close(r);
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderStreams, ::testing::ValuesIn(streams),
                         [](const ::testing::TestParamInfo<stream_case> &p) {
                             return std::string(p.param.name);
                         });

// An APEv2 tag (with its header) of a few items.
std::string ape_tag()
{
    std::string items;
    auto item = [&items](const std::string &key, const std::string &value) {
        const uint32_t n = uint32_t(value.size());
        items += std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24), 0, 0, 0, 0};
        items += key + '\0' + value;
    };
    item("REPLAYGAIN_TRACK_GAIN", "-6.00 dB");
    item("Artist", "Somebody \xff\xfb\x90\x00");  // bytes that look like a frame header
    auto block = [&items](bool header) {
        const uint32_t size = uint32_t(items.size() + 32), count = 2;
        const uint32_t flags = 0x80000000u | (header ? 0x20000000u : 0);
        std::string b = "APETAGEX";
        for (uint32_t v : {2000u, size, count, flags})
            b += std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        return b + std::string(8, '\0');
    };
    return block(true) + items + block(false);
}

std::string lyrics3v2_tag()
{
    std::string body = "LYRICSBEGININD00002"
                       "10"
                       "LYR00020[00:01]la \xff\xfb la la";
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", body.size());
    return body + size + "LYRICS200";
}

// Tags at both ends (ID3v2 first; APEv2, Lyrics3v2 and ID3v1 after the
// audio, in the orders taggers write them) leave the audio as it is.
TEST(ReaderTags, TagsAtBothEndsArePassedOver)
{
    const std::string audio = read_file(source_path("tests/fixtures/l3-vbr.mp3"));
    const std::string id3v2 = read_file(source_path("tests/fixtures/tags/v24-utf8-part0.tag"));
    const std::string id3v1 = read_file(source_path("tests/fixtures/tags/v11-part0.tag"));
    ASSERT_EQ(id3v1.size(), 128u);
    lyn_reader_info plain_info{};
    const std::string want = read_all(audio, LYN_SAMPLE_S16, 0, &plain_info);
    struct layout {
        const char *name;
        std::string head, tail;
    };
    const layout layouts[] = {
        {"id3v2", id3v2, ""},
        {"id3v1", "", id3v1},
        {"ape", "", ape_tag()},
        {"ape+id3v1", "", ape_tag() + id3v1},
        {"lyrics3+id3v1", "", lyrics3v2_tag() + id3v1},
        {"all", id3v2, lyrics3v2_tag() + ape_tag() + id3v1},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string file = l.head + audio + l.tail;
        lyn_reader_info info{};
        EXPECT_EQ(read_all(file, LYN_SAMPLE_S16, 0, &info), want);
        EXPECT_EQ(info.length, plain_info.length);
        EXPECT_EQ(info.id3v2_size, int64_t(l.head.size()));
        EXPECT_EQ(info.audio_offset, int64_t(l.head.size()));
        EXPECT_EQ(info.audio_end, int64_t(l.head.size() + audio.size()));
        const bool has_v1 = l.tail.size() >= 128 && l.tail.compare(l.tail.size() - 128, 3, "TAG") == 0;
        EXPECT_EQ(info.id3v1_offset, has_v1 ? int64_t(file.size() - 128) : -1);

        // Through callbacks that cannot seek, where the end is not known:
        // the ID3v2, APEv2 (with its header) and ID3v1 tags are still
        // passed over as they come.
        memory_input in;
        in.bytes = file;
        const lyn_reader_io io{memory_read, nullptr, nullptr};
        int error = 1;
        lyn_reader *r = lyn_reader_open_io(&io, &in, nullptr, &error);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(lyn_reader_get_info(r, &info), 0);
        EXPECT_EQ(info.id3v2_size, int64_t(l.head.size()));
        const std::string got = read_rest(r, LYN_SAMPLE_S16, info.channels);
        if (std::string(l.name).find("lyrics3") == std::string::npos)
            EXPECT_EQ(got, want);
        else
            EXPECT_EQ(got.substr(0, want.size()), want);  // the text is searched through
        lyn_reader_close(r);
    }
}

// A lying APE size never moves the audio's end before the audio.
TEST(ReaderTags, LyingApeSizeKeepsTheAudio)
{
    const std::string audio = read_file(source_path("tests/fixtures/l3-cbr.mp3"));
    const std::string want = read_all(audio, LYN_SAMPLE_S16, 0);
    std::string tag = ape_tag();
    for (uint32_t size : {0xFFFFFFF0u, uint32_t(audio.size() + tag.size() + 1000), 4u,
                          uint32_t(tag.size() - 32 + 2000), uint32_t(tag.size() - 32 + 1)}) {
        std::string bad = tag;
        for (int b = 0; b < 4; ++b)
            bad[bad.size() - 32 + 12 + b] = char(size >> (8 * b));
        EXPECT_EQ(read_all(audio + bad, LYN_SAMPLE_S16, 0).substr(0, want.size()), want) << size;
    }
}

// A frame whose body is damaged keeps its time: the length is that of the
// undamaged stream, and the frames before it are unchanged.
TEST(ReaderErrors, DamagedFramesKeepTheirTime)
{
    for (const char *name : {"tests/fixtures/l3-cbr.mp3", "tests/fixtures/l2-stereo.mp2",
                             "tests/fixtures/l3-vbr.mp3", "tests/vectors/l1-fl2.bit"}) {
        SCOPED_TRACE(name);
        const std::string audio = read_file(source_path(name));
        lyn_reader_info info;
        const std::string want = read_all(audio, LYN_SAMPLE_S16, 0, &info);
        // A frame header past the middle like the first one (the bit-rate
        // index aside), found by its bytes: its body is damaged, not the
        // header.
        size_t first = 0;
        while (first + 1 < audio.size() &&
               !(uint8_t(audio[first]) == 0xFF && (uint8_t(audio[first + 1]) & 0xE0) == 0xE0))
            ++first;
        size_t at = audio.size() / 2;
        while (at + 3 < audio.size() &&
               !(audio[at] == audio[first] && audio[at + 1] == audio[first + 1] &&
                 (uint8_t(audio[at + 2]) & 0x0C) == (uint8_t(audio[first + 2]) & 0x0C) &&
                 audio[at + 3] == audio[first + 3]))
            ++at;
        ASSERT_LT(at + 200, audio.size());
        const size_t keep = size_t(double(at) / double(audio.size()) * double(want.size()) * 0.8);
        for (int b = -1; b < 8; ++b) {
            // Zeros, or random junk, over 100 bytes of the frame's body.
            std::string damaged = audio;
            std::mt19937 random{unsigned(b + 1)};
            for (size_t i = at + 40; i < at + 140; ++i)
                damaged[i] = b < 0 ? '\0' : char(random());
            const std::string got = read_all(damaged, LYN_SAMPLE_S16, 0);
            EXPECT_EQ(got.size(), want.size()) << "damage " << b;
            EXPECT_EQ(got.substr(0, keep), want.substr(0, keep)) << "damage " << b;
        }
    }
}

// Damage the engine can tell (here a failed CRC over the side
// information) is counted; a clean stream has none.
TEST(ReaderErrors, DamagedFramesAreCounted)
{
    EXPECT_EQ(lyn_reader_damaged_frames(nullptr), -1);
    for (const char *name : {"tests/fixtures/l3-crc.mp3", "tests/fixtures/l2-joint-crc.mp2"}) {
        SCOPED_TRACE(name);
        const std::string audio = read_file(source_path(name));
        // Where the frames lie, by the engine's own header search.
        std::vector<unsigned char> buffer(audio.begin(), audio.end());
        buffer.resize(buffer.size() + LYN_GUARD_BYTES, 0);
        lyn_stream stream;
        lyn_stream_init(&stream);
        lyn_stream_buffer(&stream, buffer.data(), buffer.size());
        lyn_header header;
        std::vector<size_t> offsets;
        while (lyn_header_decode(&header, &stream) == 0)
            offsets.push_back(size_t(stream.frame_start - buffer.data()));
        lyn_stream_finish(&stream);
        ASSERT_GT(offsets.size(), 10u);
        const size_t frames[] = {offsets[offsets.size() / 3], offsets[offsets.size() / 2]};
        for (int damage = 0; damage <= 2; ++damage) {
            std::string bytes = audio;
            // Bits the CRC covers (Layer II allocation, Layer III side
            // information), turned over.
            for (int d = 0; d < damage; ++d)
                for (size_t i = frames[d] + 8; i < frames[d] + 20; ++i)
                    bytes[i] = char(~bytes[i]);
            lyn_reader *r = lyn_reader_open_memory(bytes.data(), bytes.size(), nullptr, nullptr);
            ASSERT_NE(r, nullptr);
            lyn_reader_info info;
            ASSERT_EQ(lyn_reader_get_info(r, &info), 0);
            read_rest(r, LYN_SAMPLE_S16, info.channels);
            EXPECT_EQ(lyn_reader_damaged_frames(r), damage);
            lyn_reader_close(r);
        }
    }
}

// A stream whose channel count changes is given in its first channel
// count; one whose sample rate changes stops there with its own code.
TEST(ReaderFormat, ChannelChangeIsConvertedRateChangeStops)
{
    const std::string stereo = read_file(source_path("tests/vectors/M2L3_noise.bit"));
    const std::string mono = read_file(source_path("tests/fixtures/filter-mono22.mp3"));
    lyn_reader_info info{};
    const std::string first = read_all(stereo, LYN_SAMPLE_S16, 0, &info);
    ASSERT_EQ(info.channels, 2);
    long last = 1;
    const std::string both = read_all(stereo + mono, LYN_SAMPLE_S16, 0, &info, &last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(info.channels, 2);
    ASSERT_GT(both.size(), first.size() + 4 * 20000);
    // The stereo part as it was, the mono part on both channels.
    EXPECT_EQ(both.substr(0, first.size() - 4 * 1152), first.substr(0, first.size() - 4 * 1152));
    std::vector<int16_t> s((both.size() - first.size()) / 2);
    std::memcpy(s.data(), both.data() + first.size(), s.size() * 2);
    bool nonzero = false;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        ASSERT_EQ(s[i], s[i + 1]) << "sample " << i / 2;
        nonzero = nonzero || s[i] != 0;
    }
    EXPECT_TRUE(nonzero);
    // Mono first: the stereo part's first channel.
    const std::string mono_first = read_all(mono + stereo, LYN_SAMPLE_S16, 0, &info, &last);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(last, 0);

    const std::string at44 = read_file(source_path("tests/fixtures/l3-cbr.mp3"));
    const std::string at22 = read_file(source_path("tests/fixtures/l3-lsf-mono.mp3"));
    const std::string want = read_all(at44, LYN_SAMPLE_S16, 0);
    const std::string joined = at44 + at22;
    const std::string got = read_all(joined, LYN_SAMPLE_S16, 0, &info, &last);
    EXPECT_EQ(last, LYN_READER_E_FORMAT_CHANGED);
    EXPECT_EQ(got, want);
    int error = 1;
    lyn_reader *r = lyn_reader_open_memory(joined.data(), joined.size(), nullptr, &error);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(lyn_reader_scan(r), 0);
    ASSERT_EQ(lyn_reader_get_info(r, &info), 0);
    EXPECT_EQ(info.length, int64_t(want.size() / 4));
    std::vector<int16_t> buf(2 * 100);
    ASSERT_EQ(lyn_reader_seek(r, info.length - 10), 0);
    EXPECT_EQ(lyn_reader_read(r, buf.data(), 100), 10);
    EXPECT_EQ(lyn_reader_read(r, buf.data(), 100), LYN_READER_E_FORMAT_CHANGED);
    ASSERT_EQ(lyn_reader_seek(r, 0), 0);
    EXPECT_EQ(lyn_reader_read(r, buf.data(), 100), 100);
    lyn_reader_close(r);
}

// Misuse, unreadable files and files without audio give distinct codes,
// each with its own message.
TEST(ReaderErrors, DistinctCodesWithMessages)
{
    int error = 0;
    EXPECT_EQ(lyn_reader_open_file("/nonexistent/file.mp3", nullptr, &error), nullptr);
    EXPECT_EQ(error, LYN_READER_E_OPEN);
    EXPECT_EQ(lyn_reader_open_file(source_path("README.md").c_str(), nullptr, &error), nullptr);
    EXPECT_EQ(error, LYN_READER_E_NO_AUDIO);
    EXPECT_EQ(lyn_reader_open_memory("", 0, nullptr, &error), nullptr);
    EXPECT_EQ(error, LYN_READER_E_NO_AUDIO);
    EXPECT_EQ(lyn_reader_open_file(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, LYN_READER_E_INVALID);
    EXPECT_EQ(lyn_reader_open_io(nullptr, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, LYN_READER_E_INVALID);
    const std::string audio = read_file(source_path("tests/fixtures/song.mp3"));
    for (lyn_reader_options bad :
         {lyn_reader_options{4, 0}, lyn_reader_options{-1, 0}, lyn_reader_options{1, 8}}) {
        EXPECT_EQ(lyn_reader_open_memory(audio.data(), audio.size(), &bad, &error), nullptr);
        EXPECT_EQ(error, LYN_READER_E_BAD_OPTION);
    }
    lyn_reader *no_error = lyn_reader_open_memory(audio.data(), audio.size(), nullptr, nullptr);
    EXPECT_NE(no_error, nullptr);  // the code may be left unasked for
    lyn_reader_close(no_error);

    // A callback that fails.
    const lyn_reader_io failing{[](void *, void *, size_t) -> long { return -1; }, nullptr, nullptr};
    EXPECT_EQ(lyn_reader_open_io(&failing, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, LYN_READER_E_READ);

    lyn_reader_info info{};
    char buf[64];
    EXPECT_EQ(lyn_reader_get_info(nullptr, &info), LYN_READER_E_INVALID);
    EXPECT_EQ(lyn_reader_read(nullptr, buf, 1), LYN_READER_E_INVALID);
    EXPECT_EQ(lyn_reader_seek(nullptr, 0), LYN_READER_E_INVALID);
    EXPECT_EQ(lyn_reader_scan(nullptr), LYN_READER_E_INVALID);
    EXPECT_EQ(lyn_reader_tell(nullptr), -1);
    EXPECT_EQ(lyn_reader_damaged_frames(nullptr), -1);
    lyn_reader_close(nullptr);
    lyn_reader *r = lyn_reader_open_memory(audio.data(), audio.size(), nullptr, &error);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(lyn_reader_get_info(r, nullptr), LYN_READER_E_INVALID);
    EXPECT_EQ(lyn_reader_read(r, buf, -1), LYN_READER_E_INVALID);
    EXPECT_EQ(lyn_reader_read(r, nullptr, 4), LYN_READER_E_INVALID);
    EXPECT_EQ(lyn_reader_read(r, buf, 0), 0);
    EXPECT_EQ(lyn_reader_seek(r, -1), LYN_READER_E_INVALID);
    lyn_reader_close(r);

    std::set<std::string> messages;
    for (int code = LYN_READER_E_DECODE; code <= LYN_READER_OK; ++code)
        messages.insert(lyn_reader_strerror(code));
    EXPECT_EQ(messages.size(), size_t(1 - LYN_READER_E_DECODE));
    EXPECT_EQ(messages.count(lyn_reader_strerror(12345)), 0u);
}

// A valid LAME tag that gives delay and padding 0 (as some encoders write
// them) still trims the decoder's delay; a tag whose CRC fails trims
// nothing.
TEST(ReaderInfo, ZeroDelayTagTrimsTheDecodersDelay)
{
    std::string audio = read_file(source_path("tests/fixtures/l3-cbr.mp3"));
    ASSERT_EQ(audio.compare(156, 4, "LAME"), 0);  // MPEG-1 stereo: the extension after a whole Xing part
    for (int i = 177; i < 180; ++i)
        audio[size_t(i)] = 0;
    std::string bad_crc = audio;
    const uint16_t crc = crc_compute(reinterpret_cast<const unsigned char *>(audio.data()), 190, 0);
    audio[190] = char(crc >> 8);
    audio[191] = char(crc & 0xFF);
    lyn_reader_info info;
    const std::string untrimmed = read_all(audio, LYN_SAMPLE_S16, LYN_READER_NO_GAPLESS);
    const std::string got = read_all(audio, LYN_SAMPLE_S16, 0, &info);
    EXPECT_EQ(info.encoder_delay, 0);
    EXPECT_EQ(got, untrimmed.substr(4 * 529));
    EXPECT_EQ(info.length, int64_t(got.size() / 4));
    EXPECT_EQ(read_all(bad_crc, LYN_SAMPLE_S16, 0), untrimmed);
}

// What the information frame tells, before any scan.
TEST(ReaderInfo, FormatAndLengthFromTheEncoderTag)
{
    lyn_reader_info info{};
    read_all(read_file(source_path("tests/fixtures/l3-vbr.mp3")), LYN_SAMPLE_S16, 0, &info);
    EXPECT_EQ(info.rate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.mpeg_version, 1);
    EXPECT_EQ(info.vbr, 1);
    EXPECT_TRUE(info.length_exact);
    EXPECT_EQ(info.length, 66150);  // 1.5 s, the source's length
    EXPECT_EQ(info.encoder_delay, 576);
    EXPECT_GT(info.encoder_padding, 0);
    read_all(read_file(source_path("tests/fixtures/l3-vbr.mp3")), LYN_SAMPLE_S16, LYN_READER_NO_GAPLESS,
             &info);
    EXPECT_EQ(info.length % 1152, 0);
    read_all(read_file(source_path("tests/fixtures/tone8k.mp3")), LYN_SAMPLE_S16, 0, &info);
    EXPECT_EQ(info.mpeg_version, 25);
    EXPECT_EQ(info.rate, 8000);
    read_all(read_file(source_path("tests/fixtures/l3-lsf-mono.mp3")), LYN_SAMPLE_S16, LYN_READER_MONO,
             &info);
    EXPECT_EQ(info.mpeg_version, 2);
    EXPECT_EQ(info.channels, 1);
    read_all(read_file(source_path("tests/fixtures/l2-stereo.mp2")), LYN_SAMPLE_S16, 0, &info);
    EXPECT_EQ(info.layer, 2);
    EXPECT_FALSE(info.length_exact);  // an estimate from the size
    EXPECT_NEAR(double(info.length), 154368.0, 1152.0);
}

}  // namespace

namespace {

// The reader beside mpg123 (which trims the encoder's delay and padding
// too): the same number of samples, and values within the decoders' known
// difference (a few 16-bit steps at most, under one step RMS).
TEST(PeerReader, LengthAndSamplesMatchMpg123)
{
    SKIP_WITHOUT_TOOL("mpg123");
    for (const char *name :
         {"tests/fixtures/l3-cbr.mp3", "tests/fixtures/l3-vbr.mp3", "tests/fixtures/l3-lsf-mono.mp3",
          "tests/fixtures/tone8k.mp3", "tests/fixtures/l2-stereo.mp2"}) {
        SCOPED_TRACE(name);
        const std::string path = source_path(name);
        const RunResult peer = run_shell("mpg123 -q -s " + shell_quote(path));
        ASSERT_EQ(peer.status, 0) << peer.err;
        const std::string got = read_all(read_file(path), LYN_SAMPLE_S16, 0);
        ASSERT_EQ(got.size(), peer.out.size());
        const size_t n = got.size() / 2;
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < n; ++i) {
            int16_t a, b;
            std::memcpy(&a, got.data() + 2 * i, 2);
            std::memcpy(&b, peer.out.data() + 2 * i, 2);
            const int d = a - b;
            sum += double(d) * d;
            worst = std::max(worst, std::abs(d));
        }
        EXPECT_LE(worst, 8);
        EXPECT_LT(std::sqrt(sum / double(n)), 1.0);
    }
}

}  // namespace

namespace {

// Inputs that once broke the reader's fuzz target, replayed as it runs
// them (it aborts on what it finds wrong; under `make sanitize` an
// out-of-bounds access fails the test too).
TEST(ReaderFuzzRegression, Inputs)
{
    const std::string dir = std::string(TREVO_SOURCE_DIR) + "/fuzz/regressions";
    int replayed = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("reader-", 0) != 0)
                continue;
            const std::string data = read_file(dir + "/" + name);
            trevo_fuzz::run_reader(reinterpret_cast<const uint8_t *>(data.data()), data.size());
            ++replayed;
        }
        closedir(d);
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
