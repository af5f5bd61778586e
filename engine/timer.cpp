// Time values: whole seconds plus 1/352800000-second ticks.
//
// Everything here is integer arithmetic: a fraction is scaled with one
// 64-bit product of two 32-bit values and one division, which is exact for
// every 32-bit numerator and denominator. Seconds arithmetic wraps modulo
// 2^32; it is done on unsigned values so that the wrap is defined.
#include "engine/fixed.h"

#include <cstdio>

// Represents a time as signed secs plus a tick count from 0 up to TPS - 1 that is added even when
// secs is negative, so -0.25 s is held as secs -1 and ticks 264600000. Setting, adding and
// multiplying end in normalise, which carries surplus ticks into secs; comparing, negating and
// counting rely on that form. Multiplication is built from negation and repeated addition, and the
// text output from the absolute value and the unit counts. No state is kept between calls.
const lyn_timer_t lyn_timer_zero = {0, 0};

namespace {

constexpr uint32_t TPS = LYN_TICKS_PER_SECOND;

// Ticks must not have wrapped before this call: two normalised values sum to at most 2 * TPS - 2,
// which fits 32 bits.
void normalise(lyn_timer_t *t)
{
    if (t->ticks >= TPS) {
        t->secs = lyn_add_wrap32(t->secs, static_cast<int32_t>(t->ticks / TPS));
        t->ticks %= TPS;
    }
}

// floor(num * scale / den) for num < den (so the result is below scale and
// fits); den is never 0. The product of two 32-bit values fits 64 bits.
uint32_t scale_rational(uint32_t num, uint32_t den, uint32_t scale)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(num) * scale / den);
}

// The unit codes that divide a second into whole numbers of ticks.
bool is_positive_unit(lyn_timescale units)
{
    switch (units) {
    case LYN_TS_TENTHS:
    case LYN_TS_FPS_24:
    case LYN_TS_FPS_25:
    case LYN_TS_FPS_30:
    case LYN_TS_FPS_48:
    case LYN_TS_FPS_50:
    case LYN_TS_FPS_60:
    case LYN_TS_FPS_75:
    case LYN_TS_HUNDREDTHS:
    case LYN_TS_THOUSANDTHS:
    case LYN_TS_RATE_8000:
    case LYN_TS_RATE_11025:
    case LYN_TS_RATE_12000:
    case LYN_TS_RATE_16000:
    case LYN_TS_RATE_22050:
    case LYN_TS_RATE_24000:
    case LYN_TS_RATE_32000:
    case LYN_TS_RATE_44100:
    case LYN_TS_RATE_48000:
        return true;
    default:
        return false;
    }
}

