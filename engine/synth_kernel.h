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
// N = 32, each rounded like lyn_f_mul; Ops::mulc(a, i) multiplies by
// lyn_cos64[i].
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
            h[k] = Ops::mulc(Ops::sub(in[k], in[N - 1 - k]), (2 * k + 1) * (32 / N));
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

// How the window sums of a slot are formed and turned into samples. An
// operation set supplies the window rows, the sums x . wx - y . wy,
// x . wx + y . wy and x . wx of 8 products (in one pass, so that a
// vectorised loop needs a single horizontal sum), their negation, and the
// sample of a sum.

// 32-bit wrapping sums of the 14-bit window and the 16-bit filter memory;
// the arithmetic shift by 2 turns their 30 fraction bits into 28.
struct narrow_window {
    using S = int32_t;
    static const window_row *rows() { return window_rows.data(); }
    LYN_KERNEL_TARGET static S dot_sub(const int32_t *x, const int32_t *wx, const int32_t *y,
                                       const int32_t *wy)
    {
        return dot8_sub(x, wx, y, wy);
    }
    LYN_KERNEL_TARGET static S dot_add(const int32_t *x, const int32_t *wx, const int32_t *y,
                                       const int32_t *wy)
    {
        return dot8_add(x, wx, y, wy);
    }
    LYN_KERNEL_TARGET static S dot(const int32_t *x, const int32_t *wx) { return dot8(x, wx); }
    static S neg(S v) { return lyn_neg_wrap32(v); }
    static lyn_fixed_t sample(S v) { return v >> 2; }
};

// The same sums exact in 64 bits, each sample saturated to the range of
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

struct wide_window {
    using S = int64_t;
    static const window_row *rows() { return window_rows.data(); }
    LYN_KERNEL_TARGET static S dot_sub(const int32_t *x, const int32_t *wx, const int32_t *y,
                                       const int32_t *wy)
    {
        return dot8_wide(x, wx) - dot8_wide(y, wy);
    }
    LYN_KERNEL_TARGET static S dot_add(const int32_t *x, const int32_t *wx, const int32_t *y,
                                       const int32_t *wy)
    {
        return dot8_wide(x, wx) + dot8_wide(y, wy);
    }
    LYN_KERNEL_TARGET static S dot(const int32_t *x, const int32_t *wx) { return dot8_wide(x, wx); }
    static S neg(S v) { return -v; }
    static lyn_fixed_t sample(S v) { return saturate_sample(v); }
};

// Full accuracy: the window at its full 16 fraction bits and the filter
// memory at 28, exact in 64 bits; the 44 fraction bits of a sum are
// rounded to a 24-bit sample (23 fraction bits, ties upward), saturated
// to the range of lyn_fixed_t and returned at 28 fraction bits.
inline lyn_fixed_t sample_24(int64_t sum)
{
    constexpr int64_t top = (int64_t{1} << 26) - 1;
    int64_t v = (sum + (int64_t{1} << 20)) >> 21;
    v = v > top ? top : v < -top - 1 ? -top - 1 : v;
    return static_cast<lyn_fixed_t>(v * 32);
}

struct full_window : wide_window {
    static const window_row *rows() { return window_rows_full.data(); }
    static lyn_fixed_t sample(S v) { return sample_24(v); }
};

// The 32 output samples of the time slot just stored at phase p (16, the
// even ones, when Half), with the sums and samples of the operation set W.
template <bool Half, class W>
[[gnu::always_inline]] LYN_KERNEL_TARGET inline void window_slot(const channel_bank &fb, unsigned p,
                                                                 lyn_fixed_t *out)
{
    const unsigned q = p & 1;
    const unsigned pe = p & ~1u;
    const unsigned po = ((p - 1) & 15) | 1;
    const auto &even = fb[0][q];
    const auto &odd = fb[1][1 - q];
    const window_row *w = W::rows();

    out[0] = W::sample(W::dot_sub(even[0], a_coeffs(w[0], pe), fb[0][1 - q][0], a_coeffs(w[0], po)));
    for (int s = Half ? 2 : 1; s < 16; s += Half ? 2 : 1) {
        const int32_t *e = even[s], *o = odd[s - 1];
        const auto lo = W::dot_sub(e, a_coeffs(w[s], pe), o, a_coeffs(w[s], po));
        const auto hi = W::dot_add(e, b_coeffs(w[s], 15 - pe), o, b_coeffs(w[s], 15 - po));
        if constexpr (Half) {
            out[s >> 1] = W::sample(lo);
            out[(32 - s) >> 1] = W::sample(hi);
        } else {
            out[s] = W::sample(lo);
            out[32 - s] = W::sample(hi);
        }
    }
    out[Half ? 8 : 16] = W::sample(W::neg(W::dot(odd[15], a_coeffs(w[16], po))));
}

// The 64-bit forms out of line: the loud one is rare, and the full one
// is big enough on its own.
template <bool Half>
[[gnu::noinline]] LYN_KERNEL_TARGET void window_slot_wide(const channel_bank &fb, unsigned p,
                                                          lyn_fixed_t *out)
{
    window_slot<Half, wide_window>(fb, p, out);
}

template <bool Half>
[[gnu::noinline]] LYN_KERNEL_TARGET void window_slot_full(const channel_bank &fb, unsigned p,
                                                          lyn_fixed_t *out)
{
    window_slot<Half, full_window>(fb, p, out);
}

#undef LYN_KERNEL_TARGET
