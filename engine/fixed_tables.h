// The engine's compile-time constants: the integer series they are all
// worked out from, and the tables that several stages share (the cosines of
// the synthesis DCT and the Layer I/II scale factors).
//
// The engine holds no floating point: every coefficient is computed here in
// 60-fraction-bit integers (Q60) from series and Newton steps at compile
// time and rounded once to the engine's 28 fraction bits.
#pragma once

#include <array>
#include <cstdint>

#include "engine/fixed.h"

namespace lyn_const {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr int Q = 60;
constexpr int64_t ONE = int64_t{1} << Q;
constexpr int64_t PI = 3622009729038561421LL;  // pi * 2^60

constexpr int64_t q_mul(int64_t a, int64_t b)
{
    i128 p = static_cast<i128>(a) * b;
    return static_cast<int64_t>((p + (i128{1} << (Q - 1))) >> Q);
}

constexpr int64_t q_div(int64_t a, int64_t b)
{
    i128 n = static_cast<i128>(a) << Q;
    // Round to nearest.
    i128 h = b / 2;
    if ((n < 0) != (b < 0))
        h = -h;
    return static_cast<int64_t>((n + h) / b);
}

// cos(x) for |x| <= pi/2 by its Taylor series.
constexpr int64_t cos_small(int64_t x)
{
    int64_t x2 = q_mul(x, x);
    int64_t term = ONE, sum = ONE;
    for (int n = 2; n <= 30; n += 2) {
        term = -q_mul(term, x2) / (static_cast<int64_t>(n - 1) * n);
        sum += term;
    }
    return sum;
}

// cos(pi * num / den) for any integers, den > 0.
constexpr int64_t cos_pi(int64_t num, int64_t den)
{
    if (num < 0)
        num = -num;
    num %= 2 * den;
    if (num > den)
        num = 2 * den - num;  // cos(2pi - a) = cos(a)
    if (2 * num > den)
        return -cos_pi(den - num, den);  // cos(pi - a) = -cos(a)
    return cos_small(static_cast<int64_t>(static_cast<i128>(PI) * num / den));
}

constexpr int64_t sin_pi(int64_t num, int64_t den) { return cos_pi(den - 2 * num, 2 * den); }

// Square root of a nonnegative Q60 value.
constexpr int64_t q_sqrt(int64_t v)
{
    u128 n = static_cast<u128>(v) << Q;
    if (n == 0)
        return 0;
    u128 x = n, y = (x + 1) / 2;
    while (y < x) {
        x = y;
        y = (x + n / x) / 2;
    }
    // x = floor(q_sqrt(n)); round to nearest.
    if (n - x * x > x)
        x += 1;
    return static_cast<int64_t>(x);
}

// 2^(k/4) for any k, in Q60.
constexpr int64_t pow2_quarter(int k)
{
    int64_t r4 = q_sqrt(q_sqrt(2 * ONE));  // 2^(1/4)
    int64_t v = ONE;
    int whole = k >= 0 ? k / 4 : -((-k + 3) / 4);
    int frac = k - 4 * whole;  // 0..3
    for (int i = 0; i < frac; ++i)
        v = q_mul(v, r4);
    return whole >= 0 ? v << whole : v >> -whole;
}

// Q60 to the engine's 28 fraction bits, rounded to nearest.
constexpr lyn_fixed_t fix(int64_t v)
{
    return static_cast<lyn_fixed_t>((v + (int64_t{1} << (Q - LYN_FRAC_BITS - 1))) >> (Q - LYN_FRAC_BITS));
}

// The cube root of 2 in Q60, by Newton steps from 1.25.
constexpr int64_t cbrt2()
{
    int64_t x = ONE + ONE / 4;
    for (int i = 0; i < 8; ++i)
        x = (2 * x + q_div(2 * ONE, q_mul(x, x))) / 3;
    return x;
}

// 2^(k/3) for any k, in Q60.
constexpr int64_t pow2_third(int k)
{
    const int64_t r3 = cbrt2();
    int64_t v = ONE;
    int whole = k >= 0 ? k / 3 : -((-k + 2) / 3);
    int frac = k - 3 * whole;  // 0..2
    for (int i = 0; i < frac; ++i)
        v = q_mul(v, r3);
    return whole >= 0 ? v << whole : v >> -whole;
}

}  // namespace lyn_const

// Entry k is cos(k*pi/64), k = 0..32.
inline constexpr std::array<lyn_fixed_t, 33> lyn_cos64 = [] {
    std::array<lyn_fixed_t, 33> t{};
    for (int k = 0; k <= 32; ++k)
        t[k] = lyn_const::fix(lyn_const::cos_pi(k, 64));
    return t;
}();

// Layer I/II scale factors: entry i is 2 * 2^(-i/3); index 63 scales to silence.
inline constexpr std::array<lyn_fixed_t, 64> lyn_scale_values = [] {
    std::array<lyn_fixed_t, 64> t{};
    for (int i = 0; i < 63; ++i)
        t[i] = lyn_const::fix(lyn_const::pow2_third(3 - i));
    return t;
}();

static_assert(lyn_cos64[0] == LYN_FIXED_ONE && lyn_cos64[16] == 0x0B504F33 && lyn_cos64[32] == 0);
static_assert(lyn_scale_values[0] == 0x20000000 && lyn_scale_values[1] == 0x1965FEA5 &&
              lyn_scale_values[62] == 0x00000143);
