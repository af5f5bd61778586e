// Which decoded samples are output: the encoder's delay and padding that
// --gapless drops, start and stop times to the sample, and the run-up
// before a start time, on player records set up by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "src/player.h"
#include "src/trim.h"

namespace {

lyn_timer_t at(int32_t secs, uint32_t numer = 0, uint32_t denom = 1)
{
    lyn_timer_t t;
    lyn_timer_set(&t, secs, numer, denom);
    return t;
}

lyn_header layer3_header(unsigned rate, bool lsf)
{
    lyn_header h;
    lyn_header_init(&h);
    h.layer_no = LYN_LAYER_3;
    h.sample_rate = rate;
    h.channel_mode = LYN_MODE_JOINT;
    if (lsf)
        h.hdr_flags |= LYN_HF_LSF;
    lyn_timer_set(&h.frame_time, 0, lyn_frame_samples(&h), rate);
    return h;
}

// lame's tag of a 44100 Hz file of 66227 samples: 59 frames of 1152.
encoder_tag_record lame_tag(uint16_t delay = 576, uint16_t padding = 1165)
{
    encoder_tag_record tag{};
    tag_init(&tag);
    tag.present = TAG_HAS_XING | TAG_HAS_LAME;
    tag.xing_fields = XING_HAS_FRAMES | XING_HAS_BYTES;
    tag.xing_frames = 59;
    tag.delay_samples = delay;
    tag.padding_samples = padding;
    return tag;
}

// What one file's frames give: the samples output of each.
struct Walk {
    std::vector<unsigned> kept;
    unsigned long total = 0;
    unsigned first_drop = 0, last_drop = 0;
};

Walk walk(player &p, const lyn_header &h, int frames)
{
    Walk w;
    trim_file_start(&p, &h);
    const unsigned n = lyn_frame_samples(&h) / ((p.play_flags & PLAY_HALF_RATE) ? 2 : 1);
    for (int i = 0; i < frames; ++i) {
        trim_count_frame(&p, &h);
        const unsigned kept = n - p.trim.drop_front - p.trim.drop_back;
        w.kept.push_back(kept);
        w.total += kept;
        if (i == 0)
            w.first_drop = p.trim.drop_front;
        w.last_drop = p.trim.drop_back;
    }
    return w;
}

}  // namespace

