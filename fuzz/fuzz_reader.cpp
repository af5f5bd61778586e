// Fuzzes the reader over bytes in memory and through callbacks that cannot
// seek, with fuzzer-chosen seeks (fuzz/reader_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    trevo_fuzz::run_reader(data, size);
    return 0;
}
