// Polyphase synthesis filterbank. Each time slot of 32 subband samples goes
// through a 32-point DCT into a rotating filter memory of the last 16 slots
// (16 fraction bits); the window (14 fraction bits) is then applied with
// 32-bit products and wrapping 32-bit sums, so no 64-bit accumulation is
// needed. The half-rate variant computes only the even output samples.
#include "engine/synth.h"

#include <array>
#include <cstring>

#include "engine/fixed_tables.h"
#include "engine/synth_window.h"
#include "engine/synth_internal.h"

namespace {

// Window row r, column c (c = 0..15) holds coefficient 32c + r at 14
// fraction bits, rounded half away from zero; columns 16..31 repeat 0..15
// so that the window loops below index without wrap-around.
constexpr int32_t round_k16_to_14(int32_t k)
{
    return k >= 0 ? (k + 2) >> 2 : -((-k + 2) >> 2);
}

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

// Wrapping 32-bit arithmetic (the sums may wrap only for subband samples far
// beyond full scale; doing it unsigned keeps that well defined).
inline int32_t wadd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wsub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// X[m] = sum_k in[k] cos((2k+1) m pi / 2N), 28 fraction bits in and out.
// Even outputs are the half-size DCT of in[k] + in[N-1-k]. For the odd
// ones, h[k] = (in[k] - in[N-1-k]) cos((2k+1) pi / 2N) has the half-size
// DCT H[m] = (X[2m+1] + X[2m-1]) / 2 with X[-1] = X[1], which unfolds into
// X[1] = H[0] and X[2m+1] = 2 H[m] - X[2m-1]. N/2 products per level give
// 80 in all for N = 32, each rounded like lyn_f_mul.
template <int N>
[[gnu::always_inline]] inline void dct(const lyn_fixed_t *in, lyn_fixed_t *out)
{
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        lyn_fixed_t g[H], h[H], ge[H], ho[H];
        for (int k = 0; k < H; ++k) {
            g[k] = wadd(in[k], in[N - 1 - k]);
            h[k] = lyn_f_mul(wsub(in[k], in[N - 1 - k]), lyn_cos64[(2 * k + 1) * (32 / N)]);
        }
        dct<H>(g, ge);
        dct<H>(h, ho);
        out[0] = ge[0];
        out[1] = ho[0];
        for (int m = 1; m < H; ++m) {
            out[2 * m] = ge[m];
            out[2 * m + 1] = wsub(wadd(ho[m], ho[m]), out[2 * m - 1]);
        }
    }
}

// The DCT of one time slot, reduced to the 16 fraction bits of the filter
// memory.
[[gnu::always_inline]] inline void dct32_16(const lyn_fixed_t *in, int32_t *out)
{
    lyn_fixed_t x[32];
    dct<32>(in, x);
    for (int m = 0; m < 32; ++m)
        out[m] = wadd(x[m], 1 << 11) >> 12;
}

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

// A(R, r, t): with t = 2u + par the column (t - 2k) mod 16 is
// 2((u - k) mod 8) + par = rev[par][k + 8 - u].
inline const int32_t *a_coeffs(const window_row &w, unsigned t)
{
    return &w.rev[t & 1][8 - (t >> 1)];
}

// B(R, r, t): the column (t + 2k) mod 16 is fwd[par][u + k].
inline const int32_t *b_coeffs(const window_row &w, unsigned t)
{
    return &w.fwd[t & 1][t >> 1];
}

// x . wx - y . wy and x . wx + y . wy over 8 values, in one pass so that a
// vectorised loop needs a single horizontal sum.
[[gnu::always_inline]] inline int32_t dot8_sub(const int32_t *x, const int32_t *wx, const int32_t *y,
                                               const int32_t *wy)
{
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k)
        s += static_cast<uint32_t>(x[k]) * static_cast<uint32_t>(wx[k]) -
             static_cast<uint32_t>(y[k]) * static_cast<uint32_t>(wy[k]);
    return static_cast<int32_t>(s);
}

[[gnu::always_inline]] inline int32_t dot8_add(const int32_t *x, const int32_t *wx, const int32_t *y,
                                               const int32_t *wy)
{
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k)
        s += static_cast<uint32_t>(x[k]) * static_cast<uint32_t>(wx[k]) +
             static_cast<uint32_t>(y[k]) * static_cast<uint32_t>(wy[k]);
    return static_cast<int32_t>(s);
}