// Video rates slowed by 1000/1001 (the "NTSC" codes).
bool is_ntsc_unit(lyn_timescale units)
{
    switch (units) {
    case LYN_TS_FPS_24_NTSC:
    case LYN_TS_FPS_25_NTSC:
    case LYN_TS_FPS_30_NTSC:
    case LYN_TS_FPS_48_NTSC:
    case LYN_TS_FPS_50_NTSC:
    case LYN_TS_FPS_60_NTSC:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Comparing secs first is right for negative times too, because ticks count upward from secs
// whatever its sign. Both arguments must be normalised.
int lyn_timer_compare(lyn_timer_t a, lyn_timer_t b)
{
    if (a.secs < b.secs)
        return -1;
    if (a.secs > b.secs)
        return +1;
    if (a.ticks < b.ticks)
        return -1;
    if (a.ticks > b.ticks)
        return +1;
    return 0;
}

// With a fraction f, -(s + f) is (-s - 1) + (1 - f): 1.25 s, {1, 88200000}, becomes {-2,
// 264600000}. Zero ticks need their own case, since TPS - 0 would break the tick range.
void lyn_timer_negate(lyn_timer_t *timer)
{
    uint32_t s = static_cast<uint32_t>(timer->secs);
    if (timer->ticks == 0) {
        timer->secs = static_cast<int32_t>(0u - s);
    } else {
        timer->secs = static_cast<int32_t>(0u - s - 1u);
        timer->ticks = TPS - timer->ticks;
    }
}

// The lowest 32-bit secs with zero ticks wraps back to itself under negation, so that one value
// stays negative.
lyn_timer_t lyn_timer_abs(lyn_timer_t timer)
{
    if (timer.secs < 0)
        lyn_timer_negate(&timer);
    return timer;
}

void lyn_timer_set(lyn_timer_t *timer, int32_t seconds, uint32_t numer, uint32_t denom)
{
    // Taking the whole seconds out first leaves numer below denom, so the products below stay
    // under TPS and fit 32 bits. For 72000/48000 one second is carried, and the remaining 24000 *
    // 7350 gives 176400000 ticks, half a second. A zero denom leaves just the seconds.
    if (denom != 0 && numer >= denom) {
        timer->secs = lyn_add_wrap32(seconds, static_cast<int32_t>(numer / denom));
        numer %= denom;
    } else {
        timer->secs = seconds;
    }

    switch (denom) {
    case 0:
    case 1:
        timer->ticks = 0;
        break;
    // The millisecond and the MPEG sampling rates divide the tick rate, so
    // the frequent cases need one multiplication and no division.
    case 1000:
        timer->ticks = numer * (TPS / 1000);
        break;
    case 8000:
        timer->ticks = numer * (TPS / 8000);
        break;
    case 11025:
        timer->ticks = numer * (TPS / 11025);
        break;
    case 12000:
        timer->ticks = numer * (TPS / 12000);
        break;
    case 16000:
        timer->ticks = numer * (TPS / 16000);
        break;
    case 22050:
        timer->ticks = numer * (TPS / 22050);
        break;
    case 24000:
        timer->ticks = numer * (TPS / 24000);
        break;
    case 32000:
        timer->ticks = numer * (TPS / 32000);
        break;
    case 44100:
        timer->ticks = numer * (TPS / 44100);
        break;
    case 48000:
        timer->ticks = numer * (TPS / 48000);
        break;
    case TPS:
        timer->ticks = numer;
        break;
    default:
        timer->ticks = scale_rational(numer, denom, TPS);
        break;
    }
    normalise(timer);
}

void lyn_timer_add(lyn_timer_t *timer, lyn_timer_t incr)
{
    timer->secs = lyn_add_wrap32(timer->secs, incr.secs);
    timer->ticks += incr.ticks;
    normalise(timer);
}

// Binary multiplication: addend doubles every round and is added where factor has a bit set, so a
// scalar of 5 adds the value once and four times. Negation moves to addend, and the unsigned
// factor holds the magnitude of even the lowest scalar.
void lyn_timer_multiply(lyn_timer_t *timer, int32_t scalar)
{
    lyn_timer_t addend = *timer;
    uint32_t factor = static_cast<uint32_t>(scalar);
    if (scalar < 0) {
        lyn_timer_negate(&addend);
        factor = 0u - factor;
    }

    *timer = lyn_timer_zero;
    while (factor) {
        if (factor & 1u)
            lyn_timer_add(timer, addend);
        addend.secs = lyn_mul_wrap32(addend.secs, 2u);
        addend.ticks *= 2u;
        normalise(&addend);
        factor >>= 1;
    }
}

int32_t lyn_timer_count(lyn_timer_t timer, lyn_timescale units)
{
    switch (units) {
    case LYN_TS_HOURS:
        // Hours and minutes truncate toward zero, so -90 secs is -1 minute, whereas the seconds
        // count is the stored secs, -1 for -0.25 s.
        return timer.secs / 3600;
    case LYN_TS_MINUTES:
        return timer.secs / 60;
    case LYN_TS_SECONDS:
        return timer.secs;
    default:
        break;
    }
    if (is_positive_unit(units)) {
        // The unit code is itself the number of units per second: 2.5 s at 25 gives 50 + 12 = 62.
        uint32_t u = static_cast<uint32_t>(units);
        return lyn_add_wrap32(lyn_mul_wrap32(timer.secs, u),
                              static_cast<int32_t>(scale_rational(timer.ticks, TPS, u)));
    }
    if (is_ntsc_unit(units)) {
        int32_t whole = lyn_timer_count(timer, -units);
        // The added one offsets the rounding down in whole. At 1001/30000 s, the start of frame 1
        // at nominal rate 30, whole is 1; 1000 / 1001 would give 0, while 2000 / 1001 gives 1.
        return lyn_mul_wrap32(lyn_add_wrap32(whole, 1), 1000u) / 1001;
    }
    return 0;
}

uint32_t lyn_timer_fraction(lyn_timer_t timer, uint32_t denom)
{
    uint32_t ticks = timer.ticks;
    // For a negative time this is the fraction of its magnitude: -0.25 s stores three quarters of
    // a second and yields one quarter.
    if (timer.secs < 0 && ticks != 0)
        ticks = TPS - ticks;

    // A zero denom asks for the reciprocal of the fraction, 4 for a quarter second. TPS + 1 marks
    // a zero fraction, as no nonzero one exceeds TPS.
    if (denom == 0)
        return ticks ? TPS / ticks : TPS + 1;
    if (denom == TPS)
        return ticks;
    return scale_rational(ticks, TPS, denom);
}

// The sign is dropped. The format must match the argument list of the chosen units, and dest must
// have room for the text; an unknown units code leaves dest unwritten.
void lyn_timer_string(lyn_timer_t timer, char *dest, const char *format, lyn_timescale units,
                      lyn_timescale fracunits, uint32_t subparts)
{
    lyn_timer_t t = lyn_timer_abs(timer);
    uint32_t secs = static_cast<uint32_t>(t.secs);
    uint32_t whole = 0, sub = 0;

    if (is_positive_unit(fracunits)) {
        // At 75 per second a unit is 4704000 ticks, so half a second is 37 units and 2352000 ticks
        // over, which is 50 of 100 subparts.
        uint32_t per_unit = TPS / static_cast<uint32_t>(fracunits);
        whole = t.ticks / per_unit;
        sub = scale_rational(t.ticks % per_unit, per_unit, subparts);
    } else if (is_ntsc_unit(fracunits)) {
        // Drop-frame time code: frame numbers 0 and 1 are left out at the
        // start of every minute except each tenth one.
        uint32_t n = static_cast<uint32_t>(-fracunits);
        uint32_t frames = static_cast<uint32_t>(lyn_timer_count(t, fracunits));
        // Ten minutes skip 2 numbers in nine of their minutes, hence 18. For n = 30 that leaves
        // 17982 frames, and 1798 in a shortened minute.
        uint32_t per_ten = 600 * n - 18;
        uint32_t code = frames + 18 * (frames / per_ten);
        uint32_t rest = frames % per_ten;
        // The first minute of ten keeps its two extra frames, hence rest - 2; the test keeps that
        // from wrapping below zero. Frame 1800 at n = 30 becomes code 1802, shown as second 60,
        // frame 2.
        if (rest > 2)
            code += 2 * ((rest - 2) / (per_ten / 10));
        secs = code / n;
        whole = code % n;
        sub = 0;
    }

    switch (units) {
    case LYN_TS_HOURS:
        std::sprintf(dest, format, static_cast<unsigned long>(secs / 3600),
                     static_cast<unsigned>((secs / 60) % 60), static_cast<unsigned>(secs % 60),
                     static_cast<unsigned>(whole), static_cast<unsigned>(sub));
        break;
    case LYN_TS_MINUTES:
        std::sprintf(dest, format, static_cast<unsigned long>(secs / 60), static_cast<unsigned>(secs % 60),
                     static_cast<unsigned>(whole), static_cast<unsigned>(sub));
        break;
    case LYN_TS_SECONDS:
        std::sprintf(dest, format, static_cast<unsigned long>(secs), static_cast<unsigned>(whole),
                     static_cast<unsigned>(sub));
        break;
    default:
        if (is_positive_unit(units) || is_ntsc_unit(units))
            std::sprintf(dest, format, static_cast<long>(lyn_timer_count(t, units)),
                         static_cast<unsigned>(sub));
        break;
    }
}
