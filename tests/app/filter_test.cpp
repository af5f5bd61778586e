// Filter chain and the gain, mono and fade-in filters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/filter.h"
#include "src/player.h"

namespace {

// Log shared by the chain tests: record_and_return appends to it and nothing empties it between
// runs, so a test clears it before each filter_run whose calls it wants to check.
std::vector<int> calls;

// The context points to the int that the node both logs and returns, so that int must outlive the
// node. One function can thus play every part in a chain, told apart by its code.
lyn_flow record_and_return(void *context, lyn_frame *)
{
    const int code = *static_cast<int *>(context);
    calls.push_back(code);
    return code;
}

// A frame whose every subband sample, filled or not, is `value`.
lyn_frame make_frame(int layer, int mode, bool lsf, lyn_fixed_t value)
{
    lyn_frame frame{};
    frame.hdr.layer_no = layer;
    frame.hdr.channel_mode = mode;
    frame.hdr.hdr_flags = lsf ? LYN_HF_LSF : 0;
    frame.hdr.sample_rate = lsf ? 22050 : 44100;
    for (auto &ch : frame.sb_samples)
        for (auto &slot : ch)
            for (auto &s : slot)
                s = value;
    return frame;
}

}  // namespace

TEST(FilterChain, StopsAtFirstNonzeroResult)
{
    int proceed = LYN_FLOW_PROCEED, finish = LYN_FLOW_FINISH, skip = LYN_FLOW_SKIP;
    // The nodes are set up from the tail because filter_init takes the address of the following
    // node. The third returns a skip, so running past the second would show both in the log and in
    // the result.
    filter_node third, second, first;
    filter_init(&third, record_and_return, &skip, nullptr);
    filter_init(&second, record_and_return, &finish, &third);
    filter_init(&first, record_and_return, &proceed, &second);
    EXPECT_EQ(first.flags, 0);

    calls.clear();
    lyn_frame frame{};
    EXPECT_EQ(filter_run(&first, &frame), LYN_FLOW_FINISH);
    EXPECT_EQ(calls, (std::vector<int>{LYN_FLOW_PROCEED, LYN_FLOW_FINISH}));

    EXPECT_EQ(filter_run(nullptr, &frame), LYN_FLOW_PROCEED);
    // A run starts at whatever node it is given, so the last node alone is a valid chain of one.
    calls.clear();
    EXPECT_EQ(filter_run(&third, &frame), LYN_FLOW_SKIP);
    EXPECT_EQ(calls.size(), 1u);
}

TEST(FilterChain, FreeReleasesOnlyOwnedNodes)
{
    int proceed = LYN_FLOW_PROCEED;
    // The chain becomes head (heap), middle (stack), owned2 (heap), tail (stack). Alternating the
    // owners makes filter_free continue past a node it must not release in order to reach one it
    // must.
    filter_node tail, middle;
    filter_init(&tail, record_and_return, &proceed, nullptr);
    filter_node *owned2 = filter_new(record_and_return, &proceed, &tail);
    ASSERT_NE(owned2, nullptr);
    EXPECT_EQ(owned2->flags, FILTER_OWNED);
    filter_init(&middle, record_and_return, &proceed, owned2);
    filter_node *head = filter_new(record_and_return, &proceed, &middle);
    ASSERT_NE(head, nullptr);

    calls.clear();
    lyn_frame frame{};
    EXPECT_EQ(filter_run(head, &frame), LYN_FLOW_PROCEED);
    EXPECT_EQ(calls.size(), 4u);

    // Owned nodes go back to the heap (the sanitizer build checks for
    // leaks); caller-owned nodes are only unlinked.
    filter_free(head);
    // This link pointed at owned2, which has been released; left in place, it would dangle in a
    // node that lives on.
    EXPECT_EQ(middle.next, nullptr);
    EXPECT_EQ(tail.next, nullptr);
}

