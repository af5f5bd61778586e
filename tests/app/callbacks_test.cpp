// Decoding callbacks on a player record set up by hand: input buffering,
// the time line, ancillary data, the encoder tag frame and error handling.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/crc.h"
#include "src/callbacks.h"
#include "src/message.h"
#include "src/player.h"
#include "tests/support.h"

using namespace trevo_test;

namespace {

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() : file_(tmp_.file("stderr"))
    {
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        return read_file(file_);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    TempDir tmp_;
    std::string file_;
    int saved_ = -1;
};

struct Player {
    player p{};
    std::vector<unsigned char> buffer = std::vector<unsigned char>(PLAYER_INPUT_BUFFER);
    lyn_stream stream{};
    lyn_frame frame{};

    Player()
    {
        p.in_fd = -1;
        p.in_buffer = buffer.data();
        p.play_stats.last_reported_frame = -1;
        tag_init(&p.encoder_tag);
        lyn_stream_init(&stream);
        lyn_frame_init(&frame);
        // A Layer II frame of 1152 samples at 44100 Hz.
        frame.hdr.layer_no = LYN_LAYER_2;
        frame.hdr.sample_rate = 44100;
        lyn_timer_set(&frame.hdr.frame_time, 0, 1152, 44100);
    }
    ~Player()
    {
        lyn_frame_finish(&frame);
        lyn_stream_finish(&stream);
        status_line_length = 0;
    }
    // Next frame as the driver would present it: header, then filter.
    lyn_flow play_frame()
    {
        lyn_flow flow = check_header(&p, &frame.hdr);
        if (flow != LYN_FLOW_PROCEED)
            return flow;
        return frame_filter(&p, &stream, &frame);
    }
    lyn_flow fail(lyn_error code, int in_sync = 1)
    {
        stream.error_code = code;
        stream.in_sync = in_sync;
        return handle_error(&p, &stream, &frame);
    }
};

std::string pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

double seconds(lyn_timer_t t) { return t.secs + t.ticks / double(LYN_TICKS_PER_SECOND); }

}  // namespace

TEST(FeedInput, KeepsUnconsumedTailAndEndsWithGuardBytes)
{
    TempDir tmp;
    std::string data = pattern(100000);
    write_file(tmp.file("in"), data);
    Player t;
    t.p.in_fd = open(tmp.file("in").c_str(), O_RDONLY);
    ASSERT_GE(t.p.in_fd, 0);

    // Consume all but the last 1000 bytes of every buffer; what the engine
    // sees, joined, must be the file followed by 8 zero bytes.
    std::string seen;
    int calls = 0;
    lyn_flow flow;
    while ((flow = feed_input(&t.p, &t.stream)) == LYN_FLOW_PROCEED) {
        ASSERT_LT(++calls, 20);
        ASSERT_EQ(t.stream.buf_start, t.p.in_buffer);
        ASSERT_EQ(t.stream.buf_end, t.p.in_buffer + t.p.in_fill);
        ASSERT_LE(t.p.in_fill, PLAYER_INPUT_BUFFER);
        const unsigned char *keep_from =
            t.p.in_at_end ? t.stream.buf_end : std::max(t.stream.buf_start, t.stream.buf_end - 1000);
        seen.append(reinterpret_cast<const char *>(t.stream.buf_start),
                    static_cast<size_t>(keep_from - t.stream.buf_start));
        t.stream.frame_next = keep_from;
    }
    EXPECT_EQ(flow, LYN_FLOW_FINISH);
    EXPECT_EQ(seen, data + std::string(LYN_GUARD_BYTES, '\0'));
    EXPECT_EQ(feed_input(&t.p, &t.stream), LYN_FLOW_FINISH);
    close(t.p.in_fd);
}

