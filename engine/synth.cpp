// Polyphase synthesis filterbank. Each time slot of 32 subband samples goes
// through a 32-point DCT into a rotating filter memory of the last 16 slots
// (16 fraction bits); the window (14 fraction bits) is then applied with
// 32-bit products and wrapping 32-bit sums, so no 64-bit accumulation is
// needed. The half-rate variant computes only the even output samples.
//
// Those 32-bit forms wrap only on signals well above full scale. A slot
// whose subband samples could make the DCT wrap takes a 64-bit DCT
// instead, and while the filter memory holds a slot whose outputs could
// make the window sums wrap, the window takes 64-bit sums and saturates
// each sample. Below those limits both forms give identical values, so
// ordinary signals keep the 32-bit speed and bit-exact output.
//
// The AVX2 form (lyn_synth_avx2) computes eight time slots at once; the
// stage function is chosen through lyn_dsp.
#include <array>
#include <climits>
#include <cstring>

#include "engine/dsp.h"
#include "engine/fixed.h"
#include "engine/fixed_tables.h"
#include "engine/synth_internal.h"
#include "engine/synth_window.h"

#if LYN_HAVE_AVX2
#include <immintrin.h>
#endif

namespace {

// Window row r, column c (c = 0..15) holds coefficient 32c + r at 14
// fraction bits, rounded half away from zero; columns 16..31 repeat 0..15
// so that the window loops below index without wrap-around.
constexpr int32_t round_k16_to_14(int32_t k) { return k >= 0 ? (k + 2) >> 2 : -((-k + 2) >> 2); }

constexpr std::array<std::array<int32_t, 32>, 17> make_window()
{
    std::array<std::array<int32_t, 32>, 17> d{};
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 16; ++c) {
            d[r][c] = round_k16_to_14(lyn_synth_window_k16[32 * c + r]);
            d[r][c + 16] = d[r][c];
        }
    return d;
}

// Lanes of one time slot, for the baseline build: wrapping 32-bit sums (they
// may wrap only for subband samples far beyond full scale).
struct scalar_ops {
    using V = int32_t;
    static V add(V a, V b) { return lyn_add_wrap32(a, b); }
    static V sub(V a, V b) { return lyn_sub_wrap32(a, b); }
    static V mulc(V a, lyn_fixed_t c) { return lyn_f_mul(a, c); }
};

// The window sums A(R, r, t) = sum_k R[k] D[r][(t - 2k) mod 16] and
// B(R, r, t) = sum_k R[k] D[r][(t + 2k) mod 16] touch only the even or
// only the odd columns of a row. Each row is therefore kept four times, in
// the order the sums read it, so that every sum is a plain dot product of
// 8 consecutive values: fwd[par][i] = D[r][2(i mod 8) + par] for B, and
// rev[par][i] = D[r][2((-i) mod 8) + par] for A, i = 0..15.
struct window_row {
    int32_t fwd[2][16];
    int32_t rev[2][16];
};

constexpr std::array<window_row, 17> make_window_rows(const std::array<std::array<int32_t, 32>, 17> &d)
{
    std::array<window_row, 17> w{};
    for (int r = 0; r < 17; ++r)
        for (int par = 0; par < 2; ++par)
            for (int i = 0; i < 16; ++i) {
                w[r].fwd[par][i] = d[r][2 * (i % 8) + par];
                w[r].rev[par][i] = d[r][2 * ((16 - i) % 8) + par];
            }
    return w;
}

constexpr auto window_d = make_window();
constexpr auto window_rows = make_window_rows(window_d);

// Every output sample is a sum of 16 products, one with each column of a
// window row. With all filter memory at most LYN_SYNTH_WINDOW_LIMIT in
// magnitude, the sums stay below 2^31 even for the row of largest
// magnitude sum: the window cannot wrap. The limit is the largest such
// value (about 0.73 at 16 fraction bits).
constexpr int64_t window_row_magnitude_max()
{
    int64_t best = 0;
    for (int r = 0; r < 17; ++r) {
        int64_t sum = 0;
        for (int c = 0; c < 16; ++c)
            sum += window_d[r][c] < 0 ? -window_d[r][c] : window_d[r][c];
        best = sum > best ? sum : best;
    }
    return best;
}
static_assert(LYN_SYNTH_WINDOW_LIMIT * window_row_magnitude_max() < (int64_t{1} << 31));
static_assert((LYN_SYNTH_WINDOW_LIMIT + 1) * window_row_magnitude_max() >= (int64_t{1} << 31));

