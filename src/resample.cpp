// Streaming linear-interpolation sample-rate converter. Each channel has
// its own state; an output sample that falls between the last input sample
// of one block and the first of the next is produced at the start of the
// next block.
#include "src/resample.h"

#include <cstring>

namespace {

constexpr lyn_fixed_t FRACTION_MASK = 0x0FFFFFFF;
constexpr lyn_fixed_t MAX_INCREMENT = 0x60000000;  // reduce the rate by at most 6

// The ratio of two rates is not exact in 28 bits, so the position drifts;
// pull it onto a whole sample when it comes within 128 units of one.
lyn_fixed_t snap(lyn_fixed_t position)
{
    const uint32_t rounded = static_cast<uint32_t>(position) + 0x80u;
    if ((rounded & 0x0FFFFF00u) == 0)
        return static_cast<lyn_fixed_t>(rounded & 0xF0000000u);
    return position;
}

// Sample at `weight` of the way from a to b; exactly a at weight 0.
lyn_fixed_t interpolate(lyn_fixed_t a, lyn_fixed_t b, lyn_fixed_t weight)
{
    if (weight == 0)
        return a;
    return lyn_add_wrap32(a, lyn_f_mul_trunc(lyn_sub_wrap32(b, a), weight));
}

}  // namespace

int resample_init(resampler *state, unsigned int old_rate, unsigned int new_rate)
{
    if (new_rate == 0)
        return -1;
    // Rates are passed as raw integers so that the quotient is the ratio
    // with 28 fraction bits; a ratio of 8 or more overflows to 0.
    const lyn_fixed_t increment =
        lyn_f_div(static_cast<lyn_fixed_t>(old_rate), static_cast<lyn_fixed_t>(new_rate));
    if (increment <= 0 || increment > MAX_INCREMENT)
        return -1;
    state->increment = increment;
    state->position = 0;
    state->carry = 0;
    return 0;
}

unsigned int resample_block(resampler *state, unsigned int n, const lyn_fixed_t *input, lyn_fixed_t *output)
{
    if (state->increment == LYN_FIXED_ONE) {
        std::memcpy(output, input, n * sizeof *input);
        return n;
    }
    if (n == 0)
        return 0;

    const lyn_fixed_t increment = state->increment;
    lyn_fixed_t position = state->position;
    unsigned int count = 0;

    // Samples left pending between the previous block's last input and
    // this block's first one.
    if (position < 0) {
        position = -position & FRACTION_MASK;
        const lyn_fixed_t carry = state->carry;
        do {
            output[count++] = interpolate(carry, input[0], position);
            position = snap(position + increment);
        } while (position < LYN_FIXED_ONE);
        position -= LYN_FIXED_ONE;
    }

    unsigned int p = 0;
    unsigned int whole, remaining;
    for (;;) {
        whole = static_cast<unsigned int>(position >> LYN_FRAC_BITS);
        remaining = n - p;
        if (remaining <= whole + 1)
            break;
        p += whole;
        position &= FRACTION_MASK;
        output[count++] = interpolate(input[p], input[p + 1], position);
        position = snap(position + increment);
    }

    if (remaining == whole + 1) {
        // The next output lies at or after the last input sample, before
        // the next block's first.
        position = -position;
        state->carry = input[n - 1];
    } else {
        position -= static_cast<lyn_fixed_t>(remaining) * LYN_FIXED_ONE;
    }
    state->position = position;
    return count;
}
