// Layer III reconstruction of one granule: joint stereo, short-block
// reordering, alias reduction, IMDCT with windowing, overlap-add and
// frequency inversion into the frame's subband samples.
#include <cstring>

#include "engine/layer3.h"

// The transforms are plain integer loops that vectorise well where the CPU
// has 64-bit lane multiplies: those functions are also compiled for AVX2
// and chosen at load time. Integer arithmetic gives the same results on
// either path.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LYN_L3_VECTOR __attribute__((target_clones("avx2", "default"), optimize("O3")))
#else
#define LYN_L3_VECTOR
#endif

namespace {

bool band_nonzero(const lyn_fixed_t *x, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (x[i] != 0)
            return true;
    return false;
}

}  // namespace

// Sums in the transforms wrap on overflow like the rest of the engine's
// arithmetic; done in unsigned form so that damaged data cannot trigger
// undefined behaviour.
namespace {
inline lyn_fixed_t add(lyn_fixed_t a, lyn_fixed_t b)
{
    return static_cast<lyn_fixed_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline lyn_fixed_t sub(lyn_fixed_t a, lyn_fixed_t b)
{
    return static_cast<lyn_fixed_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline lyn_fixed_t neg(lyn_fixed_t a) { return static_cast<lyn_fixed_t>(0u - static_cast<uint32_t>(a)); }
}  // namespace

// ---- joint stereo --------------------------------------------------------

int lyn_l3_stereo(lyn_fixed_t xr[2][576], lyn_l3_granule *granule, lyn_header *header, lyn_l3_bands bands,
                  const uint8_t *lsf_flags)
{
    const lyn_l3_channel *left = &granule->ch[0];
    const lyn_l3_channel *right = &granule->ch[1];
    if (left->block_type != right->block_type || ((left->ch_flags ^ right->ch_flags) & LYN_L3F_MIXED))
        return LYN_E_JS_BLOCK_TYPE;

    const uint8_t *width = bands.width;
    const unsigned nb = bands.count;
    const int ext = header->stereo_ext;
    uint16_t modes[39];
    for (unsigned b = 0; b < 39; ++b)
        modes[b] = static_cast<uint16_t>(ext);

    if (ext & 1) {
        header->hdr_flags |= LYN_HF_INTENSITY;

        // Bands below the last one with right-channel data are not
        // intensity-coded.
        if (right->block_type != 2) {
            unsigned bound = 0, l = 0;
            for (unsigned b = 0; b < nb; ++b) {
                if (band_nonzero(&xr[1][l], width[b]))
                    bound = b + 1;
                l += width[b];
            }
            for (unsigned b = 0; b < bound; ++b)
                modes[b] &= ~1u;
        } else {
            unsigned lower = 0, start = 0, max = 0, bound[3] = {0, 0, 0};
            unsigned b = 0, l = 0;
            if (right->ch_flags & LYN_L3F_MIXED) {
                while (l < 36 && b < nb) {
                    if (band_nonzero(&xr[1][l], width[b]))
                        lower = b + 1;
                    l += width[b];
                    ++b;
                }
            }
            start = b;
            for (unsigned w = 0; b < nb; ++b, w = (w + 1) % 3) {
                if (band_nonzero(&xr[1][l], width[b]))
                    max = bound[w] = b + 1;
                l += width[b];
            }
            if (max != 0)
                lower = start;
            for (b = 0; b < lower; ++b)
                modes[b] &= ~1u;
            for (unsigned w = 0, bb = start; bb < max; ++bb, w = (w + 1) % 3)
                if (bb < bound[w])
                    modes[bb] &= ~1u;
        }

        bool lsf = (header->hdr_flags & LYN_HF_LSF) != 0;
        unsigned row = right->scalefac_compress & 1;
        unsigned l = 0;
        for (unsigned b = 0; b < nb; l += width[b], ++b) {
            if (!(modes[b] & 1))
                continue;
            unsigned is_pos = right->scalefac[b];
            lyn_fixed_t *L = &xr[0][l], *R = &xr[1][l];
            if (lsf) {
                if (lsf_flags && lsf_flags[b]) {
                    modes[b] &= ~1u;
                    continue;
                }
                if (is_pos == 0) {
                    for (unsigned i = 0; i < width[b]; ++i)
                        R[i] = L[i];
                } else {
                    unsigned k = (is_pos - 1) / 2;
                    lyn_fixed_t f = lyn_is_lsf_table[row][k < 15 ? k : 14];
                    if (is_pos & 1) {
                        for (unsigned i = 0; i < width[b]; ++i) {
                            R[i] = L[i];
                            L[i] = lyn_f_mul(L[i], f);
                        }
                    } else {
                        for (unsigned i = 0; i < width[b]; ++i)
                            R[i] = lyn_f_mul(L[i], f);
                    }
                }
            } else {
                if (is_pos >= 7) {
                    modes[b] &= ~1u;
                    continue;
                }
                lyn_fixed_t kl = lyn_is_table[is_pos], kr = lyn_is_table[6 - is_pos];
                for (unsigned i = 0; i < width[b]; ++i) {
                    lyn_fixed_t v = L[i];
                    L[i] = lyn_f_mul(v, kl);
                    R[i] = lyn_f_mul(v, kr);
                }
            }
        }
    }

    if (ext & 2) {
        header->hdr_flags |= LYN_HF_MID_SIDE;
        unsigned l = 0;
        for (unsigned b = 0; b < nb; l += width[b], ++b) {
            if (modes[b] != 2)
                continue;
            lyn_fixed_t *L = &xr[0][l], *R = &xr[1][l];
            for (unsigned i = 0; i < width[b]; ++i) {
                lyn_fixed_t m = L[i], s = R[i];
                L[i] = lyn_f_mul(add(m, s), LYN_L3_INV_SQRT2);
                R[i] = lyn_f_mul(sub(m, s), LYN_L3_INV_SQRT2);
            }
        }
    }
    return 0;
}

// ---- reorder and alias reduction -----------------------------------------

namespace {

// Destination of every line of a short-block granule, per sample-rate
// index, pure short (0) or mixed (1): each subband's 18 lines take window
// 0's six values, then window 1's, then window 2's.
struct reorder_map {
    uint16_t dst[576];
    uint16_t start;  // first reordered line: 0, or 36 for mixed blocks
};

constexpr reorder_map make_reorder_map(const uint8_t *width, unsigned count, bool mixed)
{
    reorder_map m{};
    unsigned l = 0, j = 0;
    if (mixed)
        while (l < 36 && j < count)
            l += width[j++];
    m.start = static_cast<uint16_t>(l);
    unsigned s[3] = {l / 18, l / 18, l / 18}, f[3] = {0, 0, 0};
    for (unsigned w = 0; j < count && l < 576; ++j, w = (w + 1) % 3) {
        for (unsigned k = 0; k < width[j] && l < 576; ++k, ++l) {
            unsigned d = 18 * s[w] + 6 * w + f[w];
            m.dst[l] = static_cast<uint16_t>(d < 576 ? d : 575);
            if (++f[w] == 6) {
                f[w] = 0;
                ++s[w];
            }
        }
    }
    return m;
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

}  // namespace

void lyn_l3_reorder(lyn_fixed_t xr[576], lyn_l3_bands bands, bool mixed)
{
    lyn_fixed_t tmp[576];
    for (unsigned r = 0; r < 9; ++r) {
        const lyn_sfb_set &set = lyn_sfb_widths[r];
        if (bands.width == (mixed ? set.mixed_w.data() : set.short_w.data())) {
            const reorder_map &m = reorder_maps[r][mixed];
            for (unsigned l = m.start; l < 576; ++l)
                tmp[m.dst[l]] = xr[l];
            std::memcpy(&xr[m.start], &tmp[m.start], (576 - m.start) * sizeof(lyn_fixed_t));
            return;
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
}

LYN_L3_VECTOR void lyn_l3_aliasreduce(lyn_fixed_t *xr, unsigned lines)
{
    for (unsigned edge = 18; edge < lines; edge += 18) {
        for (unsigned i = 0; i < 8; ++i) {
            lyn_fixed_t a = xr[edge - 1 - i], b = xr[edge + i];
            if (a == 0 && b == 0)
                continue;
            int64_t lo = static_cast<int64_t>(a) * lyn_alias_cs[i] - static_cast<int64_t>(b) * lyn_alias_ca[i];
            int64_t hi = static_cast<int64_t>(b) * lyn_alias_cs[i] + static_cast<int64_t>(a) * lyn_alias_ca[i];
            xr[edge - 1 - i] = lyn_f_mac_round(lo);
            xr[edge + i] = lyn_f_mac_round(hi);
        }
    }
}

// ---- IMDCT ---------------------------------------------------------------

namespace {

// 9-point kernel of the 36-point IMDCT; writes out[0], out[2], ..., out[16].
[[gnu::always_inline]] inline void sdct9(const lyn_fixed_t x[9], lyn_fixed_t *out)
{
    lyn_fixed_t s08 = add(x[0], x[8]), d80 = sub(x[8], x[0]);
    lyn_fixed_t s26 = add(x[2], x[6]), d62 = sub(x[6], x[2]);
    lyn_fixed_t s35 = add(x[3], x[5]), d35 = sub(x[3], x[5]);
    lyn_fixed_t s17 = add(x[1], x[7]);
    lyn_fixed_t a = add(add(s08, s26), s35);
    lyn_fixed_t b = sub(add(x[4], x[4]), s17);

    lyn_fixed_t p = lyn_f_mul(add(d35, d62), lyn_sdct9_c5);
    lyn_fixed_t q = lyn_f_mul(sub(d35, d80), lyn_sdct9_c1);
    lyn_fixed_t r = lyn_f_mul(add(d62, d80), lyn_sdct9_c7);
    lyn_fixed_t s = lyn_f_mul(add(sub(d35, d62), d80), lyn_sdct9_c3);
    lyn_fixed_t t = lyn_f_mul(sub(x[1], x[7]), lyn_sdct9_c3);
    lyn_fixed_t u = lyn_f_mul(sub(s26, s08), lyn_sdct9_c2);
    lyn_fixed_t v = lyn_f_mul(sub(s35, s08), lyn_sdct9_c8);
    lyn_fixed_t w = lyn_f_mul(sub(s35, s26), lyn_sdct9_c4);
    lyn_fixed_t x4s17 = add(x[4], s17);

    out[0] = add(a, x4s17);
    out[2] = sub(sub(p, q), t);
    out[4] = sub(sub(w, u), b);
    out[6] = s;
    out[8] = sub(sub(b, u), v);
    out[10] = sub(sub(t, r), q);
    out[12] = sub(a, add(x4s17, x4s17));
    out[14] = add(add(r, t), p);
    out[16] = add(add(w, v), b);
}

// The unwindowed 36 outputs as y[0..17]: z[i] = y[9+i] (i < 9),
// z[9+k] = -y[17-k], z[27+i] = -y[i].
[[gnu::always_inline]] inline void imdct36_y(const lyn_fixed_t X[18], lyn_fixed_t y[18])
{
    lyn_fixed_t t[18], e[9], o[9], u[18];
    for (unsigned i = 0; i < 18; ++i)
        t[i] = lyn_f_mul(X[i], lyn_dct4_scale[i]);
    for (unsigned i = 0; i < 9; ++i) {
        e[i] = add(t[i], t[17 - i]);
        o[i] = lyn_f_mul(sub(t[i], t[17 - i]), lyn_sdct_scale[i]);
    }
    sdct9(e, &u[0]);
    sdct9(o, &u[1]);
    for (unsigned i = 3; i < 18; i += 2)
        u[i] = sub(u[i], u[i - 2]);
    y[0] = u[0] / 2;
    for (unsigned i = 1; i < 18; ++i)
        y[i] = sub(u[i] / 2, y[i - 1]);
}

}  // namespace

void lyn_l3_sdct9(const lyn_fixed_t x[9], lyn_fixed_t *out, unsigned stride)
{
    lyn_fixed_t tmp[17];
    sdct9(x, tmp);
    for (unsigned i = 0; i < 9; ++i)
        out[i * stride] = tmp[2 * i];
}

LYN_L3_VECTOR void lyn_l3_imdct_l(const lyn_fixed_t X[18], lyn_fixed_t z[36], unsigned block_type)
{
    lyn_fixed_t y[18];
    imdct36_y(X, y);
    const auto &wl = lyn_window_l;
    const auto &ws = lyn_window_s;

    if (block_type == 0) {
        for (unsigned i = 0; i < 9; ++i)
            z[i] = lyn_f_mul(y[9 + i], wl[i]);
        for (unsigned k = 0; k < 18; ++k)
            z[9 + k] = lyn_f_mul(neg(y[17 - k]), wl[9 + k]);
        for (unsigned i = 0; i < 9; ++i)
            z[27 + i] = lyn_f_mul(neg(y[i]), wl[27 + i]);
        return;
    }
    lyn_fixed_t r[36];
    for (unsigned i = 0; i < 9; ++i)
        r[i] = y[9 + i];
    for (unsigned k = 0; k < 18; ++k)
        r[9 + k] = neg(y[17 - k]);
    for (unsigned i = 0; i < 9; ++i)
        r[27 + i] = neg(y[i]);
    if (block_type == 1) {  // start window
        for (unsigned i = 0; i < 18; ++i)
            z[i] = lyn_f_mul(r[i], wl[i]);
        for (unsigned i = 18; i < 24; ++i)
            z[i] = r[i];
        for (unsigned i = 24; i < 30; ++i)
            z[i] = lyn_f_mul(r[i], ws[i - 18]);
        for (unsigned i = 30; i < 36; ++i)
            z[i] = 0;
    } else if (block_type == 3) {  // stop window
        for (unsigned i = 0; i < 6; ++i)
            z[i] = 0;
        for (unsigned i = 6; i < 12; ++i)
            z[i] = lyn_f_mul(r[i], ws[i - 6]);
        for (unsigned i = 12; i < 18; ++i)
            z[i] = r[i];
        for (unsigned i = 18; i < 36; ++i)
            z[i] = lyn_f_mul(r[i], wl[i]);
    } else {
        for (unsigned i = 0; i < 36; ++i)
            z[i] = lyn_f_mul(r[i], wl[i]);
    }
}

LYN_L3_VECTOR void lyn_l3_imdct_s(const lyn_fixed_t X[18], lyn_fixed_t z[36])
{
    lyn_fixed_t y[3][12];
    for (unsigned w = 0; w < 3; ++w) {
        const lyn_fixed_t *x = &X[6 * w];
        for (unsigned j = 0; j < 3; ++j) {
            int64_t s = 0, t = 0;
            for (unsigned k = 0; k < 6; ++k) {
                s += static_cast<int64_t>(x[k]) * lyn_imdct_s_matrix[2 * j][k];
                t += static_cast<int64_t>(x[k]) * lyn_imdct_s_matrix[2 * j + 1][k];
            }
            lyn_fixed_t sv = lyn_f_mac_round(s), tv = lyn_f_mac_round(t);
            y[w][j] = sv;
            y[w][5 - j] = neg(sv);
            y[w][6 + j] = tv;
            y[w][11 - j] = tv;
        }
    }
    const auto &ws = lyn_window_s;
    for (unsigned i = 0; i < 6; ++i) {
        z[i] = 0;
        z[6 + i] = lyn_f_mul(y[0][i], ws[i]);
        z[12 + i] = lyn_f_mac_round(static_cast<int64_t>(y[0][6 + i]) * ws[6 + i] +
                                    static_cast<int64_t>(y[1][i]) * ws[i]);
        z[18 + i] = lyn_f_mac_round(static_cast<int64_t>(y[1][6 + i]) * ws[6 + i] +
                                    static_cast<int64_t>(y[2][i]) * ws[i]);
        z[24 + i] = lyn_f_mul(y[2][6 + i], ws[6 + i]);
        z[30 + i] = 0;
    }
}

void lyn_l3_overlap(const lyn_fixed_t z[36], lyn_fixed_t overlap[18], lyn_fixed_t (*sb_samples)[32], unsigned sb)
{
    for (unsigned i = 0; i < 18; ++i) {
        sb_samples[i][sb] = add(z[i], overlap[i]);
        overlap[i] = z[18 + i];
    }
}

void lyn_l3_freqinvert(lyn_fixed_t (*sb_samples)[32], unsigned sb)
{
    for (unsigned i = 1; i < 18; i += 2)
        sb_samples[i][sb] = neg(sb_samples[i][sb]);
}

// ---- one channel of a granule --------------------------------------------

LYN_L3_VECTOR void lyn_l3_reconstruct(lyn_frame *frame, lyn_fixed_t xr[576], const lyn_l3_channel *channel,
                        lyn_l3_bands bands, unsigned ch, unsigned granule)
{
    const bool is_short = channel->block_type == 2;
    const bool mixed = is_short && (channel->ch_flags & LYN_L3F_MIXED);

    if (is_short) {
        lyn_l3_reorder(xr, bands, mixed);
        if (mixed)
            lyn_l3_aliasreduce(xr, 36);
    } else {
        lyn_l3_aliasreduce(xr, 576);
    }

    lyn_fixed_t (*out)[32] = &frame->sb_samples[ch][18 * granule];
    lyn_fixed_t (*overlap)[18] = frame->l3_overlap[ch];
    lyn_fixed_t z[36];

    for (unsigned sb = 0; sb < 2; ++sb) {
        if (!is_short || mixed)
            lyn_l3_imdct_l(&xr[18 * sb], z, mixed ? 0 : channel->block_type);
        else
            lyn_l3_imdct_s(&xr[18 * sb], z);
        lyn_l3_overlap(z, overlap[sb], out, sb);
    }
    lyn_l3_freqinvert(out, 1);

    unsigned last = 575;
    while (last >= 36 && xr[last] == 0)
        --last;
    unsigned sblimit = last < 36 ? 2 : 32 - (576 - (last + 1)) / 18;

    for (unsigned sb = 2; sb < sblimit; ++sb) {
        if (is_short)
            lyn_l3_imdct_s(&xr[18 * sb], z);
        else
            lyn_l3_imdct_l(&xr[18 * sb], z, channel->block_type);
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
