// Pieces of the synthesis exposed for its tests.
#pragma once

#include <array>
#include <cstdint>

#include "engine/fixed.h"

// Window at 14 fraction bits: row r, column c = coefficient 32c + r for
// c = 0..15, columns 16..31 repeating 0..15.
extern const std::array<std::array<int32_t, 32>, 17> lyn_synth_window_d;

// 32-point DCT of one time slot: out[m] = sum_k in[k] cos((2k+1) m pi/64),
// input at 28 fraction bits, output rounded to 16 fraction bits.
void lyn_dct32(const lyn_fixed_t *in, int32_t *out);

// Whether the synthesis uses its vector path: on = 0 or 1 switches it
// (1 only takes effect where the CPU supports it), -1 just asks.
bool lyn_synth_simd(int on);
