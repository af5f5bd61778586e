// Sample-rate conversion. The linear interpolator keeps one state per
// channel; an output sample that falls between the last input sample of
// one block and the first of the next is produced at the start of the next
// block. The run's converter (resample_stream) wraps libsoxr's band-limited
// resampler where the program is built with it, else the interpolator, and
// adds what the player needs of either: output aligned with the input,
// pieces of bounded size, and an exact length at the end.
#include "src/audio/resample.h"

#include <cstdint>
#include <cstring>
#include <new>

#ifndef TREVO_HAVE_SOXR
#define TREVO_HAVE_SOXR 0
#endif
#if TREVO_HAVE_SOXR
#include <soxr.h>
#endif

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

// The run's converter.

namespace {

// Input samples per channel converted in one step; sizes the output pieces.
constexpr unsigned STREAM_STEP = 1152;

}  // namespace

struct resample_stream {
    unsigned channels = 0, old_rate = 0, new_rate = 0;
    uint64_t in_total = 0, out_total = 0;  // samples per channel since the start or the last flush
    unsigned capacity = 0;                 // output samples per channel of one piece
    lyn_fixed_t *out[2] = {nullptr, nullptr};
#if TREVO_HAVE_SOXR
    soxr_t soxr = nullptr;
#else
    resampler linear[2] = {};
    // The interpolator needs two samples a block: a lone one waits here
    // for the next.
    bool holding = false;
    lyn_fixed_t held[2] = {};
    lyn_fixed_t *joined[2] = {nullptr, nullptr};  // held sample and what follows it
#endif

    ~resample_stream()
    {
        delete[] out[0];
#if TREVO_HAVE_SOXR
        if (soxr)
            soxr_delete(soxr);
#else
        delete[] joined[0];
#endif
    }
};

namespace {

// Hands count samples of out[] (at most limit of them) to sink.
int emit(resample_stream *s, unsigned count, uint64_t limit, resample_sink_t sink, void *context)
{
    if (count > limit)
        count = static_cast<unsigned>(limit);
    if (count == 0)
        return 0;
    s->out_total += count;
    const lyn_fixed_t *const samples[2] = {s->out[0], s->out[1]};
    return sink(context, count, samples);
}

// The output length the input so far calls for, rounded to nearest.
uint64_t target_length(const resample_stream *s)
{
    return (s->in_total * s->new_rate + s->old_rate / 2) / s->old_rate;
}

constexpr uint64_t NO_LIMIT = UINT64_MAX;

#if TREVO_HAVE_SOXR

// libsoxr at its high quality setting, split channels of 32-bit integers in
// and out: the engine's samples pass unchanged (a 32-bit integer is a
// fraction of 2^31 to libsoxr, which only scales them by a constant on the
// way in and back on the way out, clipping at the 32-bit range). libsoxr
// removes its own latency: the first output sample is input time 0.
static_assert(sizeof(lyn_fixed_t) == 4, "samples go to libsoxr as 32-bit integers");

bool backend_open(resample_stream *s)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_S, SOXR_INT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    s->soxr = soxr_create(s->old_rate, s->new_rate, s->channels, &error, &io, &quality, nullptr);
    return s->soxr && !error;
}

// Runs n input samples (none with input null: the end of the signal)
// through libsoxr, emitting every piece it gives.
int backend_run(resample_stream *s, unsigned n, const lyn_fixed_t *const *input, uint64_t limit,
                resample_sink_t sink, void *context)
{
    unsigned used = 0;
    for (;;) {
        const void *in[2] = {nullptr, nullptr};
        if (input)
            for (unsigned c = 0; c < s->channels; ++c)
                in[c] = input[c] + used;
        void *out[2] = {s->out[0], s->out[1]};
        size_t idone = 0, odone = 0;
        // libsoxr takes less than offered when the piece fills up; an
        // empty, non-null input asks for what is ready without ending.
        if (soxr_process(s->soxr, input ? in : nullptr, input ? n - used : 0, input ? &idone : nullptr, out,
                         s->capacity, &odone) != nullptr)
            return 0;  // cannot fail once made; treat as nothing more
        if (input && idone == 0 && odone == 0)
            return 0;  // nothing taken, nothing given: no progress to wait for
        used += static_cast<unsigned>(idone);
        if (emit(s, static_cast<unsigned>(odone), limit, sink, context) < 0)
            return -1;
        if (limit != NO_LIMIT)
            limit -= odone < limit ? odone : limit;
        if (input ? used >= n && odone < s->capacity : odone == 0)
            return 0;
    }
}

int backend_write(resample_stream *s, unsigned n, const lyn_fixed_t *const *input, resample_sink_t sink,
                  void *context)
{
    return backend_run(s, n, input, NO_LIMIT, sink, context);
}

int backend_flush(resample_stream *s, uint64_t need, resample_sink_t sink, void *context)
{
    return backend_run(s, 0, nullptr, need, sink, context);
}

void backend_restart(resample_stream *s) { soxr_clear(s->soxr); }

#else

bool backend_open(resample_stream *s)
{
    if (resample_init(&s->linear[0], s->old_rate, s->new_rate) == -1)
        return false;
    s->linear[1] = s->linear[0];
    s->joined[0] = new (std::nothrow) lyn_fixed_t[2 * (STREAM_STEP + 1)];
    if (!s->joined[0])
        return false;
    s->joined[1] = s->joined[0] + STREAM_STEP + 1;
    return true;
}

