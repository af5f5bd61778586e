// Layer III reconstruction of one granule's channel after the stereo
// processing (layer3_stereo.cpp): short-block reordering, alias reduction,
// IMDCT with windowing, overlap-add and frequency inversion into the
// frame's subband samples.
//
// The alias reduction and the transforms of a granule's channel have AVX2
// forms (l3_avx2: eight subbands at a time), chosen through lyn_dsp;
// integer arithmetic gives the same results on either path.
#include <cstring>

#include "engine/dsp.h"
#include "engine/layer3.h"

#if LYN_HAVE_AVX2
#include <immintrin.h>
#endif

namespace {

// One past the last nonzero value of x[0..n), or 0; eight at a time over
// the zeros that usually fill the top of the spectrum.
unsigned nonzero_end(const lyn_fixed_t *x, unsigned n)
{
    while (n >= 8) {
        lyn_fixed_t any = 0;
        for (unsigned k = 0; k < 8; ++k)
            any |= x[n - 8 + k];
        if (any != 0)
            break;
        n -= 8;
    }
    while (n > 0 && x[n - 1] == 0)
        --n;
    return n;
}

}  // namespace

// ---- reorder and alias reduction -----------------------------------------

namespace {

// Source of every line of a short-block granule, per sample-rate index,
// pure short (0) or mixed (1): each subband's 18 lines take window 0's six
// values, then window 1's, then window 2's. The bands come in triples, one
// per window, of equal width W from frequency F on; the triple's lines are
// 3F to 3F + 3W and they land in the subbands of the frequencies F to
// F + W, which end at line 18 * ceil((F + W) / 6), at or past 3F + 3W. So
// the lines up to the end of the triple that holds the last nonzero line
// fill the subbands up to that end, and all lines after it are zero
// before and after.
struct reorder_map {
    uint16_t src[576];
    uint16_t start;  // first reordered line: 0, or 36 for mixed blocks
    uint16_t triples;
    uint16_t line_end[13];  // where each triple's lines end
    uint16_t dest_end[13];  // where the subbands they fill end
};

constexpr reorder_map make_reorder_map(const uint8_t *width, unsigned count, bool mixed)
{
    reorder_map m{};
    unsigned l = 0, j = 0;
    if (mixed)
        while (l < 36 && j < count)
            l += width[j++];
    m.start = static_cast<uint16_t>(l);
    unsigned f = l / 3;  // the frequency where the triples start
    for (; j + 2 < count && l < 576; j += 3) {
        const unsigned w = width[j];
        if (width[j + 1] != w || width[j + 2] != w)
            throw "short bands of a triple differ in width";
        for (unsigned win = 0; win < 3; ++win)
            for (unsigned k = 0; k < w; ++k) {
                const unsigned fk = f + k, d = 18 * (fk / 6) + 6 * win + fk % 6;
                if (d >= 576 || l >= 576)
                    throw "short bands beyond the granule";
                m.src[d] = static_cast<uint16_t>(l++);
            }
        f += w;
        m.line_end[m.triples] = static_cast<uint16_t>(l);
        m.dest_end[m.triples++] = static_cast<uint16_t>(18 * ((f + 5) / 6));
    }
    if (l != 576 || j != count)
        throw "short bands that do not fill the granule";
    return m;
}

// Whether every line from the map's start is the source of exactly one.
constexpr bool is_permutation(const reorder_map &m)
{
    bool seen[576] = {};
    for (unsigned d = m.start; d < 576; ++d) {
        if (m.src[d] < m.start || seen[m.src[d]])
            return false;
        seen[m.src[d]] = true;
    }
    for (unsigned t = 0; t < m.triples; ++t)
        if (m.dest_end[t] < m.line_end[t] || m.dest_end[t] > 576)
            return false;
    return m.triples > 0 && m.line_end[m.triples - 1] == 576;
}

constexpr auto reorder_maps = [] {
    std::array<std::array<reorder_map, 2>, 9> t{};
    for (unsigned r = 0; r < 9; ++r) {
        const lyn_sfb_set &set = lyn_sfb_widths[r];
        t[r][0] = make_reorder_map(set.short_w.data(), set.short_count, false);
        t[r][1] = make_reorder_map(set.mixed_w.data(), set.mixed_count, true);
    }
    return t;
}();

static_assert([] {
    for (const auto &rate : reorder_maps)
        for (const reorder_map &m : rate)
            if (!is_permutation(m))
                return false;
    return true;
}());

}  // namespace

