// Polyphase synthesis filterbank. Each time slot of 32 subband samples goes
// through a 32-point DCT into a rotating filter memory of the last 16 slots
// (16 fraction bits); the window (14 fraction bits) is then applied with
// 32-bit products and wrapping 32-bit sums, so no 64-bit accumulation is
// needed. The half-rate variant synthesizes only the lower sixteen
// subbands and computes only the even output samples.
//
// Those 32-bit forms wrap only on signals well above full scale. A slot
// whose subband samples could make the DCT wrap takes a 64-bit DCT
// instead, and while the filter memory holds a slot whose outputs could
// make the window sums wrap, the window takes 64-bit sums and saturates
// each sample. Below those limits both forms give identical values, so
// ordinary signals keep the 32-bit speed and bit-exact output.
//
// In full accuracy (LYN_OPT_FULL_ACCURACY) the window keeps its exact
// coefficients (16 fraction bits) and the filter memory 28 fraction bits,
// their products summed exactly in 64 bits; the DCT works on its inputs
// with up to four guard bits below their 28 fraction bits, as many as the
// slot's magnitude sum leaves room for in 32 bits. The samples are rounded
// to 24 bits: the decoder's own error stays well inside that step (a fifth
// of it at most, RMS, on ordinary signals), so finer bits would carry
// nothing but that error, and 24 bits is the deepest the output formats
// carry in full. Shorter output rounds from these 24 bits in turn, as the
// reference outputs of most conformance streams were made.
//
// The AVX2 form (lyn_synth_avx2) computes the DCTs of eight time slots at
// once, the channels' slots in one run of such groups, and the window
// eight output samples at a time; the stage function is chosen through
// lyn_dsp.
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

