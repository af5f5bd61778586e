// Replay Gain through the command line: the tagger's "TXXX" values, then an
// "RGAD" frame, then the LAME encoder tag of the demo sample, and an APE
// tag's items, each changing the measured level by exactly the adjustment
// its message names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

std::string source(const std::string &rel) { return std::string(TREVO_SOURCE_DIR) + "/" + rel; }

// Decodes `path` to 16-bit PCM (rounded, not dithered) with the given
// options; returns the RMS level in dB of full scale and the messages.
double level_db(const TempDir &dir, const std::string &path, std::vector<std::string> args, std::string *err)
{
    const std::string out = dir.file("out.raw");
    args.insert(args.begin(), {"-d", "-o", "raw:" + out});
    args.push_back(path);
    RunResult r = run_trevo(args, "/dev/null", "LC_ALL=C");
    EXPECT_EQ(r.status, 0) << r.err;
    *err = r.err;
    std::string pcm = read_file(out);
    double sum = 0;
    size_t n = pcm.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t s;
        std::memcpy(&s, pcm.data() + 2 * i, 2);
        sum += double(s) * s;
    }
    return n ? 10 * std::log10(sum / n / (32768.0 * 32768.0)) : -1e9;
}

}  // namespace

TEST(ReplayGain, TaggerValueThenRgadThenEncoderTag)
{
    TempDir dir;
    const std::string audio = read_file(source("demo/sample.mp3"));
    auto with_tag = [&](const char *tag) {
        std::string path = dir.file(std::string(tag) + ".mp3");
        write_file(path, read_file(source("tests/cli/fixtures/" + std::string(tag) + ".tag")) + audio);
        return path;
    };
    const std::string all = with_tag("replaygain-all");  // TXXX, RGAD and the encoder tag
    const std::string rgad = with_tag("replaygain-rgad");
    const std::string clip = with_tag("replaygain-clip");
    const std::string plain = source("demo/sample.mp3");

    std::string err;
    const double reference = level_db(dir, plain, {}, &err);
    struct {
        std::string path;
        std::vector<std::string> args;
        double gain;
        const char *message;  // null: no Replay Gain line
    } cases[] = {
        {all, {"-G"}, -3.2, "Replay Gain: -3.2 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
        {all, {"-Gaudiophile"}, 0.5, "Replay Gain: +0.5 dB audiophile adjustment (REPLAYGAIN_ALBUM_GAIN)"},
        // A gain given with -G adds to the adjustment.
        {all, {"-G", "-a", "-2"}, -5.2, "Replay Gain: -3.2 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
        {all, {}, 0.0, nullptr},
        // "RGAD" records refer to 83 dB SPL: -11.0 and -9.0 there.
        {rgad, {"-G"}, -5.0, "Replay Gain: -5.0 dB radio adjustment (automatic)"},
        {rgad, {"-Gaudiophile"}, -3.0, "Replay Gain: -3.0 dB audiophile adjustment (automatic)"},
        // The encoder tag: lame 3.100 measured -8.3 dB; its record reads
        // -14.3 dB => 83 dB SPL.
        {plain, {"-G"}, -8.3, "Replay Gain: -8.3 dB radio adjustment (automatic)"},
        // +2 dB would lift the stated peak (+1 dB over full scale) past full
        // scale: the adjustment is lowered to -1 dB and named so.
        {clip, {"-G"}, -1.0, "Replay Gain: -1.0 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
    };
    for (const auto &c : cases) {
        double level = level_db(dir, c.path, c.args, &err);
        std::string options;
        for (const auto &a : c.args)
            options += " " + a;
        EXPECT_NEAR(level - reference, c.gain, 0.05) << c.path << options;
        if (c.message) {
            EXPECT_NE(err.find(std::string("    ") + c.message + "\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("Replay Gain"), std::string::npos) << err;
        }
    }

    // With -T the tag's value is shown, the tagger's first.
    RunResult shown = run_trevo({"-T", all}, "/dev/null", "LC_ALL=C");
    EXPECT_NE(shown.err.find("    Replay Gain: -3.2 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)\n"),
              std::string::npos)
        << shown.err;
}

TEST(ReplayGain, ApeItemsWithKeysInAnyCase)
{
    // The fixture's APE tag: track -4.50 dB, album +3.20 dB with a peak of
    // 0.4, which allows up to +7.96 dB.
    TempDir dir;
    std::string err;
    const double reference = level_db(dir, fixture_path("end-plain.mp3"), {}, &err);
    struct {
        std::vector<std::string> args;
        double gain;
        const char *message;
    } cases[] = {
        {{"-G"}, -4.5, "Replay Gain: -4.5 dB radio adjustment (APE REPLAYGAIN_TRACK_GAIN)"},
        {{"-Gaudiophile"}, 3.2, "Replay Gain: +3.2 dB audiophile adjustment (APE REPLAYGAIN_ALBUM_GAIN)"},
    };
    for (const auto &c : cases) {
        const double level = level_db(dir, fixture_path("end-ape.mp3"), c.args, &err);
        EXPECT_NEAR(level - reference, c.gain, 0.05) << c.args[0];
        EXPECT_NE(err.find(std::string("    ") + c.message + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("error"), std::string::npos) << err;
    }
}

TEST(ReplayGain, EncoderTagGainBoundedToTheGainRange)
{
    // The demo sample's LAME tag with its radio record set to +51.1 dB (as
    // applied) and its CRC made good again: held at +18 dB with a warning,
    // so that with -a -20 the level falls by 2 dB.
    TempDir dir;
    std::string data = read_file(source("demo/sample.mp3"));
    const size_t lame = data.find("LAME3.100");
    ASSERT_NE(lame, std::string::npos);
    // Radio, automatic, the largest magnitude: +51.1 dB stated, less the
    // 6 dB by which lame 3.100's records are corrected, plus the 6 dB by
    // which records are lifted.
    const unsigned field = 1u << 13 | 3u << 10 | 511u;
    data[lame + 15] = char(field >> 8);
    data[lame + 16] = char(field & 0xFF);
    ASSERT_EQ(lame + 34, 190u);
    unsigned crc = 0;
    for (size_t i = 0; i < 190; ++i) {
        crc ^= static_cast<unsigned char>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    data[190] = char(crc >> 8);
    data[191] = char(crc & 0xFF);
    const std::string loud = dir.file("loud.mp3");
    write_file(loud, data);

    std::string err;
    const double reference = level_db(dir, source("demo/sample.mp3"), {}, &err);
    const double level = level_db(dir, loud, {"-G", "-a", "-20"}, &err);
    EXPECT_NEAR(level - reference, -2.0, 0.05);
    EXPECT_NE(err.find("filter: Replay Gain of +51.1 dB is out of range; applying +18.0 dB\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("    Replay Gain: +18.0 dB radio adjustment (automatic)\n"), std::string::npos) << err;
}
