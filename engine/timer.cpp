// Placeholder until this module is written.
#include "engine/timer.h"

const lyn_timer_t lyn_timer_zero = {0, 0};
int lyn_timer_compare(lyn_timer_t, lyn_timer_t) { return 0; }
void lyn_timer_negate(lyn_timer_t *) {}
lyn_timer_t lyn_timer_abs(lyn_timer_t t) { return t; }
void lyn_timer_set(lyn_timer_t *t, int32_t, uint32_t, uint32_t) { *t = lyn_timer_zero; }
void lyn_timer_add(lyn_timer_t *, lyn_timer_t) {}
void lyn_timer_multiply(lyn_timer_t *, int32_t) {}
int32_t lyn_timer_count(lyn_timer_t, lyn_timescale) { return 0; }
uint32_t lyn_timer_fraction(lyn_timer_t, uint32_t) { return 0; }
void lyn_timer_string(lyn_timer_t, char *dest, const char *, lyn_timescale, lyn_timescale, uint32_t) { dest[0] = 0; }