TEST(FeedInput, EndsWhereTheTagsAtTheEndOfTheFileBegin)
{
    // The audio ends at 50000 of 60000 bytes; read again from the start
    // (as a seek back does), it ends there again.
    TempDir tmp;
    const std::string data = pattern(60000);
    write_file(tmp.file("in"), data);
    Player t;
    t.p.in_fd = open(tmp.file("in").c_str(), O_RDONLY);
    ASSERT_GE(t.p.in_fd, 0);
    t.p.in_limited = true;
    t.p.in_audio_end = 50000;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(lseek(t.p.in_fd, 0, SEEK_SET), 0);
        t.p.in_fill = 0;
        t.p.in_at_end = 0;
        lyn_stream_init(&t.stream);
        std::string seen;
        lyn_flow flow;
        int calls = 0;
        while ((flow = feed_input(&t.p, &t.stream)) == LYN_FLOW_PROCEED) {
            ASSERT_LT(++calls, 20);
            seen.append(reinterpret_cast<const char *>(t.stream.buf_start),
                        static_cast<size_t>(t.stream.buf_end - t.stream.buf_start));
            t.stream.frame_next = t.stream.buf_end;
        }
        EXPECT_EQ(seen, data.substr(0, 50000) + std::string(LYN_GUARD_BYTES, '\0'));
    }
    close(t.p.in_fd);
}

TEST(FeedInput, FullBufferStepsOverOneByte)
{
    TempDir tmp;
    write_file(tmp.file("in"), pattern(PLAYER_INPUT_BUFFER * 2));
    Player t;
    t.p.in_fd = open(tmp.file("in").c_str(), O_RDONLY);
    ASSERT_EQ(feed_input(&t.p, &t.stream), LYN_FLOW_PROCEED);
    int fill = t.p.in_fill;
    // The engine consumed nothing: the whole buffer is kept.
    t.stream.frame_next = t.stream.buf_start;
    ASSERT_EQ(feed_input(&t.p, &t.stream), LYN_FLOW_PROCEED);
    EXPECT_EQ(t.p.in_fill, fill);
    EXPECT_FALSE(t.p.in_at_end);
    EXPECT_EQ(t.stream.skip_bytes, 1u);
    close(t.p.in_fd);
}

TEST(FeedInput, ReadErrorAborts)
{
    Player t;
    t.p.in_fd = open("/", O_RDONLY);  // reading a directory fails with EISDIR
    StderrCapture err;
    EXPECT_EQ(feed_input(&t.p, &t.stream), LYN_FLOW_ABORT);
    EXPECT_EQ(err.text(), "input: read: " + std::string(std::strerror(EISDIR)) + "\n");
    close(t.p.in_fd);
}

TEST(CheckHeader, TimeLineWithStartAndStop)
{
    Player t;
    t.p.play_flags = PLAY_HAS_START | PLAY_HAS_LIMIT;
    lyn_timer_set(&t.p.start_time, 1, 0, 1);
    lyn_timer_set(&t.p.stop_time, 2, 0, 1);

    // 1152 samples at 44100 Hz last 26.1 ms: frames ending more than two
    // frames (the run-up of Layer II) before 1 s are skipped, those
    // starting after 2 s end the file.
    std::vector<lyn_flow> flows;
    std::vector<std::pair<unsigned, unsigned>> drops;  // samples of each frame not output
    for (int i = 0; i < 200; ++i) {
        lyn_flow flow = t.play_frame();
        flows.push_back(flow);
        drops.emplace_back(t.p.trim.drop_front, t.p.trim.drop_back);
        if (flow == LYN_FLOW_FINISH)
            break;
    }
    ASSERT_EQ(flows.back(), LYN_FLOW_FINISH);
    // Output runs from sample 44100 to sample 88200: 324 samples into
    // frame 39, 648 into frame 77.
    EXPECT_EQ(drops[36], std::make_pair(1152u, 0u));
    EXPECT_EQ(drops[37], std::make_pair(1152u, 0u));
    EXPECT_EQ(drops[38], std::make_pair(324u, 0u));
    EXPECT_EQ(drops[39], std::make_pair(0u, 0u));
    EXPECT_EQ(drops[75], std::make_pair(0u, 0u));
    EXPECT_EQ(drops[76], std::make_pair(0u, 1152u - 648u));
    // Frames 1..38 end before 1 s (38 x 26.12 ms = 0.993 s); 37 and 38 are
    // decoded as the run-up.
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(flows[i], LYN_FLOW_SKIP) << i;
    for (int i = 36; i < 77; ++i)
        EXPECT_EQ(flows[i], LYN_FLOW_PROCEED) << i;
    // The frame starting at 77 x 26.12 ms = 2.011 s is not played.
    EXPECT_EQ(flows.size(), 78u);
    EXPECT_EQ(t.p.play_stats.frames_file, 77u);
    EXPECT_EQ(t.p.play_stats.frames_total, 77u);
    EXPECT_NEAR(seconds(t.p.play_stats.elapsed_total), 77 * 1152 / 44100.0, 1e-6);
}