TEST(GainFilter, HalfGainOnLsfMonoTouchesOnlyTheFilledRegion)
{
    lyn_fixed_t gain = 0x08000000;  // 0.5
    lyn_frame frame = make_frame(LYN_LAYER_3, LYN_MODE_SINGLE, true, 1000);
    // Odd values make the rounding visible: -1 halves to -0.5 and gives -1, 1 gives 0, and -3
    // halves to -1.5 and gives -2.
    frame.sb_samples[0][0][0] = -1;
    frame.sb_samples[0][0][1] = 1;
    frame.sb_samples[0][17][31] = -3;
    EXPECT_EQ(gain_filter(&gain, &frame), LYN_FLOW_PROCEED);

    // Truncating product: toward minus infinity.
    EXPECT_EQ(frame.sb_samples[0][0][0], -1);
    EXPECT_EQ(frame.sb_samples[0][0][1], 0);
    EXPECT_EQ(frame.sb_samples[0][17][31], -2);
    int changed = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < 36; ++s)
            for (int sb = 0; sb < 32; ++sb) {
                const bool filled = ch == 0 && s < 18;
                // The three special samples were seeded with values other than 1000, so they count
                // here even where the gain leaves them as they were, like the -1. The total is
                // therefore the whole filled region, 18 slots of 32 subbands, or 576.
                if (frame.sb_samples[ch][s][sb] != 1000)
                    ++changed;
                const bool special = (s == 0 && sb < 2) || (s == 17 && sb == 31);
                if (!special) {
                    EXPECT_EQ(frame.sb_samples[ch][s][sb], filled ? 500 : 1000);
                }
            }
    EXPECT_EQ(changed, 18 * 32);
}

TEST(GainFilter, RegionByLayer)
{
    struct Case {
        int layer, mode;
        bool lsf;
        int channels, slots;
    } cases[] = {
        {LYN_LAYER_1, LYN_MODE_STEREO, false, 2, 12}, {LYN_LAYER_2, LYN_MODE_JOINT, true, 2, 36},
        {LYN_LAYER_3, LYN_MODE_DUAL, false, 2, 36},   {LYN_LAYER_3, LYN_MODE_STEREO, true, 2, 18},
        {LYN_LAYER_2, LYN_MODE_SINGLE, false, 1, 36},
    };
    for (const Case &c : cases) {
        lyn_fixed_t gain = 0x20000000;  // 2.0
        lyn_frame frame = make_frame(c.layer, c.mode, c.lsf, 7);
        gain_filter(&gain, &frame);
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 36; ++s) {
                const bool filled = ch < c.channels && s < c.slots;
                EXPECT_EQ(frame.sb_samples[ch][s][5], filled ? 14 : 7)
                    << "layer " << c.layer << " ch " << ch << " slot " << s;
            }
    }

    lyn_fixed_t unity = LYN_FIXED_ONE;
    lyn_frame frame = make_frame(LYN_LAYER_2, LYN_MODE_STEREO, false, -5);
    gain_filter(&unity, &frame);
    EXPECT_EQ(frame.sb_samples[1][35][31], -5);
}

TEST(MonoFilter, AveragesTruncatingTowardZero)
{
    lyn_frame frame = make_frame(LYN_LAYER_1, LYN_MODE_JOINT, false, 0);
    // The pair 3 and -4 sums to -1, whose half truncates to 0 where a right shift would give -1.
    // The pair 5 and 4 sums to 9 and gives 4.
    frame.sb_samples[0][0][0] = 3;
    frame.sb_samples[1][0][0] = -4;
    frame.sb_samples[0][11][31] = 5;
    frame.sb_samples[1][11][31] = 4;
    frame.sb_samples[0][12][0] = 8;  // beyond Layer I's 12 slots
    frame.sb_samples[1][12][0] = 2;
    EXPECT_EQ(mono_filter(nullptr, &frame), LYN_FLOW_PROCEED);
    EXPECT_EQ(frame.sb_samples[0][0][0], 0);
    EXPECT_EQ(frame.sb_samples[0][11][31], 4);
    EXPECT_EQ(frame.sb_samples[0][12][0], 8);
    EXPECT_EQ(frame.hdr.channel_mode, LYN_MODE_SINGLE);

    // Full-scale pairs wrap in 32 bits rather than overflowing.
    lyn_frame loud = make_frame(LYN_LAYER_2, LYN_MODE_STEREO, false, 0x7FFFFFFF);
    mono_filter(nullptr, &loud);
    // The sum of two 0x7FFFFFFF wraps to 0xFFFFFFFE, which is -2 as a signed value, and half of
    // that is -1.
    EXPECT_EQ(loud.sb_samples[0][0][0], -1);

    lyn_frame single = make_frame(LYN_LAYER_2, LYN_MODE_SINGLE, false, 9);
    // Averaging this 1 with the 9 in the first channel would give 5, so the unchanged 9 below
    // shows that a frame already mono is left alone.
    single.sb_samples[1][0][0] = 1;
    mono_filter(nullptr, &single);
    EXPECT_EQ(single.sb_samples[0][0][0], 9);
}

