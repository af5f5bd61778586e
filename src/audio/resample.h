// Sample-rate conversion: the streaming linear interpolator (one state per
// channel), and the converter the player runs over a whole run, band-limited
// where the program is built with libsoxr and the interpolator otherwise.
#pragma once

#include "engine/lyn.h"

struct resampler {
    lyn_fixed_t increment;
    lyn_fixed_t position;
    lyn_fixed_t carry;
};

int resample_init(resampler *state, unsigned int old_rate, unsigned int new_rate);
unsigned int resample_block(resampler *state, unsigned int n, const lyn_fixed_t *input, lyn_fixed_t *output);

// The run's converter: all channels, blocks of any length, samples at the
// engine's scale in and out. Its output lines up with the input: output
// sample k lies at input time k * old_rate / new_rate, with no delay, and
// the flush at the end makes the output length the input length times
// new_rate / old_rate, rounded to the nearest sample.
struct resample_stream;

enum resample_failure : int {
    RESAMPLE_REFUSED = 1,    // a ratio the converter does not take (as resample_init)
    RESAMPLE_NO_MEMORY = 2,  // the converter could not be made
};

// Receives converted samples: count (at least 1) per channel, one array per
// channel. Returns 0, or -1 to stop the conversion.
using resample_sink_t = int (*)(void *context, unsigned int count, const lyn_fixed_t *const *samples);

// A converter of `channels` (1 or 2) channels, or nullptr with *failure set.
resample_stream *resample_stream_new(unsigned int channels, unsigned int old_rate, unsigned int new_rate,
                                     resample_failure *failure);
void resample_stream_free(resample_stream *stream);

// Converts n samples of each channel (input[c], c < channels) and hands the
// output ready so far to sink, in as many pieces as it takes (none while
// the filter fills). Returns 0, or -1 as soon as sink does.
int resample_stream_write(resample_stream *stream, unsigned int n, const lyn_fixed_t *const *input,
                          resample_sink_t sink, void *context);

// End of the input: hands over the rest of the output, then starts afresh
// (the next write is the start of a new signal). Returns 0, or -1 as soon
// as sink does.
int resample_stream_flush(resample_stream *stream, resample_sink_t sink, void *context);

// True when the converter is band-limited (built with libsoxr), false when
// it is the linear interpolator.
bool resample_band_limited();