TEST(FrameFilter, AncillaryBitsFormOneStream)
{
    Player t;
    TempDir tmp;
    t.p.anc_stream = std::fopen(tmp.file("anc").c_str(), "wb");
    ASSERT_NE(t.p.anc_stream, nullptr);
    t.p.play_stats.frames_file = 1;  // past the encoder tag check

    // Frames with 3, 4, 12, 0, 1, 20 and 9 ancillary bits.
    const unsigned char bytes[5 + LYN_GUARD_BYTES] = {0xB7, 0x5A, 0xC3, 0x96, 0x0F};
    const unsigned counts[] = {3, 4, 12, 0, 1, 20, 9};
    std::string bits;
    for (unsigned n : counts) {
        lyn_bit_init(&t.stream.ancillary, bytes, bytes + sizeof bytes);
        t.stream.ancillary_bits = n;
        ASSERT_EQ(frame_filter(&t.p, &t.stream, &t.frame), LYN_FLOW_PROCEED);
        for (unsigned i = 0; i < n; ++i)
            bits += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    }
    std::fclose(t.p.anc_stream);
    std::string want;
    for (size_t i = 0; i + 8 <= bits.size(); i += 8)
        want += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    EXPECT_EQ(read_file(tmp.file("anc")), want);
    size_t left = bits.size() % 8;
    EXPECT_EQ(t.p.anc_pending_count, left);
    EXPECT_EQ(t.p.anc_pending, std::stoi(bits.substr(bits.size() - left), nullptr, 2));
}

TEST(FrameFilter, AncillaryWriteErrorAborts)
{
    Player t;
    t.p.anc_stream = std::fopen("/dev/full", "wb");
    if (!t.p.anc_stream)
        GTEST_SKIP() << "no /dev/full";
    t.p.play_stats.frames_file = 1;
    const unsigned char bytes[4 + LYN_GUARD_BYTES] = {1, 2, 3, 4};
    lyn_bit_init(&t.stream.ancillary, bytes, bytes + sizeof bytes);
    t.stream.ancillary_bits = 32;
    StderrCapture err;
    EXPECT_EQ(frame_filter(&t.p, &t.stream, &t.frame), LYN_FLOW_ABORT);
    EXPECT_EQ(err.text().rfind("ancillary: fflush: ", 0), 0u);
    std::fclose(t.p.anc_stream);
}

namespace {

// An information frame of 417 bytes: Xing part with frame and byte counts.
std::vector<unsigned char> info_frame(uint32_t frames, uint32_t bytes)
{
    std::vector<unsigned char> f(417 + LYN_GUARD_BYTES, 0);
    f[0] = 0xFF;
    f[1] = 0xFB;
    f[2] = 0x90;
    f[3] = 0x64;
    unsigned char body[] = {'I',
                            'n',
                            'f',
                            'o',
                            0,
                            0,
                            0,
                            3,
                            uint8_t(frames >> 24),
                            uint8_t(frames >> 16),
                            uint8_t(frames >> 8),
                            uint8_t(frames),
                            uint8_t(bytes >> 24),
                            uint8_t(bytes >> 16),
                            uint8_t(bytes >> 8),
                            uint8_t(bytes)};
    std::memcpy(&f[36], body, sizeof body);
    return f;
}

void point_stream_at(lyn_stream *stream, std::vector<unsigned char> &f, size_t length)
{
    stream->frame_start = f.data();
    stream->frame_next = f.data() + length;
    lyn_bit_init(&stream->ancillary, f.data() + 36, f.data() + f.size());
    stream->ancillary_bits = static_cast<unsigned>((length - 36) * 8);
}

}  // namespace