[[gnu::always_inline]] inline int32_t dot8(const int32_t *x, const int32_t *wx)
{
    uint32_t s = 0;
    for (int k = 0; k < 8; ++k)
        s += static_cast<uint32_t>(x[k]) * static_cast<uint32_t>(wx[k]);
    return static_cast<int32_t>(s);
}

using channel_bank = int32_t[2][2][16][8];

// One time slot of one channel: DCT into the memory at phase p, then the
// window. Half is true for the even output samples only (16 per slot).
template <bool Half>
[[gnu::always_inline]] inline void synth_slot(channel_bank &fb, const lyn_fixed_t *sb, unsigned p, lyn_fixed_t *out)
{
    const unsigned q = p & 1, t = p >> 1;
    int32_t x[32];
    dct32_16(sb, x);
    for (int j = 0; j < 16; ++j) {
        fb[0][q][j][t] = x[16 + j];
        fb[1][q][j][t] = x[15 - j];
    }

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
    out[Half ? 8 : 16] = wsub(0, dot8(odd[15], a_coeffs(w[16], po))) >> 2;
}

template <bool Half>
[[gnu::always_inline]] inline void synth_channel(lyn_synth *synth, const lyn_frame *frame, unsigned ch, unsigned ns)
{
    constexpr unsigned per_slot = Half ? 16 : 32;
    unsigned p = synth->slot_phase;
    lyn_fixed_t *out = synth->out_pcm.pcm_samples[ch];
    for (unsigned s = 0; s < ns; ++s) {
        synth_slot<Half>(synth->fbank[ch], frame->sb_samples[ch][s], p, out);
        out += per_slot;
        p = (p + 1) & 15;
    }
}

// The window dot products vectorise well with 32-bit vector multiplies;
// where the compiler can, it builds an AVX2 version next to the baseline
// one and picks it at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__gnu_linux__)
#define LYN_SYNTH_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LYN_SYNTH_CLONES
#endif

LYN_SYNTH_CLONES void synth_full(lyn_synth *synth, const lyn_frame *frame, unsigned nch, unsigned ns)
{
    for (unsigned ch = 0; ch < nch; ++ch)
        synth_channel<false>(synth, frame, ch, ns);
}

LYN_SYNTH_CLONES void synth_half(lyn_synth *synth, const lyn_frame *frame, unsigned nch, unsigned ns)
{
    for (unsigned ch = 0; ch < nch; ++ch)
        synth_channel<true>(synth, frame, ch, ns);
}

} // namespace

const std::array<std::array<int32_t, 32>, 17> lyn_synth_window_d = window_d;

void lyn_dct32(const lyn_fixed_t *in, int32_t *out)
{
    dct32_16(in, out);
}

void lyn_synth_init(lyn_synth *synth)
{
    std::memset(synth->fbank, 0, sizeof synth->fbank);
    synth->slot_phase = 0;
    synth->out_pcm.pcm_rate = 0;
    synth->out_pcm.pcm_channels = 0;
    synth->out_pcm.pcm_length = 0;
}

void lyn_synth_mute(lyn_synth *synth)
{
    std::memset(synth->fbank, 0, sizeof synth->fbank);
}

void lyn_synth_frame(lyn_synth *synth, const lyn_frame *frame)
{
    const lyn_header &hdr = frame->hdr;
    const unsigned nch = hdr.channel_mode == LYN_MODE_SINGLE ? 1 : 2;
    unsigned ns = 36;
    if (hdr.layer_no == LYN_LAYER_1)
        ns = 12;
    else if (hdr.layer_no == LYN_LAYER_3 && (hdr.hdr_flags & LYN_HF_LSF))
        ns = 18;

    lyn_pcm &pcm = synth->out_pcm;
    pcm.pcm_channels = static_cast<uint16_t>(nch);
    pcm.pcm_length = static_cast<uint16_t>(32 * ns);
    pcm.pcm_rate = hdr.sample_rate;
    if (frame->option_flags & LYN_OPT_HALF_RATE) {
        pcm.pcm_rate >>= 1;
        pcm.pcm_length >>= 1;
        synth_half(synth, frame, nch, ns);
    } else {
        synth_full(synth, frame, nch, ns);
    }
    synth->slot_phase = (synth->slot_phase + ns) & 15;
}