// The full-accuracy window holds the coefficients themselves, at 16
// fraction bits (where they are exact integers).
constexpr std::array<std::array<int32_t, 32>, 17> make_window(bool full)
{
    std::array<std::array<int32_t, 32>, 17> d{};
    for (int r = 0; r < 17; ++r)
        for (int c = 0; c < 16; ++c) {
            const int32_t k = lyn_synth_window_k16[32 * c + r];
            d[r][c] = full ? k : round_k16_to_14(k);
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
    static V mulc(V a, int i) { return lyn_f_mul(a, lyn_cos64[i]); }
};

// The window sums A(R, r, t) = sum_k R[k] D[r][(t - 2k) mod 16] and
// B(R, r, t) = sum_k R[k] D[r][(t + 2k) mod 16] touch only the even or
// only the odd columns of a row. Each row is therefore kept four times, in
// the order the sums read it, so that every sum is a plain dot product of
// 8 consecutive values: fwd[par][i] = D[r][2(i mod 8) + par] for B, and
// rev[par][i] = D[r][2((-i) mod 8) + par] for A, i = 0..15. Each of the
// four on a cache line of its own (64 bytes): the AVX2 window loads 8 of
// them from i = 0..8, which then never straddles two lines.
struct alignas(64) window_row {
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

// Each with one zero row past the end: the AVX2 window's 64-bit forms read
// one element beyond the eight a sum takes (see row64).
constexpr std::array<window_row, 18> padded(const std::array<window_row, 17> &rows)
{
    std::array<window_row, 18> w{};
    for (int r = 0; r < 17; ++r)
        w[r] = rows[r];
    return w;
}

constexpr auto window_d = make_window(false);
constexpr auto window_rows = padded(make_window_rows(window_d));
constexpr auto window_d_full = make_window(true);
constexpr auto window_rows_full = padded(make_window_rows(window_d_full));

// Every output sample is a sum of 16 products, one with each column of a
// window row. With all filter memory at most LYN_SYNTH_WINDOW_LIMIT in
// magnitude, the sums stay below 2^31 even for the row of largest
// magnitude sum: the window cannot wrap. The limit is the largest such
// value (about 0.73 at 16 fraction bits).
constexpr int64_t window_row_magnitude_max(const std::array<std::array<int32_t, 32>, 17> &d)
{
    int64_t best = 0;
    for (int r = 0; r < 17; ++r) {
        int64_t sum = 0;
        for (int c = 0; c < 16; ++c)
            sum += d[r][c] < 0 ? -d[r][c] : d[r][c];
        best = sum > best ? sum : best;
    }
    return best;
}
static_assert(LYN_SYNTH_WINDOW_LIMIT * window_row_magnitude_max(window_d) < (int64_t{1} << 31));
static_assert((LYN_SYNTH_WINDOW_LIMIT + 1) * window_row_magnitude_max(window_d) >= (int64_t{1} << 31));
// The full-accuracy sums of any 32-bit filter memory stay far inside 64
// bits (below 2^49), so they never wrap; the AVX2 form, which clamps a sum
// to 2^47 in magnitude before cutting it to 32 bits, needs the margin too.
static_assert(window_row_magnitude_max(window_d_full) * (int64_t{1} << 31) < (int64_t{1} << 49));

// The DCT adds and subtracts modulo 2^32, which is exact whenever the final
// value fits; only its products need true operands. Every operand of a
// product and every output is at most the sum of the input magnitudes (the
// butterflies split that sum, the cosines are below 1), give or take a few
// units of rounding, so a magnitude sum below LYN_SYNTH_DCT_LIMIT (7.0,
// well under the 8.0 of the 32-bit range) cannot wrap.

// Full accuracy gives the DCT G guard bits (inputs times 2^G, outputs
// rounded back by G bits), G the largest up to LYN_SYNTH_GUARD_BITS for
// which the 32-bit DCT cannot wrap. The choice must not depend on the path
// that computes it, so both take it from the same rounded magnitude sum:
// s = sum of |in[k]| >> 6 over the 32 inputs. The true sum is below
// (s + 32) 2^6, so s <= guard_limit(G) keeps it times 2^G below
// LYN_SYNTH_DCT_LIMIT. Slots above guard_limit(0) take the 64-bit DCT
// (G = 0).
constexpr unsigned LYN_SYNTH_GUARD_BITS = 4;
constexpr uint32_t guard_limit(unsigned g)
{
    return static_cast<uint32_t>((LYN_SYNTH_DCT_LIMIT >> (6 + g)) - 32);
}
static_assert((int64_t{guard_limit(LYN_SYNTH_GUARD_BITS)} + 32) << (6 + LYN_SYNTH_GUARD_BITS) <=
              LYN_SYNTH_DCT_LIMIT);

inline uint32_t rounded_magnitude_sum(const lyn_fixed_t *in)
{
    uint32_t s = 0;
    for (int k = 0; k < 32; ++k)
        s += (in[k] < 0 ? 0u - static_cast<uint32_t>(in[k]) : static_cast<uint32_t>(in[k])) >> 6;
    return s;
}

inline unsigned guard_bits(uint32_t s)
{
    unsigned g = 0;
    for (unsigned b = 1; b <= LYN_SYNTH_GUARD_BITS; ++b)
        g += s <= guard_limit(b);
    return g;
}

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
// Full accuracy: slots whose rounded magnitude sum is above this take the
// 64-bit DCT.
int64_t full_dct_limit = guard_limit(0);

void set_limits(int64_t dct, int32_t window)
{
    dct_limit = dct;
    full_dct_limit = dct < 0 ? -1 : dct == INT64_MAX ? INT64_MAX : guard_limit(0);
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
    static V mulc(V a, int i) { return lyn_f_mul64(a, lyn_cos64[i]); }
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

// At half rate only the lower sixteen subbands, those below the new Nyquist
// frequency, enter the synthesis: dropping every second output sample would
// fold the upper ones back onto them. Cleared subbands are the filterbank's
// own low-pass, exact and free. Returns the slot to synthesize, `low` when
// the upper half had to be cleared.
template <bool Half>
[[gnu::always_inline]] inline const lyn_fixed_t *synthesis_input(const lyn_fixed_t *slot, lyn_fixed_t *low)
{
    if constexpr (!Half) {
        return slot;
    } else {
        std::memcpy(low, slot, 16 * sizeof *slot);
        std::memset(low + 16, 0, 16 * sizeof *low);
        return low;
    }
}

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

// The DCT of one time slot in 32 bits, its inputs given Guard extra
// fraction bits and its outputs rounded by Shift bits: (0, 12) to the 16
// fraction bits of the filter memory, (G, G) for full accuracy.
[[gnu::always_inline]] inline void dct32_narrow(const lyn_fixed_t *in, int32_t *out, unsigned guard,
                                                unsigned shift)
{
    lyn_fixed_t v[32], x[32];
    for (int k = 0; k < 32; ++k)
        v[k] = static_cast<lyn_fixed_t>(static_cast<uint32_t>(in[k]) << guard);
    dct<32, scalar_ops>(v, x);
    const int32_t half = (1 << shift) >> 1;
    for (int m = 0; m < 32; ++m)
        out[m] = lyn_add_wrap32(x[m], half) >> shift;
}

// The same in 64 bits, for any input. Limited accuracy's outputs stay
// below 2^25; full accuracy's are saturated to 32 bits, which only
// subband samples summing to more than 8.0 in magnitude can reach.
void dct32_wide(const lyn_fixed_t *in, int32_t *out, unsigned guard, unsigned shift)
{
    int64_t v[32], x[32];
    for (int k = 0; k < 32; ++k)
        v[k] = static_cast<int64_t>(in[k]) * (int64_t{1} << guard);
    dct<32, wide_ops>(v, x);
    const int64_t half = (int64_t{1} << shift) >> 1;
    for (int m = 0; m < 32; ++m) {
        const int64_t r = (x[m] + half) >> shift;
        out[m] = r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
    }
}

// The full-accuracy DCT of one slot, 28 fraction bits out.
inline void dct32_full(const lyn_fixed_t *in, int32_t *out)
{
    const uint32_t s = rounded_magnitude_sum(in);
    const unsigned g = guard_bits(s);
    if (s > full_dct_limit)
        dct32_wide(in, out, g, g);
    else
        dct32_narrow(in, out, g, g);
}

// One slot at a time: DCT, store, window.
template <bool Half, bool Full>
void synth_channels(lyn_synth *synth, const lyn_frame *frame, unsigned nch, unsigned ns)
{
    constexpr unsigned per_slot = Half ? 16 : 32;
    for (unsigned ch = 0; ch < nch; ++ch) {
        unsigned p = synth->slot_phase;
        unsigned loud = synth->loud_slots[ch];
        lyn_fixed_t *out = synth->out_pcm.pcm_samples[ch];
        for (unsigned s = 0; s < ns; ++s) {
            int32_t x[32];
            lyn_fixed_t low[32];
            const lyn_fixed_t *in = synthesis_input<Half>(frame->sb_samples[ch][s], low);
            if constexpr (Full) {
                dct32_full(in, x);
                store_slot(synth->fbank[ch], x, 1, p);
                window_slot_full<Half>(synth->fbank[ch], p, out);
            } else {
                const int64_t sum = magnitude_sum(in);
                if (sum > dct_limit)
                    dct32_wide(in, x, 0, 12);
                else
                    dct32_narrow(in, x, 0, 12);
                store_slot(synth->fbank[ch], x, 1, p);
                if (loud || sum > peak_limit)
                    loud = mark_slot(loud, p, max_magnitude(x) > window_limit);
                if (loud)
                    window_slot_wide<Half>(synth->fbank[ch], p, out);
                else
                    window_slot<Half, narrow_window>(synth->fbank[ch], p, out);
            }
            out += per_slot;
            p = (p + 1) & 15;
        }
        synth->loud_slots[ch] = static_cast<uint16_t>(loud);
    }
}
}  // namespace lyn_synth_base
}  // namespace

#if LYN_HAVE_AVX2
#include "engine/fixed_avx2.h"
namespace {
namespace lyn_synth_avx2 {
#define LYN_KERNEL_TARGET LYN_AVX2
#include "engine/synth_kernel.h"

// The cosines in every lane, so that a product reads its factor from
// memory instead of building it.
struct alignas(32) cos64_lanes {
    int32_t lane[33][8];
};
constexpr cos64_lanes make_cos64_lanes()
{
    cos64_lanes t{};
    for (int i = 0; i < 33; ++i)
        for (int l = 0; l < 8; ++l)
            t.lane[i][l] = lyn_cos64[i];
    return t;
}
constexpr cos64_lanes cos64_vec = make_cos64_lanes();

// Eight time slots side by side, one per 32-bit lane. The product is
// lyn_avx2::mul with its factor read from cos64_vec: the empty asm hides
// the table's contents from the compiler, which would otherwise build
// each factor from an immediate in three instructions; it computes the
// same address for every call, so it is formed once.
struct avx2_ops {
    using V = __m256i;
    LYN_AVX2 static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    LYN_AVX2 static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    [[gnu::always_inline]] LYN_AVX2 static V mulc(V a, int i)
    {
        const cos64_lanes *table = &cos64_vec;
        asm("" : "+r"(table));
        const V cv = _mm256_load_si256(reinterpret_cast<const V *>(table->lane[i]));
        const V half = _mm256_set1_epi64x(int64_t{1} << 27);
        const V even = _mm256_add_epi64(_mm256_mul_epi32(a, cv), half);
        const V odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), cv), half);
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 28), _mm256_slli_epi64(odd, 4), 0xAA);
    }
};

