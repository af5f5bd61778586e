// The status line: time displays, stream description, bit-rate statistics
// and the once-a-second redraw, read back from standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "src/message.h"
#include "src/status.h"
#include "tests/locales.h"
#include "tests/support.h"

using namespace trevo_test;

namespace {

// Runs `draw` with standard error sent to a file; returns what was written.
template <typename F>
std::string captured(F draw)
{
    TempDir tmp;
    std::string path = tmp.file("err");
    // Text already buffered must reach the real standard error before descriptor 2 is redirected.
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the file by itself, so this one is no longer needed.
    close(fd);
    draw();
    // Flushed while descriptor 2 still points at the file, otherwise buffered output would go to
    // the restored stream and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return read_file(path);
}

// Supplies fresh statistics and a valid header for each check. The length of the line on screen is
// a global, so it is cleared on construction and again on destruction to keep one test from
// affecting the next.
struct Status {
    play_stats stats{};
    lyn_header header{};

    Status()
    {
        status_line_length = 0;
        // 128 kbit/s Layer III, joint stereo with mid/side, no CRC.
        header.layer_no = LYN_LAYER_3;
        header.bit_rate = 128000;
        header.sample_rate = 44100;
        header.channel_mode = LYN_MODE_JOINT;
        header.hdr_flags = LYN_HF_MID_SIDE;
        // One frame lasts 1152 / 44100 s, about 26 ms.
        lyn_timer_set(&header.frame_time, 0, 1152, 44100);
    }
    ~Status() { status_line_length = 0; }

    // With no label the stream description is drawn, and without a header only the time remains.
    // Flag 1 forces a redraw and makes a given label stick; with 0 the once-a-second limit
    // applies.
    std::string draw(const char *label = nullptr, int flags = 1, bool with_header = true)
    {
        return captured([&] { draw_status(&stats, with_header ? &header : nullptr, label, flags); });
    }
};

// A status line ends in a carriage return without a newline, so the next one overwrites it.
std::string line(const std::string &text) { return text + "\r"; }

}  // namespace

TEST(Status, StreamDescription)
{
    // The mid/side and intensity flags count only in joint stereo: the single channel case sets
    // mid/side and its text does not mention it.
    struct Case {
        int layer, mode, flags;
        unsigned long bit_rate;
        unsigned rate;
        const char *want;
    } cases[] = {
        {3, LYN_MODE_JOINT, LYN_HF_MID_SIDE, 128000, 44100,
         "Layer III, 128 kbps, 44100 Hz, joint stereo (MS), no CRC"},
        {3, LYN_MODE_JOINT, 0, 128000, 44100, "Layer III, 128 kbps, 44100 Hz, joint stereo (LR), no CRC"},
        {2, LYN_MODE_JOINT, LYN_HF_INTENSITY | LYN_HF_CRC, 192000, 48000,
         "Layer II, 192 kbps, 48000 Hz, joint stereo (I), CRC"},
        {3, LYN_MODE_JOINT, LYN_HF_INTENSITY | LYN_HF_MID_SIDE, 64000, 22050,
         "Layer III, 64 kbps, 22050 Hz, joint stereo (MS+I), no CRC"},
        {1, LYN_MODE_STEREO, LYN_HF_CRC, 384000, 32000, "Layer I, 384 kbps, 32000 Hz, stereo, CRC"},
        {2, LYN_MODE_DUAL, 0, 256000, 44100, "Layer II, 256 kbps, 44100 Hz, dual channel, no CRC"},
        {3, LYN_MODE_SINGLE, LYN_HF_MID_SIDE, 8000, 8000,
         "Layer III, 8 kbps, 8000 Hz, single channel, no CRC"},
    };
    for (const Case &c : cases) {
        // A new object for each case, or the change of bit rate from one case to the next would be
        // taken for a variable bit rate.
        Status s;
        s.header.layer_no = c.layer;
        s.header.channel_mode = c.mode;
        s.header.hdr_flags = c.flags;
        s.header.bit_rate = c.bit_rate;
        s.header.sample_rate = c.rate;
        EXPECT_EQ(s.draw(), line(std::string(" 00:00:00 ") + c.want));
    }
}

