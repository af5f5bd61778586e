// Fuzzes the decoder driver with input arriving in small reads through a
// small buffer: frames and the Layer III reservoir across refills.
#include <cstddef>
#include <cstdint>

#include "fuzz/decoder_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    trevo_fuzz::run_decoder(data, size);
    return 0;
}