LYN_AVX2 inline __m256i load8(const int32_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// load8 into a register that the compiler may not replace by memory
// operands: for a row that several products share, so that it is loaded
// once and the products read their other factor from memory.
LYN_AVX2 inline __m256i load8_reg(const int32_t *p)
{
    __m256i v = load8(p);
    asm("" : "+x"(v));
    return v;
}

// The filter memory of one channel over a frame, in time order, for the
// full-accuracy AVX2 synthesis: run[half][e & 1][row][e >> 1] holds what
// fbank[half] holds for the slot of index e, where e = 16 + s for the
// frame's slot s and e = 0..15 for the sixteen slots before the frame. The
// DCTs of eight slots can then be stored at once, a few vector stores per
// row, without overwriting memory that the windows of earlier slots still
// read; the ring of sixteen slots in fbank is read in before the frame and
// written back after it.
constexpr unsigned run_slots = 16 + 36;
constexpr unsigned run_positions = 28;  // run_slots / 2, rounded up to a multiple of 4
using run_bank = int32_t[2][2][16][run_positions];
static_assert(2 * run_positions >= run_slots);

// window_slot eight outputs at a time, from rows Stride values apart:
// even_rows and odd_rows hold row 0 of the even and of the odd memory, odd0
// row 0 of the odd slots' other half (for output 0), each row 8 values in
// the order of fbank's rows at a phase with even part pe and odd part po
// (window_slot's). Each output's 16 products lie in the lanes of partial
// sums: row s of the even and of the odd memory gives output s (s =
// 0..15) and output 32 - s (s = 1..16), so each pair of rows is loaded
// once for both. The outputs form groups of eight consecutive samples
// (0..7, 8..15, 16..23, 24..31; at half rate the even samples, 0..14 and
// 16..30), whose partial sums are reduced in pairs as they are formed, so
// that few stay live. K, the kind of sum, supplies:
//   K::row(p)            a memory row (8 values at p) as the products take it
//   K::dot(r, w)         partial sums of r . w (8 coefficients at w)
//   K::sub, K::add, K::neg   of partial sums (K::partial)
//   K::group             the partial sums of 8 outputs, put(i, a, b) giving
//                        outputs 2i and 2i + 1, store(out) the 8 samples
//   K::rows()            the window rows
template <bool Half, class K, unsigned Stride>
[[gnu::always_inline]] LYN_AVX2 inline void window_slot8_of(const int32_t *even_rows, const int32_t *odd_rows,
                                                            const int32_t *odd0, unsigned pe, unsigned po,
                                                            lyn_fixed_t *out)
{
    using P = typename K::partial;
    auto even = [&](int s) { return even_rows + s * Stride; };
    auto odd = [&](int s) { return odd_rows + s * Stride; };
    const window_row *w = K::rows();

    // Output s, and output 32 - s, from the rows e, o of step s.
    auto lo = [&](int s, const auto &e, const auto &o)
                  LYN_AVX2 { return K::sub(K::dot(e, a_coeffs(w[s], pe)), K::dot(o, a_coeffs(w[s], po))); };
    auto hi = [&](int s, const auto &e, const auto &o) LYN_AVX2 {
        return K::add(K::dot(e, b_coeffs(w[s], 15 - pe)), K::dot(o, b_coeffs(w[s], 15 - po)));
    };
    // Output 0 (its odd rows are the even memory's other half) and output
    // 16 (odd rows only).
    const P out0 = lo(0, K::row(even(0)), K::row(odd0));
    const P out16 = K::neg(K::dot(K::row(odd(15)), a_coeffs(w[16], po)));

    if constexpr (Half) {
        // Lane i of a is output 2i, of b output 16 + 2i (16, then 32 - s
        // for s = 14, 12, .., 2).
        typename K::group a, b;
        P prev_lo = out0, prev_hi{};
#pragma GCC unroll 8
        for (int s = 2; s < 16; s += 2) {
            const auto e = K::row(even(s)), o = K::row(odd(s - 1));
            const P l = lo(s, e, o), h = hi(s, e, o);
            if (s % 4 == 2) {
                a.put(s / 4, prev_lo, l);
                prev_hi = h;
            } else {
                prev_lo = l;
                b.put((16 - s) / 4, h, prev_hi);
            }
        }
        b.put(0, out16, prev_hi);
        a.store(out);
        b.store(out + 8);
    } else {
        typename K::group g0, g3;  // outputs 0..7 and 24..31 (32 - 8 .. 32 - 1)
        P prev_lo = out0, prev_hi{};
#pragma GCC unroll 8
        for (int s = 1; s <= 8; ++s) {
            const auto e = K::row(even(s)), o = K::row(odd(s - 1));
            const P h = hi(s, e, o);  // output 32 - s, lane 8 - s of g3
            if (s < 8) {
                const P l = lo(s, e, o);
                if (s & 1)
                    g0.put(s / 2, prev_lo, l);
                else
                    prev_lo = l;
            }
            if (s & 1)
                prev_hi = h;
            else
                g3.put((8 - s) / 2, h, prev_hi);
        }
        g0.store(out);
        g3.store(out + 24);
        typename K::group g1, g2;  // outputs 8..15 and 16..23 (16, 32 - 15 .. 32 - 9)
        P prev_lo1{}, prev_hi1{};
#pragma GCC unroll 8
        for (int s = 8; s < 16; ++s) {
            const auto e = K::row(even(s)), o = K::row(odd(s - 1));
            const P l = lo(s, e, o);
            if (s & 1)
                g1.put((s - 8) / 2, prev_lo1, l);
            else
                prev_lo1 = l;
            if (s > 8) {
                const P h = hi(s, e, o);  // output 32 - s, lane 16 - s of g2
                if (s & 1)
                    prev_hi1 = h;
                else
                    g2.put((16 - s) / 2, h, prev_hi1);
            }
        }
        g2.put(0, out16, prev_hi1);
        g1.store(out + 8);
        g2.store(out + 16);
    }
}

// Lane i of get() is the sum of the 8 lanes of the i-th partial sum put
// (wrapping), i = 0..7, given in pairs. By unpacking and adding, not by
// horizontal adds, which take several times as long.
struct reduce8_by_pairs {
    __m256i pair[4];
    LYN_AVX2 void put(int i, __m256i a, __m256i b)
    {
        pair[i] = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    }
    LYN_AVX2 __m256i get() const
    {
        const __m256i lo = _mm256_add_epi32(_mm256_unpacklo_epi64(pair[0], pair[1]),
                                            _mm256_unpackhi_epi64(pair[0], pair[1]));
        const __m256i hi = _mm256_add_epi32(_mm256_unpacklo_epi64(pair[2], pair[3]),
                                            _mm256_unpackhi_epi64(pair[2], pair[3]));
        return _mm256_add_epi32(_mm256_permute2x128_si256(lo, hi, 0x20),
                                _mm256_permute2x128_si256(lo, hi, 0x31));
    }
};

// The same for 64-bit partial sums: lane i (i = 0..3) of get(0) is the sum
// of the 4 lanes of the i-th partial sum put, of get(1) that of the
// (4 + i)-th.
struct reduce8_64_by_pairs {
    __m256i pair[4];
    LYN_AVX2 void put(int i, __m256i a, __m256i b)
    {
        pair[i] = _mm256_add_epi64(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
    }
    LYN_AVX2 __m256i get(int h) const
    {
        const __m256i t0 = pair[2 * h], t1 = pair[2 * h + 1];
        return _mm256_add_epi64(_mm256_permute2x128_si256(t0, t1, 0x20),
                                _mm256_permute2x128_si256(t0, t1, 0x31));
    }
};

// narrow_window eight lanes at a time: 32-bit products and wrapping sums.
struct narrow_window8 {
    using partial = __m256i;
    static const window_row *rows() { return window_rows.data(); }
    LYN_AVX2 static __m256i row(const int32_t *p) { return load8_reg(p); }
    LYN_AVX2 static __m256i dot(__m256i r, const int32_t *w) { return _mm256_mullo_epi32(r, load8(w)); }
    LYN_AVX2 static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
    LYN_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    LYN_AVX2 static __m256i neg(__m256i a) { return _mm256_sub_epi32(_mm256_setzero_si256(), a); }
    struct group : reduce8_by_pairs {
        LYN_AVX2 void store(lyn_fixed_t *out) const
        {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_srai_epi32(get(), 2));
        }
    };
};

// A memory row for exact 64-bit products: its even lanes, and its odd ones
// moved down (the coefficients of the odd lanes are read one element on,
// so that they need no shifting; the rows of the window tables have a zero
// row after them for that).
struct row64 {
    __m256i x, x_odd;
};

[[gnu::always_inline]] LYN_AVX2 inline row64 load_row64(const int32_t *p)
{
    const __m256i x = load8_reg(p);
    return {x, _mm256_srli_epi64(x, 32)};
}

// x . w over the 8 lanes as four exact 64-bit partial sums.
[[gnu::always_inline]] LYN_AVX2 inline __m256i dot64(const row64 &r, const int32_t *w)
{
    return _mm256_add_epi64(_mm256_mul_epi32(r.x, load8(w)), _mm256_mul_epi32(r.x_odd, load8(w + 1)));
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

// wide_window eight lanes at a time: exact 64-bit sums of the 14-bit window,
// each sample saturated.
struct wide_window8 {
    using partial = __m256i;
    static const window_row *rows() { return window_rows.data(); }
    LYN_AVX2 static row64 row(const int32_t *p) { return load_row64(p); }
    LYN_AVX2 static __m256i dot(const row64 &r, const int32_t *w) { return dot64(r, w); }
    LYN_AVX2 static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi64(a, b); }
    LYN_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
    LYN_AVX2 static __m256i neg(__m256i a) { return _mm256_sub_epi64(_mm256_setzero_si256(), a); }
    struct group : reduce8_64_by_pairs {
        LYN_AVX2 void store(lyn_fixed_t *out) const
        {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                                _mm256_permute2x128_si256(saturate4(get(0)), saturate4(get(1)), 0x20));
        }
    };
};

