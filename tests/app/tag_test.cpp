// Encoder information frame reader, its CRC-16 and Replay Gain fields: on
// crafted frames and on frames written by lame, cross-checked with mutagen.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/crc.h"
#include "engine/frame.h"
#include "engine/xing.h"
#include "src/tags/rgain.h"
#include "tests/support.h"

using namespace trevo_test;

namespace {

// A frame held in a buffer with guard bytes, and a stream whose ancillary
// data starts `anc_offset` bytes into it (plus `anc_shift` bits).
struct FakeFrame {
    std::vector<unsigned char> bytes;
    lyn_stream stream{};

    FakeFrame(size_t length, size_t anc_offset, const std::vector<unsigned char> &payload,
              unsigned anc_shift = 0)
        : bytes(length + LYN_GUARD_BYTES, 0)
    {
        bytes[0] = 0xFF;
        bytes[1] = 0xFB;
        bytes[2] = 0x90;
        bytes[3] = 0x64;
        // Shift the payload right by anc_shift bits inside the frame.
        for (size_t i = 0; i < payload.size(); ++i) {
            size_t at = anc_offset + i;
            if (at >= length)
                break;
            bytes[at] |= static_cast<unsigned char>(payload[i] >> anc_shift);
            if (anc_shift && at + 1 < length)
                bytes[at + 1] |= static_cast<unsigned char>(payload[i] << (8 - anc_shift));
        }
        lyn_stream_init(&stream);
        stream.frame_start = bytes.data();
        stream.frame_next = bytes.data() + length;
        lyn_bit_init(&stream.ancillary, bytes.data() + anc_offset, bytes.data() + bytes.size());
        if (anc_shift)
            lyn_bit_skip(&stream.ancillary, anc_shift);
        stream.ancillary_bits = static_cast<unsigned>((length - anc_offset) * 8 - anc_shift);
    }

    // Stores the CRC of the first `at` bytes at at..at + 1 (190 where the
    // extension follows a whole Xing part at 36).
    void seal(size_t at = 190)
    {
        uint16_t crc = crc_compute(bytes.data(), at, 0);
        bytes[at] = static_cast<unsigned char>(crc >> 8);
        bytes[at + 1] = static_cast<unsigned char>(crc);
    }
};

void put32(std::vector<unsigned char> &v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<unsigned char>(x >> s));
}

void put_text(std::vector<unsigned char> &v, const char *text)
{
    v.insert(v.end(), text, text + std::strlen(text));
}

// Xing part with every field, 120 bytes.
std::vector<unsigned char> xing_part(const char *sig = "Xing")
{
    std::vector<unsigned char> v;
    put_text(v, sig);
    put32(v, XING_HAS_FRAMES | XING_HAS_BYTES | XING_HAS_TOC | XING_HAS_QUALITY);
    put32(v, 1234);
    put32(v, 567890);
    for (int i = 0; i < 100; ++i)
        v.push_back(static_cast<unsigned char>(i * 2));
    put32(v, 57);
    return v;
}

// LAME extension, 36 bytes; the last two (tag CRC) are left zero.
std::vector<unsigned char> lame_part(const char *version = "LAME3.99r")
{
    std::vector<unsigned char> v;
    put_text(v, version);
    v.resize(9, 'U');
    v.push_back(0x13);     // revision 1, method 3
    v.push_back(170);      // low-pass 17000 Hz
    put32(v, 0x00400000);  // peak 0.5 (23 fraction bits)
    v.push_back(0x2C);
    v.push_back(0x32);  // radio, automatic, +5.0 dB
    v.push_back(0x4A);
    v.push_back(0x0C);  // audiophile, user, -1.2 dB
    v.push_back(0x35);  // flags 3, ATH 5
    v.push_back(255);   // bit rate
    v.push_back(0x24);
    v.push_back(0x04);
    v.push_back(0x38);  // delay 576, padding 1080
    v.push_back(0x6E);  // rate 1, unwise, stereo 3 (joint), shaping 2
    v.push_back(0xFE);  // mp3 gain -2
    v.push_back(0x09);
    v.push_back(0xE0);  // surround 1, preset 480
    put32(v, 33017);
    v.push_back(0x80);
    v.push_back(0x22);  // music CRC
    v.push_back(0);
    v.push_back(0);  // tag CRC
    return v;
}

std::vector<unsigned char> operator+(std::vector<unsigned char> a, const std::vector<unsigned char> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int parse(encoder_tag_record *record, const FakeFrame &frame)
{
    tag_init(record);
    return tag_parse(record, &frame.stream);
}

}  // namespace

