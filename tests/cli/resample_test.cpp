// Rate conversion seen from the command line, on the committed fixtures of
// fixtures/resample/ (made by make-fixtures.sh there): what is left of a
// tone above the new Nyquist frequency, click positions and output length
// across a file boundary, and the headers the writers give at 96 and 192
// kHz, read by this test and by soxi.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/audio/resample.h"
#include "support.h"

using namespace trevo_test;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string fixture(const std::string &name)
{
    return std::string(TREVO_SOURCE_DIR) + "/tests/cli/fixtures/resample/" + name;
}

uint32_t be(const std::string &d, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | static_cast<unsigned char>(d[at + i]);
    return v;
}

// A WAVE file the program wrote to a file: read only when its data chunk
// holds as many bytes as its header states.
wave_data read_written_wave(const std::string &path)
{
    wave_data w = read_wave(path);
    w.ok = w.ok && w.complete;
    return w;
}

// The AIFF COMM chunk: channels, frames, bits and the 80-bit rate.
struct aiff_header {
    bool ok = false;
    unsigned channels = 0, frames = 0, bits = 0;
    double rate = 0;
};

aiff_header read_aiff(const std::string &path)
{
    const std::string d = read_file(path);
    aiff_header h;
    if (d.size() < 12 || d.compare(0, 4, "FORM") != 0 || d.compare(8, 4, "AIFF") != 0)
        return h;
    for (size_t at = 12; at + 8 <= d.size();) {
        const size_t length = be(d, at + 4, 4);
        if (d.compare(at, 4, "COMM") == 0 && length >= 18 && at + 26 <= d.size()) {
            h.channels = be(d, at + 8, 2);
            h.frames = be(d, at + 10, 4);
            h.bits = be(d, at + 14, 2);
            const int exponent = static_cast<int>(be(d, at + 16, 2) & 0x7FFF) - 16383;
            const double mantissa = static_cast<double>(be(d, at + 18, 4)) * 4294967296.0 + be(d, at + 22, 4);
            h.rate = std::ldexp(mantissa, exponent - 63);
            h.ok = true;
            return h;
        }
        at += 8 + length + (length & 1);
    }
    return h;
}

// Decodes to a 24-bit WAVE file (rounded, not dithered) and reads it.
wave_data decode(const TempDir &dir, std::vector<std::string> options, const std::vector<std::string> &inputs,
                 RunResult *run = nullptr)
{
    const std::string out = dir.file("out.wav");
    std::remove(out.c_str());
    options.insert(options.begin(), {"-q", "-d", "-b", "24", "-o", out});
    for (const auto &in : inputs)
        options.push_back(in);
    const RunResult r = run_trevo(options);
    EXPECT_EQ(r.status, 0) << r.err;
    if (run)
        *run = r;
    return read_written_wave(out);
}

void fft(std::vector<std::complex<double>> &a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u = 1;
            for (size_t j = 0; j < len / 2; ++j) {
                const auto x = a[i + j], y = a[i + j + len / 2] * u;
                a[i + j] = x + y;
                a[i + j + len / 2] = x - y;
                u *= w;
            }
        }
    }
}

// The strongest spectral component of the first channel's middle 2^13
// samples, in dBFS (a full-scale sine is 0), through a four-term
// Blackman-Harris window; and its frequency.
double strongest_component(const wave_data &w, double *frequency)
{
    // 8192 samples from the middle, fewer for a short file (a second at
    // 8000 Hz).
    const std::vector<double> x = w.channel(0);
    size_t n = 8192;
    while (n > x.size() && n > 1024)
        n /= 2;
    if (x.size() < n)
        return NAN;
    const size_t start = (x.size() - n) / 2;
    std::vector<std::complex<double>> a(n);
    double gain = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = 2 * kPi * static_cast<double>(i) / (n - 1);
        const double win =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        gain += win;
        a[i] = x[start + i] * win;
    }
    fft(a);
    double best = -1000;
    for (size_t k = 1; k < n / 2; ++k) {
        const double level = 20 * std::log10(2 * std::abs(a[k]) / gain + 1e-300);
        if (level > best) {
            best = level;
            *frequency = static_cast<double>(k) * w.rate / n;
        }
    }
    return best;
}

// RMS of the first channel over the whole file, in dBFS of a full-scale
// sine's level (a full-scale sine is 0).
double rms_dbfs(const wave_data &w)
{
    double sum = 0;
    const std::vector<double> x = w.channel(0);
    for (double v : x)
        sum += v * v;
    return 10 * std::log10(2 * sum / static_cast<double>(x.size()) + 1e-300);
}