// The 64-bit partial sums of 8 outputs reduced by parity: lane i (i =
// 0..3) of get(0) is the sum of the 4 lanes of output 2i, of get(1) that
// of output 2i + 1. The puts of outputs 4k .. 4k + 3 (put(2k) and
// put(2k + 1), in either order) are combined as soon as both are in, so
// that few partial sums stay live.
struct reduce8_64_by_parity {
    __m256i held_a[4]{}, held_b[4]{};
    unsigned held = 0;
    __m256i pairs[2][2]{};  // [parity][k]: outputs 4k + parity, 4k + 2 + parity
    LYN_AVX2 void put(int i, __m256i a, __m256i b)
    {
        if (!(held >> (i ^ 1) & 1)) {
            held_a[i] = a;
            held_b[i] = b;
            held |= 1u << i;
            return;
        }
        const __m256i a0 = i & 1 ? held_a[i ^ 1] : a, a1 = i & 1 ? a : held_a[i ^ 1];
        const __m256i b0 = i & 1 ? held_b[i ^ 1] : b, b1 = i & 1 ? b : held_b[i ^ 1];
        pairs[0][i >> 1] = _mm256_add_epi64(_mm256_unpacklo_epi64(a0, a1), _mm256_unpackhi_epi64(a0, a1));
        pairs[1][i >> 1] = _mm256_add_epi64(_mm256_unpacklo_epi64(b0, b1), _mm256_unpackhi_epi64(b0, b1));
    }
    LYN_AVX2 __m256i get(int parity) const
    {
        // t0 = [a, b | a', b'], t1 = [c, d | c', d'] (a' the upper half's
        // part of a): [a, b | c', d'] + [a', b' | c, d], the latter the
        // halves of [c, d | a', b'] swapped; one 128-bit permutation, the
        // slow kind, instead of two.
        const __m256i t0 = pairs[parity][0], t1 = pairs[parity][1];
        const __m256i mixed = _mm256_blend_epi32(t1, t0, 0xF0);
        return _mm256_add_epi64(_mm256_blend_epi32(t0, t1, 0xF0),
                                _mm256_permute2x128_si256(mixed, mixed, 0x01));
    }
};

