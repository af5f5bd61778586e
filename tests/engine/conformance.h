// Decoding a conformance vector through the engine (no driver) and judging
// the result against the reference decoder's 16-bit output.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/lyn.h"
#include "engine_run.h"
#include "support.h"

namespace trevo_test {

struct decoded_stream {
    std::vector<int16_t> samples;    // interleaved when stereo
    std::vector<lyn_fixed_t> fixed;  // the same before rounding, when asked for
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned frames = 0;
    unsigned errors = 0;      // recoverable errors other than lost sync
    unsigned crc_errors = 0;  // of which LYN_E_CRC_MISMATCH
    unsigned sync_lost = 0;   // one is normal: the guard bytes after the last frame
    lyn_error last_error = LYN_E_OK;
};

// 28 fraction bits to 16-bit PCM, rounding half up and clipping.
inline int16_t round_to_16(lyn_fixed_t v)
{
    int64_t s = static_cast<int64_t>(v) + (1 << 12);
    if (s < -(int64_t{1} << 28))
        s = -(int64_t{1} << 28);
    if (s > (int64_t{1} << 28) - 1)
        s = (int64_t{1} << 28) - 1;
    return static_cast<int16_t>(s >> 13);
}

// Decodes a whole MPEG audio file held in memory through the engine.
// Frames with a recoverable error are counted and dropped.
inline decoded_stream decode_bytes(std::string bytes, int option_flags = 0, bool keep_fixed = false)
{
    decoded_stream out;
    run_engine(
        std::move(bytes), option_flags,
        [&](const lyn_pcm &pcm) {
            out.channels = pcm.pcm_channels;
            out.rate = pcm.pcm_rate;
            ++out.frames;
            for (unsigned i = 0; i < pcm.pcm_length; ++i)
                for (unsigned ch = 0; ch < pcm.pcm_channels; ++ch) {
                    out.samples.push_back(round_to_16(pcm.pcm_samples[ch][i]));
                    if (keep_fixed)
                        out.fixed.push_back(pcm.pcm_samples[ch][i]);
                }
        },
        [&](lyn_error code) {
            out.last_error = code;
            if (code == LYN_E_SYNC_LOST)
                ++out.sync_lost;
            else if (lyn_error_recoverable(code)) {
                ++out.errors;
                if (code == LYN_E_CRC_MISMATCH)
                    ++out.crc_errors;
            }
            return true;
        });
    return out;
}

inline decoded_stream decode_file(const std::string &path, int option_flags = 0, bool keep_fixed = false)
{
    return decode_bytes(read_file(path), option_flags, keep_fixed);
}

// Number of leading samples to compare for a vector, from vectors.tsv
// (0 if it is not listed).
inline size_t vector_sample_count(const std::string &name)
{
    std::ifstream in(vector_path("vectors.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string n;
        size_t count = 0;
        if (fields >> n >> count && n == name)
            return count;
    }
    return 0;
}

struct pcm_difference {
    double rms = 0;
    int max = 0;
};

inline pcm_difference compare_pcm(const std::vector<int16_t> &got, const std::string &reference, size_t count)
{
    pcm_difference d;
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto lo = static_cast<unsigned char>(reference[2 * i]);
        const auto hi = static_cast<unsigned char>(reference[2 * i + 1]);
        const int ref = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
        const int diff = got[i] - ref;
        sum += static_cast<double>(diff) * diff;
        if (std::abs(diff) > d.max)
            d.max = std::abs(diff);
    }
    d.rms = count ? std::sqrt(sum / static_cast<double>(count)) : 0;
    return d;
}

// Decodes conformance vector `name` with the engine options `option_flags`
// and checks it against its reference output: at least the listed number of
// samples, RMS difference within the limited-accuracy bound (16/sqrt(12)
// LSB) and below `max_rms`, no sample further off than `max_abs`. Prints
// the figures and returns them.
inline pcm_difference check_vector(const std::string &name, double max_rms, int max_abs, int option_flags = 0)
{
    const std::string bit = vector_path(name + ".bit");
    const std::string pcm = vector_path(name + ".pcm");
    if (!file_exists(bit) || !file_exists(pcm)) {
        ADD_FAILURE() << "test data missing: " << bit << " or " << pcm;
        return {1e9, 1 << 16};
    }
    const size_t count = vector_sample_count(name);
    EXPECT_GT(count, 0u) << name << " is not listed in vectors.tsv";
    const decoded_stream out = decode_file(bit, option_flags);
    const std::string reference = read_file(pcm);
    if (count == 0 || reference.size() < 2 * count || out.samples.size() < count) {
        ADD_FAILURE() << name << ": decoded " << out.frames << " frames, " << out.samples.size()
                      << " samples, reference " << reference.size() / 2 << ", listed " << count;
        return {1e9, 1 << 16};
    }
    const pcm_difference d = compare_pcm(out.samples, reference, count);
    std::printf("%-14s frames %5u  RMS %.3f LSB  max %d LSB\n", name.c_str(), out.frames, d.rms, d.max);
    EXPECT_EQ(out.errors, 0u) << name << ": last error 0x" << std::hex << out.last_error;
    EXPECT_LE(out.sync_lost, 1u) << name;
    EXPECT_LT(d.rms, 16 / std::sqrt(12.0));
    EXPECT_LT(d.rms, max_rms) << name;
    EXPECT_LE(d.max, max_abs) << name;
    return d;
}

}  // namespace trevo_test
