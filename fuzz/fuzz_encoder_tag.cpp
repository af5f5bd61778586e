// Fuzzes the encoder information frame reader on arbitrary ancillary data.
#include <cstddef>
#include <cstdint>

#include "fuzz/encoder_tag_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    trevo_fuzz::run_encoder_tag(data, size);
    return 0;
}