unsigned lyn_l3_reorder(lyn_fixed_t xr[576], lyn_l3_bands bands, bool mixed)
{
    lyn_fixed_t tmp[576];
    for (unsigned r = 0; r < 9; ++r) {
        const lyn_sfb_set &set = lyn_sfb_widths[r];
        if (bands.width == (mixed ? set.mixed_w.data() : set.short_w.data())) {
            const reorder_map &m = reorder_maps[r][mixed];
            const unsigned top = nonzero_end(xr, 576);
            unsigned t = 0;
            while (m.line_end[t] < top)
                ++t;
            const unsigned end = m.dest_end[t];
            for (unsigned d = m.start; d < end; ++d)
                tmp[d] = xr[m.src[d]];
            std::memcpy(&xr[m.start], &tmp[m.start], (end - m.start) * sizeof(lyn_fixed_t));
            return end;
        }
    }
    // Band widths from elsewhere: the same walk, done here.
    unsigned l = 0, j = 0;
    if (mixed) {
        while (l < 36 && j < bands.count)
            l += bands.width[j++];
    }
    const unsigned l0 = l;
    unsigned s[3], f[3] = {0, 0, 0};
    s[0] = s[1] = s[2] = l0 / 18;
    for (unsigned w = 0; j < bands.count && l < 576; ++j, w = (w + 1) % 3) {
        for (unsigned k = 0; k < bands.width[j] && l < 576; ++k, ++l) {
            unsigned dst = 18 * s[w] + 6 * w + f[w];
            if (dst < 576)
                tmp[dst] = xr[l];
            if (++f[w] == 6) {
                f[w] = 0;
                ++s[w];
            }
        }
    }
    std::memcpy(&xr[l0], &tmp[l0], (576 - l0) * sizeof(lyn_fixed_t));
    return 576;
}

#if LYN_HAVE_AVX2
namespace {

// Both products of every butterfly exactly in 64 bits, on the even and the
// odd lanes separately, summed and rounded as in the scalar loop; only the
// low 32 bits of each rounded sum are kept, so a logical shift suffices.
LYN_AVX2 inline __m256i butterfly(__m256i x, __m256i c1, __m256i y, __m256i c2, bool minus)
{
    const __m256i half = _mm256_set1_epi64x(int64_t{1} << 27);
    __m256i pe1 = _mm256_mul_epi32(x, c1), pe2 = _mm256_mul_epi32(y, c2);
    __m256i po1 = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(c1, 32));
    __m256i po2 = _mm256_mul_epi32(_mm256_srli_epi64(y, 32), _mm256_srli_epi64(c2, 32));
    __m256i e = minus ? _mm256_sub_epi64(pe1, pe2) : _mm256_add_epi64(pe1, pe2);
    __m256i o = minus ? _mm256_sub_epi64(po1, po2) : _mm256_add_epi64(po1, po2);
    e = _mm256_srli_epi64(_mm256_add_epi64(e, half), 28);
    o = _mm256_slli_epi64(_mm256_add_epi64(o, half), 4);
    return _mm256_blend_epi32(e, o, 0xAA);
}

// One subband edge per step: the eight lines below it (reversed) against
// the eight above it.
LYN_AVX2 void aliasreduce_avx2(lyn_fixed_t *xr, unsigned lines)
{
    const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i cs = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lyn_alias_cs.data()));
    const __m256i ca = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lyn_alias_ca.data()));
    for (unsigned edge = 18; edge < lines; edge += 18) {
        __m256i a = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&xr[edge - 8])), rev);
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&xr[edge]));
        __m256i lo = butterfly(a, cs, b, ca, true);
        __m256i hi = butterfly(b, cs, a, ca, false);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(&xr[edge - 8]), _mm256_permutevar8x32_epi32(lo, rev));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(&xr[edge]), hi);
    }
}

}  // namespace
#endif

void lyn_l3_aliasreduce(lyn_fixed_t *xr, unsigned lines)
{
    for (unsigned edge = 18; edge < lines; edge += 18) {
        for (unsigned i = 0; i < 8; ++i) {
            lyn_fixed_t a = xr[edge - 1 - i], b = xr[edge + i];
            if (a == 0 && b == 0)
                continue;
            int64_t lo =
                static_cast<int64_t>(a) * lyn_alias_cs[i] - static_cast<int64_t>(b) * lyn_alias_ca[i];
            int64_t hi =
                static_cast<int64_t>(b) * lyn_alias_cs[i] + static_cast<int64_t>(a) * lyn_alias_ca[i];
            xr[edge - 1 - i] = lyn_f_mac_round(lo);
            xr[edge + i] = lyn_f_mac_round(hi);
        }
    }
}

// ---- IMDCT ---------------------------------------------------------------

