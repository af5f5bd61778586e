// The sets of synthesized streams the tests use, with fixed seeds: the
// compared set (every version, sample rate, channel mode and layer, with
// Layer III granules drawn over the whole syntax), the streams of the
// readings where the peer decoders take the standard differently, the
// syntax features the sets must reach, and the fixtures.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "synth_support.h"

namespace synth_test {

// Layer III streams per version, sample rate and channel mode.
constexpr unsigned layer3_seeds = 5;

// Streams compared with mpg123. LSF mixed blocks in intensity-stereo
// frames are left out: mpg123 takes their intensity positions from the
// wrong scale factors (see excluded_specs, compared with ffmpeg instead).
inline std::vector<Spec> compared_specs()
{
    std::vector<Spec> specs;
    const Version versions[3] = {Version::mpeg1, Version::mpeg2, Version::mpeg25};
    for (unsigned vi = 0; vi < 3; ++vi)
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned m = 0; m < 4; ++m)
                for (unsigned k = 0; k < layer3_seeds; ++k) {
                    Spec s = layer3_spec(versions[vi], r, m, 1000 * (vi + 1) + 100 * r + 10 * m + k);
                    s.lsf_mixed_intensity = false;
                    specs.push_back(s);
                }
    for (unsigned layer = 1; layer <= 2; ++layer)
        for (unsigned vi = 0; vi < 3; ++vi)
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned m = 0; m < 4; ++m) {
                    const unsigned seed = 10000 * layer + 1000 * (vi + 1) + 100 * r + 10 * m;
                    specs.push_back(layer12_spec(layer, versions[vi], r, m, seed));
                    if (m == 1) {  // the bounds again on other frames, so every table meets every bound
                        Spec s = layer12_spec(layer, versions[vi], r, m, seed + 1);
                        s.mode_exts = {2, 3, 0, 1};
                        specs.push_back(s);
                    }
                }
    // Free format at rates of no table (up to 400 kbit/s for MPEG-1).
    const unsigned kbps[3][3] = {{100, 200, 400}, {24, 100, 150}, {8, 40, 100}};
    for (unsigned vi = 0; vi < 3; ++vi)
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned m = 0; m < 4; m += 3) {
                Spec s = free_format_spec(versions[vi], r, m, kbps[vi][r],
                                          50000 + 1000 * (vi + 1) + 100 * r + 10 * m);
                s.lsf_mixed_intensity = false;
                specs.push_back(s);
            }
    return specs;
}

// Streams whose reading differs between this decoder and a peer, left out
// of the comparison with mpg123 by name.
enum class Excluded {
    // LSF and MPEG 2.5 mixed blocks: region 0 ends after the first eight
    // coded bands (6 long bands and 2 short-band windows, line 44 at 22050
    // Hz); mpg123 and ffmpeg end it at line 36. Only shows when the two
    // regions use different tables.
    lsf_mixed_region,
    // LSF intensity stereo: a position at its partition's largest value
    // (2^slen - 1) is illegal, and with slen 0 every position 0 is; mpg123
    // and ffmpeg instead take 7 as the illegal position and every other
    // value as a position.
    lsf_illegal_position,
    // Mixed blocks at 8000 Hz (MPEG 2.5), which no standard defines: the
    // long part covers 3 long bands (36 lines) and the short part resumes
    // inside short band 1; mpg123 and ffmpeg agree with each other, not
    // with this layout.
    mixed_8000,
    // LSF mixed blocks under intensity stereo: mpg123 takes the short-band
    // positions from the wrong scale factors; ffmpeg agrees with this
    // decoder and is the peer for these streams.
    lsf_mixed_intensity,
};

struct ExcludedSpec {
    Excluded reading;
    const char *name;
    Spec spec;       // written as this decoder reads it
    bool peer_form;  // whether Reading::peers writes the same spectra as mpg123 reads them
};

