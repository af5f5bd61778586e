// Fuzzes the command line's value readers (decibels, hertz, time
// specifications).
#include <cstddef>
#include <cstdint>

#include "fuzz/options_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    (void)trevo_fuzz::run_option_reader(data, size);
    return 0;
}
