// Fuzzes the tag file access: finding and reading the tags of a whole
// file, rendering what was read, and updating the file in place.
#include <cstddef>
#include <cstdint>

#include "fuzz/id3_file_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    trevo_fuzz::run_id3_file(data, size);
    return 0;
}
