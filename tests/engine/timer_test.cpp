// Time values: normal form, rational scaling, counts and formatting.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "engine/lyn.h"

namespace {

// Checks time arithmetic on values held as whole seconds plus a count of 1/352800000 s ticks that
// is never negative, so -1.5 s is stored as -2 s and 176400000 ticks. Small helpers build values
// from rationals, compare both fields and capture formatted text, and tables of worked cases pin
// down carries, rounding and extremes. A 128-bit reference then judges the scaling on random input
// in both directions, from rational to ticks and from ticks to fraction. The tests share no state,
// so their order does not matter.
lyn_timer_t T(int32_t secs, uint32_t ticks) { return {secs, ticks}; }

void expect_timer(lyn_timer_t t, int32_t secs, uint32_t ticks)
{
    EXPECT_EQ(t.secs, secs);
    EXPECT_EQ(t.ticks, ticks);
}

lyn_timer_t set(int32_t seconds, uint32_t numer, uint32_t denom)
{
    // Starts uninitialised, so the expected values hold only if lyn_timer_set writes both fields.
    lyn_timer_t t;
    lyn_timer_set(&t, seconds, numer, denom);
    return t;
}

std::string format(lyn_timer_t t, const char *fmt, lyn_timescale units, lyn_timescale frac,
                   uint32_t subparts = 0)
{
    char buf[128];
    // The marker lets a test tell "nothing was written" from "an empty string was written"; the
    // no-output case in the String test depends on it.
    std::strcpy(buf, "untouched");
    lyn_timer_string(t, buf, fmt, units, frac, subparts);
    return buf;
}

TEST(Timer, NegateKeepsTicksNonNegative)
{
    lyn_timer_t t = T(5, 0);
    lyn_timer_negate(&t);
    expect_timer(t, -5, 0);

    t = T(5, 1);
    lyn_timer_negate(&t);
    // The negative needs a borrow because ticks carry no sign: -5 s less one tick becomes -6 s
    // plus 352799999 ticks.
    expect_timer(t, -6, 352799999);
    lyn_timer_negate(&t);
    expect_timer(t, 5, 1);

    // -1 s plus half a second is -0.5 s, so the magnitude has 0 seconds; dropping the sign of secs
    // alone would give 1.5 s.
    expect_timer(lyn_timer_abs(T(-1, 176400000)), 0, 176400000);
    expect_timer(lyn_timer_abs(T(3, 7)), 3, 7);
}

TEST(Timer, CompareOrdersBySecondsThenTicks)
{
    EXPECT_EQ(lyn_timer_compare(T(1, 0), T(1, 0)), 0);
    // One tick below zero: large ticks do not outweigh the negative seconds.
    EXPECT_EQ(lyn_timer_compare(T(-1, 352799999), lyn_timer_zero), -1);
    EXPECT_EQ(lyn_timer_compare(T(0, 1), lyn_timer_zero), 1);
    EXPECT_EQ(lyn_timer_compare(T(2, 0), T(1, 352799999)), 1);
}

TEST(Timer, Set)
{
    // Expected ticks are floored: 1152/44100 s is 1152 * 8000 = 9216000 exactly, while
    // 1/4294967295 s is under a tenth of a tick and becomes 0. The fraction is added to the
    // seconds even when these are negative, so -3 and 1/2 make -2.5 s.
    struct Case {
        int32_t seconds;
        uint32_t numer, denom;
        int32_t secs;
        uint32_t ticks;
    } cases[] = {
        {0, 1152, 44100, 0, 9216000},  // one Layer III frame at 44.1 kHz
        {0, 1152, 48000, 0, 8467200},
        {0, 576, 22050, 0, 9216000},
        {0, 384, 32000, 0, 4233600},
        {2, 3, 2, 3, 176400000},  // numerator above the denominator
        {7, 5, 0, 7, 0},          // no denominator: numerator ignored
        {7, 5, 1, 12, 0},
        {0, 1, 3, 0, 117600000},  // general rational scaling
        {0, 1, 75, 0, 4704000},   // one CD frame
        {0, 250, 1000, 0, 88200000},
        {0, 352799999, 352800000, 0, 352799999},
        {-3, 1, 2, -3, 176400000},
        {0, 4294967295u, 4294967295u, 1, 0},
        {0, 1, 4294967295u, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " + " << c.numer << "/" << c.denom);
        expect_timer(set(c.seconds, c.numer, c.denom), c.secs, c.ticks);
    }
}

TEST(Timer, AddNormalises)
{
    lyn_timer_t t = T(0, 352799999);
    lyn_timer_add(&t, T(0, 2));
    expect_timer(t, 1, 1);

    t = T(-2, 176400000);  // -1.5 s
    lyn_timer_add(&t, T(1, 176400000));
    // The two halves sum to exactly 352800000 ticks, which must carry into the seconds and cancel
    // the remaining -1.
    expect_timer(t, 0, 0);
}

TEST(Timer, Multiply)
{
    lyn_timer_t t = T(1, 176400000);
    lyn_timer_multiply(&t, -3);
    // 1.5 s times -3 is -4.5 s, in normal form -5 s plus half a second.
    expect_timer(t, -5, 176400000);

    t = T(1, 176400000);
    lyn_timer_multiply(&t, 0);
    expect_timer(t, 0, 0);

    // A Xing frame count times one frame: 1000 frames of 1152/44100 s.
    t = set(0, 1152, 44100);
    lyn_timer_multiply(&t, 1000);
    // 1000 * 9216000 ticks is beyond 32 bits; taking out 26 whole seconds leaves 43200000.
    expect_timer(t, 26, 43200000);

    t = T(0, 1);
    lyn_timer_multiply(&t, INT32_MIN);  // the factor's magnitude still works
    // 2147483648 ticks, the magnitude of INT32_MIN, does not fit int32_t, so the expected value is
    // built from an unsigned numerator and negated afterwards.
    lyn_timer_t expect = set(0, 2147483648u, LYN_TICKS_PER_SECOND);
    lyn_timer_negate(&expect);
    expect_timer(t, expect.secs, expect.ticks);
}

TEST(Timer, Count)
{
    // Counts drop the partial unit toward zero, so -7325 s is -2 hours, not -3. The NTSC row
    // differs: 1.5 s spans about 44.96 frames, yet 45 is expected. A units value of 7 gives 0.
    struct Case {
        lyn_timer_t t;
        lyn_timescale units;
        int32_t count;
    } cases[] = {
        {T(1, 176400000), LYN_TS_THOUSANDTHS, 1500},
        {T(1, 176400000), LYN_TS_FPS_30_NTSC, 45},
        {T(1, 176400000), 7, 0},
        {T(-1, 176400000), LYN_TS_THOUSANDTHS, -500},
        {T(7325, 0), LYN_TS_HOURS, 2},
        {T(-7325, 0), LYN_TS_HOURS, -2},
        {T(125, 5), LYN_TS_MINUTES, 2},
        {T(125, 5), LYN_TS_SECONDS, 125},
        {T(2, 352799999), LYN_TS_RATE_44100, 2 * 44100 + 44099},
        {T(0, 352799999), LYN_TS_TENTHS, 9},
        {T(10, 0), LYN_TS_FPS_75, 750},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.t.secs << "," << c.t.ticks << " in " << c.units);
        EXPECT_EQ(lyn_timer_count(c.t, c.units), c.count);
    }
}