// full_window eight lanes at a time. sample_24 of the eight sums: they fit
// 49 bits, so each one shifted by 21 fits 32 bits. The even outputs are
// shifted right, leaving the sample in the low half of their lane, the odd
// ones left by 11, leaving it in the high half, so that one blend puts the
// eight in order; the clamp to 27 bits then works on 32-bit lanes.
struct full_window8 : wide_window8 {
    static const window_row *rows() { return window_rows_full.data(); }
    struct group : reduce8_64_by_parity {
        LYN_AVX2 void store(lyn_fixed_t *out) const
        {
            const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 20);
            const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(get(0), bias), 21);
            const __m256i odd = _mm256_slli_epi64(_mm256_add_epi64(get(1), bias), 11);
            __m256i v = _mm256_blend_epi32(even, odd, 0xAA);
            v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-(1 << 26))),
                                 _mm256_set1_epi32((1 << 26) - 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_slli_epi32(v, 5));
        }
    };
};

// In fbank at phase p (limited accuracy).
template <bool Half, class K>
[[gnu::always_inline]] LYN_AVX2 inline void window_slot8_ring(const channel_bank &fb, unsigned p,
                                                              lyn_fixed_t *out)
{
    const unsigned q = p & 1;
    window_slot8_of<Half, K, 8>(fb[0][q][0], fb[1][1 - q][0], fb[0][1 - q][0], p & ~1u, ((p - 1) & 15) | 1,
                                out);
}

template <bool Half>
LYN_AVX2 inline void window_slot8(const channel_bank &fb, unsigned p, lyn_fixed_t *out)
{
    window_slot8_ring<Half, narrow_window8>(fb, p, out);
}

// The 64-bit forms out of line: the loud one is rare, and the full one is
// big enough on its own. The full one reads the memory in time order (see
// run_bank), as fbank holds it at phase 15, for slot e of the run.
template <bool Half>
[[gnu::noinline]] LYN_AVX2 void window_slot8_wide(const channel_bank &fb, unsigned p, lyn_fixed_t *out)
{
    window_slot8_ring<Half, wide_window8>(fb, p, out);
}

template <bool Half>
[[gnu::noinline]] LYN_AVX2 void window_slot8_full(const run_bank &rb, unsigned e, lyn_fixed_t *out)
{
    const unsigned q = e & 1, odd_first = ((e - 1) >> 1) - 7;
    window_slot8_of<Half, full_window8, run_positions>(
        &rb[0][q][0][(e >> 1) - 7], &rb[1][q ^ 1][0][odd_first], &rb[0][q ^ 1][0][odd_first], 14, 15, out);
}

// Values offset .. offset + 7 of the eight rows to columns: r[i] holds
// value offset + i of rows[0..7]. The halves of a row pair are put
// together by broadcasting loads and a blend, so that the transposition
// needs only in-lane unpacking, no 128-bit permutation (of which the
// vector unit does one a cycle at most).
[[gnu::always_inline]] LYN_AVX2 inline void load_columns8(const int32_t *const rows[8], unsigned offset,
                                                          __m256i r[8])
{
    auto half = [&](unsigned l, unsigned part) LYN_AVX2 {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[l] + offset + 4 * part)));
    };
