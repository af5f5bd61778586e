// Pieces of the synthesis exposed for its tests.
#pragma once

#include <array>
#include <cstdint>

#include "engine/fixed.h"

// Window at 14 fraction bits: row r, column c = coefficient 32c + r for
// c = 0..15, columns 16..31 repeating 0..15.
extern const std::array<std::array<int32_t, 32>, 17> lyn_synth_window_d;

// 32-point DCT of one time slot: out[m] = sum_k in[k] cos((2k+1) m pi/64),
// input at 28 fraction bits, output rounded to 16 fraction bits. Computed
// in 64 bits where the 32-bit form could wrap, so any input is exact.
void lyn_dct32(const lyn_fixed_t *in, int32_t *out);
// The DCT of full accuracy: outputs at 28 fraction bits (saturated to 32
// bits), computed with up to four guard bits below the inputs' 28.
void lyn_dct32_full(const lyn_fixed_t *in, int32_t *out);

// The bounds below which the 32-bit arithmetic cannot wrap: the sum of
// the magnitudes of a slot's 32 subband samples (28 fraction bits) for the
// DCT, and the largest DCT output magnitude (16 fraction bits) held in the
// filter memory for the window.
constexpr int64_t LYN_SYNTH_DCT_LIMIT = int64_t{7} << 28;
constexpr int32_t LYN_SYNTH_WINDOW_LIMIT = 48003;

// Which arithmetic the synthesis uses, for tests and measurements:
// LYN_SYNTH_AUTO, the default, takes 32 bits wherever it cannot wrap and
// 64 bits elsewhere; LYN_SYNTH_WIDE takes 64 bits throughout;
// LYN_SYNTH_NARROW takes 32 bits throughout, wrapping on loud input.
enum lyn_synth_path { LYN_SYNTH_AUTO, LYN_SYNTH_WIDE, LYN_SYNTH_NARROW };
void lyn_synth_set_path(lyn_synth_path path);
