// The stage functions that have a vector form, chosen once: a table of
// function pointers that the stages call through, filled at load time with
// the AVX2 forms where the CPU runs them and the portable ones elsewhere.
// Both forms give bit-identical results. The vector forms are compiled by
// marking each of their functions LYN_AVX2; g++ and clang build them alike,
// so every build, the fuzzers' included, runs the path the CPU allows.
#pragma once

#include "engine/lyn.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define LYN_HAVE_AVX2 1
// Compiles one function for AVX2. Only a stage function chosen through
// lyn_dsp, and what it calls, may carry it; any function that takes or
// returns a vector, lambdas included, needs it.
#define LYN_AVX2 __attribute__((target("avx2")))
#else
#define LYN_HAVE_AVX2 0
#define LYN_AVX2
#endif

struct lyn_dsp_table {
    // The synthesis of a frame's nch channels of ns time slots into
    // synth->out_pcm, at full rate and at half rate.
    void (*synth_full)(lyn_synth *synth, const lyn_frame *frame, unsigned nch, unsigned ns);
    void (*synth_half)(lyn_synth *synth, const lyn_frame *frame, unsigned nch, unsigned ns);
    // The same at full accuracy (LYN_OPT_FULL_ACCURACY).
    void (*synth_full_accurate)(lyn_synth *synth, const lyn_frame *frame, unsigned nch, unsigned ns);
    void (*synth_half_accurate)(lyn_synth *synth, const lyn_frame *frame, unsigned nch, unsigned ns);
    // Layer II requantisation and scaling of `rows` rows of 32 subbands'
    // samples (codes and out one row after another, the other arrays per
    // subband): each code shifted up by shift, plus base, times factor,
    // times scale, each product rounded (a factor of 0 gives 0). codes may
    // be out itself: each value is read before its result is written.
    void (*l2_requant)(const uint32_t *codes, const uint8_t *shift, const lyn_fixed_t *base,
                       const lyn_fixed_t *factor, const lyn_fixed_t *scale, lyn_fixed_t *out, unsigned rows);
    // Layer III mid/side of n lines of the two channels.
    void (*l3_midside)(lyn_fixed_t *left, lyn_fixed_t *right, unsigned n);
    // Layer III alias reduction of the subband edges below line `lines`.
    void (*l3_aliasreduce)(lyn_fixed_t *xr, unsigned lines);
    // Layer III transforms of one granule's channel of long blocks of
    // block_type, or of short blocks (block_type 2, not mixed), into the 18
    // time slots at out: IMDCT, window, overlap-add with overlap and
    // frequency inversion, for all 32 subbands; xr has lines in the first
    // sblimit subbands only.
    void (*l3_transform)(const lyn_fixed_t *xr, lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32],
                         unsigned sblimit, unsigned block_type);
    // The same at full accuracy (the IMDCT with guard bits).
    void (*l3_transform_accurate)(const lyn_fixed_t *xr, lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32],
                                  unsigned sblimit, unsigned block_type);
    // The range of a block of PCM samples (lyn_pcm_range).
    void (*pcm_range)(const lyn_fixed_t *samples, unsigned count, lyn_fixed_t *lo, lyn_fixed_t *hi);
};

extern lyn_dsp_table lyn_dsp;

// The test seam: LYN_DSP_PORTABLE puts the portable stage functions in
// lyn_dsp, LYN_DSP_BEST (the load-time choice) the fastest the CPU runs.
// Returns whether lyn_dsp now holds vector forms.
enum lyn_dsp_path { LYN_DSP_BEST, LYN_DSP_PORTABLE };
bool lyn_dsp_select(lyn_dsp_path path);

// Each stage's unit fills its entries, with the AVX2 forms or not.
void lyn_synth_dsp_init(lyn_dsp_table *table, bool avx2);
void lyn_l3_dsp_init(lyn_dsp_table *table, bool avx2);
void lyn_pcm_dsp_init(lyn_dsp_table *table, bool avx2);
void lyn_l12_dsp_init(lyn_dsp_table *table, bool avx2);