#pragma GCC unroll 2
    for (unsigned part = 0; part < 2; ++part) {
        // h[l] = [values of row l | the same values of row l + 4].
        __m256i h[4];
#pragma GCC unroll 4
        for (unsigned l = 0; l < 4; ++l)
            h[l] = _mm256_blend_epi32(half(l, part), half(l + 4, part), 0xF0);
        const __m256i t0 = _mm256_unpacklo_epi32(h[0], h[1]), t1 = _mm256_unpackhi_epi32(h[0], h[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(h[2], h[3]), t3 = _mm256_unpackhi_epi32(h[2], h[3]);
        r[4 * part + 0] = _mm256_unpacklo_epi64(t0, t2);
        r[4 * part + 1] = _mm256_unpackhi_epi64(t0, t2);
        r[4 * part + 2] = _mm256_unpacklo_epi64(t1, t3);
        r[4 * part + 3] = _mm256_unpackhi_epi64(t1, t3);
    }
}

// The DCTs of a group of eight slots at once, into xs (output m of lane l at
// xs[m][l]); the slots are given by their rows of subband samples (a slot
// past the frame's last reads as zeros). Returns the magnitude sums of the
// lanes, each term shifted right 6 so that no lane can overflow
// (rounded_magnitude_sum).
template <bool Half, bool Full>
[[gnu::always_inline]] LYN_AVX2 inline __m256i dct_group(const int32_t *const rows[8], unsigned lanes,
                                                         int32_t (*xs)[8])
{
    __m256i in[32];
    __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (unsigned b = 0; b < 4; ++b) {
        // At half rate the upper sixteen subbands read as zero (see
        // synthesis_input).
        if (Half && b >= 2) {
            for (unsigned i = 0; i < 8; ++i)
                in[8 * b + i] = _mm256_setzero_si256();
            continue;
        }
        __m256i r[8];
        load_columns8(rows, 8 * b, r);
#pragma GCC unroll 8
        for (unsigned i = 0; i < 8; ++i) {
            in[8 * b + i] = r[i];
            sum = _mm256_add_epi32(sum, _mm256_srli_epi32(_mm256_abs_epi32(r[i]), 6));
        }
    }
    auto above = [&](int64_t limit) LYN_AVX2 {
        if (limit < 0)
            return lanes;
        if (limit >= INT32_MAX)
            return 0u;
        // The sums are below 2^31: a signed comparison is exact.
        return lanes & static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
                           _mm256_cmpgt_epi32(sum, _mm256_set1_epi32(static_cast<int32_t>(limit))))));
    };
    const unsigned wide_dct = above(Full ? full_dct_limit : dct_sum_limit);

    // Full accuracy: each lane's guard bits (guard_bits), 4 less one for
    // every limit its sum is above.
    __m256i guard = _mm256_setzero_si256();
    if constexpr (Full) {
        guard = _mm256_set1_epi32(LYN_SYNTH_GUARD_BITS);
        for (unsigned b = 1; b <= LYN_SYNTH_GUARD_BITS; ++b)
            guard = _mm256_add_epi32(
                guard, _mm256_cmpgt_epi32(sum, _mm256_set1_epi32(static_cast<int32_t>(guard_limit(b)))));
#pragma GCC unroll 32
        for (auto &v : in)
            v = _mm256_sllv_epi32(v, guard);
    }

    __m256i x[32];
    dct<32, avx2_ops>(in, x);
    if constexpr (Full) {
        const __m256i bias = _mm256_srli_epi32(_mm256_sllv_epi32(_mm256_set1_epi32(1), guard), 1);
#pragma GCC unroll 32
        for (unsigned m = 0; m < 32; ++m)
            _mm256_store_si256(reinterpret_cast<__m256i *>(xs[m]),
                               _mm256_srav_epi32(_mm256_add_epi32(x[m], bias), guard));
    } else {
        const __m256i bias = _mm256_set1_epi32(1 << 11);
#pragma GCC unroll 32
        for (unsigned m = 0; m < 32; ++m)
            _mm256_store_si256(reinterpret_cast<__m256i *>(xs[m]),
                               _mm256_srai_epi32(_mm256_add_epi32(x[m], bias), 12));
    }
    for (unsigned l = 0; wide_dct >> l; ++l)
        if (wide_dct >> l & 1) {
            int32_t wide[32];
            lyn_fixed_t low[32];
            const lyn_fixed_t *row = synthesis_input<Half>(rows[l], low);
            if constexpr (Full) {
                const unsigned g = guard_bits(rounded_magnitude_sum(row));
                lyn_synth_base::dct32_wide(row, wide, g, g);
            } else {
                lyn_synth_base::dct32_wide(row, wide, 0, 12);
            }
            for (unsigned m = 0; m < 32; ++m)
                xs[m][l] = wide[m];
        }
    return sum;
}

// The slots of a frame in chunks of four (the last of a channel may hold
// fewer), the channels' one after the other, and the groups of eight DCT
// lanes as pairs of chunks. Two full chunks of one channel make a run of
// eight slots, taken in the lanes in the order 0, 2, 4, 6, 1, 3, 5, 7
// from its first, so that each half of an output vector holds four slots
// of one parity, consecutive positions of a run_bank row; other chunks take
// the order 0, 2, 1, 3 in their half of the lanes, each pair of lanes two
// consecutive positions.
struct slot_chunk {
    unsigned ch, first, count;
};

struct chunk_group {
    slot_chunk chunk[2];
    bool run8;
    // The slot of each lane, as its offset from its chunk's first (8 for
    // none).
    unsigned offset(unsigned l) const
    {
        static constexpr unsigned run8_order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
        static constexpr unsigned chunk_order[4] = {0, 2, 1, 3};
        if (run8)
            return run8_order[l];
        const unsigned o = chunk_order[l & 3];
        return o < chunk[l >> 2].count ? o : 8;
    }
    // The chunk of the slot in lane l.
    const slot_chunk &chunk_of(unsigned l) const { return chunk[run8 ? 0 : l >> 2]; }
};

// Where the window reads DCT output m of the slot of run index e.
inline int32_t *run_cell(run_bank &rb, unsigned m, unsigned e)
{
    return m >= 16 ? &rb[0][e & 1][m - 16][e >> 1] : &rb[1][e & 1][15 - m][e >> 1];
}

// The DCT outputs of a group (output m of lane l at xs[m][l]) into the run
// of channel ch, for its chunks of that channel.
LYN_AVX2 inline void store_group(run_bank &rb, unsigned ch, const chunk_group &g, const int32_t (*xs)[8])
{
    if (g.run8) {
        if (g.chunk[0].ch != ch)
            return;
        const unsigned e = 16 + g.chunk[0].first;
#pragma GCC unroll 32
        for (unsigned m = 0; m < 32; ++m) {
            const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(xs[m]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(run_cell(rb, m, e)), _mm256_castsi256_si128(v));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(run_cell(rb, m, e + 1)),
                             _mm256_extracti128_si256(v, 1));
        }
        return;
    }
    for (unsigned c = 0; c < 2; ++c) {
        const slot_chunk &k = g.chunk[c];
        if (k.ch != ch || k.count == 0)
            continue;
        const unsigned e = 16 + k.first;
        if (k.count == 4) {
#pragma GCC unroll 32
            for (unsigned m = 0; m < 32; ++m) {
                const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(&xs[m][4 * c]));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(run_cell(rb, m, e)), v);
                _mm_storeh_pd(reinterpret_cast<double *>(run_cell(rb, m, e + 1)), _mm_castsi128_pd(v));
            }
        } else {
            for (unsigned l = 4 * c; l < 4 * c + 4; ++l) {
                const unsigned o = g.offset(l);
                if (o == 8)
                    continue;
                for (unsigned m = 0; m < 32; ++m)
                    *run_cell(rb, m, e + o) = xs[m][l];
            }
        }
    }
}