TEST(Status, VariableBitRateAverage)
{
    Status s;
    // The first frame only sets the rate to compare with; it does not count as a change.
    s.draw();
    s.header.bit_rate = 160000;
    // One change: average of 128 and 160 until 128 frames without change.
    EXPECT_EQ(s.draw(), line(" 00:00:00 Layer III, VBR (avg 144 kbps), 44100 Hz, joint stereo (MS), no CRC"));
    EXPECT_EQ(s.stats.vbr_score, 128u);
    // With flag 0 and the elapsed second unchanged these calls print nothing, yet each still
    // counts its frame. The score falls from 128 to 2, and the draw after the loop brings it to 1.
    for (int i = 0; i < 126; ++i)
        draw_status(&s.stats, &s.header, nullptr, 0);
    std::string out = s.draw();
    // One frame at 128 and 128 frames at 160 average 159.75, shown rounded to 160.
    EXPECT_NE(out.find("VBR (avg 160 kbps)"), std::string::npos) << out;
    // The 128th frame without a change: constant again.
    EXPECT_EQ(s.stats.vbr_score, 1u);
    out = s.draw();
    EXPECT_EQ(s.stats.vbr_score, 0u);
    EXPECT_NE(out.find(", 160 kbps, "), std::string::npos) << out;

    // The score saturates at 512.
    Status swing;
    for (int i = 0; i < 10; ++i) {
        swing.header.bit_rate = i % 2 ? 128000 : 320000;
        swing.draw();
    }
    // Nine changes at 128 points each would give 1152 without the cap.
    EXPECT_EQ(swing.stats.vbr_score, 512u);
    EXPECT_EQ(swing.stats.kbps_frames, 10u);
    EXPECT_EQ(swing.stats.kbps_sum, 5u * 128 + 5u * 320);
}

TEST(Status, RedrawnAtMostOncePerSecond)
{
    Status s;
    // Drawn without the flag because no line is on screen yet.
    EXPECT_NE(s.draw(nullptr, 0), "");
    EXPECT_EQ(s.draw(nullptr, 0), "");  // same second, line on screen
    EXPECT_NE(s.draw(nullptr, 1), "");  // forced
    lyn_timer_set(&s.stats.elapsed_total, 1, 0, 1);
    EXPECT_EQ(s.draw(nullptr, 0), line(" 00:00:01 Layer III, 128 kbps, 44100 Hz, joint stereo (MS), no CRC"));
    status_line_length = 0;  // a whole line was printed since
    // The second has not changed, but a cleared length means there is no status line to keep.
    EXPECT_NE(s.draw(nullptr, 0), "");
}

TEST(Status, TimeDisplays)
{
    struct Case {
        int mode;
        double total, file, length;
        unsigned long bytes;
        const char *want;
    } cases[] = {
        {SHOW_ELAPSED_TOTAL, 3725.5, 10, 0, 0, " 01:02:05"},
        {SHOW_ELAPSED_FILE, 3725.5, 10.9, 0, 0, " 00:00:10"},
        {SHOW_REMAINING, 100, 6.5, 10, 0, "-00:00:03/00:00:10 65%"},
        {SHOW_REMAINING, 100, 6.5, 0, 0, " 00:00:06"},  // length unknown
    };
    for (const Case &c : cases) {
        Status s;
        s.stats.time_mode = c.mode;
        auto set = [](lyn_timer_t *t, double v) {
            lyn_timer_set(t, int32_t(v), uint32_t((v - int32_t(v)) * 10), 10);
        };
        set(&s.stats.elapsed_total, c.total);
        set(&s.stats.elapsed_file, c.file);
        set(&s.stats.file_length, c.length);
        s.stats.file_bytes = c.bytes;
        EXPECT_EQ(s.draw(nullptr, 1, false), line(c.want)) << c.want;
    }

    // Length from the byte count: 160000 bytes at 128 kbit/s last 10 s; at
    // an average of 128 and 192 kbit/s, 8 s.
    Status c;
    c.stats.time_mode = SHOW_REMAINING;
    c.stats.file_bytes = 160000;
    lyn_timer_set(&c.stats.elapsed_file, 1, 0, 1);
    EXPECT_EQ(c.draw().rfind("-00:00:09 Layer III, 128 kbps", 0), 0u);
    c.header.bit_rate = 192000;
    EXPECT_EQ(c.draw().rfind("-00:00:07 Layer III, VBR (avg 160 kbps)", 0), 0u);

    // A lead-in runs the total time negative.
    Status lead;
    lyn_timer_set(&lead.stats.elapsed_total, -2, 0, 1);
    EXPECT_EQ(lead.draw("lead-in", 0, false), line("-00:00:02 lead-in"));
}

