// Streaming linear-interpolation sample-rate converter, one state per channel.
#pragma once

#include "engine/lyn.h"

struct resampler {
    lyn_fixed_t increment;
    lyn_fixed_t position;
    lyn_fixed_t carry;
};

int resample_init(resampler *state, unsigned int old_rate, unsigned int new_rate);
unsigned int resample_block(resampler *state, unsigned int n, const lyn_fixed_t *input, lyn_fixed_t *output);