namespace {

// The transform in 32-bit values: wrapping sums (damaged data cannot
// trigger undefined behaviour), products rounded like lyn_f_mul.
struct narrow_ops {
    using V = lyn_fixed_t;
    static V add(V a, V b) { return lyn_add_wrap32(a, b); }
    static V sub(V a, V b) { return lyn_sub_wrap32(a, b); }
    static V neg(V a) { return lyn_neg_wrap32(a); }
    static V mul(V a, lyn_fixed_t c) { return lyn_f_mul(a, c); }
    static V half(V a) { return a / 2; }
    static V zero() { return 0; }
    template <unsigned N>
    static V dot(const V (&x)[N], const lyn_fixed_t (&c)[N])
    {
        int64_t s = 0;
        for (unsigned k = 0; k < N; ++k)
            s += static_cast<int64_t>(x[k]) * c[k];
        return lyn_f_mac_round(s);
    }
};

#include "engine/layer3_kernel.h"

// ---- wide path for loud blocks --------------------------------------------
//
// A block whose 18 input magnitudes sum to more than LYN_L3_IMDCT_L_SAFE_SUM
// (long) or LYN_L3_IMDCT_S_SAFE_SUM (short) may drive an intermediate of
// the transform past 8.0, where 32-bit values wrap. Such a block is computed
// in 64-bit values with the same operations and roundings, so it gives the
// 32-bit results wherever those do not wrap, and its outputs saturate.

// Sum of the inputs' magnitudes in units of 2^-23, each rounded down: with
// 18 terms the true sum is below 32 * (result + 18), and the result fits
// in 31 bits.
inline uint32_t magnitude_sum32(const lyn_fixed_t X[18])
{
    uint32_t acc = 0;
    for (unsigned k = 0; k < 18; ++k)
        acc += static_cast<uint32_t>(lyn_f_abs(X[k])) >> 5;  // |-8.0| is 2^31 here
    return acc;
}

constexpr uint32_t safe_limit(lyn_fixed_t safe_sum) { return (static_cast<uint32_t>(safe_sum) >> 5) - 18; }
constexpr uint32_t limit_l = safe_limit(LYN_L3_IMDCT_L_SAFE_SUM);
constexpr uint32_t limit_s = safe_limit(LYN_L3_IMDCT_S_SAFE_SUM);

// The same transform in 64-bit values, for loud blocks.
struct wide_ops {
    using V = int64_t;
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V neg(V a) { return -a; }
    static V mul(V a, lyn_fixed_t c) { return lyn_f_mul64(a, c); }
    static V half(V a) { return a / 2; }
    static V zero() { return 0; }
    // The rounded sum of products for any 64-bit x, split as lyn_f_mul64
    // splits it.
    template <unsigned N>
    static V dot(const V (&x)[N], const lyn_fixed_t (&c)[N])
    {
        const int64_t mask = (int64_t{1} << 28) - 1;
        int64_t high = 0, low = 0;
        for (unsigned k = 0; k < N; ++k) {
            high += (x[k] >> 28) * c[k];
            low += (x[k] & mask) * c[k];
        }
        return high + ((low + (int64_t{1} << 27)) >> 28);
    }
};

}  // namespace

void lyn_l3_imdct_l_wide(const lyn_fixed_t X[18], lyn_fixed_t z[36], unsigned block_type)
{
    int64_t x[18], y[18], w[36];
    for (unsigned i = 0; i < 18; ++i)
        x[i] = X[i];
    imdct36_y<wide_ops>(x, y);
    window_long<wide_ops>(y, w, block_type);
    for (unsigned i = 0; i < 36; ++i)
        z[i] = lyn_sat32(w[i]);
}

void lyn_l3_imdct_s_wide(const lyn_fixed_t X[18], lyn_fixed_t z[36])
{
    int64_t x[18], w[36];
    for (unsigned i = 0; i < 18; ++i)
        x[i] = X[i];
    imdct_short<wide_ops>(x, w);
    for (unsigned i = 0; i < 36; ++i)
        z[i] = lyn_sat32(w[i]);
}

void lyn_l3_sdct9(const lyn_fixed_t x[9], lyn_fixed_t *out, unsigned stride)
{
    lyn_fixed_t tmp[17];
    sdct9<narrow_ops>(x, tmp);
    for (unsigned i = 0; i < 9; ++i)
        out[i * stride] = tmp[2 * i];
}

void lyn_l3_imdct_l(const lyn_fixed_t X[18], lyn_fixed_t z[36], unsigned block_type)
{
    if (magnitude_sum32(X) > limit_l) {
        lyn_l3_imdct_l_wide(X, z, block_type);
        return;
    }
    lyn_fixed_t y[18];
    imdct36_y<narrow_ops>(X, y);
    window_long<narrow_ops>(y, z, block_type);
}

