// The run's rate converter, measured on signals made here at the engine's
// scale: images and aliases of a stepped sine sweep, click positions
// across blocks of every size and across a flush, the length of the
// output, the level and headroom of what passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "src/audio/resample.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kScale = 268435456.0;  // 1.0 at the engine's 28 fraction bits

#define SKIP_WITHOUT_SOXR()                                                                                  \
    do {                                                                                                     \
        if (!resample_band_limited())                                                                        \
            GTEST_SKIP() << "built without libsoxr (Debian package libsoxr-dev): linear interpolation";      \
    } while (0)

// Everything the converter gave, per channel.
struct collected {
    std::vector<lyn_fixed_t> ch[2];
    unsigned pieces = 0;
    unsigned channels = 1;
    unsigned stop_after = ~0u;  // pieces before the sink fails
};

int collect(void *context, unsigned count, const lyn_fixed_t *const *samples)
{
    auto *c = static_cast<collected *>(context);
    if (c->pieces == c->stop_after)
        return -1;
    ++c->pieces;
    EXPECT_GT(count, 0u);
    for (unsigned k = 0; k < c->channels; ++k)
        c->ch[k].insert(c->ch[k].end(), samples[k], samples[k] + count);
    return 0;
}

// Feeds `left` (and its negation as the second channel) in blocks of the
// given sizes, cycled, then flushes.
collected convert(resample_stream *s, const std::vector<lyn_fixed_t> &left, unsigned channels,
                  const std::vector<unsigned> &sizes, collected out = {})
{
    out.channels = channels;
    std::vector<lyn_fixed_t> right(left.size());
    for (size_t i = 0; i < left.size(); ++i)
        right[i] = left[i] == INT32_MIN ? INT32_MAX : -left[i];
    size_t at = 0;
    for (size_t i = 0; at < left.size(); ++i) {
        size_t n = sizes[i % sizes.size()];
        if (n > left.size() - at)
            n = left.size() - at;
        const lyn_fixed_t *const input[2] = {left.data() + at, right.data() + at};
        EXPECT_EQ(resample_stream_write(s, static_cast<unsigned>(n), input, collect, &out), 0);
        at += n;
    }
    EXPECT_EQ(resample_stream_flush(s, collect, &out), 0);
    return out;
}

struct stream_guard {
    resample_stream *s;
    stream_guard(unsigned channels, unsigned from, unsigned to)
    {
        resample_failure failure{};
        s = resample_stream_new(channels, from, to, &failure);
    }
    ~stream_guard() { resample_stream_free(s); }
};

// Level in dBFS of a sine with the given power (a full-scale sine is 0).
double sine_dbfs(double power) { return 10 * std::log10(2 * power + 1e-300); }

// Power of x[from, from + n) and of its sine component at f Hz (a whole
// number of cycles in n samples at `rate`, so nothing leaks).
void powers(const std::vector<lyn_fixed_t> &x, size_t from, size_t n, double f, unsigned rate, double *total,
            double *tone)
{
    double sum = 0, re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = x[from + i] / kScale;
        sum += v * v;
        re += v * std::cos(2 * kPi * f * i / rate);
        im += v * std::sin(2 * kPi * f * i / rate);
    }
    re *= 2.0 / n;
    im *= 2.0 / n;
    *total = sum / n;
    *tone = (re * re + im * im) / 2;
}

}  // namespace

TEST(ResampleStream, RefusesWhatTheInterpolatorRefuses)
{
    struct Case {
        unsigned channels, from, to;
        bool made;
    } cases[] = {
        {2, 48000, 8000, true},   {2, 48000, 7999, false}, {1, 44100, 0, false},    {3, 44100, 48000, false},
        {0, 44100, 48000, false}, {1, 8000, 192000, true}, {2, 4000, 192000, true},
    };
    for (const Case &c : cases) {
        resample_failure failure = RESAMPLE_NO_MEMORY;
        resample_stream *s = resample_stream_new(c.channels, c.from, c.to, &failure);
        EXPECT_EQ(s != nullptr, c.made) << c.from << " to " << c.to << ", " << c.channels;
        if (!s) {
            EXPECT_EQ(failure, RESAMPLE_REFUSED);
        }
        resample_stream_free(s);
    }
}

