// Synthesis kernels: the 32-point DCT over any lane type and the window of
// one time slot. Included by synth.cpp once for the baseline build and once
// for a wider instruction set, each time inside its own namespace, so this
// header deliberately has no include guard. The includer may define
// LYN_KERNEL_TARGET to the target attribute of that instruction set (such
// as LYN_AVX2) for every function here.
#ifndef LYN_KERNEL_TARGET
#define LYN_KERNEL_TARGET
#endif

// X[m] = sum_k in[k] cos((2k+1) m pi / 2N), 28 fraction bits in and out,
// in every lane of Ops::V at once. Even outputs are the half-size DCT of
// in[k] + in[N-1-k]. For the odd ones, h[k] = (in[k] - in[N-1-k])
// cos((2k+1) pi / 2N) has the half-size DCT H[m] = (X[2m+1] + X[2m-1]) / 2
// with X[-1] = X[1], which unfolds into X[1] = H[0] and
// X[2m+1] = 2 H[m] - X[2m-1]. N/2 products per level give 80 in all for
// N = 32, each rounded like lyn_f_mul.
template <int N, class Ops>
[[gnu::always_inline]] LYN_KERNEL_TARGET inline void dct(const typename Ops::V *in, typename Ops::V *out)
{
    using V = typename Ops::V;
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        V g[H], h[H], ge[H], ho[H];
#pragma GCC unroll 16
        for (int k = 0; k < H; ++k) {
            g[k] = Ops::add(in[k], in[N - 1 - k]);
            h[k] = Ops::mulc(Ops::sub(in[k], in[N - 1 - k]), lyn_cos64[(2 * k + 1) * (32 / N)]);
        }
        dct<H, Ops>(g, ge);
        dct<H, Ops>(h, ho);
        out[0] = ge[0];
        out[1] = ho[0];
#pragma GCC unroll 16
        for (int m = 1; m < H; ++m) {
            out[2 * m] = ge[m];
            out[2 * m + 1] = Ops::sub(Ops::add(ho[m], ho[m]), out[2 * m - 1]);
        }
    }
}

// x . wx - y . wy and x . wx + y . wy over 8 values, in one pass so that a
// vectorised loop needs a single horizontal sum. 32-bit wrapping sums.
[[gnu::always_inline]] LYN_KERNEL_TARGET inline int32_t dot8_sub(const int32_t *x, const int32_t *wx,
                                                                 const int32_t *y, const int32_t *wy)
{
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k)
        s += static_cast<uint32_t>(x[k]) * static_cast<uint32_t>(wx[k]) -
             static_cast<uint32_t>(y[k]) * static_cast<uint32_t>(wy[k]);
    return static_cast<int32_t>(s);
}

[[gnu::always_inline]] LYN_KERNEL_TARGET inline int32_t dot8_add(const int32_t *x, const int32_t *wx,
                                                                 const int32_t *y, const int32_t *wy)
{
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k)
        s += static_cast<uint32_t>(x[k]) * static_cast<uint32_t>(wx[k]) +
             static_cast<uint32_t>(y[k]) * static_cast<uint32_t>(wy[k]);
    return static_cast<int32_t>(s);
}

[[gnu::always_inline]] LYN_KERNEL_TARGET inline int32_t dot8(const int32_t *x, const int32_t *wx)
{
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k)
        s += static_cast<uint32_t>(x[k]) * static_cast<uint32_t>(wx[k]);
    return static_cast<int32_t>(s);
}

// The 32 output samples of the time slot just stored at phase p (16, the
// even ones, when Half). The arithmetic shift by 2 turns the 30 fraction
// bits of the window sums into 28.
template <bool Half>
[[gnu::always_inline]] LYN_KERNEL_TARGET inline void window_slot(const channel_bank &fb, unsigned p,
                                                                 lyn_fixed_t *out)
{
    const unsigned q = p & 1;
    const unsigned pe = p & ~1u;
    const unsigned po = ((p - 1) & 15) | 1;
    const auto &even = fb[0][q];
    const auto &odd = fb[1][1 - q];
    const auto &w = window_rows;

    out[0] = dot8_sub(even[0], a_coeffs(w[0], pe), fb[0][1 - q][0], a_coeffs(w[0], po)) >> 2;
    for (int s = Half ? 2 : 1; s < 16; s += Half ? 2 : 1) {
        const int32_t *e = even[s], *o = odd[s - 1];
        const int32_t lo = dot8_sub(e, a_coeffs(w[s], pe), o, a_coeffs(w[s], po));
        const int32_t hi = dot8_add(e, b_coeffs(w[s], 15 - pe), o, b_coeffs(w[s], 15 - po));
        if constexpr (Half) {
            out[s >> 1] = lo >> 2;
            out[(32 - s) >> 1] = hi >> 2;
        } else {
            out[s] = lo >> 2;
            out[32 - s] = hi >> 2;
        }
    }
    out[Half ? 8 : 16] = lyn_neg_wrap32(dot8(odd[15], a_coeffs(w[16], po))) >> 2;
}

// window_slot with exact 64-bit sums, each output saturated to the range of
// lyn_fixed_t: for filter memory too large for the 32-bit sums. Wherever
// those do not wrap, both give the same values.
[[gnu::always_inline]] LYN_KERNEL_TARGET inline int64_t dot8_wide(const int32_t *x, const int32_t *wx)
{
    int64_t s = 0;
    for (int k = 0; k < 8; ++k)
        s += static_cast<int64_t>(x[k]) * wx[k];
    return s;
}

LYN_KERNEL_TARGET inline lyn_fixed_t saturate_sample(int64_t sum) { return lyn_sat32(sum >> 2); }

template <bool Half>
[[gnu::noinline]] LYN_KERNEL_TARGET void window_slot_wide(const channel_bank &fb, unsigned p,
                                                          lyn_fixed_t *out)
{
    const unsigned q = p & 1;
    const unsigned pe = p & ~1u;
    const unsigned po = ((p - 1) & 15) | 1;
    const auto &even = fb[0][q];
    const auto &odd = fb[1][1 - q];
    const auto &w = window_rows;

    out[0] = saturate_sample(dot8_wide(even[0], a_coeffs(w[0], pe)) -
                             dot8_wide(fb[0][1 - q][0], a_coeffs(w[0], po)));
    for (int s = Half ? 2 : 1; s < 16; s += Half ? 2 : 1) {
        const int32_t *e = even[s], *o = odd[s - 1];
        const int64_t lo = dot8_wide(e, a_coeffs(w[s], pe)) - dot8_wide(o, a_coeffs(w[s], po));
        const int64_t hi = dot8_wide(e, b_coeffs(w[s], 15 - pe)) + dot8_wide(o, b_coeffs(w[s], 15 - po));
        if constexpr (Half) {
            out[s >> 1] = saturate_sample(lo);
            out[(32 - s) >> 1] = saturate_sample(hi);
        } else {
            out[s] = saturate_sample(lo);
            out[32 - s] = saturate_sample(hi);
        }
    }
    out[Half ? 8 : 16] = saturate_sample(-dot8_wide(odd[15], a_coeffs(w[16], po)));
}

#undef LYN_KERNEL_TARGET