// One block of at least 2 and at most STREAM_STEP + 1 samples.
int convert_block(resample_stream *s, unsigned n, const lyn_fixed_t *const *input, uint64_t limit,
                  resample_sink_t sink, void *context)
{
    unsigned count = 0;
    for (unsigned c = 0; c < s->channels; ++c)
        count = resample_block(&s->linear[c], n, input[c], s->out[c]);
    return emit(s, count, limit, sink, context);
}

int backend_write(resample_stream *s, unsigned n, const lyn_fixed_t *const *input, resample_sink_t sink,
                  void *context)
{
    const lyn_fixed_t *in[2] = {input[0], s->channels > 1 ? input[1] : nullptr};
    while (n > 0) {
        if (s->holding) {
            const unsigned take = n < STREAM_STEP ? n : STREAM_STEP;
            for (unsigned c = 0; c < s->channels; ++c) {
                s->joined[c][0] = s->held[c];
                std::memcpy(s->joined[c] + 1, in[c], take * sizeof *in[c]);
            }
            s->holding = false;
            if (convert_block(s, take + 1, s->joined, NO_LIMIT, sink, context) < 0)
                return -1;
            for (unsigned c = 0; c < s->channels; ++c)
                in[c] += take;
            n -= take;
            continue;
        }
        unsigned take = n < STREAM_STEP ? n : STREAM_STEP;
        if (n - take == 1)
            --take;  // never leave a lone sample behind
        if (take < 2) {
            for (unsigned c = 0; c < s->channels; ++c)
                s->held[c] = in[c][0];
            s->holding = true;
            return 0;
        }
        if (convert_block(s, take, in, NO_LIMIT, sink, context) < 0)
            return -1;
        for (unsigned c = 0; c < s->channels; ++c)
            in[c] += take;
        n -= take;
    }
    return 0;
}

// Silence after the end completes the interpolation towards the last
// output samples; four input samples reach past any that are due.
int backend_flush(resample_stream *s, uint64_t need, resample_sink_t sink, void *context)
{
    static const lyn_fixed_t silence[4] = {};
    const lyn_fixed_t *const in[2] = {silence, silence};
    if (s->holding) {
        for (unsigned c = 0; c < s->channels; ++c) {
            s->joined[c][0] = s->held[c];
            std::memcpy(s->joined[c] + 1, silence, sizeof silence);
        }
        s->holding = false;
        return convert_block(s, 5, s->joined, need, sink, context);
    }
    return convert_block(s, 4, in, need, sink, context);
}

void backend_restart(resample_stream *s)
{
    resample_init(&s->linear[0], s->old_rate, s->new_rate);
    s->linear[1] = s->linear[0];
    s->holding = false;
}

#endif

}  // namespace

resample_stream *resample_stream_new(unsigned int channels, unsigned int old_rate, unsigned int new_rate,
                                     resample_failure *failure)
{
    resampler probe;
    if (channels < 1 || channels > 2 || resample_init(&probe, old_rate, new_rate) == -1) {
        *failure = RESAMPLE_REFUSED;
        return nullptr;
    }
    resample_stream *s = new (std::nothrow) resample_stream;
    if (!s) {
        *failure = RESAMPLE_NO_MEMORY;
        return nullptr;
    }
    s->channels = channels;
    s->old_rate = old_rate;
    s->new_rate = new_rate;
    // One step's output with room to spare (the interpolator's carried
    // sample, the silence of the flush); libsoxr's larger bursts come in
    // several pieces.
    const uint64_t capacity = (uint64_t{STREAM_STEP} + 5) * new_rate / old_rate + 8;
    if (capacity <= (uint64_t{1} << 24))
        s->out[0] = new (std::nothrow) lyn_fixed_t[2 * capacity];
    if (!s->out[0] || !backend_open(s)) {
        delete s;
        *failure = RESAMPLE_NO_MEMORY;
        return nullptr;
    }
    s->capacity = static_cast<unsigned>(capacity);
    s->out[1] = s->out[0] + capacity;
    return s;
}

void resample_stream_free(resample_stream *stream) { delete stream; }

int resample_stream_write(resample_stream *stream, unsigned int n, const lyn_fixed_t *const *input,
                          resample_sink_t sink, void *context)
{
    stream->in_total += n;
    return n ? backend_write(stream, n, input, sink, context) : 0;
}

int resample_stream_flush(resample_stream *stream, resample_sink_t sink, void *context)
{
    const uint64_t target = target_length(stream);
    int result = 0;
    if (stream->out_total < target) {
        result = backend_flush(stream, target - stream->out_total, sink, context);
        // Whatever the filter did not give is silence after the end.
        while (result == 0 && stream->out_total < target) {
            const uint64_t gap = target - stream->out_total;
            const unsigned count = gap < stream->capacity ? static_cast<unsigned>(gap) : stream->capacity;
            for (unsigned c = 0; c < stream->channels; ++c)
                std::memset(stream->out[c], 0, count * sizeof *stream->out[c]);
            result = emit(stream, count, NO_LIMIT, sink, context);
        }
    }
    backend_restart(stream);
    stream->in_total = stream->out_total = 0;
    return result;
}

bool resample_band_limited() { return TREVO_HAVE_SOXR != 0; }