void lyn_l3_imdct_s(const lyn_fixed_t X[18], lyn_fixed_t z[36])
{
    if (magnitude_sum32(X) > limit_s) {
        lyn_l3_imdct_s_wide(X, z);
        return;
    }
    imdct_short<narrow_ops>(X, z);
}

// ---- full accuracy ---------------------------------------------------------
//
// Full accuracy gives a block's transform G guard bits below the 28
// fraction bits of its inputs (inputs times 2^G, outputs rounded back by G
// bits), G the largest up to LYN_L3_GUARD_BITS for which the block still
// meets the safe sum of the 32-bit transform: every rounding of the
// transform then costs 2^-G of what it costs in limited accuracy. With
// the rounded magnitude sum s of magnitude_sum32 the true sum is below
// 32 (s + 18), so s <= guard_limit(safe, G) keeps it times 2^G below the
// safe sum. Blocks above the safe sum itself take the 64-bit form (G = 0),
// as in limited accuracy. The vector path takes the same G from the same s.
namespace {

constexpr uint32_t guard_limit(lyn_fixed_t safe_sum, unsigned g)
{
    return (static_cast<uint32_t>(safe_sum) >> (5 + g)) - 18;
}
static_assert(guard_limit(LYN_L3_IMDCT_L_SAFE_SUM, LYN_L3_GUARD_BITS) > 0);
static_assert(guard_limit(LYN_L3_IMDCT_L_SAFE_SUM, 0) == limit_l);
static_assert(guard_limit(LYN_L3_IMDCT_S_SAFE_SUM, 0) == limit_s);

inline unsigned guard_bits(uint32_t s, lyn_fixed_t safe_sum)
{
    unsigned g = 0;
    for (unsigned b = 1; b <= LYN_L3_GUARD_BITS; ++b)
        g += s <= guard_limit(safe_sum, b);
    return g;
}

// The 32-bit transform `t` of X given g guard bits; z rounded back to 28
// fraction bits.
template <class Transform>
inline void guarded(const lyn_fixed_t X[18], lyn_fixed_t z[36], unsigned g, Transform t)
{
    lyn_fixed_t x[18];
    for (unsigned k = 0; k < 18; ++k)
        x[k] = static_cast<lyn_fixed_t>(static_cast<uint32_t>(X[k]) << g);
    t(x, z);
    const lyn_fixed_t half = (1 << g) >> 1;
    for (unsigned i = 0; i < 36; ++i)
        z[i] = lyn_add_wrap32(z[i], half) >> g;
}

}  // namespace

void lyn_l3_imdct_l_full(const lyn_fixed_t X[18], lyn_fixed_t z[36], unsigned block_type)
{
    const uint32_t s = magnitude_sum32(X);
    if (s > limit_l) {
        lyn_l3_imdct_l_wide(X, z, block_type);
        return;
    }
    guarded(X, z, guard_bits(s, LYN_L3_IMDCT_L_SAFE_SUM), [block_type](const lyn_fixed_t *x, lyn_fixed_t *w) {
        lyn_fixed_t y[18];
        imdct36_y<narrow_ops>(x, y);
        window_long<narrow_ops>(y, w, block_type);
    });
}

void lyn_l3_imdct_s_full(const lyn_fixed_t X[18], lyn_fixed_t z[36])
{
    const uint32_t s = magnitude_sum32(X);
    if (s > limit_s) {
        lyn_l3_imdct_s_wide(X, z);
        return;
    }
    guarded(X, z, guard_bits(s, LYN_L3_IMDCT_S_SAFE_SUM),
            [](const lyn_fixed_t *x, lyn_fixed_t *w) { imdct_short<narrow_ops>(x, w); });
}

void lyn_l3_overlap(const lyn_fixed_t z[36], lyn_fixed_t overlap[18], lyn_fixed_t (*sb_samples)[32],
                    unsigned sb)
{
    for (unsigned i = 0; i < 18; ++i) {
        // Saturated: after a loud block the saved half may be near full
        // range, and a sum that wraps would turn a peak into noise.
        sb_samples[i][sb] = lyn_sat32(static_cast<int64_t>(z[i]) + overlap[i]);
        overlap[i] = z[18 + i];
    }
}

void lyn_l3_freqinvert(lyn_fixed_t (*sb_samples)[32], unsigned sb)
{
    for (unsigned i = 1; i < 18; i += 2)
        sb_samples[i][sb] = lyn_neg_wrap32(sb_samples[i][sb]);
}

// ---- long blocks, eight subbands at a time -------------------------------