// The ring of fbank to the first sixteen slots of a run (to_run), or the
// last sixteen of a run of ns slots back to the ring, whose phase is then
// phase: the slot of run index base + 2i + par is the ring's slot of phase
// phase + 2i + par, kept at ring position ((phase + par) >> 1) + i.
LYN_AVX2 inline void exchange_ring(channel_bank &fb, run_bank &rb, unsigned phase, unsigned base, bool to_run)
{
    for (unsigned par = 0; par < 2; ++par) {
        const unsigned q = (phase + par) & 1, k = ((phase + par) >> 1) & 7;
        const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i seven = _mm256_set1_epi32(7);
        // Ring position t holds run position (t - k) mod 8, run position i
        // ring position (i + k) mod 8.
        const __m256i pick =
            to_run ? _mm256_and_si256(_mm256_add_epi32(iota, _mm256_set1_epi32(static_cast<int>(k))), seven)
                   : _mm256_and_si256(_mm256_sub_epi32(iota, _mm256_set1_epi32(static_cast<int>(k))), seven);
        for (unsigned half = 0; half < 2; ++half)
#pragma GCC unroll 16
            for (unsigned j = 0; j < 16; ++j) {
                int32_t *ring = fb[half][q][j];
                int32_t *run = &rb[half][par][j][base / 2];
                if (to_run)
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(run),
                                        _mm256_permutevar8x32_epi32(load8(ring), pick));
                else
                    _mm256_storeu_si256(reinterpret_cast<__m256i *>(ring),
                                        _mm256_permutevar8x32_epi32(load8(run), pick));
            }
    }
}

// Full accuracy: the DCTs of eight slots at once, in the groups of chunks
// above; then, channel by channel, their outputs stored in the channel's
// run and the windows taken slot by slot. (At limited accuracy, whose
// window is cheaper, the exchanges with the ring cost more than the
// scatter they save on frames of 12 or 18 slots.)
template <bool Half>
[[gnu::always_inline]] LYN_AVX2 inline void synth_channels_run(lyn_synth *synth, const lyn_frame *frame,
                                                               unsigned nch, unsigned ns)
{
    constexpr unsigned per_slot = Half ? 16 : 32;
    constexpr unsigned max_chunks = 2 * 36 / 4;
    constexpr unsigned max_groups = (max_chunks + 1) / 2;
    alignas(32) static const int32_t zeros[32] = {};
    alignas(32) int32_t xs[max_groups][32][8];
    alignas(64) run_bank rb;
    chunk_group groups[max_groups];

    slot_chunk chunks[max_chunks + 1];
    unsigned nchunks = 0;
    for (unsigned ch = 0; ch < nch; ++ch)
        for (unsigned first = 0; first < ns; first += 4)
            chunks[nchunks++] = {ch, first, ns - first < 4 ? ns - first : 4};
    chunks[nchunks] = {0, 0, 0};
    const unsigned ngroups = (nchunks + 1) / 2;

    for (unsigned gi = 0; gi < ngroups; ++gi) {
        chunk_group &g = groups[gi];
        g.chunk[0] = chunks[2 * gi];
        g.chunk[1] = chunks[2 * gi + 1];
        g.run8 = g.chunk[0].count == 4 && g.chunk[1].count == 4 && g.chunk[0].ch == g.chunk[1].ch;
        const int32_t *rows[8];
        unsigned lanes = 0;
        for (unsigned l = 0; l < 8; ++l) {
            const unsigned o = g.offset(l);
            if (o == 8) {
                rows[l] = zeros;
            } else {
                const slot_chunk &k = g.chunk_of(l);
                rows[l] = frame->sb_samples[k.ch][k.first + o];
                lanes |= 1u << l;
            }
        }
        dct_group<Half, true>(rows, lanes, xs[gi]);
    }

    for (unsigned ch = 0; ch < nch; ++ch) {
        const unsigned phase = synth->slot_phase;
        exchange_ring(synth->fbank[ch], rb, phase, 0, true);
        for (unsigned gi = 0; gi < ngroups; ++gi)
            store_group(rb, ch, groups[gi], xs[gi]);
        lyn_fixed_t *out = synth->out_pcm.pcm_samples[ch];
        for (unsigned s = 0; s < ns; ++s) {
            window_slot8_full<Half>(rb, 16 + s, out);
            out += per_slot;
        }
        exchange_ring(synth->fbank[ch], rb, (phase + ns) & 15, ns, false);
    }
}