TEST(FrameFilter, EncoderTagFrameIsNotPlayed)
{
    struct Case {
        unsigned long file_bytes;
        uint32_t xing_bytes;
        unsigned long want_bytes;
    } cases[] = {
        {100000, 50000, 100000 - 417},  // size known: less the tag frame
        {0, 50000, 50000 - 417},        // unknown: from the tag
        {0, 400, 0},                    // a byte count not above the frame is ignored
        {300, 50000, 300},              // too small to subtract from
    };
    for (const Case &c : cases) {
        Player t;
        t.p.play_stats.file_bytes = c.file_bytes;
        std::vector<unsigned char> f = info_frame(1000, c.xing_bytes);
        point_stream_at(&t.stream, f, 417);
        EXPECT_EQ(t.play_frame(), LYN_FLOW_SKIP);
        EXPECT_EQ(t.p.play_stats.frames_file, 0u);
        EXPECT_EQ(t.p.play_stats.file_bytes, c.want_bytes);
        EXPECT_NEAR(seconds(t.p.play_stats.file_length), 1000 * 1152 / 44100.0, 1e-6);

        // The next frame is frame 1.
        t.stream.ancillary_bits = 0;
        EXPECT_EQ(t.play_frame(), LYN_FLOW_PROCEED);
        EXPECT_EQ(t.play_frame(), LYN_FLOW_PROCEED);
        EXPECT_EQ(t.p.play_stats.frames_file, 2u);
        EXPECT_EQ(t.p.play_stats.frames_total, 2u);
    }
}

// Only a first frame whose body starts with a Xing or Info header is the
// information frame: lame's version text and padding in the ancillary data
// of an audio frame (a bare LAME extension, its CRC failing or not) is
// audio, and so is an information frame after the first frame.
TEST(FrameFilter, OnlyTheFirstFrameWithAnInfoHeaderIsTheTagFrame)
{
    std::vector<unsigned char> text(417 + LYN_GUARD_BYTES, 0);
    text[0] = 0xFF;
    text[1] = 0xFB;
    text[2] = 0x90;
    text[3] = 0x64;
    const std::string padding = "LAME3.100" + std::string(200, 'U');
    std::memcpy(&text[300], padding.data(), 117);
    for (bool sealed : {false, true}) {
        Player t;
        std::vector<unsigned char> f = text;
        if (sealed) {
            // A LAME extension that passes its CRC (its last two bytes hold
            // the CRC of the frame's first 190), with no Xing part.
            const uint16_t crc = crc_compute(f.data(), 190, 0);
            f[300 + 34] = static_cast<unsigned char>(crc >> 8);
            f[300 + 35] = static_cast<unsigned char>(crc);
        }
        point_stream_at(&t.stream, f, 417);
        lyn_bit_init(&t.stream.ancillary, f.data() + 300, f.data() + f.size());
        t.stream.ancillary_bits = 117 * 8;
        EXPECT_EQ(t.play_frame(), LYN_FLOW_PROCEED) << sealed;
        EXPECT_EQ(t.play_frame(), LYN_FLOW_PROCEED) << sealed;
        EXPECT_EQ(t.p.play_stats.frames_file, 2u) << sealed;
        EXPECT_EQ(t.p.encoder_tag.present, 0u) << sealed;
    }

    // An information frame, then another one: the second is audio.
    Player t;
    std::vector<unsigned char> f = info_frame(1000, 50000);
    point_stream_at(&t.stream, f, 417);
    EXPECT_EQ(t.play_frame(), LYN_FLOW_SKIP);
    EXPECT_EQ(t.play_frame(), LYN_FLOW_PROCEED);
    EXPECT_EQ(t.p.play_stats.frames_file, 1u);

    // The same where the first frame's Xing part was cut short, so that
    // nothing of it was recorded.
    Player cut;
    point_stream_at(&cut.stream, f, 417);
    cut.stream.ancillary_bits = 12 * 8;  // signature, flags, part of the frame count
    EXPECT_EQ(cut.play_frame(), LYN_FLOW_SKIP);
    EXPECT_EQ(cut.p.encoder_tag.present, 0u);
    cut.stream.ancillary_bits = (417 - 36) * 8;
    EXPECT_EQ(cut.play_frame(), LYN_FLOW_PROCEED);
    EXPECT_EQ(cut.p.play_stats.frames_file, 1u);
}

