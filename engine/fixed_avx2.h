// Fixed-point primitives on eight 32-bit lanes, for the engine's AVX2 code
// paths; like those, each function is compiled for AVX2 (LYN_AVX2) and
// gives lane by lane exactly what its scalar counterpart in engine/fixed.h
// gives.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engine/dsp.h"
#include "engine/fixed.h"

namespace lyn_avx2 {

using V = __m256i;

// lyn_f_mul of every lane by c: exact 64-bit products on the even and the
// odd lanes, rounded, cut to their low 32 bits (a logical shift suffices).
[[gnu::always_inline]] LYN_AVX2 static inline V mul(V a, lyn_fixed_t c)
{
    const V cv = _mm256_set1_epi32(c);
    const V half = _mm256_set1_epi64x(int64_t{1} << 27);
    const V even = _mm256_add_epi64(_mm256_mul_epi32(a, cv), half);
    const V odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), cv), half);
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 28), _mm256_slli_epi64(odd, 4), 0xAA);
}

// lyn_f_mul of every lane by the same lane of b.
[[gnu::always_inline]] LYN_AVX2 static inline V mul(V a, V b)
{
    const V half = _mm256_set1_epi64x(int64_t{1} << 27);
    const V even = _mm256_add_epi64(_mm256_mul_epi32(a, b), half);
    const V odd =
        _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), half);
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 28), _mm256_slli_epi64(odd, 4), 0xAA);
}

// Eight rows of eight lanes to eight columns.
[[gnu::always_inline]] LYN_AVX2 static inline void transpose8(V r[8])
{
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace lyn_avx2
