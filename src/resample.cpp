// Placeholder until this module is written.
#include "src/resample.h"

int resample_init(resampler *, unsigned int, unsigned int) { return -1; }
unsigned int resample_block(resampler *, unsigned int, const lyn_fixed_t *, lyn_fixed_t *) { return 0; }
