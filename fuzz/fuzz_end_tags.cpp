// Fuzzes the readers of the tags at the end of a file and between frames
// (APEv2, Lyrics3v2, ID3v1) on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/end_tags_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    trevo_fuzz::run_end_tags(data, size);
    return 0;
}