TEST(Timer, Fraction)
{
    // A denominator of 0 asks for the reciprocal of the fraction: half a second gives 352800000 /
    // 176400000 = 2, and zero ticks, which cannot be divided by, give one more than the ticks in a
    // second.
    EXPECT_EQ(lyn_timer_fraction(T(3, 0), 0), 352800001u);
    EXPECT_EQ(lyn_timer_fraction(T(3, 176400000), 0), 2u);
    EXPECT_EQ(lyn_timer_fraction(T(0, 12345), LYN_TICKS_PER_SECOND), 12345u);
    EXPECT_EQ(lyn_timer_fraction(T(-1, 264600000), LYN_TICKS_PER_SECOND), 88200000u);
    EXPECT_EQ(lyn_timer_fraction(T(0, 176400000), 0x10000000), 0x08000000u);
    EXPECT_EQ(lyn_timer_fraction(set(0, 1000, 44100), 44100), 1000u);
    // Sub-second part of the magnitude: -0.25 s is 0.25 s.
    EXPECT_EQ(lyn_timer_fraction(T(-1, 264600000), 44100), 11025u);
}

// Exact reference: floor(num * scale / den) in 128-bit arithmetic.
uint32_t exact_scale(uint32_t num, uint32_t den, uint32_t scale)
{
    // Widening comes before the multiplication, or the product would wrap at 32 bits. den must not
    // be zero, and callers keep num below den so that the quotient stays below scale and survives
    // the cast.
    return static_cast<uint32_t>(static_cast<unsigned __int128>(num) * scale / den);
}

TEST(Timer, ExactForLargeNumeratorsAndDenominators)
{
    // These products need far more than 32 bits, and the results are floored: 352799995 *
    // 1000000000 / 352800000 is 999999985.8, expected as 999999985.
    struct FractionCase {
        uint32_t ticks, denom, expected;
    } fractions[] = {
        {352799995, 1000000000, 999999985},
        {352799999, 1000000000, 999999997},
        {176400000, 1u << 28, 1u << 27},
        {352799999, 1u << 28, 268435455},
        {352799999, 74, 73},
        {352799999, 4294967295u, 4294967282u},
        {1, 4294967295u, 12},
        {117600000, 3000000000u, 1000000000},
    };
    for (const FractionCase &c : fractions) {
        SCOPED_TRACE(testing::Message() << c.ticks << " ticks in 1/" << c.denom);
        EXPECT_EQ(lyn_timer_fraction(T(0, c.ticks), c.denom), c.expected);
    }

    // Ratios just below a whole number must not round up to the next second: 4294967294/4294967295
    // stays at 352799999 ticks.
    struct SetCase {
        uint32_t numer, denom;
        int32_t secs;
        uint32_t ticks;
    } sets[] = {
        {123456789, 987654321, 0, 44099999},      {4294967294u, 4294967295u, 0, 352799999},
        {4294967295u, 2147483648u, 1, 352799999}, {1000000000, 3000000000u, 0, 117600000},
        {999999999, 1000000000, 0, 352799999},    {73, 74, 0, 348032432},
    };
    for (const SetCase &c : sets) {
        SCOPED_TRACE(testing::Message() << c.numer << "/" << c.denom);
        expect_timer(set(0, c.numer, c.denom), c.secs, c.ticks);
    }
}

