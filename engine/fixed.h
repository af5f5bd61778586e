// The engine's own fixed-point primitives, on the lyn_fixed_t of
// engine/lyn.h (28 fraction bits), which also holds the ones a program
// uses.
#pragma once

#include <cstdint>

#include "engine/lyn.h"

// Exact 64-bit product, rounded to nearest (ties toward +infinity) back to
// 28 fraction bits. No saturation: overflow wraps.
inline lyn_fixed_t lyn_f_mul(lyn_fixed_t x, lyn_fixed_t y)
{
    return static_cast<lyn_fixed_t>((static_cast<int64_t>(x) * y + (int64_t{1} << 27)) >> 28);
}

// Multiply-accumulate: products are summed exactly in 64 bits and rounded
// once at the end with lyn_f_mac_round.
inline int64_t lyn_f_mac(int64_t acc, lyn_fixed_t x, lyn_fixed_t y)
{
    return acc + static_cast<int64_t>(x) * y;
}

inline lyn_fixed_t lyn_f_mac_round(int64_t acc)
{
    return static_cast<lyn_fixed_t>((acc + (int64_t{1} << 27)) >> 28);
}

// Absolute value; 0x80000000 maps to itself.
inline lyn_fixed_t lyn_f_abs(lyn_fixed_t x)
{
    return x < 0 ? static_cast<lyn_fixed_t>(0u - static_cast<uint32_t>(x)) : x;
}