// The DCT adds and subtracts modulo 2^32, which is exact whenever the final
// value fits; only its products need true operands. Every operand of a
// product and every output is at most the sum of the input magnitudes (the
// butterflies split that sum, the cosines are below 1), give or take a few
// units of rounding, so a magnitude sum below LYN_SYNTH_DCT_LIMIT (7.0,
// well under the 8.0 of the 32-bit range) cannot wrap.

// Limits in force (see lyn_synth_set_path). The DCT outputs of a slot are
// at most its magnitude sum (to within a unit of rounding), so only a slot
// whose sum exceeds peak_limit (28 fraction bits, with a margin of 16
// units) needs its outputs checked against window_limit. The vector path
// compares the sums of the magnitudes shifted right 6 with the *_sum_limit
// forms.
int64_t dct_limit = LYN_SYNTH_DCT_LIMIT;
int32_t dct_sum_limit = static_cast<int32_t>(LYN_SYNTH_DCT_LIMIT >> 6);
int32_t window_limit = LYN_SYNTH_WINDOW_LIMIT;
int64_t peak_limit = (int64_t{LYN_SYNTH_WINDOW_LIMIT} - 16) * 4096;
int32_t peak_sum_limit = static_cast<int32_t>(((int64_t{LYN_SYNTH_WINDOW_LIMIT} - 16) * 4096) >> 6);

void set_limits(int64_t dct, int32_t window)
{
    dct_limit = dct;
    dct_sum_limit = static_cast<int32_t>(dct >> 6 > INT32_MAX ? INT32_MAX : dct >> 6);
    window_limit = window;
    peak_limit = (static_cast<int64_t>(window) - 16) * 4096;
    peak_sum_limit = static_cast<int32_t>(peak_limit >> 6 > INT32_MAX ? INT32_MAX : peak_limit >> 6);
}

inline int64_t magnitude_sum(const lyn_fixed_t *in)
{
    int64_t sum = 0;
    for (int k = 0; k < 32; ++k)
        sum += in[k] < 0 ? -static_cast<int64_t>(in[k]) : in[k];
    return sum;
}

// Lanes of the 64-bit DCT. The product is lyn_f_mul without its 32-bit
// range, which overflows nothing for the |a| < 2^37 that any input can give.
struct wide_ops {
    using V = int64_t;
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mulc(V a, lyn_fixed_t c) { return lyn_f_mul64(a, c); }
};

// The loud-slot mask of a channel after storing the slot at phase p.
inline unsigned mark_slot(unsigned mask, unsigned p, bool loud)
{
    return (mask & ~(1u << p)) | (loud ? 1u << p : 0u);
}

inline int32_t max_magnitude(const int32_t *x)
{
    int32_t m = 0;
    for (int k = 0; k < 32; ++k) {
        const int32_t v = x[k] < 0 ? -x[k] : x[k];  // |x| < 2^25: no overflow
        m = v > m ? v : m;
    }
    return m;
}

// A(R, r, t): with t = 2u + par the column (t - 2k) mod 16 is
// 2((u - k) mod 8) + par = rev[par][k + 8 - u].
inline const int32_t *a_coeffs(const window_row &w, unsigned t) { return &w.rev[t & 1][8 - (t >> 1)]; }

// B(R, r, t): the column (t + 2k) mod 16 is fwd[par][u + k].
inline const int32_t *b_coeffs(const window_row &w, unsigned t) { return &w.fwd[t & 1][t >> 1]; }

using channel_bank = int32_t[2][2][16][8];

// Stores the DCT outputs of a time slot (16 fraction bits; output m at
// x[m * stride]) in the filter memory at phase p.
[[gnu::always_inline]] inline void store_slot(channel_bank &fb, const int32_t *x, unsigned stride, unsigned p)
{
    const unsigned q = p & 1, t = p >> 1;
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        fb[0][q][j][t] = x[(16 + j) * stride];
        fb[1][q][j][t] = x[(15 - j) * stride];
    }
}