#if LYN_HAVE_AVX2
#include "engine/fixed_avx2.h"
namespace {
namespace l3_avx2 {

// One subband per 32-bit lane. The operations are those of the scalar
// transform lane by lane: wrapping sums, and products formed exactly in 64
// bits on the even and the odd lanes, rounded and cut to their low 32 bits
// (for which a logical shift suffices).
using V = __m256i;
LYN_AVX2 inline V vadd(V a, V b) { return _mm256_add_epi32(a, b); }
LYN_AVX2 inline V vsub(V a, V b) { return _mm256_sub_epi32(a, b); }
LYN_AVX2 inline V vneg(V a) { return _mm256_sub_epi32(_mm256_setzero_si256(), a); }
LYN_AVX2 inline V vmul(V a, lyn_fixed_t c) { return lyn_avx2::mul(a, c); }
// Signed halving that truncates toward zero, like x / 2.
LYN_AVX2 inline V vhalf(V a) { return _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_srli_epi32(a, 31)), 1); }

using lyn_avx2::transpose8;

// 18 values of eight consecutive rows of 18 into 18 vectors. Transposed in
// place: copies of vector arrays compile badly.
[[gnu::always_inline]] LYN_AVX2 inline void load18(const lyn_fixed_t *rows, V out[18])
{
#pragma GCC unroll 36
    for (unsigned k = 0; k < 8; ++k)
        out[k] = _mm256_loadu_si256(reinterpret_cast<const V *>(rows + 18 * k));
    transpose8(out);
#pragma GCC unroll 36
    for (unsigned k = 0; k < 8; ++k)
        out[8 + k] = _mm256_loadu_si256(reinterpret_cast<const V *>(rows + 18 * k + 8));
    transpose8(out + 8);
    // Lines 16 and 17 of each row: two 64-bit pieces per pair of rows.
    V r[8];
#pragma GCC unroll 36
    for (unsigned k = 0; k < 8; ++k)
        r[k] = _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows + 18 * k + 16)));
    // r[k] lanes 0, 1 = row k lines 16, 17
    const V idx = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    V p01 = _mm256_unpacklo_epi64(r[0], r[1]), p23 = _mm256_unpacklo_epi64(r[2], r[3]);
    V p45 = _mm256_unpacklo_epi64(r[4], r[5]), p67 = _mm256_unpacklo_epi64(r[6], r[7]);
    // p01 = r0.16 r0.17 r1.16 r1.17 | 0 0 0 0
    V lo = _mm256_permute2x128_si256(p01, p23, 0x20);  // rows 0-3
    V hi = _mm256_permute2x128_si256(p45, p67, 0x20);  // rows 4-7
    lo = _mm256_permutevar8x32_epi32(lo, idx);         // 16s of rows 0-3, then 17s
    hi = _mm256_permutevar8x32_epi32(hi, idx);
    out[16] = _mm256_permute2x128_si256(lo, hi, 0x20);
    out[17] = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// The inverse of load18; in is clobbered.
[[gnu::always_inline]] LYN_AVX2 inline void store18(V in[18], lyn_fixed_t *rows)
{
    // Lines 16 and 17 first, while in[16], in[17] are intact.
    const V idx = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    V lo = _mm256_permute2x128_si256(in[16], in[17], 0x20);  // 16s then 17s of rows 0-3
    V hi = _mm256_permute2x128_si256(in[16], in[17], 0x31);  // rows 4-7
    lo = _mm256_permutevar8x32_epi32(lo, idx);               // r0.16 r0.17 r1.16 r1.17 ...
    hi = _mm256_permutevar8x32_epi32(hi, idx);
    const __m128i l0 = _mm256_castsi256_si128(lo), l1 = _mm256_extracti128_si256(lo, 1);
    const __m128i h0 = _mm256_castsi256_si128(hi), h1 = _mm256_extracti128_si256(hi, 1);
    transpose8(in);
#pragma GCC unroll 36
    for (unsigned k = 0; k < 8; ++k)
        _mm256_storeu_si256(reinterpret_cast<V *>(rows + 18 * k), in[k]);
    transpose8(in + 8);
#pragma GCC unroll 36
    for (unsigned k = 0; k < 8; ++k)
        _mm256_storeu_si256(reinterpret_cast<V *>(rows + 18 * k + 8), in[8 + k]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 16), l0);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 18 + 16), _mm_unpackhi_epi64(l0, l0));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 36 + 16), l1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 54 + 16), _mm_unpackhi_epi64(l1, l1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 72 + 16), h0);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 90 + 16), _mm_unpackhi_epi64(h0, h0));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 108 + 16), h1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(rows + 126 + 16), _mm_unpackhi_epi64(h1, h1));
}