TEST(Timer, RandomisedAgainstExactRationals)
{
    std::mt19937 rng(20270102);
    // Uniform 32-bit values miss the small ones, so half the draws take a
    // random bit length first.
    auto draw = [&rng]() {
        uint32_t v = static_cast<uint32_t>(rng());
        // The shift is 0 to 31, within the width of the type; it can leave v at 0, so callers
        // replace zero denominators.
        if (rng() & 1u)
            v >>= rng() % 32;
        return v;
    };
    for (int i = 0; i < 200000; ++i) {
        uint32_t numer = draw(), denom = draw();
        if (denom == 0)
            denom = 1;
        lyn_timer_t t = set(0, numer, denom);
        // Compared as unsigned because a denominator of 1 allows quotients above INT32_MAX.
        ASSERT_EQ(static_cast<uint32_t>(t.secs), numer / denom) << numer << "/" << denom;
        if (denom > 1) {
            ASSERT_EQ(t.ticks, exact_scale(numer % denom, denom, LYN_TICKS_PER_SECOND))
                << numer << "/" << denom;
        }

        uint32_t ticks = draw() % LYN_TICKS_PER_SECOND;
        uint32_t frac_denom = draw();
        // Zero would select the reciprocal, which exact_scale does not model.
        if (frac_denom == 0)
            frac_denom = 1;
        ASSERT_EQ(lyn_timer_fraction(T(0, ticks), frac_denom),
                  exact_scale(ticks, LYN_TICKS_PER_SECOND, frac_denom))
            << ticks << " ticks in 1/" << frac_denom;
    }
}

TEST(Timer, String)
{
    lyn_timer_t t = set(3725, 1, 2);
    lyn_timer_negate(&t);  // -3725.5 s
    // Formatting uses the magnitude, so no sign appears: 3725.5 s is 1 h, 2 min and 5.5 s.
    EXPECT_EQ(format(t, " %02lu:%02u:%02u", LYN_TS_HOURS, 0), " 01:02:05");
    EXPECT_EQ(format(t, "%lu:%02u:%02u.%1u", LYN_TS_HOURS, LYN_TS_TENTHS), "1:02:05.5");
    // The leading unit takes everything above it, so the hour turns into 60 more minutes.
    EXPECT_EQ(format(t, "%lu:%02u.%03u", LYN_TS_MINUTES, LYN_TS_THOUSANDTHS), "62:05.500");
    EXPECT_EQ(format(t, "%lu.%u", LYN_TS_SECONDS, LYN_TS_HUNDREDTHS), "3725.50");
    EXPECT_EQ(format(t, "%lu samples", LYN_TS_RATE_44100, 0), "164294550 samples");
    EXPECT_EQ(format(t, "no output", 3, 0), "untouched");

    // Sub-parts: 0.26 s in tenths is 2 tenths and 6 tenths of a tenth.
    EXPECT_EQ(format(set(0, 26, 100), "%lu %u %u", LYN_TS_SECONDS, LYN_TS_TENTHS, 10), "0 2 6");
    // Sub-parts are 0 for a count with a negative fraction unit.
    EXPECT_EQ(format(set(1, 1, 2), "%lu/%u", LYN_TS_FPS_75, LYN_TS_MINUTES, 10), "112/0");
}

TEST(Timer, DropFrameTimeCode)
{
    const char *fmt = "%02lu:%02u:%02u;%02u";
    // 29.97 frames per second: the first minute holds frames 0..1799, the
    // second starts at frame number 2.
    struct Case {
        // Two numbers are skipped in each minute except every tenth, so ten minutes hold 10 * 1800
        // - 9 * 2 = 17982 frames and an hour holds six times that, 107892.
        uint32_t frame;
        const char *code;
    } cases[] = {
        {0, "00:00:00;00"},     {1799, "00:00:59;29"},  {1800, "00:01:00;02"},
        {17982, "00:10:00;00"}, {17981, "00:09:59;29"}, {107892, "01:00:00;00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        // The exact time of frame f is f * 1001 / 30000 s; the count of
        // 1000/1001 frames is rounded so that the frame number comes back.
        lyn_timer_t t = set(0, c.frame * 1001u, 30000);
        // A frame lasts 1001 * 11760 = 11771760 ticks, so 1000 more move the time just past the
        // frame's start without nearing the next.
        lyn_timer_add(&t, T(0, 1000));
        EXPECT_EQ(format(t, fmt, LYN_TS_HOURS, LYN_TS_FPS_30_NTSC), c.code);
    }
}

}  // namespace
