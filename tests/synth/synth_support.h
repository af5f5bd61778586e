// Helpers of the synthesized-stream tests: the stream sets, decoding with
// the built program, the engine and the peer decoders, and comparing PCM.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/dsp.h"
#include "engine/layer3.h"
#include "mpeg_synth.h"
#include "support.h"
#include "tests/engine/engine_run.h"

namespace synth_test {

using mpeg_synth::Spec;
using mpeg_synth::Version;

// ---- stream sets -----------------------------------------------------------

// Small deterministic choices for the stream sets (the standard generator's
// output is fixed for a seed; the distributions are not, so none is used).
class Picker {
public:
    explicit Picker(uint64_t seed) : g_(seed) {}
    unsigned below(unsigned n) { return static_cast<unsigned>(g_() % n); }
    unsigned range(unsigned lo, unsigned hi) { return lo + below(hi - lo + 1); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::mt19937_64 g_;
};

// Layer III: every version, sample rate and channel mode, with bit rates
// that leave room for main data, varying from frame to frame.
inline Spec layer3_spec(Version v, unsigned rate_index, unsigned mode, uint64_t seed)
{
    Picker p(seed * 7919 + 17);
    Spec s;
    s.layer = 3;
    s.version = v;
    s.rate_index = rate_index;
    s.mode = mode;
    s.seed = seed;
    s.frames = v == Version::mpeg1 ? 10 : 16;
    const unsigned lo = v == Version::mpeg1 ? 1 : v == Version::mpeg2 ? 3 : rate_index == 2 ? 1 : 2;
    s.bitrates.clear();
    const unsigned n = p.chance(50) ? 1 : p.range(2, 6);
    for (unsigned k = 0; k < n; ++k)
        s.bitrates.push_back(p.range(lo, 14));
    s.crc = p.chance(40);
    s.mode_exts.clear();
    for (unsigned k = 0; k < 5; ++k)
        s.mode_exts.push_back(p.below(4));
    s.p_switch = 0.2 + 0.1 * p.below(5);
    s.p_mixed = 0.1 * p.below(8);
    s.p_lean = 0.1 * p.below(6);
    s.level = 0.02 + 0.02 * p.below(5);
    return s;
}

// Free-format Layer III streams at a rate of no table.
inline Spec free_format_spec(Version v, unsigned rate_index, unsigned mode, unsigned kbps, uint64_t seed)
{
    Spec s = layer3_spec(v, rate_index, mode, seed);
    s.bitrates = {0};
    s.free_kbps = kbps;
    return s;
}

// Layers I and II: one stream per version, sample rate and mode, every
// legal bit rate once (frames in bit-rate order), every joint-stereo bound.
inline Spec layer12_spec(unsigned layer, Version v, unsigned rate_index, unsigned mode, uint64_t seed)
{
    Picker p(seed * 104729 + layer);
    Spec s;
    s.layer = layer;
    s.version = v;
    s.rate_index = rate_index;
    s.mode = mode;
    s.seed = seed;
    s.bitrates.clear();
    for (unsigned b = 1; b < 15; ++b) {
        // MPEG-1 Layer II pairs some rates with one channel mode only.
        const bool mono_only = b == 1 || b == 2 || b == 3 || b == 5;
        const bool stereo_only = b >= 11;
        if (layer == 2 && v == Version::mpeg1 && (mode == 3 ? stereo_only : mono_only))
            continue;
        // A 32 kbit/s Layer I frame at 44100 or 48000 Hz cannot hold the
        // allocation of two channels.
        if (layer == 1 && v == Version::mpeg1 && b == 1 && mode != 3 && rate_index != 2)
            continue;
        s.bitrates.push_back(b);
    }
    s.frames = static_cast<unsigned>(s.bitrates.size());
    s.mode_exts = {0, 1, 2, 3};
    s.crc = p.chance(50);
    s.level = 0.03 + 0.02 * p.below(4);
    return s;
}

// ---- decoding ----------------------------------------------------------------

// Samples in full-scale units, channels interleaved.
using Pcm = std::vector<double>;

inline Pcm from_s24(const std::string &raw)
{
    Pcm out(raw.size() / 3);
    const auto *b = reinterpret_cast<const unsigned char *>(raw.data());
    for (size_t i = 0; i < out.size(); ++i) {
        int32_t v = b[3 * i] | b[3 * i + 1] << 8 | b[3 * i + 2] << 16;
        if (v & 0x800000)
            v -= 1 << 24;
        out[i] = v / 8388608.0;
    }
    return out;
}

inline Pcm from_f32(const std::string &raw)
{
    Pcm out(raw.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        float f;
        std::memcpy(&f, raw.data() + 4 * i, 4);
        out[i] = f;
    }
    return out;
}

// Standard output of a command line (standard error discarded); the
// decoders run hundreds of times, so without the temporary files of
// run_shell.
inline std::string output_of(const std::string &command)
{
    std::string out;
    if (FILE *p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// trevo -d -b 24 -o raw:- (no dither, 24-bit raw output); `both` (-S)
// keeps both channels of a dual-channel stream, of which only the first
// plays by default.
inline Pcm decode_trevo(const std::string &file, bool both = false)
{
    return from_s24(output_of(trevo_test::shell_quote(TREVO_BINARY) + (both ? " -S" : "") +
                              " -q -d -b 24 -o raw:- " + trevo_test::shell_quote(file)));
}

inline Pcm decode_mpg123(const std::string &file)
{
    return from_f32(output_of("mpg123 -q -e f32 -s " + trevo_test::shell_quote(file)));
}

// ffmpeg's floating-point decoder for the stream's layer.
inline Pcm decode_ffmpeg(const std::string &file, unsigned layer)
{
    const std::string codec = layer == 1 ? "mp1float" : layer == 2 ? "mp2float" : "mp3float";
    return from_f32(output_of("ffmpeg -v error -f mp3 -c:a " + codec + " -i " +
                              trevo_test::shell_quote(file) + " -f f32le -"));
}

// The engine itself, frame by frame: the error code of every frame (0 for a
// decoded one) and the samples of the decoded ones, 28 fraction bits.
struct EngineRun {
    std::vector<int> frame_errors;
    std::vector<int32_t> samples;
    unsigned channels = 0;
};

inline EngineRun decode_engine(std::string bytes, int option_flags = 0)
{
    EngineRun run;
    trevo_test::run_engine(
        std::move(bytes), option_flags,
        [&](const lyn_pcm &pcm) {
            run.frame_errors.push_back(0);
            run.channels = pcm.pcm_channels;
            for (unsigned i = 0; i < pcm.pcm_length; ++i)
                for (unsigned ch = 0; ch < pcm.pcm_channels; ++ch)
                    run.samples.push_back(pcm.pcm_samples[ch][i]);
        },
        [&](lyn_error code) {
            // The guard bytes after the last frame end the stream.
            if (!lyn_error_recoverable(code) || code == LYN_E_SYNC_LOST)
                return false;
            run.frame_errors.push_back(code);
            return true;
        });
    return run;
}

// ---- comparing -----------------------------------------------------------------

// Differences in units of the 16-bit LSB.
struct Difference {
    double rms = 0;
    double max = 0;
    double peak = 0;  // largest magnitude of the reference, full scale 1
    bool same_length = false;
};

inline Difference compare(const Pcm &got, const Pcm &ref)
{
    Difference d;
    d.same_length = got.size() == ref.size() && !ref.empty();
    const size_t n = std::min(got.size(), ref.size());
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double e = (got[i] - ref[i]) * 32768.0;
        sum += e * e;
        d.max = std::max(d.max, std::abs(e));
        d.peak = std::max(d.peak, std::abs(ref[i]));
    }
    d.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
    return d;
}

inline std::string write_stream(const trevo_test::TempDir &dir, const std::string &name,
                                const std::string &bytes)
{
    const std::string path = dir.file(name);
    trevo_test::write_file(path, bytes);
    return path;
}

}  // namespace synth_test