namespace lyn_synth_base {
#include "engine/synth_kernel.h"

inline void dct32_16(const lyn_fixed_t *in, int32_t *out);
void dct32_wide(const lyn_fixed_t *in, int32_t *out);

// One slot at a time: DCT, store, window.
template <bool Half>
void synth_channels(lyn_synth *synth, const lyn_frame *frame, unsigned nch, unsigned ns)
{
    constexpr unsigned per_slot = Half ? 16 : 32;
    for (unsigned ch = 0; ch < nch; ++ch) {
        unsigned p = synth->slot_phase;
        unsigned loud = synth->loud_slots[ch];
        lyn_fixed_t *out = synth->out_pcm.pcm_samples[ch];
        for (unsigned s = 0; s < ns; ++s) {
            int32_t x[32];
            const lyn_fixed_t *in = frame->sb_samples[ch][s];
            const int64_t sum = magnitude_sum(in);
            if (sum > dct_limit)
                dct32_wide(in, x);
            else
                dct32_16(in, x);
            store_slot(synth->fbank[ch], x, 1, p);
            if (loud || sum > peak_limit)
                loud = mark_slot(loud, p, max_magnitude(x) > window_limit);
            if (loud)
                window_slot_wide<Half>(synth->fbank[ch], p, out);
            else
                window_slot<Half>(synth->fbank[ch], p, out);
            out += per_slot;
            p = (p + 1) & 15;
        }
        synth->loud_slots[ch] = static_cast<uint16_t>(loud);
    }
}

// The DCT of one time slot, reduced to the 16 fraction bits of the filter
// memory.
inline void dct32_16(const lyn_fixed_t *in, int32_t *out)
{
    lyn_fixed_t x[32];
    dct<32, scalar_ops>(in, x);
    for (int m = 0; m < 32; ++m)
        out[m] = lyn_add_wrap32(x[m], 1 << 11) >> 12;
}

// The same in 64 bits, for any input; the outputs stay below 2^25.
void dct32_wide(const lyn_fixed_t *in, int32_t *out)
{
    int64_t v[32], x[32];
    for (int k = 0; k < 32; ++k)
        v[k] = in[k];
    dct<32, wide_ops>(v, x);
    for (int m = 0; m < 32; ++m)
        out[m] = static_cast<int32_t>((x[m] + (1 << 11)) >> 12);
}
}  // namespace lyn_synth_base
}  // namespace

