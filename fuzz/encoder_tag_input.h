// Reads an encoder information frame from a byte string taken as the
// ancillary data of a first frame. Shared by the encoder tag fuzz target
// and the replay of its regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/lyn.h"
#include "engine/xing.h"

namespace trevo_fuzz {

// The first byte picks how far into the frame the ancillary data starts,
// as it would after a header and side information.
inline void run_encoder_tag(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> frame(data, data + size);
    frame.resize(size + LYN_GUARD_BYTES, 0);  // as after every decoded frame

    lyn_stream stream;
    lyn_stream_init(&stream);
    stream.frame_start = frame.data();
    stream.frame_next = frame.data() + size;
    size_t skip = size ? data[0] % 40 : 0;
    if (skip > size)
        skip = size;
    lyn_bit_init(&stream.ancillary, frame.data() + skip, frame.data() + frame.size());
    stream.ancillary_bits = static_cast<unsigned>((size - skip) * 8);

    encoder_tag_record record;
    tag_init(&record);
    tag_parse(&record, &stream);
    lyn_stream_finish(&stream);
}

}  // namespace trevo_fuzz