// Rounded 64-bit sum of products of n lane vectors with constants, as
// lyn_f_mac_round of the scalar sum.
template <unsigned N>
[[gnu::always_inline]] LYN_AVX2 inline V vdot(const V (&x)[N], const lyn_fixed_t (&c)[N])
{
    V e = _mm256_setzero_si256(), o = _mm256_setzero_si256();
#pragma GCC unroll 36
    for (unsigned k = 0; k < N; ++k) {
        const V cv = _mm256_set1_epi32(c[k]);
        e = _mm256_add_epi64(e, _mm256_mul_epi32(x[k], cv));
        o = _mm256_add_epi64(o, _mm256_mul_epi32(_mm256_srli_epi64(x[k], 32), cv));
    }
    const V half = _mm256_set1_epi64x(int64_t{1} << 27);
    e = _mm256_srli_epi64(_mm256_add_epi64(e, half), 28);
    o = _mm256_slli_epi64(_mm256_add_epi64(o, half), 4);
    return _mm256_blend_epi32(e, o, 0xAA);
}

struct avx2_ops {
    using V = l3_avx2::V;
    LYN_AVX2 static V add(V a, V b) { return vadd(a, b); }
    LYN_AVX2 static V sub(V a, V b) { return vsub(a, b); }
    LYN_AVX2 static V neg(V a) { return vneg(a); }
    LYN_AVX2 static V mul(V a, lyn_fixed_t c) { return vmul(a, c); }
    LYN_AVX2 static V half(V a) { return vhalf(a); }
    LYN_AVX2 static V zero() { return _mm256_setzero_si256(); }
    template <unsigned N>
    LYN_AVX2 static V dot(const V (&x)[N], const lyn_fixed_t (&c)[N])
    {
        return vdot(x, c);
    }
};

#define LYN_KERNEL_TARGET LYN_AVX2
#include "engine/layer3_kernel.h"

LYN_AVX2 inline void finish8(V z[36], lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32], unsigned sb);

// The rounded magnitude sum of every lane's inputs (as magnitude_sum32),
// and whether every lane is within the sum for which the 32-bit transform
// cannot wrap.
[[gnu::always_inline]] LYN_AVX2 inline V magnitude_sums(const V X[18])
{
    V acc = _mm256_setzero_si256();
#pragma GCC unroll 36
    for (unsigned k = 0; k < 18; ++k)
        acc = _mm256_add_epi32(acc, _mm256_srli_epi32(_mm256_abs_epi32(X[k]), 5));
    return acc;
}

[[gnu::always_inline]] LYN_AVX2 inline bool fits(V sums, uint32_t limit)
{
    const V over = _mm256_cmpgt_epi32(sums, _mm256_set1_epi32(static_cast<int>(limit)));
    return _mm256_testz_si256(over, over) != 0;
}

// Full accuracy: each lane's guard bits (guard_bits), LYN_L3_GUARD_BITS
// less one for every limit its sum is above; the inputs shifted up by
// them. The sums are below 2^31, so signed comparisons are exact.
[[gnu::always_inline]] LYN_AVX2 inline V guard_inputs(V X[18], V sums, lyn_fixed_t safe_sum)
{
    V g = _mm256_set1_epi32(LYN_L3_GUARD_BITS);
    for (unsigned b = 1; b <= LYN_L3_GUARD_BITS; ++b)
        g = _mm256_add_epi32(
            g, _mm256_cmpgt_epi32(sums, _mm256_set1_epi32(static_cast<int>(guard_limit(safe_sum, b)))));
#pragma GCC unroll 36
    for (unsigned k = 0; k < 18; ++k)
        X[k] = _mm256_sllv_epi32(X[k], g);
    return g;
}

// The outputs rounded back by each lane's guard bits.
[[gnu::always_inline]] LYN_AVX2 inline void unguard_outputs(V z[36], V g)
{
    const V half = _mm256_srli_epi32(_mm256_sllv_epi32(_mm256_set1_epi32(1), g), 1);
#pragma GCC unroll 36
    for (unsigned i = 0; i < 36; ++i)
        z[i] = _mm256_srav_epi32(_mm256_add_epi32(z[i], half), g);
}

