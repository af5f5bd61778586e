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

// Inflates in steps: the buffer starts small and doubles as output
// arrives, never past the stated size, so a frame that states more than it
// holds costs what it holds, and one that holds more than it states is
// refused once its output passes the statement. Stated sizes beyond what
// any frame may inflate to are refused before anything is allocated.
id3_byte_t *id3_util_decompress(const id3_byte_t *data, uint32_t length, uint32_t expected)
{
    if (expected > ID3_FRAME_INFLATE_MAX)
        return nullptr;
    constexpr uint32_t first_step = 64u << 10;
    uint32_t capacity = expected < first_step ? expected : first_step;
    auto *out = static_cast<id3_byte_t *>(std::malloc(capacity ? capacity : 1));
    if (!out)
        return nullptr;

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = length;
    uint32_t produced = 0;
    bool ok = false;
    for (;;) {
        if (produced == capacity && capacity < expected) {
            uint32_t grown = capacity > expected / 2 ? expected : capacity * 2;
            auto *bigger = static_cast<id3_byte_t *>(std::realloc(out, grown));
            if (!bigger)
                break;
            out = bigger;
            capacity = grown;
        }
        // With the stated size reached, a byte more of room shows whether
        // the stream would go on.
        id3_byte_t spare;
        bool full = produced == capacity;
        zs.next_out = full ? &spare : out + produced;
        zs.avail_out = full ? 1 : capacity - produced;
        const uInt room = zs.avail_out, input = zs.avail_in;
        int status = inflate(&zs, Z_NO_FLUSH);
        uint32_t made = room - zs.avail_out;
        if (full && made > 0)
            break;  // more than stated
        produced += made;
        if (status == Z_STREAM_END) {
            ok = produced == expected;
            break;
        }
        // Damaged data, or the input used up before the stream ends.
        if (status != Z_OK || (made == 0 && zs.avail_in == input))
            break;
    }
    inflateEnd(&zs);
    if (!ok) {
        std::free(out);
        return nullptr;
    }
    return out;
}