TEST(Trim, SamplesBetweenTimesRoundToTheNearest)
{
    struct Case {
        lyn_timer_t from, to;
        unsigned rate, divisor;
        int64_t samples;
    } cases[] = {
        {at(0), at(10), 44100, 1, 441000},
        {at(0), at(0, 1, 75), 44100, 1, 588},
        {at(10, 1, 2), at(10, 1, 2), 44100, 1, 0},
        {at(0, 1, 75), at(0), 44100, 1, -588},
        {at(3), at(4), 44100, 2, 22050},        // half rate
        {at(0), at(0, 1, 88200), 44100, 1, 1},  // half a sample: up
        {at(0), at(0, 1, 88201), 44100, 1, 0},
        {at(0, 1, 88200), at(0), 44100, 1, 0},  // minus half a sample: up to 0
        {at(0), at(0, 3, 44100), 44100, 2, 2},  // 1.5 samples at half rate
        {at(-2), at(1), 8000, 1, 24000},
        {at(0), at(2000000000), 48000, 1, int64_t{2000000000} * 48000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trim_samples_between(c.from, c.to, c.rate, c.divisor), c.samples)
            << c.from.secs << "+" << c.from.ticks << " .. " << c.to.secs << "+" << c.to.ticks << " at "
            << c.rate << "/" << c.divisor;
}

TEST(Trim, RunUpCoversTheReservoirOfTheSmallestFrames)
{
    lyn_header layer2;
    lyn_header_init(&layer2);
    layer2.layer_no = LYN_LAYER_2;
    layer2.sample_rate = 44100;
    EXPECT_EQ(trim_runup_frames(&layer2), 2u);

    // 511 bytes back (255 at the lower frequencies) over frames of 32 kbit/s
    // (8 kbit/s) less 38 (23) bytes of header, CRC and side information.
    struct Case {
        unsigned rate;
        bool lsf;
        unsigned frames;
    } cases[] = {
        {44100, false, 2 + 8},  // 104 - 38 = 66 bytes a frame
        {48000, false, 2 + 9},  // 96 - 38 = 58
        {32000, false, 2 + 5},  // 144 - 38 = 106
        {22050, true, 2 + 85},  // 26 - 23 = 3
        {16000, true, 2 + 20},  // 36 - 23 = 13
        {8000, true, 2 + 6},    // 72 - 23 = 49 (MPEG 2.5)
        {11025, true, 2 + 9},   // 52 - 23 = 29
    };
    for (const Case &c : cases) {
        const lyn_header h = layer3_header(c.rate, c.lsf);
        EXPECT_EQ(trim_runup_frames(&h), c.frames) << c.rate;
    }
}

TEST(Trim, GaplessKeepsExactlyTheEncodersInput)
{
    const lyn_header h = layer3_header(44100, false);
    player p;
    player_init(&p);
    p.play_flags = PLAY_GAPLESS;
    p.encoder_tag = lame_tag();

    // 59 x 1152 = 576 + 66227 + 1165: the encoder's and the decoder's delay
    // (576 + 529) at the start, the padding less the decoder's delay at the
    // end.
    Walk w = walk(p, h, 59);
    EXPECT_EQ(w.total, 66227u);
    EXPECT_EQ(w.first_drop, 1105u);
    EXPECT_EQ(w.kept[1], 1152u);
    EXPECT_EQ(w.last_drop, 1165u - 529u);
    // The time line counts the samples kept.
    EXPECT_EQ(lyn_timer_compare(p.play_stats.elapsed_total, at(0, 66227, 44100)), 0);

    // A frame past the frames the tag counts is played whole.
    trim_count_frame(&p, &h);
    EXPECT_EQ(p.trim.drop_front + p.trim.drop_back, 0u);

    // At half rate: full-rate samples 1105 .. 67331, the even ones.
    player half;
    player_init(&half);
    half.play_flags = PLAY_GAPLESS | PLAY_HALF_RATE;
    half.encoder_tag = lame_tag();
    w = walk(half, h, 59);
    EXPECT_EQ(w.total, 33113u);
    EXPECT_EQ(w.first_drop, 553u);

    // A delay longer than a frame of 576: the first frames give nothing.
    const lyn_header lsf = layer3_header(22050, true);
    player two;
    player_init(&two);
    two.play_flags = PLAY_GAPLESS;
    two.encoder_tag = lame_tag(576, 865);
    two.encoder_tag.xing_frames = 60;
    w = walk(two, lsf, 60);
    EXPECT_EQ(w.total, 60u * 576 - 576 - 865);
    EXPECT_EQ(w.kept[0], 0u);
    EXPECT_EQ(w.kept[1], 2 * 576u - 1105);
}

TEST(Trim, NothingIsDroppedWithoutGaplessOrAUsableTag)
{
    lyn_header layer2;
    lyn_header_init(&layer2);
    layer2.layer_no = LYN_LAYER_2;
    layer2.sample_rate = 44100;
    lyn_timer_set(&layer2.frame_time, 0, 1152, 44100);

    encoder_tag_record no_crc = lame_tag();
    no_crc.present = TAG_HAS_XING;  // the LAME extension failed its CRC
    encoder_tag_record none{};
    tag_init(&none);
    struct Case {
        const char *what;
        int flags;
        encoder_tag_record tag;
        bool layer3;
    } cases[] = {
        {"without --gapless", 0, lame_tag(), true},
        {"Layer II", PLAY_GAPLESS, lame_tag(), false},
        {"no LAME extension", PLAY_GAPLESS, no_crc, true},
        {"no tag", PLAY_GAPLESS, none, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        player p;
        player_init(&p);
        p.play_flags = c.flags;
        p.encoder_tag = c.tag;
        Walk w = walk(p, c.layer3 ? layer3_header(44100, false) : layer2, 59);
        EXPECT_EQ(w.total, 59u * 1152);
    }

    // Without the frame count only the start is known.
    player p;
    player_init(&p);
    p.play_flags = PLAY_GAPLESS;
    p.encoder_tag = lame_tag();
    p.encoder_tag.xing_fields = 0;
    EXPECT_EQ(walk(p, layer3_header(44100, false), 59).total, 59u * 1152 - 1105);

    // A valid tag stating no delay and no padding: the decoder's own delay
    // is still dropped, as the peers do.
    p.encoder_tag = lame_tag(0, 0);
    EXPECT_EQ(walk(p, layer3_header(44100, false), 59).total, 59u * 1152 - 529);
}

TEST(Trim, StartAndStopCutInsideFramesOnTheKeptTimeLine)
{
    // From 1/75 s (sample 588) for 1/75 s, counted from the first sample
    // the encoder was given: decoded samples 1105 + 588 .. 1105 + 1176.
    const lyn_header h = layer3_header(44100, false);
    player p;
    player_init(&p);
    p.play_flags = PLAY_GAPLESS | PLAY_HAS_START | PLAY_HAS_LIMIT;
    p.encoder_tag = lame_tag();
    p.start_time = at(0, 1, 75);
    p.stop_time = at(0, 2, 75);
    Walk w = walk(p, h, 4);
    EXPECT_EQ(w.kept, (std::vector<unsigned>{0, 588, 0, 0}));
    EXPECT_EQ(w.first_drop, 1152u);  // before the start
    p.play_stats.elapsed_total = lyn_timer_zero;
    trim_file_start(&p, &h);
    trim_count_frame(&p, &h);
    trim_count_frame(&p, &h);
    EXPECT_EQ(p.trim.drop_front, 1105u + 588 - 1152);
    EXPECT_EQ(p.trim.drop_back, 1152u - (1105 + 1176 - 1152));
}
