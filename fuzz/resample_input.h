// Runs the sample-rate converter over blocks of arbitrary samples: rates
// and block lengths from the input, output into a buffer of the size the
// player allows for (length * new / old + 2, refused above its buffer of
// AUDIO_MAX_FRAMES), with a guard zone after it
// that must stay untouched. Shared by the resampler fuzz target and the
// replay of its regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "src/audio/audio.h"
#include "src/audio/resample.h"

namespace trevo_fuzz {

inline void run_resampler(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    unsigned old_rate = 8000 + ((data[0] << 8 | data[1]) % 40001);
    unsigned new_rate = 1000 + ((data[2] << 8 | data[3]) % 64536);
    resampler state;
    if (resample_init(&state, old_rate, new_rate) == -1)
        return;
    data += 4;
    size -= 4;

    static lyn_fixed_t input[1152];
    static lyn_fixed_t output[AUDIO_MAX_FRAMES + 64];
    while (size >= 2) {
        unsigned n = (data[0] << 8 | data[1]) % 1153;
        data += 2;
        size -= 2;
        for (unsigned i = 0; i < n; ++i) {
            uint32_t v = 0;
            for (int b = 0; b < 4 && size; ++b, ++data, --size)
                v = v << 8 | *data;
            input[i] = static_cast<lyn_fixed_t>(v);
        }
        unsigned long long most = static_cast<unsigned long long>(n) * new_rate / old_rate + 2;
        // The player refuses a block that could outgrow its buffer.
        if (most > AUDIO_MAX_FRAMES)
            return;
        std::memset(output + most, 0x5a, 64 * sizeof *output);
        unsigned count = resample_block(&state, n, input, output);
        if (count > most)
            __builtin_trap();
        for (unsigned i = 0; i < 64; ++i)
            if (output[most + i] != static_cast<lyn_fixed_t>(0x5a5a5a5a))
                __builtin_trap();
    }
}

}  // namespace trevo_fuzz
