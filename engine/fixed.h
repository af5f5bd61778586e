// Fixed-point arithmetic of the decoding engine: 32-bit values with 28
// fraction bits (lyn_fixed_t) and the 64-bit forms some stages need. Every
// primitive lives here, or in the fixed-point section of engine/lyn.h where
// a program uses it too, so the precision of each operation is visible
// where it is used; no other file defines one.
#pragma once

#include <cstdint>

#include "engine/lyn.h"

// Exact 64-bit product, rounded to nearest (ties toward +infinity) back to
// 28 fraction bits. No saturation: overflow wraps.
constexpr lyn_fixed_t lyn_f_mul(lyn_fixed_t x, lyn_fixed_t y)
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

// The wide multiply: x * c rounded as lyn_f_mul, for a 64-bit x of 28
// fraction bits whose product stays within about 2^62. With
// x = h * 2^28 + l (0 <= l < 2^28) the rounding of x * c + 2^27 to a
// multiple of 2^28 only concerns l * c.
inline int64_t lyn_f_mul64(int64_t x, lyn_fixed_t c)
{
    const int64_t h = x >> 28, l = x & ((int64_t{1} << 28) - 1);
    return h * c + ((l * c + (int64_t{1} << 27)) >> 28);
}

// Absolute value; 0x80000000 maps to itself.
inline lyn_fixed_t lyn_f_abs(lyn_fixed_t x)
{
    return x < 0 ? static_cast<lyn_fixed_t>(0u - static_cast<uint32_t>(x)) : x;
}

// Wrapping 32-bit negation and product (modulo 2^32), beside the sum and
// difference of engine/lyn.h.
constexpr int32_t lyn_neg_wrap32(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

inline int32_t lyn_mul_wrap32(int32_t a, uint32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * b);
}