inline std::vector<ExcludedSpec> excluded_specs()
{
    std::vector<ExcludedSpec> out;
    const Version lsf[2] = {Version::mpeg2, Version::mpeg25};
    for (unsigned k = 0; k < 6; ++k) {
        Spec s = layer3_spec(lsf[k % 2], k % 2 ? 1 : (k / 2) % 3, k % 3 == 0 ? 3 : 0, 60000 + k);
        s.block_type = 2;
        s.mixed = 1;
        s.same_mixed_tables = false;
        s.bitrates = {14};  // room to spare, so both forms of the stream carry the same values
        out.push_back({Excluded::lsf_mixed_region, "LSF mixed-block region boundary", s, true});
    }
    for (unsigned k = 0; k < 8; ++k) {
        Spec s = layer3_spec(lsf[k % 2], k % 3, 1, 61000 + k);
        s.mode_exts = {1, 3, 1, 3, 2};
        s.lsf_illegal_positions = true;
        s.lsf_mixed_intensity = false;
        s.bitrates = {14};
        out.push_back(
            {Excluded::lsf_illegal_position, "LSF intensity position at its partition's maximum", s, true});
    }
    // Also in mixed blocks, which mpg123 misreads under intensity stereo and
    // whose illegal positions ffmpeg reads its own way: no peer for these.
    for (unsigned k = 0; k < 2; ++k) {
        Spec s = layer3_spec(lsf[k], 1, 1, 61100 + k);
        s.mode_exts = {1, 3};
        s.block_type = 2;
        s.mixed = 1;
        s.lsf_illegal_positions = true;
        s.bitrates = {14};
        out.push_back({Excluded::lsf_illegal_position,
                       "LSF intensity position at its partition's maximum, mixed blocks", s, false});
    }
    for (unsigned k = 0; k < 3; ++k) {
        Spec s = layer3_spec(Version::mpeg25, 2, k == 2 ? 3 : k, 62000 + k);
        s.block_type = 2;
        s.mixed = 1;
        s.mixed_8000 = true;
        s.mode_exts = {0, 2};
        out.push_back({Excluded::mixed_8000, "mixed blocks at 8000 Hz", s, false});
    }
    for (unsigned k = 0; k < 6; ++k) {
        Spec s = layer3_spec(lsf[k % 2], k % 3, 1, 63000 + k);
        s.block_type = 2;
        s.mixed = 1;
        s.mode_exts = {1, 3};
        out.push_back({Excluded::lsf_mixed_intensity, "LSF mixed blocks with intensity stereo", s, false});
    }
    return out;
}

