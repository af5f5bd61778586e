// Scans of the engine's PCM for the program: the range of a block of
// samples (for level meters), in a portable and an AVX2 form chosen
// through lyn_dsp.
#include <climits>

#include "engine/dsp.h"

#if LYN_HAVE_AVX2
#include <immintrin.h>
#endif

namespace {

void range_portable(const lyn_fixed_t *samples, unsigned count, lyn_fixed_t *lo, lyn_fixed_t *hi)
{
    lyn_fixed_t h = INT32_MIN, l = INT32_MAX;
    for (unsigned i = 0; i < count; ++i) {
        h = samples[i] > h ? samples[i] : h;
        l = samples[i] < l ? samples[i] : l;
    }
    *lo = l;
    *hi = h;
}

#if LYN_HAVE_AVX2
// Eight running extremes, one per lane, then the few samples past the last
// whole eight.
LYN_AVX2 void range_avx2(const lyn_fixed_t *samples, unsigned count, lyn_fixed_t *lo, lyn_fixed_t *hi)
{
    __m256i h = _mm256_set1_epi32(INT32_MIN), l = _mm256_set1_epi32(INT32_MAX);
    unsigned i = 0;
#pragma GCC unroll 4
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(samples + i));
        h = _mm256_max_epi32(h, v);
        l = _mm256_min_epi32(l, v);
    }
    alignas(32) lyn_fixed_t hs[8], ls[8];
    _mm256_store_si256(reinterpret_cast<__m256i *>(hs), h);
    _mm256_store_si256(reinterpret_cast<__m256i *>(ls), l);
    lyn_fixed_t hv, lv;
    range_portable(samples + i, count - i, &lv, &hv);
    for (unsigned k = 0; k < 8; ++k) {
        hv = hs[k] > hv ? hs[k] : hv;
        lv = ls[k] < lv ? ls[k] : lv;
    }
    *lo = lv;
    *hi = hv;
}
#endif

}  // namespace

void lyn_pcm_range(const lyn_fixed_t *samples, unsigned count, lyn_fixed_t *lo, lyn_fixed_t *hi)
{
    lyn_dsp.pcm_range(samples, count, lo, hi);
}

void lyn_pcm_dsp_init(lyn_dsp_table *table, bool avx2)
{
    table->pcm_range = range_portable;
#if LYN_HAVE_AVX2
    if (avx2)
        table->pcm_range = range_avx2;
#else
    (void)avx2;
#endif
}
