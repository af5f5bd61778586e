// Undoing unsynchronisation and inflating compressed frames.
#include <zlib.h>

#include <cstdlib>

#include "id3/internal.h"

uint32_t id3_util_deunsynchronise(id3_byte_t *data, uint32_t length)
{
    if (length == 0)
        return 0;
    const id3_byte_t *in = data;
    const id3_byte_t *end = data + length;
    id3_byte_t *out = data;
    while (in < end) {
        id3_byte_t byte = *in++;
        *out++ = byte;
        if (byte == 0xFF && in < end && *in == 0x00)
            ++in;
    }
    return uint32_t(out - data);
}

// Deflate cannot expand data by more than about 1032 to 1; a stated size
// beyond that is a lie and is refused before anything is allocated.
static constexpr uint64_t max_inflate_ratio = 1032;

id3_byte_t *id3_util_decompress(const id3_byte_t *data, uint32_t length, uint32_t expected)
{
    if (uint64_t(expected) > uint64_t(length) * max_inflate_ratio + 64)
        return nullptr;
    auto *out = static_cast<id3_byte_t *>(std::malloc(expected ? expected : 1));
    if (!out)
        return nullptr;
    uLongf produced = expected;
    if (uncompress(out, &produced, data, length) != Z_OK || produced != expected) {
        std::free(out);
        return nullptr;
    }
    return out;
}
