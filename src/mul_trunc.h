// The application's fixed-point product: the exact 64-bit product of two
// 28-fraction-bit values shifted right by 28, which truncates toward minus
// infinity (unlike the engine's rounding lyn_f_mul). Only the low 32 bits
// are kept, so an out-of-range product wraps.
#pragma once

#include <cstdint>

#include "engine/lyn.h"

inline lyn_fixed_t mul_trunc(lyn_fixed_t x, lyn_fixed_t y)
{
    return static_cast<lyn_fixed_t>((static_cast<int64_t>(x) * y) >> LYN_FRAC_BITS);
}

// Wrapping 32-bit addition and subtraction of samples.
inline lyn_fixed_t add_wrap(lyn_fixed_t x, lyn_fixed_t y)
{
    return static_cast<lyn_fixed_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y));
}

inline lyn_fixed_t sub_wrap(lyn_fixed_t x, lyn_fixed_t y)
{
    return static_cast<lyn_fixed_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y));
}