#if LYN_HAVE_AVX2
#include "engine/fixed_avx2.h"
namespace {
namespace lyn_synth_avx2 {
#define LYN_KERNEL_TARGET LYN_AVX2
#include "engine/synth_kernel.h"

// Eight time slots side by side, one per 32-bit lane.
struct avx2_ops {
    using V = __m256i;
    LYN_AVX2 static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    LYN_AVX2 static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    LYN_AVX2 static V mulc(V a, lyn_fixed_t c) { return lyn_avx2::mul(a, c); }
};

// Rows r[l] (slot l, 8 subbands) to columns r[i] (subband i, 8 slots).
using lyn_avx2::transpose8;

// Lane i of the result is the sum of the 8 lanes of p[i] (wrapping).
LYN_AVX2 inline __m256i reduce8(const __m256i p[8])
{
    const __m256i h1 = _mm256_hadd_epi32(p[0], p[1]), h2 = _mm256_hadd_epi32(p[2], p[3]);
    const __m256i h3 = _mm256_hadd_epi32(p[4], p[5]), h4 = _mm256_hadd_epi32(p[6], p[7]);
    const __m256i h5 = _mm256_hadd_epi32(h1, h2), h6 = _mm256_hadd_epi32(h3, h4);
    return _mm256_add_epi32(_mm256_permute2x128_si256(h5, h6, 0x20), _mm256_permute2x128_si256(h5, h6, 0x31));
}

LYN_AVX2 inline __m256i load8(const int32_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// window_slot with the products of eight output samples summed together:
// the low outputs 0..15 and the mirrored 16..31 each form two groups of
// eight consecutive samples (in half rate one group each, even samples).
// Gathers the partial sums of one slot's outputs eight at a time, in output
// order, and hands each group to put: lo(s) gives output s (s = 0..15),
// hi(s) output 32 - s (s = 1..15) and hi(16) output 16. At half rate only
// the even outputs are formed.
template <bool Half, class Lo, class Hi, class Put>
[[gnu::always_inline]] LYN_AVX2 inline void emit_slot(Lo lo, Hi hi, Put put)
{
    __m256i v[8];
    if constexpr (Half) {
        for (int i = 0; i < 8; ++i)
            v[i] = lo(2 * i);
        put(0, v);
        v[0] = hi(16);
        for (int i = 1; i < 8; ++i)
            v[i] = hi(16 - 2 * i);
        put(8, v);
    } else {
        for (int i = 0; i < 8; ++i)
            v[i] = lo(i);
        put(0, v);
        for (int i = 0; i < 8; ++i)
            v[i] = lo(8 + i);
        put(8, v);
        v[0] = hi(16);
        for (int i = 1; i < 8; ++i)
            v[i] = hi(16 - i);
        put(16, v);
        for (int i = 0; i < 8; ++i)
            v[i] = hi(8 - i);
        put(24, v);
    }
}

template <bool Half>
LYN_AVX2 inline void window_slot8(const channel_bank &fb, unsigned p, lyn_fixed_t *out)
{
    const unsigned q = p & 1;
    const unsigned pe = p & ~1u;
    const unsigned po = ((p - 1) & 15) | 1;
    const auto &even = fb[0][q];
    const auto &odd = fb[1][1 - q];
    const auto &w = window_rows;

    auto lo = [&](int s) LYN_AVX2 {
        if (s == 0)
            return _mm256_sub_epi32(_mm256_mullo_epi32(load8(even[0]), load8(a_coeffs(w[0], pe))),
                                    _mm256_mullo_epi32(load8(fb[0][1 - q][0]), load8(a_coeffs(w[0], po))));
        return _mm256_sub_epi32(_mm256_mullo_epi32(load8(even[s]), load8(a_coeffs(w[s], pe))),
                                _mm256_mullo_epi32(load8(odd[s - 1]), load8(a_coeffs(w[s], po))));
    };
    auto hi = [&](int s) LYN_AVX2 {  // s = 1..15 gives output 32 - s; s = 16 gives output 16
        if (s == 16)
            return _mm256_sub_epi32(_mm256_setzero_si256(),
                                    _mm256_mullo_epi32(load8(odd[15]), load8(a_coeffs(w[16], po))));
        return _mm256_add_epi32(_mm256_mullo_epi32(load8(even[s]), load8(b_coeffs(w[s], 15 - pe))),
                                _mm256_mullo_epi32(load8(odd[s - 1]), load8(b_coeffs(w[s], 15 - po))));
    };
    auto put = [&](unsigned at, const __m256i p[8]) LYN_AVX2 {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at), _mm256_srai_epi32(reduce8(p), 2));
    };

    emit_slot<Half>(lo, hi, put);
}

// window_slot_wide eight outputs at a time: x . wx + sign y . wy with exact
// 64-bit products (even and odd lanes separately), four partial sums per
// output, reduced and saturated together.
LYN_AVX2 inline __m256i dot8_wide8(const int32_t *x, const int32_t *wx)
{
    const __m256i a = load8(x), b = load8(wx);
    return _mm256_add_epi64(_mm256_mul_epi32(a, b),
                            _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)));
}

// Lane i of the result: the sum of the four 64-bit lanes of p[i], i = 0..3.
LYN_AVX2 inline __m256i reduce4_64(const __m256i p[4])
{
    const __m256i t0 = _mm256_add_epi64(_mm256_unpacklo_epi64(p[0], p[1]), _mm256_unpackhi_epi64(p[0], p[1]));
    const __m256i t1 = _mm256_add_epi64(_mm256_unpacklo_epi64(p[2], p[3]), _mm256_unpackhi_epi64(p[2], p[3]));
    return _mm256_add_epi64(_mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31));
}