TEST(FrameFilter, TagsOnlyStopsAtFirstAudioFrame)
{
    Player t;
    t.p.play_flags = PLAY_TAGS_ONLY;
    std::vector<unsigned char> f = info_frame(10, 0);
    point_stream_at(&t.stream, f, 417);
    EXPECT_EQ(t.play_frame(), LYN_FLOW_FINISH);

    Player audio;
    audio.p.play_flags = PLAY_TAGS_ONLY;
    EXPECT_EQ(audio.play_frame(), LYN_FLOW_FINISH);
    EXPECT_EQ(audio.p.play_stats.frames_file, 0u);
}

TEST(HandleError, CrcErrorsPlayOnceThenMute)
{
    Player t;
    auto bad_frame = [&]() {
        EXPECT_EQ(check_header(&t.p, &t.frame.hdr), LYN_FLOW_PROCEED);
        t.frame.sb_samples[0][0][0] = 0x1000;
        EXPECT_EQ(t.fail(LYN_E_CRC_MISMATCH), LYN_FLOW_SKIP);
        bool muted = t.frame.sb_samples[0][0][0] == 0;
        EXPECT_EQ(frame_filter(&t.p, &t.stream, &t.frame), LYN_FLOW_PROCEED);
        return muted;
    };
    StderrCapture err;
    // The first frame of the file is bad: played, and the next bad one muted.
    EXPECT_FALSE(bad_frame());
    EXPECT_TRUE(bad_frame());
    EXPECT_TRUE(bad_frame());
    EXPECT_EQ(t.play_frame(), LYN_FLOW_PROCEED);  // a good frame
    EXPECT_FALSE(bad_frame());
    EXPECT_TRUE(bad_frame());
    EXPECT_EQ(err.text(), "error: frame 0: CRC check failed\n"
                          "error: frame 2: CRC check failed\n"
                          "error: frame 3: CRC check failed\n"
                          "error: frame 5: CRC check failed\n"
                          "error: frame 6: CRC check failed\n");

    // With the CRC check off in the engine nothing reaches the callback;
    // with -q or -Q nothing is reported.
    Player quiet;
    quiet.p.message_level = -1;
    StderrCapture err2;
    EXPECT_EQ(quiet.fail(LYN_E_CRC_MISMATCH), LYN_FLOW_SKIP);
    EXPECT_EQ(err2.text(), "");
}