// Limited accuracy: the DCTs of eight slots at once, the channels' slots
// one after the other (the first channel's last group shared with the
// second's first, when the slots do not fill whole groups), then store and
// window channel by channel, slot by slot in order: a slot's window needs
// the memory exactly as it stands after that slot.
template <bool Half>
[[gnu::always_inline]] LYN_AVX2 inline void synth_channels_ring(lyn_synth *synth, const lyn_frame *frame,
                                                                unsigned nch, unsigned ns)
{
    constexpr unsigned per_slot = Half ? 16 : 32;
    constexpr unsigned max_groups = (2 * 36 + 7) / 8;
    alignas(32) static const int32_t zeros[32] = {};
    alignas(32) int32_t xs[max_groups][32][8];
    // Per group, the lanes whose slot is loud.
    uint8_t loud_lanes[max_groups];

    const unsigned slots = nch * ns;
    for (unsigned g = 0; 8 * g < slots; ++g) {
        const unsigned first = 8 * g, count = slots - first < 8 ? slots - first : 8;
        const unsigned lanes = (1u << count) - 1;
        const int32_t *rows[8];
        for (unsigned l = 0; l < 8; ++l) {
            const unsigned j = first + l;
            rows[l] = l < count ? frame->sb_samples[j >= ns][j >= ns ? j - ns : j] : zeros;
        }
        const __m256i sum = dct_group<Half, false>(rows, lanes, xs[g]);
        loud_lanes[g] = 0;
        // A slot can only be loud if its magnitude sum is near the limit.
        if (_mm256_movemask_ps(
                _mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, _mm256_set1_epi32(peak_sum_limit)))) &
            lanes) {
            __m256i peak = _mm256_setzero_si256();
            for (unsigned m = 0; m < 32; ++m)
                peak = _mm256_max_epi32(
                    peak, _mm256_abs_epi32(_mm256_load_si256(reinterpret_cast<const __m256i *>(xs[g][m]))));
            loud_lanes[g] = static_cast<uint8_t>(
                lanes & static_cast<unsigned>(_mm256_movemask_ps(
                            _mm256_castsi256_ps(_mm256_cmpgt_epi32(peak, _mm256_set1_epi32(window_limit))))));
        }
    }

    for (unsigned ch = 0; ch < nch; ++ch) {
        unsigned p = synth->slot_phase;
        unsigned loud = synth->loud_slots[ch];
        lyn_fixed_t *out = synth->out_pcm.pcm_samples[ch];
        for (unsigned s = 0; s < ns; ++s) {
            const unsigned j = ch * ns + s, g = j / 8, l = j % 8;
            store_slot(synth->fbank[ch], &xs[g][0][l], 8, p);
            if (loud | loud_lanes[g])
                loud = mark_slot(loud, p, loud_lanes[g] >> l & 1);
            if (loud)
                window_slot8_wide<Half>(synth->fbank[ch], p, out);
            else
                window_slot8<Half>(synth->fbank[ch], p, out);
            out += per_slot;
            p = (p + 1) & 15;
        }
        synth->loud_slots[ch] = static_cast<uint16_t>(loud);
    }
}

template <bool Half, bool Full>
[[gnu::noinline]] LYN_AVX2 void synth_channels(lyn_synth *synth, const lyn_frame *frame, unsigned nch,
                                               unsigned ns)
{
    if constexpr (Full)
        synth_channels_run<Half>(synth, frame, nch, ns);
    else
        synth_channels_ring<Half>(synth, frame, nch, ns);
}
}  // namespace lyn_synth_avx2
}  // namespace
#endif

void lyn_synth_dsp_init(lyn_dsp_table *table, bool avx2)
{
    table->synth_full = lyn_synth_base::synth_channels<false, false>;
    table->synth_half = lyn_synth_base::synth_channels<true, false>;
    table->synth_full_accurate = lyn_synth_base::synth_channels<false, true>;
    table->synth_half_accurate = lyn_synth_base::synth_channels<true, true>;
#if LYN_HAVE_AVX2
    if (avx2) {
        table->synth_full = lyn_synth_avx2::synth_channels<false, false>;
        table->synth_half = lyn_synth_avx2::synth_channels<true, false>;
        table->synth_full_accurate = lyn_synth_avx2::synth_channels<false, true>;
        table->synth_half_accurate = lyn_synth_avx2::synth_channels<true, true>;
    }
#else
    (void)avx2;
#endif
}

const std::array<std::array<int32_t, 32>, 17> lyn_synth_window_d = window_d;

void lyn_dct32(const lyn_fixed_t *in, int32_t *out)
{
    if (magnitude_sum(in) > dct_limit)
        lyn_synth_base::dct32_wide(in, out, 0, 12);
    else
        lyn_synth_base::dct32_narrow(in, out, 0, 12);
}

void lyn_dct32_full(const lyn_fixed_t *in, int32_t *out) { lyn_synth_base::dct32_full(in, out); }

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
    synth->fbank_full = false;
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

namespace {

// A decoder whose accuracy changes between frames carries its filter
// memory over into the other form: 12 more fraction bits (saturated) or
// 12 fewer (rounded). Limited accuracy then treats every slot as loud
// until it has been replaced, so the window cannot wrap on the carried
// values.
void convert_fbank(lyn_synth *synth, bool to_full)
{
    for (auto &channel : synth->fbank)
        for (auto &half : channel)
            for (auto &parity : half)
                for (auto &row : parity)
                    for (int32_t &v : row) {
                        if (to_full) {
                            const int64_t w = static_cast<int64_t>(v) * 4096;
                            v = w > INT32_MAX   ? INT32_MAX
                                : w < INT32_MIN ? INT32_MIN
                                                : static_cast<int32_t>(w);
                        } else {
                            v = static_cast<int32_t>((static_cast<int64_t>(v) + 2048) >> 12);
                        }
                    }
    synth->loud_slots[0] = synth->loud_slots[1] = to_full ? 0 : 0xFFFF;
    synth->fbank_full = to_full;
}

}  // namespace

void lyn_synth_frame(lyn_synth *synth, const lyn_frame *frame)
{
    const lyn_header &hdr = frame->hdr;
    const unsigned nch = lyn_header_channels(&hdr);
    const unsigned ns = lyn_frame_slots(&hdr);

    lyn_pcm &pcm = synth->out_pcm;
    pcm.pcm_channels = static_cast<uint16_t>(nch);
    pcm.pcm_length = static_cast<uint16_t>(32 * ns);
    pcm.pcm_rate = hdr.sample_rate;
    const bool half = (frame->option_flags & LYN_OPT_HALF_RATE) != 0;
    if (half) {
        pcm.pcm_rate >>= 1;
        pcm.pcm_length >>= 1;
    }
    const bool full = (frame->option_flags & LYN_OPT_FULL_ACCURACY) != 0;
    if (full != synth->fbank_full)
        convert_fbank(synth, full);
    if (full)
        (half ? lyn_dsp.synth_half_accurate : lyn_dsp.synth_full_accurate)(synth, frame, nch, ns);
    else
        (half ? lyn_dsp.synth_half : lyn_dsp.synth_full)(synth, frame, nch, ns);
    synth->slot_phase = (synth->slot_phase + ns) & 15;
}