// saturate_sample of each 64-bit lane: clamp to the sums whose shift by 2
// fits 32 bits, shift, keep the low halves (4 samples in the low 128 bits).
LYN_AVX2 inline __m256i saturate4(__m256i v)
{
    const __m256i hi = _mm256_set1_epi64x(int64_t{INT32_MAX} * 4 + 3);
    const __m256i lo = _mm256_set1_epi64x(int64_t{INT32_MIN} * 4);
    v = _mm256_blendv_epi8(v, hi, _mm256_cmpgt_epi64(v, hi));
    v = _mm256_blendv_epi8(v, lo, _mm256_cmpgt_epi64(lo, v));
    return _mm256_permutevar8x32_epi32(_mm256_srli_epi64(v, 2), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

template <bool Half>
[[gnu::noinline]] LYN_AVX2 void window_slot8_wide(const channel_bank &fb, unsigned p, lyn_fixed_t *out)
{
    const unsigned q = p & 1;
    const unsigned pe = p & ~1u;
    const unsigned po = ((p - 1) & 15) | 1;
    const auto &even = fb[0][q];
    const auto &odd = fb[1][1 - q];
    const auto &w = window_rows;

    auto lo = [&](int s) LYN_AVX2 {
        if (s == 0)
            return _mm256_sub_epi64(dot8_wide8(even[0], a_coeffs(w[0], pe)),
                                    dot8_wide8(fb[0][1 - q][0], a_coeffs(w[0], po)));
        return _mm256_sub_epi64(dot8_wide8(even[s], a_coeffs(w[s], pe)),
                                dot8_wide8(odd[s - 1], a_coeffs(w[s], po)));
    };
    auto hi = [&](int s) LYN_AVX2 {  // s = 1..15 gives output 32 - s; s = 16 gives output 16
        if (s == 16)
            return _mm256_sub_epi64(_mm256_setzero_si256(), dot8_wide8(odd[15], a_coeffs(w[16], po)));
        return _mm256_add_epi64(dot8_wide8(even[s], b_coeffs(w[s], 15 - pe)),
                                dot8_wide8(odd[s - 1], b_coeffs(w[s], 15 - po)));
    };
    // Eight outputs from their partial sums v[0..7].
    auto put = [&](unsigned at, const __m256i v[8]) LYN_AVX2 {
        const __m256i a = saturate4(reduce4_64(v)), b = saturate4(reduce4_64(v + 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at), _mm256_permute2x128_si256(a, b, 0x20));
    };

    emit_slot<Half>(lo, hi, put);
}

// The DCTs of eight slots at once (missing slots past the frame read as
// zero), then store and window slot by slot in order: a slot's window
// needs the memory exactly as it stands after that slot.
template <bool Half>
[[gnu::noinline]] LYN_AVX2 void synth_channels(lyn_synth *synth, const lyn_frame *frame, unsigned nch,
                                               unsigned ns)
{
    constexpr unsigned per_slot = Half ? 16 : 32;
    alignas(32) static const int32_t zeros[32] = {};
    for (unsigned ch = 0; ch < nch; ++ch) {
        unsigned p = synth->slot_phase;
        unsigned loud = synth->loud_slots[ch];
        lyn_fixed_t *out = synth->out_pcm.pcm_samples[ch];
        for (unsigned s0 = 0; s0 < ns; s0 += 8) {
            const unsigned count = ns - s0 < 8 ? ns - s0 : 8;
            __m256i in[32];
            // Magnitude sums of the eight slots, each term shifted right 6
            // so that no lane can overflow.
            __m256i sum = _mm256_setzero_si256();
            for (unsigned b = 0; b < 4; ++b) {
                __m256i r[8];
                for (unsigned l = 0; l < 8; ++l) {
                    const int32_t *row = l < count ? frame->sb_samples[ch][s0 + l] : zeros;
                    r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 8 * b));
                }
                transpose8(r);
                for (unsigned i = 0; i < 8; ++i) {
                    in[8 * b + i] = r[i];
                    sum = _mm256_add_epi32(sum, _mm256_srli_epi32(_mm256_abs_epi32(r[i]), 6));
                }
            }
            const unsigned lanes = (1u << count) - 1;
            const unsigned wide_dct =
                lanes & static_cast<unsigned>(_mm256_movemask_ps(
                            _mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, _mm256_set1_epi32(dct_sum_limit)))));

            __m256i x[32];
            dct<32, avx2_ops>(in, x);
            alignas(32) int32_t xs[32][8];
            const __m256i bias = _mm256_set1_epi32(1 << 11);
            for (unsigned m = 0; m < 32; ++m)
                _mm256_store_si256(reinterpret_cast<__m256i *>(xs[m]),
                                   _mm256_srai_epi32(_mm256_add_epi32(x[m], bias), 12));
            for (unsigned l = 0; wide_dct >> l; ++l)
                if (wide_dct >> l & 1) {
                    int32_t wide[32];
                    lyn_synth_base::dct32_wide(frame->sb_samples[ch][s0 + l], wide);
                    for (unsigned m = 0; m < 32; ++m)
                        xs[m][l] = wide[m];
                }
            // A slot can only be loud if its magnitude sum is near the limit.
            unsigned loud_lanes = 0;
            if (_mm256_movemask_ps(
                    _mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, _mm256_set1_epi32(peak_sum_limit)))) &
                lanes) {
                __m256i peak = _mm256_setzero_si256();
                for (unsigned m = 0; m < 32; ++m)
                    peak = _mm256_max_epi32(
                        peak, _mm256_abs_epi32(_mm256_load_si256(reinterpret_cast<const __m256i *>(xs[m]))));
                loud_lanes = lanes & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
                                         _mm256_cmpgt_epi32(peak, _mm256_set1_epi32(window_limit)))));
            }

            for (unsigned l = 0; l < count; ++l) {
                store_slot(synth->fbank[ch], &xs[0][l], 8, p);
                if (loud | loud_lanes)
                    loud = mark_slot(loud, p, loud_lanes >> l & 1);
                if (loud)
                    window_slot8_wide<Half>(synth->fbank[ch], p, out);
                else
                    window_slot8<Half>(synth->fbank[ch], p, out);
                out += per_slot;
                p = (p + 1) & 15;
            }
        }
        synth->loud_slots[ch] = static_cast<uint16_t>(loud);
    }
}
}  // namespace lyn_synth_avx2
}  // namespace
#endif