TEST(HandleError, ReportsOncePerFrameByRule)
{
    // Errors in a frame's body play the frame (concealed, SKIP); errors
    // before a header drop nothing but bytes (PROCEED).
    struct Case {
        lyn_error code;
        int in_sync;
        int at_end;
        bool reported;
        lyn_flow flow;
    } cases[] = {
        {LYN_E_SYNC_LOST, 0, 0, true, LYN_FLOW_PROCEED},
        {LYN_E_SYNC_LOST, 0, 1, false, LYN_FLOW_PROCEED},
        {LYN_E_SYNC_LOST, 1, 1, true, LYN_FLOW_PROCEED},
        {LYN_E_RESERVED_LAYER, 0, 0, false, LYN_FLOW_PROCEED},
        {LYN_E_BITRATE_MODE, 1, 0, true, LYN_FLOW_SKIP},
        {LYN_E_FORBIDDEN_ALLOCATION, 1, 0, true, LYN_FLOW_SKIP},
        {LYN_E_HUFFMAN_OVERRUN, 1, 0, true, LYN_FLOW_SKIP},
        // Layer II frames before: no main data seen, so none was missing.
        {LYN_E_MAIN_DATA_BEGIN, 1, 0, false, LYN_FLOW_SKIP},
    };
    for (const Case &c : cases) {
        Player t;
        t.p.in_at_end = c.at_end;
        t.play_frame();
        t.play_frame();
        StderrCapture err;
        EXPECT_EQ(t.fail(c.code, c.in_sync), c.flow);
        EXPECT_EQ(t.fail(c.code, c.in_sync), c.flow);  // same frame: at most once
        std::string want;
        if (c.reported) {
            t.stream.error_code = c.code;
            want = "error: frame 2: " + std::string(lyn_stream_errorstr(&t.stream)) + "\n";
        }
        EXPECT_EQ(err.text(), want) << std::hex << c.code;
        EXPECT_EQ(t.p.play_stats.frames_damaged, c.reported ? 1u : 0u) << std::hex << c.code;

        // With -q the same is counted, but nothing is reported.
        Player quiet;
        quiet.p.message_level = -1;
        quiet.p.in_at_end = c.at_end;
        quiet.play_frame();
        quiet.play_frame();
        StderrCapture none;
        EXPECT_EQ(quiet.fail(c.code, c.in_sync), c.flow);
        EXPECT_EQ(none.text(), "") << std::hex << c.code;
        EXPECT_EQ(quiet.p.play_stats.frames_damaged, c.reported ? 1u : 0u) << std::hex << c.code;
    }

    Player tags;
    tags.p.play_flags = PLAY_TAGS_ONLY;
    StderrCapture err;
    tags.fail(LYN_E_SYNC_LOST, 0);
    EXPECT_EQ(err.text(), "");
}

TEST(HandleError, MissingMainDataIsDamageOnceTheReservoirCouldHoldIt)
{
    // Layer III frames of 418 bytes, 382 of them main data: after one the
    // reservoir cannot yet hold the 511 bytes main_data_begin may reach
    // back, after two it can. Every such frame is played all the same.
    Player t;
    t.frame.hdr.layer_no = LYN_LAYER_3;
    t.p.in_offset = 5000;  // the buffer holds the file from byte 5000 on
    t.p.in_fill = 3000;
    StderrCapture err;
    for (unsigned long n = 1; n <= 4; ++n) {
        t.stream.frame_start = t.p.in_buffer + 418 * n;
        t.stream.frame_next = t.stream.frame_start + 418;
        EXPECT_EQ(check_header(&t.p, &t.frame.hdr), LYN_FLOW_PROCEED);
        EXPECT_EQ(t.fail(LYN_E_MAIN_DATA_BEGIN), LYN_FLOW_SKIP) << n;
        EXPECT_EQ(frame_filter(&t.p, &t.stream, &t.frame), LYN_FLOW_PROCEED) << n;
        EXPECT_EQ(t.p.play_stats.frames_damaged, n < 3 ? 0 : n - 2) << n;
    }
    EXPECT_EQ(err.text(), "error: frame 3: bad main_data_begin pointer\n"
                          "error: frame 4: bad main_data_begin pointer\n");
    EXPECT_EQ(t.p.play_stats.frames_file, 4u);

    // Where the first damage lies: the start of frame 3 on the file's time
    // line, and its offset in the file.
    lyn_timer_t two;
    lyn_timer_set(&two, 0, 2 * 1152, 44100);
    EXPECT_EQ(lyn_timer_compare(t.p.play_stats.damage_time, two), 0);
    EXPECT_EQ(t.p.play_stats.damage_offset, 5000u + 3 * 418);
}