namespace {

struct FadeCase {
    player p{};
    lyn_frame frame;

    FadeCase(uint32_t fade_samples, uint32_t elapsed_samples)
        : frame(make_frame(LYN_LAYER_3, LYN_MODE_STEREO, false, LYN_FIXED_ONE))
    {
        // Times are given as sample counts at 44100 Hz, so a test can reckon in samples: a frame
        // is 1152 of them, or 36 slots of 32.
        lyn_timer_set(&p.fade_in_time, 0, fade_samples, 44100);
        lyn_timer_set(&p.play_stats.elapsed_output, 0, elapsed_samples, 44100);
        lyn_timer_set(&frame.hdr.frame_time, 0, 1152, 44100);
    }
};

}  // namespace

TEST(FadeInFilter, RisesOneStepPerSlot)
{
    FadeCase c(44100, 0);
    EXPECT_EQ(fadein_filter(&c.p, &c.frame), LYN_FLOW_PROCEED);
    // 2^28 / (44100 / 32) = 194800 (truncated) per slot of 32 samples, from 0; a sample
    // of 1.0 shows the gain itself.
    for (int s = 0; s < 36; ++s) {
        // The step comes from two whole-number divisions: 44100 / 32 gives 1378 steps, and
        // 268435456 / 1378 gives 194800. Dividing without the first truncation would give 194783
        // and fail here.
        EXPECT_EQ(c.frame.sb_samples[0][s][0], s * 194800) << s;
        EXPECT_EQ(c.frame.sb_samples[1][s][31], s * 194800) << s;
    }

    // The next frame starts where the previous one left off.
    FadeCase next(44100, 1152);
    fadein_filter(&next.p, &next.frame);
    // The start is worked out from the elapsed time, not carried over from the last step: 7012191
    // here, against 36 * 194800 = 7012800. Rounding in the step thus does not build up from frame
    // to frame. The shift needs 64 bits.
    const lyn_fixed_t start = static_cast<lyn_fixed_t>((int64_t{1152} << 28) / 44100);
    EXPECT_EQ(next.frame.sb_samples[0][0][0], start);
    EXPECT_EQ(next.frame.sb_samples[0][1][0], start + 194800);
}

TEST(FadeInFilter, FrameWhereTheFadeEndsScalesOnlyItsLeadingSlots)
{
    // 38 frames in, 324 samples of fade remain: 324 / 1152 of 36 slots = 10.
    FadeCase c(44100, 38 * 1152);
    fadein_filter(&c.p, &c.frame);
    const lyn_fixed_t start = static_cast<lyn_fixed_t>((int64_t{38 * 1152} << 28) / 44100);
    // The exact share is 10.125 slots, cut to 10. Slots 0 to 9 still follow the ramp, and the rest
    // must keep their value exactly.
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ(c.frame.sb_samples[1][s][7], start + s * 194800) << s;
    for (int s = 10; s < 36; ++s)
        EXPECT_EQ(c.frame.sb_samples[1][s][7], LYN_FIXED_ONE) << s;
}

TEST(FadeInFilter, EndedEmptyAndTooShortFadesChangeNothing)
{
    // Each pair is the fade length and the samples already output. In the last one, 20 / 32 is
    // zero whole steps, which could not serve as a divisor for the gain step.
    const uint32_t cases[][2] = {
        {44100, 44100},  // ended exactly
        {44100, 50000},  // well past the end
        {0, 0},          // no fade at all
        {20, 0},         // shorter than one 32-sample step
    };
    for (const auto &c : cases) {
        FadeCase f(c[0], c[1]);
        fadein_filter(&f.p, &f.frame);
        for (int s = 0; s < 36; ++s)
            EXPECT_EQ(f.frame.sb_samples[0][s][3], LYN_FIXED_ONE) << c[0] << "/" << c[1];
    }
}
