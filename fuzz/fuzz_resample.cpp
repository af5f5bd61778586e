// Fuzzes the sample-rate converter with arbitrary rates, block lengths and
// sample values.
#include <cstddef>
#include <cstdint>

#include "fuzz/resample_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    trevo_fuzz::run_resampler(data, size);
    return 0;
}
