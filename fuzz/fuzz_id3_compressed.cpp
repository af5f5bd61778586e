// Fuzzes compressed frames with lying and true stated sizes (see
// fuzz/id3_compressed_input.h); a broken rule ends the run as a crash.
#include <cstddef>
#include <cstdint>

#include "fuzz/id3_compressed_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!trevo_fuzz::run_id3_compressed(data, size))
        __builtin_trap();
    return 0;
}
