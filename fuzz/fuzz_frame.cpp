// Fuzzes the engine's stream, header and frame decoding and the synthesis
// over one buffer, the way the player feeds a file: the whole input, then
// guard bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/lyn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // The first byte picks the options so that every synthesis mode (half
    // rate, full accuracy) and the CRC check are exercised.
    int options = size ? (data[0] & 7) : 0;
    std::vector<unsigned char> buffer(data, data + size);
    buffer.resize(size + LYN_GUARD_BYTES, 0);

    static lyn_stream stream;
    static lyn_frame frame;
    static lyn_synth synth;
    lyn_stream_init(&stream);
    lyn_frame_init(&frame);
    lyn_synth_init(&synth);
    stream.option_flags = options;
    lyn_stream_buffer(&stream, buffer.data(), buffer.size());

    for (int guard = 0; guard < 100000; ++guard) {
        if (lyn_frame_decode(&frame, &stream) == -1) {
            if (!lyn_error_recoverable(stream.error_code))
                break;
            continue;
        }
        lyn_synth_frame(&synth, &frame);
    }
    lyn_frame_finish(&frame);
    lyn_stream_finish(&stream);
    return 0;
}