void lyn_synth_dsp_init(lyn_dsp_table *table, bool avx2)
{
    table->synth_full = lyn_synth_base::synth_channels<false>;
    table->synth_half = lyn_synth_base::synth_channels<true>;
#if LYN_HAVE_AVX2
    if (avx2) {
        table->synth_full = lyn_synth_avx2::synth_channels<false>;
        table->synth_half = lyn_synth_avx2::synth_channels<true>;
    }
#else
    (void)avx2;
#endif
}

const std::array<std::array<int32_t, 32>, 17> lyn_synth_window_d = window_d;

void lyn_dct32(const lyn_fixed_t *in, int32_t *out)
{
    if (magnitude_sum(in) > dct_limit)
        lyn_synth_base::dct32_wide(in, out);
    else
        lyn_synth_base::dct32_16(in, out);
}

void lyn_synth_set_path(lyn_synth_path path)
{
    switch (path) {
    case LYN_SYNTH_WIDE:
        set_limits(-1, -1);
        break;
    case LYN_SYNTH_NARROW:
        set_limits(INT64_MAX, INT32_MAX);
        break;
    default:
        set_limits(LYN_SYNTH_DCT_LIMIT, LYN_SYNTH_WINDOW_LIMIT);
        break;
    }
}

void lyn_synth_init(lyn_synth *synth)
{
    std::memset(synth->fbank, 0, sizeof synth->fbank);
    synth->loud_slots[0] = synth->loud_slots[1] = 0;
    synth->slot_phase = 0;
    synth->out_pcm.pcm_rate = 0;
    synth->out_pcm.pcm_channels = 0;
    synth->out_pcm.pcm_length = 0;
}

void lyn_synth_mute(lyn_synth *synth)
{
    std::memset(synth->fbank, 0, sizeof synth->fbank);
    synth->loud_slots[0] = synth->loud_slots[1] = 0;
}

void lyn_synth_frame(lyn_synth *synth, const lyn_frame *frame)
{
    const lyn_header &hdr = frame->hdr;
    const unsigned nch = lyn_header_channels(&hdr);
    const unsigned ns = lyn_frame_slots(&hdr);

    lyn_pcm &pcm = synth->out_pcm;
    pcm.pcm_channels = static_cast<uint16_t>(nch);
    pcm.pcm_length = static_cast<uint16_t>(32 * ns);
    pcm.pcm_rate = hdr.sample_rate;
    if (frame->option_flags & LYN_OPT_HALF_RATE) {
        pcm.pcm_rate >>= 1;
        pcm.pcm_length >>= 1;
        lyn_dsp.synth_half(synth, frame, nch, ns);
    } else {
        lyn_dsp.synth_full(synth, frame, nch, ns);
    }
    synth->slot_phase = (synth->slot_phase + ns) & 15;
}