// A stepped sweep: steady tones at -6 dBFS, 0.25 s each, from 50 Hz to
// 21 kHz. In the middle 0.1 s of each step the output may hold the tone
// (where it lies below the new Nyquist frequency) and nothing else: the
// power of the rest is every image, alias and error together.
TEST(ResampleStream, SweepLeavesNoImagesOrAliases)
{
    SKIP_WITHOUT_SOXR();
    const unsigned from = 44100;
    std::vector<double> tones;
    for (double f = 50; f < 21000; f *= 1.25)
        tones.push_back(10 * std::round(f / 10));  // whole cycles in 0.1 s at either rate
    tones.push_back(21000);
    tones.push_back(4100);  // just past the new Nyquist frequency of 8000 Hz

    std::vector<lyn_fixed_t> in;
    const size_t step = from / 4;
    double phase = 0;
    for (double f : tones)
        for (size_t i = 0; i < step; ++i) {
            in.push_back(static_cast<lyn_fixed_t>(std::lround(0.5 * kScale * std::sin(phase))));
            phase = std::fmod(phase + 2 * kPi * f / from, 2 * kPi);
        }

    for (unsigned to : {48000u, 8000u}) {
        stream_guard g(2, from, to);
        ASSERT_NE(g.s, nullptr);
        const collected out = convert(g.s, in, 2, {1152});
        const size_t out_step = to / 4, window = to / 10;
        double worst = -1000, worst_f = 0, passed = 0;
        for (size_t k = 0; k < tones.size(); ++k) {
            // The tone's phase at the window start does not matter: the
            // component is measured, not compared.
            double total = 0, tone = 0;
            powers(out.ch[0], k * out_step + (out_step - window) / 2, window, tones[k], to, &total, &tone);
            const bool in_band = tones[k] < to / 2.0;
            const double rest = in_band ? total - tone : total;
            if (sine_dbfs(rest) > worst) {
                worst = sine_dbfs(rest);
                worst_f = tones[k];
            }
            if (tones[k] < 0.9 * std::fmin(from, to) / 2)
                passed = std::fmax(passed, std::fabs(sine_dbfs(tone) + 6.02));
        }
        std::printf("44100 to %u Hz: images and aliases at most %.1f dBFS (tone %.0f Hz); passband within "
                    "%.4f dB\n",
                    to, worst, worst_f, passed);
        EXPECT_LT(worst, -90.0) << "to " << to << " at " << worst_f << " Hz";
        EXPECT_LT(passed, 0.01) << "to " << to;
        // The second channel is the first one negated.
        for (size_t i = 0; i < out.ch[0].size(); i += 97)
            ASSERT_NEAR(out.ch[1][i], -out.ch[0][i], 2) << i;
    }
}

// Gaussian clicks at fractional positions: each comes out centred on its
// position times the ratio (the energy centroid, exact for a symmetric
// pulse through a linear-phase filter), whatever the block sizes, and
// again after a flush, which starts a new signal at output sample 0.
TEST(ResampleStream, ClicksKeepTheirPlace)
{
    struct Pair {
        unsigned from, to;
    } pairs[] = {{44100, 48000}, {44100, 8000},   {48000, 44100},
                 {22050, 44100}, {32000, 192000}, {8000, 11025}};
    const std::vector<std::vector<unsigned>> block_sizes = {{1152}, {576, 1, 384, 1000, 7, 2, 1152}};
    for (const Pair &pair : pairs) {
        const double ratio = static_cast<double>(pair.to) / pair.from;
        // Narrow enough to be clicks, wide enough to fit the lower rate.
        const double sigma = 3.0 * std::fmax(1.0, 1.0 / ratio);
        std::vector<double> at;
        for (double t = 20 * sigma + 0.37; t < 3.0 * pair.from - 20 * sigma; t += 0.0513 * pair.from + 0.29)
            at.push_back(t);
        std::vector<lyn_fixed_t> in(static_cast<size_t>(3.0 * pair.from));
        for (double c : at)
            for (long i = static_cast<long>(c - 8 * sigma); i <= static_cast<long>(c + 8 * sigma); ++i) {
                const double u = (i - c) / sigma;
                in.at(i) += static_cast<lyn_fixed_t>(std::lround(0.5 * kScale * std::exp(-u * u / 2)));
            }

        for (const auto &sizes : block_sizes) {
            stream_guard g(1, pair.from, pair.to);
            ASSERT_NE(g.s, nullptr);
            collected out = convert(g.s, in, 1, sizes);
            const size_t first_length = out.ch[0].size();
            out = convert(g.s, in, 1, sizes, out);  // the same signal again, after the flush
            double worst = 0;
            for (int pass = 0; pass < 2; ++pass)
                for (double c : at) {
                    const double ideal = c * ratio;
                    const double reach = 8 * sigma * ratio + 2;
                    double sum = 0, moment = 0;
                    for (long i = static_cast<long>(ideal - reach); i <= static_cast<long>(ideal + reach);
                         ++i) {
                        const double v = out.ch[0].at(pass * first_length + i) / kScale;
                        sum += v * v;
                        moment += v * v * i;
                    }
                    ASSERT_GT(sum, 0.0);
                    worst = std::fmax(worst, std::fabs(moment / sum - ideal));
                }
            std::printf("%u to %u Hz, %zu block sizes in turn: clicks at most %.1e output samples off\n",
                        pair.from, pair.to, sizes.size(), worst);
            EXPECT_LT(worst, resample_band_limited() ? 0.01 : 1.0) << pair.from << " to " << pair.to;
        }
    }
}