// Energy centroids of the clicks (peaks above a tenth of full scale, at
// least 1000 samples apart), each over `reach` samples either side.
std::vector<double> click_centroids(const std::vector<double> &x, double reach)
{
    std::vector<double> found;
    for (size_t i = 1; i + 1 < x.size(); ++i) {
        if (std::fabs(x[i]) < 0.1 || std::fabs(x[i]) < std::fabs(x[i - 1]) ||
            std::fabs(x[i]) < std::fabs(x[i + 1]))
            continue;
        if (!found.empty() && i < found.back() + 1000)
            continue;
        found.push_back(static_cast<double>(i));
    }
    std::vector<double> centroids;
    for (double peak : found) {
        double sum = 0, moment = 0;
        for (long i = std::lround(peak - reach); i <= std::lround(peak + reach); ++i) {
            if (i < 0 || static_cast<size_t>(i) >= x.size())
                continue;
            sum += x[i] * x[i];
            moment += x[i] * x[i] * static_cast<double>(i);
        }
        centroids.push_back(moment / sum);
    }
    return centroids;
}

}  // namespace

// The 15 kHz tone lies above the Nyquist frequency of 22050 and 8000 Hz:
// converted there, or decoded at half rate, nothing of it may fold back.
TEST(ResampleCli, ToneAboveTheNewNyquistFrequencyLeavesSilence)
{
    TempDir dir;
    const std::string tone = fixture("tone15k.mp3");
    double frequency = 0;
    const wave_data plain = decode(dir, {}, {tone});
    ASSERT_TRUE(plain.ok);
    EXPECT_NEAR(strongest_component(plain, &frequency), -6.0, 1.0);
    EXPECT_NEAR(frequency, 15000, 10);

    struct Case {
        std::vector<std::string> options;
        unsigned rate;
        bool needs_soxr;
    } cases[] = {
        {{"--downsample"}, 22050, false},
        {{"-R", "22050"}, 22050, true},
        {{"-R", "8000"}, 8000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.back());
        if (c.needs_soxr && !resample_band_limited()) {
            std::printf("%s: skipped, built without libsoxr (Debian package libsoxr-dev)\n",
                        c.options.back().c_str());
            continue;
        }
        const wave_data w = decode(dir, c.options, {tone});
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.rate, c.rate);
        const double strongest = strongest_component(w, &frequency), rms = rms_dbfs(w);
        std::printf("15 kHz at -6 dBFS, %s %s: strongest component %.1f dBFS (%.0f Hz), RMS %.1f dBFS\n",
                    c.options[0].c_str(), c.options.size() > 1 ? c.options[1].c_str() : "", strongest,
                    frequency, rms);
        EXPECT_LT(strongest, -90.0);
        EXPECT_LT(rms, -90.0);
    }
}

// Two files in one run at 48000 and 96000 Hz: every click of the decoded
// run stays within one output sample of its place times the ratio, also
// past the boundary between the files, and the output length is the
// decoded length times the ratio within one sample. At 8000 Hz the length.
TEST(ResampleCli, ClicksAndLengthAcrossFiles)
{
    TempDir dir;
    const std::vector<std::string> run = {fixture("clicks.mp3"), fixture("clicks.mp3")};
    const wave_data plain = decode(dir, {}, run);
    ASSERT_TRUE(plain.ok);
    const std::vector<double> reference = click_centroids(plain.channel(0), 40);
    ASSERT_EQ(reference.size(), 28u);  // 14 a file

    for (unsigned rate : {48000u, 96000u, 8000u}) {
        RunResult r;
        const wave_data w = decode(dir, {"-R", std::to_string(rate)}, run, &r);
        ASSERT_TRUE(w.ok);
        ASSERT_EQ(w.rate, rate);
        const double ratio = rate / 44100.0;
        const double length_error = static_cast<double>(w.frames()) - plain.frames() * ratio;
        std::printf("44100 to %u Hz over two files: %zu samples, %+.3f against the ratio\n", rate, w.frames(),
                    length_error);
        EXPECT_LE(std::fabs(length_error), 1.0) << rate;
        if (rate == 8000)
            continue;  // the clicks are wider than that band: their shape changes
        const std::vector<double> got = click_centroids(w.channel(0), 40 * ratio);
        ASSERT_EQ(got.size(), reference.size()) << rate;
        double worst = 0;
        for (size_t k = 0; k < got.size(); ++k)
            worst = std::fmax(worst, std::fabs(got[k] - reference[k] * ratio));
        std::printf("44100 to %u Hz over two files: clicks at most %.1e output samples off\n", rate, worst);
        EXPECT_LT(worst, 1.0) << rate;
    }
}