// Subbands sb .. sb + 7 of a long-block granule: IMDCT, window, overlap-add
// and frequency inversion, as lyn_l3_imdct_l (lyn_l3_imdct_l_full when
// Full), lyn_l3_overlap and lyn_l3_freqinvert do one subband at a time.
// False, with nothing written, when a subband is too loud for the 32-bit
// transform.
template <bool Full>
LYN_AVX2 bool imdct_l8(const lyn_fixed_t *xr, lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32], unsigned sb,
                       unsigned block_type)
{
    V X[18];
    load18(&xr[18 * sb], X);
    const V sums = magnitude_sums(X);
    if (!fits(sums, limit_l))
        return false;
    V g;
    if constexpr (Full)
        g = guard_inputs(X, sums, LYN_L3_IMDCT_L_SAFE_SUM);

    V y[18], z[36];
    imdct36_y<avx2_ops>(X, y);
    window_long<avx2_ops>(y, z, block_type);
    if constexpr (Full)
        unguard_outputs(z, g);

    finish8(z, overlap, out, sb);
    return true;
}

// Subbands sb .. sb + 7 of a short-block granule, as lyn_l3_imdct_s (or
// lyn_l3_imdct_s_full), lyn_l3_overlap and lyn_l3_freqinvert; false as
// imdct_l8.
template <bool Full>
LYN_AVX2 bool imdct_s8(const lyn_fixed_t *xr, lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32], unsigned sb)
{
    V X[18];
    load18(&xr[18 * sb], X);
    const V sums = magnitude_sums(X);
    if (!fits(sums, limit_s))
        return false;
    V g;
    if constexpr (Full)
        g = guard_inputs(X, sums, LYN_L3_IMDCT_S_SAFE_SUM);
    V z[36];
    imdct_short<avx2_ops>(X, z);
    if constexpr (Full)
        unguard_outputs(z, g);
    finish8(z, overlap, out, sb);
    return true;
}

// Subbands sb .. sb + 7 without lines: their overlap alone comes out.
LYN_AVX2 void flush8(lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32], unsigned sb)
{
    V z[36];
#pragma GCC unroll 36
    for (auto &v : z)
        v = _mm256_setzero_si256();
    finish8(z, overlap, out, sb);
}

// Overlap-add and frequency inversion of eight subbands' windowed values.
[[gnu::always_inline]] LYN_AVX2 inline void finish8(V z[36], lyn_fixed_t (*overlap)[18],
                                                    lyn_fixed_t (*out)[32], unsigned sb)
{
    V ov[18];
    load18(overlap[sb], ov);
    // Odd subbands (the odd lanes, sb being even) of odd time slots flip sign.
    const V flip = _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1);
    const V max = _mm256_set1_epi32(INT32_MAX);
#pragma GCC unroll 36
    for (unsigned i = 0; i < 18; ++i) {
        // Saturating sum, as lyn_l3_overlap: where both signs agree and the
        // sum's differs, the limit of that sign.
        V v = vadd(z[i], ov[i]);
        const V wrapped =
            _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(z[i], v), _mm256_xor_si256(ov[i], v)), 31);
        v = _mm256_blendv_epi8(v, _mm256_xor_si256(_mm256_srai_epi32(z[i], 31), max), wrapped);
        if (i & 1)
            v = _mm256_sign_epi32(v, flip);
        _mm256_storeu_si256(reinterpret_cast<V *>(&out[i][sb]), v);
    }
    store18(&z[18], overlap[sb]);
}

// The transforms of a granule's channel, eight subbands at a time:
// subbands without lines come out of the transform as their overlap alone,
// so whole groups of eight may be transformed; a group with a subband too
// loud for the 32-bit transform goes one subband at a time, each in the
// form its inputs allow.
template <bool Full>
LYN_AVX2 void transform(const lyn_fixed_t *xr, lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32],
                        unsigned sblimit, unsigned block_type)
{
    const bool is_short = block_type == 2;
    lyn_fixed_t z[36];
    for (unsigned sb = 0; sb < 32; sb += 8) {
        if (sb >= sblimit)
            flush8(overlap, out, sb);
        else if (is_short ? imdct_s8<Full>(xr, overlap, out, sb)
                          : imdct_l8<Full>(xr, overlap, out, sb, block_type))
            continue;
        else {
            for (unsigned s = sb; s < sb + 8; ++s) {
                if (is_short)
                    (Full ? lyn_l3_imdct_s_full : lyn_l3_imdct_s)(&xr[18 * s], z);
                else
                    (Full ? lyn_l3_imdct_l_full : lyn_l3_imdct_l)(&xr[18 * s], z, block_type);
                lyn_l3_overlap(z, overlap[s], out, s);
                if (s & 1)
                    lyn_l3_freqinvert(out, s);
            }
        }
    }
}

}  // namespace l3_avx2
}  // namespace
#endif

// ---- one channel of a granule --------------------------------------------