TEST(Status, LabelsStickForOneMoreUpdate)
{
    Status s;
    EXPECT_EQ(s.draw("paused", 1), line(" 00:00:00 paused"));
    // Comparing with a std::string checks the characters, not the pointer.
    EXPECT_EQ(s.stats.sticky_label, std::string("paused"));
    // Shown once more, then dropped.
    EXPECT_EQ(s.draw(nullptr, 1), line(" 00:00:00 paused"));
    EXPECT_EQ(s.stats.sticky_label, nullptr);
    // With the label dropped, the stream description returns.
    EXPECT_EQ(s.draw(nullptr, 1).rfind(" 00:00:00 Layer III", 0), 0u);
    // A label drawn without the flag is not kept.
    s.draw("stopped", 0);
    EXPECT_EQ(s.stats.sticky_label, nullptr);
}

TEST(Status, ShorterLineCoversTheRest)
{
    Status s;
    std::string label60(60 - 10, 'a');  // 9 time characters, a space, the label
    std::string label40(40 - 10, 'b');
    EXPECT_EQ(s.draw(label60.c_str()), line(" 00:00:00 " + label60));
    EXPECT_EQ(status_line_length, 60);
    // The 20 spaces overwrite the end of the 60-character line still on screen.
    EXPECT_EQ(s.draw(label40.c_str()), line(" 00:00:00 " + label40 + std::string(20, ' ')));
    // The recorded length leaves out the padding and the carriage return, so the next line is
    // padded only against visible text.
    EXPECT_EQ(status_line_length, 40);
}

// The file's length and how far it has played: exact from the encoder tag
// (or TLEN), estimated ("~") from the size of a constant bit rate stream;
// beside the run's time once the run has passed other files.
TEST(Status, TotalAndPercentage)
{
    auto at = [](lyn_timer_t *t, int seconds) { lyn_timer_set(t, seconds, 0, 1); };
    Status s;
    at(&s.stats.file_length, 180);
    at(&s.stats.elapsed_file, 83);
    at(&s.stats.elapsed_total, 83);
    EXPECT_EQ(s.draw(),
              line(" 00:01:23/00:03:00 46% Layer III, 128 kbps, 44100 Hz, joint stereo (MS), no CRC"));
    s.stats.time_mode = SHOW_REMAINING;
    status_line_length = 0;
    EXPECT_EQ(s.draw("x"), line("-00:01:37/00:03:00 46% x"));
    s.stats.time_mode = SHOW_ELAPSED_TOTAL;
    at(&s.stats.elapsed_total, 300);
    s.stats.later_file = true;
    status_line_length = 0;
    EXPECT_EQ(s.draw("x"), line(" 00:05:00 (00:01:23/00:03:00 46%) x"));

    // 160000 bytes at 128 kbit/s: 10 s, once two frames agree on the rate.
    Status e;
    e.stats.file_bytes = 160000;
    at(&e.stats.elapsed_file, 5);
    at(&e.stats.elapsed_total, 5);
    EXPECT_EQ(e.draw().rfind(" 00:00:05 Layer III", 0), 0u);
    EXPECT_EQ(e.draw().rfind(" 00:00:05/~00:00:10 50% Layer III", 0), 0u);
    // A variable rate gives no estimate.
    e.header.bit_rate = 192000;
    EXPECT_EQ(e.draw().rfind(" 00:00:05 Layer III, VBR", 0), 0u);
}

// The line never takes more than the terminal's width (80 where standard
// error is no terminal), cut at a character boundary with the time kept
// first.
TEST(Status, CutToTheWidth)
{
    Status s;
    std::string label(200, 'x');
    EXPECT_EQ(s.draw(label.c_str()), line(" 00:00:00 " + std::string(80 - 10, 'x')));
    EXPECT_EQ(status_fit(" 00:00:00 abc", 5), " 00:0");
    EXPECT_EQ(status_fit("abc", 0), "");

    UTF8_LOCALE_OR_SKIP(utf8);
    // Two wide characters, then an accented letter in two code points.
    const std::string wide = "\xE4\xB8\xAD\xE6\x96\x87";
    EXPECT_EQ(status_fit(wide + "a\xCC\x81z", 3), "\xE4\xB8\xAD");
    EXPECT_EQ(status_fit(wide + "a\xCC\x81z", 5), wide + "a\xCC\x81");
    EXPECT_EQ(status_fit("Caf\xC3\xA9!", 4), "Caf\xC3\xA9");
}