TEST(Crc, CheckValueAndContinuation)
{
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(crc_compute(digits, 9, 0), 0xBB3D);
    EXPECT_EQ(crc_compute(digits, 0, 0x1234), 0x1234);
    // Any split continues the same register, across the 8-byte rounds too.
    for (size_t split = 0; split <= 9; ++split)
        EXPECT_EQ(crc_compute(digits + split, 9 - split, crc_compute(digits, split, 0)), 0xBB3D);
}

TEST(ReplayGain, FieldsAndOriginator)
{
    struct Case {
        unsigned char bytes[2];
        int name, origin, tenths;
        const char *originator;
    } cases[] = {
        {{0x2C, 0x32}, 1, 3, 50, "automatic"}, {{0x4A, 0x0C}, 2, 2, -12, "user"},
        {{0x27, 0xFF}, 1, 1, -511, "preset"},  {{0x38, 0x00}, 1, 6, 0, "other"},
        {{0x00, 0x00}, 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        lyn_bitptr cursor;
        lyn_bit_init(&cursor, c.bytes, c.bytes + sizeof c.bytes);
        gain_record record;
        rgain_parse(&record, &cursor);
        EXPECT_EQ(record.name_code, c.name);
        EXPECT_EQ(record.origin_code, c.origin);
        EXPECT_EQ(record.tenths_db, c.tenths);
        if (c.originator)
            EXPECT_STREQ(rgain_originator(&record), c.originator);
        else
            EXPECT_EQ(rgain_originator(&record), nullptr);
    }
}

TEST(EncoderTag, XingWithLameExtension)
{
    FakeFrame frame(417, 36, xing_part() + lame_part());
    frame.seal();
    encoder_tag_record tag;
    ASSERT_EQ(parse(&tag, frame), 0);
    EXPECT_EQ(tag.present, TAG_HAS_XING | TAG_HAS_LAME | TAG_XING_SIGNATURE);
    EXPECT_EQ(tag.xing_fields, 15u);
    EXPECT_EQ(tag.xing_frames, 1234u);
    EXPECT_EQ(tag.xing_bytes, 567890u);
    EXPECT_EQ(tag.xing_seek[0], 0);
    EXPECT_EQ(tag.xing_seek[99], 198);
    EXPECT_EQ(tag.xing_quality, 57u);
    EXPECT_STREQ(tag.encoder_text, "LAME3.99r");
    EXPECT_EQ(tag.tag_revision, 1);
    EXPECT_EQ(tag.method_code, 3);
    EXPECT_EQ(tag.lowpass_hz, 17000);
    EXPECT_EQ(tag.peak_level, 0x08000000);
    // 3.99 refers its gain to a level 6 dB higher.
    EXPECT_EQ(tag.gains[0].name_code, 1);
    EXPECT_EQ(tag.gains[0].origin_code, 3);
    EXPECT_EQ(tag.gains[0].tenths_db, 50 - 60);
    EXPECT_EQ(tag.gains[1].name_code, 2);
    EXPECT_EQ(tag.gains[1].tenths_db, -12 - 60);
    EXPECT_EQ(tag.lame_flags, 0x13);
    EXPECT_EQ(tag.ath_code, 5);
    EXPECT_EQ(tag.bitrate_kbps, 255);
    EXPECT_EQ(tag.delay_samples, 576);
    EXPECT_EQ(tag.padding_samples, 1080);
    EXPECT_EQ(tag.source_rate_code, 1);
    EXPECT_EQ(tag.stereo_code, 3);
    EXPECT_EQ(tag.shaping_code, 2);
    EXPECT_EQ(tag.mp3_gain, -2);
    EXPECT_EQ(tag.surround_code, 1);
    EXPECT_EQ(tag.preset_code, 480);
    EXPECT_EQ(tag.music_bytes, 33017u);
    EXPECT_EQ(tag.music_check, 0x8022);
}

TEST(EncoderTag, SignaturesAndShortData)
{
    encoder_tag_record tag;

    // Fewer than 32 bits of ancillary data.
    FakeFrame tiny(40, 36, {'X', 'i', 'n'});
    tiny.stream.ancillary_bits = 31;
    EXPECT_EQ(parse(&tag, tiny), -1);

    // Audio: no signature.
    FakeFrame audio(417, 36, {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(parse(&tag, audio), -1);

    // A constant bit-rate file's "Info" frame.
    FakeFrame info(417, 36, xing_part("Info"));
    ASSERT_EQ(parse(&tag, info), 0);
    EXPECT_EQ(tag.present, unsigned(TAG_HAS_XING));
    EXPECT_EQ(tag.xing_frames, 1234u);

    // Data starting two bytes into the signature ("ng" + zero flag bytes),
    // here also off a byte boundary.
    std::vector<unsigned char> shifted = xing_part();
    shifted.erase(shifted.begin(), shifted.begin() + 2);
    FakeFrame ng(417, 36, shifted, 3);
    ASSERT_EQ(parse(&tag, ng), 0);
    EXPECT_EQ(tag.present, TAG_HAS_XING | TAG_XING_SIGNATURE);
    EXPECT_EQ(tag.xing_bytes, 567890u);
    EXPECT_EQ(tag.xing_quality, 57u);

    std::vector<unsigned char> fo = xing_part("Info");
    fo.erase(fo.begin(), fo.begin() + 2);
    FakeFrame fo_frame(417, 36, fo);
    ASSERT_EQ(parse(&tag, fo_frame), 0);
    EXPECT_EQ(tag.present, unsigned(TAG_HAS_XING));

    // A bare LAME extension (no Xing part) placed so its CRC is at 190.
    FakeFrame bare(417, 190 - 34, lame_part());
    bare.seal();
    ASSERT_EQ(parse(&tag, bare), 0);
    EXPECT_EQ(tag.present, unsigned(TAG_HAS_LAME));
    EXPECT_EQ(tag.delay_samples, 576);
}

TEST(EncoderTag, TruncatedSeekTableStillReadsLameText)
{
    // Flags announce a seek table but only 60 bytes follow.
    std::vector<unsigned char> v;
    put_text(v, "Xing");
    put32(v, XING_HAS_FRAMES | XING_HAS_TOC);
    put32(v, 99);
    put_text(v, "LAME3.90UUUUUUUUUUUUUUUUUUU");
    FakeFrame frame(36 + 72, 36, v);
    encoder_tag_record tag;
    ASSERT_EQ(parse(&tag, frame), 0);
    EXPECT_EQ(tag.xing_fields, 0u);
    EXPECT_FALSE(tag.present & TAG_HAS_XING);
    EXPECT_TRUE(tag.present & TAG_XING_SIGNATURE);
    // Not a whole extension: the text is cut at its padding.
    EXPECT_STREQ(tag.encoder_text, "LAME3.90");
}

TEST(EncoderTag, CrcMismatchAndShortFrame)
{
    encoder_tag_record tag;

    FakeFrame bad(417, 36, xing_part() + lame_part("LAME3.90."));
    bad.seal();
    bad.bytes[191] ^= 1;
    ASSERT_EQ(parse(&tag, bad), 0);
    EXPECT_EQ(tag.present, TAG_HAS_XING | TAG_XING_SIGNATURE);
    EXPECT_EQ(tag.delay_samples, 576);  // read before the check, kept
    EXPECT_STREQ(tag.encoder_text, "LAME3.90.");

    // The same extension, sealed, in a frame of 191 bytes: never checked.
    FakeFrame good(417, 36, xing_part() + lame_part());
    good.seal();
    ASSERT_EQ(parse(&tag, good), 0);
    EXPECT_TRUE(tag.present & TAG_HAS_LAME);
    good.stream.frame_next = good.bytes.data() + 191;
    ASSERT_EQ(parse(&tag, good), 0);
    EXPECT_FALSE(tag.present & TAG_HAS_LAME);
    EXPECT_STREQ(tag.encoder_text, "LAME3.99r");
}

TEST(EncoderTag, CrcCoversTheFrameUpToItsWordAfterShorterSideInformation)
{
    // The side information of one channel (17 bytes) or of the lower
    // sampling frequencies (17, or 9 for one channel) puts the Xing part
    // nearer the header, and the extension's CRC word with it: lame's
    // mono and MPEG-2 files. The CRC covers the frame up to that word.
    for (size_t xing_at : {size_t{21}, size_t{13}}) {
        SCOPED_TRACE(xing_at);
        const size_t crc_at = xing_at + 120 + 34;
        FakeFrame frame(208, xing_at, xing_part("Info") + lame_part());
        frame.seal(crc_at);
        encoder_tag_record tag;
        ASSERT_EQ(parse(&tag, frame), 0);
        EXPECT_EQ(tag.present, TAG_HAS_XING | TAG_HAS_LAME);
        EXPECT_EQ(tag.delay_samples, 576);
        EXPECT_EQ(tag.padding_samples, 1080);

        // A frame that ends before the extension does is never checked.
        frame.stream.frame_next = frame.bytes.data() + crc_at + 1;
        ASSERT_EQ(parse(&tag, frame), 0);
        EXPECT_FALSE(tag.present & TAG_HAS_LAME);
    }
}

TEST(EncoderTag, CrcOverTheFirst190BytesWithItsWordAsZeroIsAccepted)
{
    // Encoders writing "Lavc" as their version cover 190 bytes of the
    // frame whatever its side information, the CRC word counted as zero and
    // the bytes past a shorter frame's end as zero. A CRC of neither form
    // leaves the extension unused.
    struct Case {
        size_t xing_at, length;
    } cases[] = {{21, 182}, {13, 172}, {21, 208}, {13, 417}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        const size_t crc_at = c.xing_at + 120 + 34;
        FakeFrame frame(c.length, c.xing_at, xing_part("Info") + lame_part("Lavc59.37"));
        frame.bytes[c.length - 1] = 0x5A;  // covered where the frame reaches 190 bytes
        std::vector<unsigned char> covered(frame.bytes.begin(), frame.bytes.begin() + long(c.length));
        covered.resize(190, 0);
        const uint16_t crc = crc_compute(covered.data(), 190, 0);
        frame.bytes[crc_at] = static_cast<unsigned char>(crc >> 8);
        frame.bytes[crc_at + 1] = static_cast<unsigned char>(crc);
        encoder_tag_record tag;
        ASSERT_EQ(parse(&tag, frame), 0);
        EXPECT_EQ(tag.present, TAG_HAS_XING | TAG_HAS_LAME);
        EXPECT_EQ(tag.delay_samples, 576);
        EXPECT_STREQ(tag.encoder_text, "Lavc59.37");

        frame.bytes[crc_at + 1] ^= 0x40;
        ASSERT_EQ(parse(&tag, frame), 0);
        EXPECT_EQ(tag.present, unsigned(TAG_HAS_XING));
    }
}

TEST(EncoderTag, VersionDependentGainCorrection)
{
    struct Case {
        const char *version;
        bool corrected;
    } cases[] = {
        {"LAME3.96r", true},  {"LAME4.0  ", true},  {"LAME3.95.", true},  {"LAME3.100", true},
        {"LAME3.95 ", false}, {"LAME3.90.", false}, {"LAME3.89 ", false}, {"GOGO3.99r", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        FakeFrame frame(417, 36, xing_part() + lame_part(c.version));
        frame.seal();
        encoder_tag_record tag;
        ASSERT_EQ(parse(&tag, frame), 0);
        EXPECT_EQ(bool(tag.present & TAG_HAS_LAME), true);
        int shift = c.corrected ? -60 : 0;
        EXPECT_EQ(tag.gains[0].tenths_db, 50 + shift);
        EXPECT_EQ(tag.gains[1].tenths_db, -12 + shift);
    }
    // Records without a name are left alone.
    std::vector<unsigned char> lame = lame_part("LAME3.99r");
    lame[17] = 0x0A;  // audiophile name code 0
    FakeFrame frame(417, 36, xing_part() + lame);
    frame.seal();
    encoder_tag_record tag;
    ASSERT_EQ(parse(&tag, frame), 0);
    EXPECT_EQ(tag.gains[1].name_code, 0);
    EXPECT_EQ(tag.gains[1].tenths_db, -12);
}

// Frames made by lame (the first frames of a file): the reader must agree
// with mutagen's reading, recorded beside them and, in the Peer test,
// taken from mutagen itself.
namespace {

std::map<std::string, std::string> readings(const std::string &text)
{
    std::map<std::string, std::string> want;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t sp = line.find(' ');
        want[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    return want;
}

void check_lame_file(const std::string &mp3, std::map<std::string, std::string> want)
{
    SCOPED_TRACE(mp3);
    ASSERT_FALSE(want.empty());
    std::string data = read_file(mp3);
    size_t offset = std::stoul(want["offset"]);
    // First frame at the start of the file (lame writes no ID3v2 tag here).
    ASSERT_EQ(static_cast<unsigned char>(data[0]), 0xFF);
    static const unsigned kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    unsigned bitrate = kbps[static_cast<unsigned char>(data[2]) >> 4] * 1000;
    size_t length = 144 * bitrate / 44100 + ((data[2] >> 1) & 1);
    std::vector<unsigned char> frame(data.begin(), data.begin() + length + LYN_GUARD_BYTES);
    lyn_stream stream;
    lyn_stream_init(&stream);
    stream.frame_start = frame.data();
    stream.frame_next = frame.data() + length;
    lyn_bit_init(&stream.ancillary, frame.data() + offset, frame.data() + frame.size());
    stream.ancillary_bits = static_cast<unsigned>((length - offset) * 8);

    encoder_tag_record tag;
    tag_init(&tag);
    ASSERT_EQ(tag_parse(&tag, &stream), 0);
    EXPECT_EQ(bool(tag.present & TAG_XING_SIGNATURE), want["info"] == "0");
    ASSERT_TRUE(tag.present & TAG_HAS_XING);
    ASSERT_TRUE(tag.present & TAG_HAS_LAME);
    EXPECT_EQ(std::to_string(tag.xing_frames), want["frames"]);
    EXPECT_EQ(std::to_string(tag.xing_bytes), want["bytes"]);
    EXPECT_EQ(std::to_string(tag.xing_quality), want["quality"]);
    std::string toc;
    for (unsigned char t : tag.xing_seek)
        toc += (toc.empty() ? "" : " ") + std::to_string(t);
    EXPECT_EQ(toc, want["toc"]);
    EXPECT_EQ(std::to_string(tag.method_code), want["method"]);
    EXPECT_EQ(std::to_string(tag.lowpass_hz), want["lowpass"]);
    // lame 3.100 refers Replay Gain 6 dB higher than mutagen reports it.
    EXPECT_EQ(tag.gains[0].name_code, 1);
    EXPECT_EQ(std::to_string(tag.gains[0].tenths_db + 60), want["radio"]);
    EXPECT_EQ(std::to_string(tag.gains[0].origin_code), want["radio_origin"]);
    EXPECT_EQ(std::to_string(tag.lame_flags & 0x0F), want["flags"]);
    EXPECT_EQ(std::to_string(tag.ath_code), want["ath"]);
    EXPECT_EQ(std::to_string(tag.bitrate_kbps), want["bitrate"]);
    EXPECT_EQ(std::to_string(tag.delay_samples), want["delay"]);
    EXPECT_EQ(std::to_string(tag.padding_samples), want["padding"]);
    EXPECT_EQ(std::to_string(tag.source_rate_code), want["source_rate"]);
    EXPECT_EQ(std::to_string(tag.stereo_code), want["stereo"]);
    EXPECT_EQ(std::to_string(tag.preset_code), want["preset"]);
    EXPECT_EQ(std::to_string(tag.music_bytes), want["music_bytes"]);
    EXPECT_EQ(std::to_string(tag.music_check), want["music_crc"]);
    EXPECT_EQ(std::string(tag.encoder_text, 4), "LAME");
    EXPECT_EQ(std::strlen(tag.encoder_text), 9u);

    // The same frame decoded by the engine: its ancillary data is the tag.
    std::vector<unsigned char> whole(data.begin(), data.end());
    whole.resize(whole.size() + LYN_GUARD_BYTES, 0);
    lyn_stream engine;
    lyn_stream_init(&engine);
    lyn_frame decoded;
    lyn_frame_init(&decoded);
    lyn_stream_buffer(&engine, whole.data(), whole.size());
    ASSERT_EQ(lyn_frame_decode(&decoded, &engine), 0) << lyn_stream_errorstr(&engine);
    encoder_tag_record again;
    tag_init(&again);
    EXPECT_EQ(tag_parse(&again, &engine), 0);
    EXPECT_EQ(again.present, tag.present);
    EXPECT_EQ(again.xing_frames, tag.xing_frames);
    EXPECT_EQ(again.music_check, tag.music_check);
    lyn_frame_finish(&decoded);
    lyn_stream_finish(&engine);
}

const char *const lame_files[] = {"lame-cbr", "lame-vbr", "lame-abr"};  // -b 128, -V 2, --abr 96

}  // namespace

TEST(LameFile, ReadsWhatMutagenRead)
{
    for (const char *name : lame_files) {
        const std::string mp3 = fixture_path(std::string(name) + ".mp3");
        const std::string txt = fixture_path(std::string(name) + ".txt");
        REQUIRE_TEST_DATA(mp3);
        REQUIRE_TEST_DATA(txt);
        check_lame_file(mp3, readings(read_file(txt)));
    }
}

TEST(PeerLameFile, AgreesWithMutagen)
{
    SKIP_WITHOUT_MUTAGEN();
    for (const char *name : lame_files) {
        const std::string mp3 = fixture_path(std::string(name) + ".mp3");
        REQUIRE_TEST_DATA(mp3);
        RunResult ref = run_shell(shell_quote(mutagen_python()) + " " +
                                  shell_quote(std::string(TREVO_SOURCE_DIR) + "/tests/app/lame_tag.py") +
                                  " " + shell_quote(mp3));
        ASSERT_EQ(ref.status, 0) << ref.err;
        check_lame_file(mp3, readings(ref.out));
    }
}