// After the flush the output is the input length times the ratio, rounded
// to nearest, for any length and any way of cutting it into blocks. (The
// linear interpolator gives each output sample as soon as its input is
// there, so lowering the rate it may give one more.)
TEST(ResampleStream, OutputLengthIsTheInputLengthTimesTheRatio)
{
    struct Pair {
        unsigned from, to;
    } pairs[] = {{44100, 48000},  {44100, 8000}, {48000, 44100},
                 {11025, 192000}, {48000, 8000}, {44100, 22050}};
    const unsigned lengths[] = {0, 1, 2, 3, 5, 576, 1152, 1153, 44100, 44101, 123457};
    const std::vector<std::vector<unsigned>> block_sizes = {{1152}, {1, 1, 1000, 7}, {2000}};
    for (const Pair &pair : pairs)
        for (unsigned n : lengths)
            for (const auto &sizes : block_sizes) {
                stream_guard g(2, pair.from, pair.to);
                ASSERT_NE(g.s, nullptr);
                std::vector<lyn_fixed_t> in(n);
                for (unsigned i = 0; i < n; ++i)
                    in[i] = static_cast<lyn_fixed_t>((i * 2654435761u) >> 6) - (1 << 25);  // noise
                const collected out = convert(g.s, in, 2, sizes);
                const uint64_t expect = (uint64_t{n} * pair.to + pair.from / 2) / pair.from;
                const uint64_t most = expect + (resample_band_limited() || pair.to > pair.from ? 0 : 1);
                EXPECT_GE(out.ch[0].size(), expect)
                    << pair.from << " to " << pair.to << ", " << n << " samples";
                EXPECT_LE(out.ch[0].size(), most)
                    << pair.from << " to " << pair.to << ", " << n << " samples";
                EXPECT_EQ(out.ch[1].size(), out.ch[0].size());
            }
}

// Samples keep the engine's scale: a tone within the passband keeps its
// amplitude, also well above full scale (the output modules clip, not the
// converter), and a signal past the 32-bit range saturates instead of
// wrapping.
TEST(ResampleStream, LevelAndHeadroom)
{
    for (double amplitude : {0.5, 3.0, 20.0}) {
        stream_guard g(1, 44100, 48000);
        ASSERT_NE(g.s, nullptr);
        std::vector<lyn_fixed_t> in(44100);
        for (size_t i = 0; i < in.size(); ++i) {
            const double v = amplitude * kScale * std::sin(2 * kPi * 1000.0 * i / 44100);
            in[i] =
                static_cast<lyn_fixed_t>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::round(v))));
        }
        const collected out = convert(g.s, in, 1, {1152});
        double peak = 0, low = 0;
        for (size_t i = 4800; i < 43200; ++i) {
            peak = std::fmax(peak, out.ch[0][i] / kScale);
            low = std::fmin(low, out.ch[0][i] / kScale);
        }
        if (amplitude < 8) {
            EXPECT_NEAR(peak, amplitude, amplitude * 0.002) << amplitude;
            EXPECT_NEAR(low, -amplitude, amplitude * 0.002) << amplitude;
        } else {
            // Clipped to the range at 8.0: no sign flips from wrapping.
            EXPECT_GT(peak, 7.9);
            EXPECT_LT(low, -7.9);
            for (size_t i = 4800; i < 43200; ++i) {
                const double expect = std::sin(2 * kPi * 1000.0 * i / 48000);
                if (std::fabs(expect) > 0.5) {
                    ASSERT_GT(out.ch[0][i] / kScale * expect, 0.0) << i;
                }
            }
        }
    }
}

// A sink that fails stops the conversion at once, and the failure comes
// back from write or flush.
TEST(ResampleStream, SinkFailureStops)
{
    stream_guard g(1, 44100, 48000);
    ASSERT_NE(g.s, nullptr);
    std::vector<lyn_fixed_t> in(44100, 1 << 20);
    collected out;
    out.stop_after = 2;
    int result = 0;
    unsigned at = 0;
    while (result == 0 && at < in.size()) {
        const lyn_fixed_t *const input[2] = {in.data() + at, nullptr};
        result = resample_stream_write(g.s, 1152, input, collect, &out);
        at += 1152;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.pieces, 2u);
    EXPECT_LT(at, in.size());

    // Raising the rate six times, the last input sample is followed by
    // five output samples that only the flush gives.
    stream_guard h(1, 8000, 48000);
    collected tail;
    const lyn_fixed_t *const input[2] = {in.data(), nullptr};
    ASSERT_EQ(resample_stream_write(h.s, 1000, input, collect, &tail), 0);
    tail.stop_after = tail.pieces;
    EXPECT_EQ(resample_stream_flush(h.s, collect, &tail), -1);
}