namespace {

// The number of subbands with lines: those up to the last nonzero line at
// or below scan_from, and at least 2.
unsigned subband_limit(const lyn_fixed_t *xr, unsigned scan_from)
{
    unsigned end = nonzero_end(xr, scan_from + 1);
    unsigned last = end > 36 ? end - 1 : 35;
    return last < 36 ? 2 : 32 - (576 - (last + 1)) / 18;
}

// The transforms one subband at a time (with guard bits in full accuracy).
// A mixed granule takes the long transform with the normal window in
// subbands 0 and 1, whatever its block type (start and stop blocks
// included).
void transform_portable(const lyn_fixed_t *xr, lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32],
                        unsigned sblimit, unsigned block_type, bool mixed, bool full)
{
    const bool is_short = block_type == 2;
    void (*const imdct_l)(const lyn_fixed_t *, lyn_fixed_t *, unsigned) =
        full ? lyn_l3_imdct_l_full : lyn_l3_imdct_l;
    void (*const imdct_s)(const lyn_fixed_t *, lyn_fixed_t *) = full ? lyn_l3_imdct_s_full : lyn_l3_imdct_s;
    lyn_fixed_t z[36];
    for (unsigned sb = 0; sb < 2; ++sb) {
        if (!is_short || mixed)
            imdct_l(&xr[18 * sb], z, mixed ? 0 : block_type);
        else
            imdct_s(&xr[18 * sb], z);
        lyn_l3_overlap(z, overlap[sb], out, sb);
    }
    lyn_l3_freqinvert(out, 1);

    for (unsigned sb = 2; sb < sblimit; ++sb) {
        if (is_short)
            imdct_s(&xr[18 * sb], z);
        else
            imdct_l(&xr[18 * sb], z, block_type);
        lyn_l3_overlap(z, overlap[sb], out, sb);
        if (sb & 1)
            lyn_l3_freqinvert(out, sb);
    }
    for (unsigned sb = sblimit; sb < 32; ++sb) {
        for (unsigned i = 0; i < 18; ++i) {
            out[i][sb] = overlap[sb][i];
            overlap[sb][i] = 0;
        }
        if (sb & 1)
            lyn_l3_freqinvert(out, sb);
    }
}

template <bool Full>
void transform_unmixed(const lyn_fixed_t *xr, lyn_fixed_t (*overlap)[18], lyn_fixed_t (*out)[32],
                       unsigned sblimit, unsigned block_type)
{
    transform_portable(xr, overlap, out, sblimit, block_type, false, Full);
}

}  // namespace

void lyn_l3_reconstruct(lyn_frame *frame, lyn_fixed_t xr[576], const lyn_l3_channel *channel,
                        lyn_l3_bands bands, unsigned ch, unsigned granule)
{
    const bool is_short = channel->block_type == 2;
    // Subbands 0 and 1 of any mixed granule, start and stop blocks
    // included, take the long transform with the normal window; only short
    // blocks are reordered.
    const bool mixed = (channel->ch_flags & LYN_L3F_MIXED) != 0;

    unsigned scan_from = 575;  // no nonzero line above this one
    if (is_short) {
        scan_from = lyn_l3_reorder(xr, bands, mixed) - 1;
        if (mixed)
            lyn_dsp.l3_aliasreduce(xr, 36);
    } else {
        // Only the subband edges within 8 lines past the last nonzero line
        // have work, and they write at most 8 lines past themselves.
        unsigned top = nonzero_end(xr, 576);
        lyn_dsp.l3_aliasreduce(xr, top + 8 < 576 ? top + 8 : 576);
        scan_from = top + 14 < 575 ? top + 14 : 575;
    }

    lyn_fixed_t(*out)[32] = &frame->sb_samples[ch][18 * granule];
    lyn_fixed_t(*overlap)[18] = frame->l3_overlap[ch];
    const unsigned sblimit = subband_limit(xr, scan_from);
    const bool full = (frame->option_flags & LYN_OPT_FULL_ACCURACY) != 0;
    if (mixed)
        transform_portable(xr, overlap, out, sblimit, channel->block_type, true, full);
    else
        (full ? lyn_dsp.l3_transform_accurate : lyn_dsp.l3_transform)(xr, overlap, out, sblimit,
                                                                      channel->block_type);
}

void lyn_l3_dsp_init(lyn_dsp_table *table, bool avx2)
{
    lyn_l3_stereo_dsp_init(table, avx2);
    table->l3_aliasreduce = lyn_l3_aliasreduce;
    table->l3_transform = transform_unmixed<false>;
    table->l3_transform_accurate = transform_unmixed<true>;
#if LYN_HAVE_AVX2
    if (avx2) {
        table->l3_aliasreduce = aliasreduce_avx2;
        table->l3_transform = l3_avx2::transform<false>;
        table->l3_transform_accurate = l3_avx2::transform<true>;
    }
#else
    (void)avx2;
#endif
}