// A lead-in of silence (negative start time) sets the output up at the
// rate asked for, which the run then keeps: one second of it, then the
// file converted.
TEST(ResampleCli, LeadInTakesTheRequestedRate)
{
    TempDir dir;
    const std::string clicks = fixture("clicks.mp3");
    const wave_data plain = decode(dir, {}, {clicks});
    ASSERT_TRUE(plain.ok);
    RunResult r;
    const wave_data w = decode(dir, {"-s", "-1", "-R", "48000"}, {clicks}, &r);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 48000u);
    EXPECT_EQ(r.err.find("sample frequency"), std::string::npos) << r.err;
    EXPECT_NEAR(static_cast<double>(w.frames()), 48000 + plain.frames() * (48000 / 44100.0), 1.0);
    const std::vector<double> first = w.channel(0);
    for (size_t i = 0; i < 48000; ++i)
        ASSERT_EQ(first[i], 0.0) << i;
}

// Rates up to 192 kHz in every header: WAVE's rate and byte rate, AIFF's
// 80-bit rate, Sun's rate field; the length follows the rate.
TEST(ResampleCli, HighRatesInEveryHeader)
{
    TempDir dir;
    const std::string clicks = fixture("clicks.mp3");
    const wave_data plain = decode(dir, {}, {clicks});
    ASSERT_TRUE(plain.ok);
    struct Case {
        const char *name;
        std::vector<std::string> options;
        unsigned rate, bits;
    } cases[] = {
        {"out.wav", {"-R", "96000"}, 96000, 16}, {"out.wav", {"-b", "24", "-R", "192k"}, 192000, 24},
        {"out.aif", {"-R", "96000"}, 96000, 16}, {"out.aif", {"-b", "24", "-R", "192k"}, 192000, 24},
        {"out.au", {"-R", "192k"}, 192000, 8},   {"out.wav", {"-b", "32", "-S", "-R", "192k"}, 192000, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.options.back());
        const std::string out = dir.file(c.name);
        std::remove(out.c_str());
        std::vector<std::string> args = {"-q", "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(clicks);
        const RunResult r = run_trevo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t frames = static_cast<size_t>(std::lround(plain.frames() * (c.rate / 44100.0)));
        const std::string name = c.name;
        if (name == "out.wav") {
            const wave_data w = read_written_wave(out);
            ASSERT_TRUE(w.ok);
            const bool both = std::find(c.options.begin(), c.options.end(), "-S") != c.options.end();
            const unsigned channels = both ? 2 : 1;
            EXPECT_EQ(w.rate, c.rate);
            EXPECT_EQ(w.bits, c.bits);
            EXPECT_EQ(w.channels, channels);
            EXPECT_EQ(w.align, channels * c.bits / 8);
            EXPECT_EQ(w.byte_rate, c.rate * w.align);
            EXPECT_NEAR(static_cast<double>(w.frames()), static_cast<double>(frames), 1.0);
        } else if (name == "out.aif") {
            const aiff_header h = read_aiff(out);
            ASSERT_TRUE(h.ok);
            EXPECT_EQ(h.rate, c.rate);
            EXPECT_EQ(h.bits, c.bits);
            EXPECT_NEAR(static_cast<double>(h.frames), static_cast<double>(frames), 1.0);
        } else {
            const std::string d = read_file(out);
            ASSERT_GE(d.size(), 24u);
            EXPECT_EQ(be(d, 0, 4), 0x2E736E64u);
            EXPECT_EQ(be(d, 16, 4), c.rate);
            EXPECT_NEAR(static_cast<double>(d.size() - 24), static_cast<double>(frames), 1.0);
        }
    }
}

// The peer's view of the same files: soxi reads the rates.
TEST(PeerResample, SoxiReadsHighRates)
{
    SKIP_WITHOUT_TOOL("soxi");
    TempDir dir;
    const std::string clicks = fixture("clicks.mp3");
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *rate, *bits;
    } cases[] = {
        {"out.wav", {"-R", "96000"}, "96000", "16"},
        {"out.wav", {"-b", "24", "-R", "192k"}, "192000", "24"},
        {"out.aif", {"-b", "24", "-R", "192k"}, "192000", "24"},
        {"out.au", {"-R", "192k"}, "192000", "8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.options.back());
        const std::string out = dir.file(c.name);
        std::remove(out.c_str());
        std::vector<std::string> args = {"-q", "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(clicks);
        ASSERT_EQ(run_trevo(args).status, 0);
        EXPECT_EQ(run_shell("soxi -r " + shell_quote(out)).out, std::string(c.rate) + "\n");
        EXPECT_EQ(run_shell("soxi -b " + shell_quote(out)).out, std::string(c.bits) + "\n");
    }
}