// Syntax features the sets must produce (the synthesizer's feature names).
inline std::vector<std::string> required_features()
{
    std::vector<std::string> f;
    const char *versions[3] = {"MPEG-1", "MPEG-2", "MPEG-2.5"};
    const unsigned rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const char *modes[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
    for (unsigned layer = 1; layer <= 3; ++layer) {
        const std::string l = "L" + std::to_string(layer) + " ";
        for (unsigned v = 0; v < 3; ++v)
            for (unsigned r = 0; r < 3; ++r)
                f.push_back(l + "version:" + versions[v] + " " + std::to_string(rates[v][r]));
        for (const char *m : modes)
            f.push_back(l + "mode:" + m);
    }
    // Every bit rate of Layers I and II.
    const unsigned l1[2][14] = {{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    const unsigned l2[2][14] = {{32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    for (unsigned v = 0; v < 3; ++v)
        for (unsigned b = 0; b < 14; ++b) {
            f.push_back(std::string("L1 bit rate:") + versions[v] + " " + std::to_string(l1[v ? 1 : 0][b]));
            f.push_back(std::string("L2 bit rate:") + versions[v] + " " + std::to_string(l2[v ? 1 : 0][b]));
            // Layer III streams keep room for main data: LSF from 24 kbit/s,
            // MPEG 2.5 from 16 kbit/s.
            const unsigned l3[14] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
            if (v == 0 || l2[1][b] >= (v == 1 ? 24u : 16u))
                f.push_back(std::string("L3 bit rate:") + versions[v] + " " +
                            std::to_string(v ? l2[1][b] : l3[b]));
        }
    for (unsigned b : {4, 8, 12, 16})
        f.push_back("L1 joint bound:" + std::to_string(b));
    // Layer II allocation tables at every sample rate, and the bounds.
    const char *tables[3][3] = {{"A B C", "A C", "A B D"}, {"LSF", "LSF", "LSF"}, {"LSF", "LSF", "LSF"}};
    for (unsigned v = 0; v < 3; ++v)
        for (unsigned r = 0; r < 3; ++r) {
            std::string t = tables[v][r];
            for (size_t at = 0; at < t.size();) {
                size_t end = t.find(' ', at);
                if (end == std::string::npos)
                    end = t.size();
                f.push_back("L2 table:" + t.substr(at, end - at) + " " + std::to_string(rates[v][r]));
                at = end + 1;
            }
        }
    for (unsigned b : {4, 8, 12, 16})
        for (unsigned limit : {27, 30})
            f.push_back("L2 joint bound:" + std::to_string(b) + " of " + std::to_string(limit));
    for (unsigned b : {4, 8})
        f.push_back("L2 joint bound:" + std::to_string(b) + " of 8");
    for (unsigned b : {4, 8, 12})
        f.push_back("L2 joint bound:" + std::to_string(b) + " of 12");
    for (unsigned s = 0; s < 4; ++s)
        f.push_back("L2 scfsi:" + std::to_string(s));
    // Layer III.
    for (const char *v : {"MPEG-1", "LSF"})
        for (const char *t : {"0", "1", "1 mixed", "2", "2 mixed", "3", "3 mixed"})
            f.push_back(std::string("L3 block type:") + t + " " + v);
    for (const char *v : {"MPEG-1", "LSF"}) {
        f.push_back(std::string("L3 preflag:") + v);
        f.push_back(std::string("L3 mid/side:") + v);
        f.push_back(std::string("L3 intensity:illegal position ") + v);
        for (const char *k : {"long", "short", "mixed"}) {
            f.push_back(std::string("L3 intensity:") + v + " " + k);
            f.push_back(std::string("L3 intensity:") + v + " " + k + " with mid/side");
        }
    }
    f.push_back("L3 subblock_gain:nonzero");
    f.push_back("L3 scalefac_scale:1");
    for (unsigned c = 0; c < 16; ++c)
        f.push_back("L3 scalefac_compress:" + std::to_string(c));
    for (unsigned row = 0; row < 6; ++row)
        for (const char *k : {"long", "short", "mixed"})
            f.push_back("L3 LSF scalefac_compress:row " + std::to_string(row) + " " + k);
    for (unsigned s = 1; s < 16; ++s)
        f.push_back("L3 scfsi:" + std::to_string(s));
    for (unsigned t = 0; t < 32; ++t)
        if (t != 4 && t != 14)
            f.push_back("L3 table:" + std::to_string(t));
    for (unsigned t = 16; t < 32; ++t)
        f.push_back("L3 escape:table " + std::to_string(t));
    f.push_back("L3 count1 table:A");
    f.push_back("L3 count1 table:B");
    for (unsigned r = 0; r < 16; ++r)
        f.push_back("L3 region0_count:" + std::to_string(r));
    for (unsigned r = 0; r < 8; ++r)
        f.push_back("L3 region1_count:" + std::to_string(r));
    f.push_back("L3 reservoir:data begins 2+ frames back");
    f.push_back("L3 reservoir:ancillary data");
    f.push_back("frame:CRC");
    f.push_back("frame:padding");
    f.push_back("frame:free format");
    return f;
}

// Streams that once showed a fault, committed with mpg123's 16-bit output.
struct Fixture {
    const char *name;
    Spec spec;
    const char *shows;
};

inline void PrintTo(const Fixture &f, std::ostream *os) { *os << f.name; }

inline std::string fixture_dir() { return std::string(TREVO_SOURCE_DIR) + "/tests/synth/fixtures"; }

std::vector<Fixture> fixtures();

}  // namespace synth_test
