// Fuzzes the ID3 tag parser: size query, parse, and reading every text
// field of every frame the way the tag display does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "id3/id3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    (void)id3_tag_query(data, static_cast<uint32_t>(size));
    id3_tag *tag = id3_tag_parse(data, static_cast<uint32_t>(size));
    if (tag == nullptr)
        return 0;
    for (unsigned i = 0; i < 64; ++i) {
        id3_frame *frame = id3_tag_findframe(tag, nullptr, i);
        if (frame == nullptr)
            break;
        for (unsigned f = 0; f < 8; ++f) {
            const id3_field *field = id3_frame_field(frame, f);
            if (field == nullptr)
                break;
            unsigned n = id3_field_getnstrings(field);
            for (unsigned j = 0; j < n && j < 16; ++j) {
                const id3_ucs4_t *s = id3_field_getstrings(field, j);
                if (s) {
                    id3_latin1_t *l = id3_ucs4_latin1duplicate(s);
                    std::free(l);
                }
            }
        }
    }
    id3_tag_delete(tag);
    return 0;
}
