// Fuzzes the encoder information frame reader on arbitrary ancillary data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/bit.h"
#include "engine/stream.h"
#include "src/tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<unsigned char> frame(data, data + size);
    frame.resize(size + 8, 0);  // guard bytes, as after every decoded frame

    lyn_stream stream;
    lyn_stream_init(&stream);
    stream.frame_start = frame.data();
    stream.frame_next = frame.data() + size;
    // The ancillary data starts a few bytes into the frame, as it would
    // after a header and side information.
    size_t skip = size ? data[0] % 40 : 0;
    if (skip > size)
        skip = size;
    lyn_bit_init(&stream.ancillary, frame.data() + skip);
    stream.ancillary_bits = static_cast<unsigned>((size - skip) * 8);

    encoder_tag_record record;
    tag_init(&record);
    tag_parse(&record, &stream);
    return 0;
}
