// The choice of the stage functions: which vector forms the CPU runs, and
// the table filled with them once at load time.
#include "engine/dsp.h"

namespace {

// True where the AVX2 forms may be used. Safe in a static initialiser: it
// initialises the compiler's CPU model itself.
bool cpu_has_avx2()
{
#if LYN_HAVE_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

bool fill(lyn_dsp_table *table, bool avx2)
{
    lyn_synth_dsp_init(table, avx2);
    lyn_l3_dsp_init(table, avx2);
    lyn_pcm_dsp_init(table, avx2);
    lyn_l12_dsp_init(table, avx2);
    return avx2;
}

lyn_dsp_table best()
{
    lyn_dsp_table table;
    fill(&table, cpu_has_avx2());
    return table;
}

}  // namespace

lyn_dsp_table lyn_dsp = best();

bool lyn_dsp_select(lyn_dsp_path path) { return fill(&lyn_dsp, path == LYN_DSP_BEST && cpu_has_avx2()); }
