// Layer III joint stereo of one granule: intensity stereo (MPEG-1 and the
// lower sampling frequencies) and mid/side, applied to both channels'
// requantised lines before the transforms. The mid/side step has an AVX2
// form (eight lines at a time), chosen through lyn_dsp.
#include "engine/dsp.h"
#include "engine/layer3.h"

#if LYN_HAVE_AVX2
#include "engine/fixed_avx2.h"
#endif

namespace {

// Stops at the first non-zero line. A zero-width band returns false, so it never moves an
// intensity bound.
bool band_nonzero(const lyn_fixed_t *x, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        if (x[i] != 0)
            return true;
    return false;
}

}  // namespace

// Works in place on both channels. Intensity runs first because it settles, band by band, which
// bands are left for mid/side. A block type or mixed-flag mismatch returns before any line or
// header flag is changed.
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
    // One entry per band, so bands.count must not exceed 39. Bit 0 marks intensity, bit 1
    // mid/side. Clearing bit 0 turns 3 into 2, which hands the band to mid/side, or 1 into 0,
    // which leaves it as it is.
    uint16_t modes[39];
    for (unsigned b = 0; b < 39; ++b)
        modes[b] = static_cast<uint16_t>(ext);

    if (ext & 1) {
        header->hdr_flags |= LYN_HF_INTENSITY;

        // Bands below the last one with right-channel data are not
        // intensity-coded.
        if (right->block_type != 2) {
            // If band 4 is the last with a non-zero right line, bound is 5 and bands 0 to 4 lose
            // the intensity bit, even those among them that are silent.
            unsigned bound = 0, l = 0;
            for (unsigned b = 0; b < nb; ++b) {
                if (band_nonzero(&xr[1][l], width[b]))
                    bound = b + 1;
                l += width[b];
            }
            for (unsigned b = 0; b < bound; ++b)
                modes[b] &= ~1u;
        } else {
            // Short bands are stored window by window, so each window gets its own bound. If only
            // band start + 4 is non-zero, it belongs to window 1: bands start + 1 and start + 4
            // lose the intensity bit, while windows 0 and 2 keep it throughout.
            unsigned lower = 0, start = 0, max = 0, bound[3] = {0, 0, 0};
            unsigned b = 0, l = 0;
            if (right->ch_flags & LYN_L3F_MIXED) {
                // The long bands of a mixed block cover the first 36 lines; b and l then stand at
                // the first short band.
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
            // Any short-band data in the right channel lies above all the long bands, so none of
            // those can be intensity-coded.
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
        // The top band (long band 21, or short band 12 in each window)
        // carries no scale factor: it takes the position of the band below
        // it in the same window.
        const unsigned step = right->block_type == 2 ? 3 : 1;
        // With 39 short bands top is 36, and band 37 reads scalefac[34], the same window one band
        // lower.
        const unsigned top = nb - step;
        unsigned l = 0;
        // The line offset advances in the loop header, so the continue paths below keep l in step
        // with b.
        for (unsigned b = 0; b < nb; l += width[b], ++b) {
            if (!(modes[b] & 1))
                continue;
            const unsigned src = b < top ? b : b - step;
            unsigned is_pos = right->scalefac[src];
            lyn_fixed_t *L = &xr[0][l], *R = &xr[1][l];
            if (lsf) {
                // A flagged band drops out of intensity and keeps its right-channel lines. With a
                // null lsf_flags, every position is applied.
                if (lsf_flags && lsf_flags[src]) {
                    modes[b] &= ~1u;
                    continue;
                }
                if (is_pos == 0) {
                    for (unsigned i = 0; i < width[b]; ++i)
                        R[i] = L[i];
                } else {
                    // Positions 1 and 2 give k = 0, 3 and 4 give k = 1. Odd ones scale the left
                    // channel, even ones the right; k is capped at 14 to stay inside the row.
                    unsigned k = (is_pos - 1) / 2;
                    lyn_fixed_t f = lyn_is_lsf_table[row][k < 15 ? k : 14];
                    if (is_pos & 1) {
                        for (unsigned i = 0; i < width[b]; ++i) {
                            // The right line must be copied before the left one is scaled.
                            R[i] = L[i];
                            L[i] = lyn_f_mul(L[i], f);
                        }
                    } else {
                        for (unsigned i = 0; i < width[b]; ++i)
                            R[i] = lyn_f_mul(L[i], f);
                    }
                }
            } else {
                // This test also keeps 6 - is_pos from wrapping below zero as a table index.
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
        // Runs of mid/side bands at once.
        unsigned l = 0;
        for (unsigned b = 0; b < nb;) {
            // Exactly 2 is needed: a band still at 3 was already rebuilt by intensity above.
            if (modes[b] != 2) {
                l += width[b++];
                continue;
            }
            const unsigned from = l;
            for (; b < nb && modes[b] == 2; ++b)
                l += width[b];
            // Neighbouring bands are merged into one call, which gives the vector form longer
            // stretches to work on.
            lyn_dsp.l3_midside(&xr[0][from], &xr[1][from], l - from);
        }
    }
    return 0;
}

void lyn_l3_midside(lyn_fixed_t *left, lyn_fixed_t *right, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        // Both inputs are read before either is overwritten, as the outputs replace them.
        const lyn_fixed_t m = left[i], s = right[i];
        left[i] = lyn_f_mul(lyn_add_wrap32(m, s), LYN_L3_INV_SQRT2);
        right[i] = lyn_f_mul(lyn_sub_wrap32(m, s), LYN_L3_INV_SQRT2);
    }
}

#if LYN_HAVE_AVX2
namespace {

// Eight lines at a time: wrapping sums and differences, the products as
// lyn_f_mul; the last few lines as the portable form.
LYN_AVX2 void midside_avx2(lyn_fixed_t *left, lyn_fixed_t *right, unsigned n)
{
    unsigned i = 0;
    for (; i + 8 <= n; i += 8) {
        // Unaligned loads and stores are needed because a run may start at any band edge.
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(left + i));
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(right + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(left + i),
                            lyn_avx2::mul(_mm256_add_epi32(m, s), LYN_L3_INV_SQRT2));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(right + i),
                            lyn_avx2::mul(_mm256_sub_epi32(m, s), LYN_L3_INV_SQRT2));
    }
    // For n = 18 the loop handles 16 lines and this call the last 2; with nothing left it does
    // nothing.
    lyn_l3_midside(left + i, right + i, n - i);
}

}  // namespace
#endif

void lyn_l3_stereo_dsp_init(lyn_dsp_table *table, bool avx2)
{
    // The portable form is set first, so the entry is valid whatever the build or the avx2
    // argument.
    table->l3_midside = lyn_l3_midside;
#if LYN_HAVE_AVX2
    if (avx2)
        table->l3_midside = midside_avx2;
#else
    (void)avx2;
#endif
}
