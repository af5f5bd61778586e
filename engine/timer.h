// Time values: whole seconds plus 1/352800000-second ticks, computed with
// 32-bit integer arithmetic only.
#pragma once

#include <cstdint>

// Represents a time as a second count plus a tick count that is added to it, even below zero:
// -0.25 s is secs -1 and ticks 264600000. The functions change a timer through a pointer or take
// it by value, and the unit codes choose how it is counted or printed.
struct lyn_timer_t {
    int32_t secs;    // whole seconds, negative for negative times
    uint32_t ticks;  // 0 <= ticks < LYN_TICKS_PER_SECOND
};

// Divisible by each positive unit code below, for example 8000 ticks per sample at 44100 and 7350
// at 48000.
constexpr uint32_t LYN_TICKS_PER_SECOND = 352800000u;

extern const lyn_timer_t lyn_timer_zero;

using lyn_timescale = int32_t;

// Positive codes are used directly as the number of units per second, and the NTSC codes are the
// negated nominal rate, so neither can be renumbered freely.
enum : lyn_timescale {
    LYN_TS_HOURS = -2,
    LYN_TS_MINUTES = -1,
    LYN_TS_SECONDS = 0,
    LYN_TS_TENTHS = 10,
    LYN_TS_HUNDREDTHS = 100,
    LYN_TS_THOUSANDTHS = 1000,
    LYN_TS_FPS_24 = 24,
    LYN_TS_FPS_25 = 25,
    LYN_TS_FPS_30 = 30,
    LYN_TS_FPS_48 = 48,
    LYN_TS_FPS_50 = 50,
    LYN_TS_FPS_60 = 60,
    LYN_TS_FPS_75 = 75,
    LYN_TS_RATE_8000 = 8000,
    LYN_TS_RATE_11025 = 11025,
    LYN_TS_RATE_12000 = 12000,
    LYN_TS_RATE_16000 = 16000,
    LYN_TS_RATE_22050 = 22050,
    LYN_TS_RATE_24000 = 24000,
    LYN_TS_RATE_32000 = 32000,
    LYN_TS_RATE_44100 = 44100,
    LYN_TS_RATE_48000 = 48000,
    LYN_TS_FPS_24_NTSC = -24,
    LYN_TS_FPS_25_NTSC = -25,
    LYN_TS_FPS_30_NTSC = -30,
    LYN_TS_FPS_48_NTSC = -48,
    LYN_TS_FPS_50_NTSC = -50,
    LYN_TS_FPS_60_NTSC = -60,
};

int lyn_timer_compare(lyn_timer_t a, lyn_timer_t b);
void lyn_timer_negate(lyn_timer_t *timer);
lyn_timer_t lyn_timer_abs(lyn_timer_t timer);
void lyn_timer_set(lyn_timer_t *timer, int32_t seconds, uint32_t numer, uint32_t denom);
void lyn_timer_add(lyn_timer_t *timer, lyn_timer_t incr);
void lyn_timer_multiply(lyn_timer_t *timer, int32_t scalar);
int32_t lyn_timer_count(lyn_timer_t timer, lyn_timescale units);
uint32_t lyn_timer_fraction(lyn_timer_t timer, uint32_t denom);
void lyn_timer_string(lyn_timer_t timer, char *dest, const char *format, lyn_timescale units,
                      lyn_timescale fracunits, uint32_t subparts);
