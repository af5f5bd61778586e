// Synthesized streams without any peer decoder: every stream of the sets
// decodes cleanly and alike on the portable and the vector path, the sets
// reach every corner of the syntax they are meant to, deliberately illegal
// streams get their specified errors, and the committed fixtures (streams
// that once showed a fault) still decode to their references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "synth_sets.h"

namespace {

using namespace synth_test;
using mpeg_synth::Fault;

TEST(SynthStreams, DecodeCleanlyAndAlikeOnBothPaths)
{
    std::vector<Spec> specs = compared_specs();
    for (const ExcludedSpec &x : excluded_specs())
        specs.push_back(x.spec);
    for (const Spec &s : specs) {
        const mpeg_synth::Stream st = mpeg_synth::synthesize(s);
        lyn_dsp_select(LYN_DSP_PORTABLE);
        const EngineRun portable = decode_engine(st.bytes);
        lyn_dsp_select(LYN_DSP_BEST);
        const EngineRun run = decode_engine(st.bytes);
        const std::string what = mpeg_synth::describe(s);
        ASSERT_EQ(run.frame_errors, std::vector<int>(st.frames, 0)) << what;
        ASSERT_EQ(run.samples.size(), size_t{st.frames} * st.samples_per_frame * st.channels) << what;
        ASSERT_TRUE(run.samples == portable.samples) << what << ": portable and vector paths differ";
    }
}

// The sets are meant to produce every corner of the syntax; a change to the
// synthesizer that loses one shows here.
TEST(SynthStreams, SetsReachEverySyntaxFeature)
{
    std::set<std::string> seen;
    for (const Spec &s : compared_specs())
        for (const std::string &f : mpeg_synth::synthesize(s).features)
            seen.insert(f);
    for (const ExcludedSpec &s : excluded_specs())
        for (const std::string &f : mpeg_synth::synthesize(s.spec).features)
            seen.insert(f);
    for (const std::string &f : required_features())
        EXPECT_TRUE(seen.count(f)) << "no stream has " << f;
}

// ---- illegal combinations ---------------------------------------------------

struct FaultCase {
    const char *name;
    Fault fault;
    unsigned layer;
    Version version;
    unsigned mode;
    int expected;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

Spec fault_spec(const FaultCase &c)
{
    Spec s = c.layer == 3 ? layer3_spec(c.version, 1, c.mode, 77)
                          : layer12_spec(c.layer, c.version, 1, c.mode, 77);
    s.fault = c.fault;
    s.fault_frame = c.fault == Fault::main_data_begin ? 0 : 2;
    s.frames = 6;
    if (c.layer == 3) {
        s.bitrates = {12};
        s.mode_exts = {2, 3, 1};  // joint stereo with a mode extension in every frame
        s.crc = c.fault == Fault::crc;
    } else {
        s.bitrates = {c.mode == 3 ? 10u : 12u};  // 192 kbit/s for the single-channel Layer II case
        s.crc = c.fault == Fault::crc;
    }
    return s;
}

class SynthErrors : public testing::TestWithParam<FaultCase> {};

// The frame with the fault fails with its code; every other frame decodes.
TEST_P(SynthErrors, TheFaultyFrameGetsItsError)
{
    const FaultCase &c = GetParam();
    const Spec s = fault_spec(c);
    const mpeg_synth::Stream st = mpeg_synth::synthesize(s);
    std::vector<int> expected(st.frames, 0);
    expected[s.fault_frame] = c.expected;
    EXPECT_EQ(decode_engine(st.bytes).frame_errors, expected) << mpeg_synth::describe(s);
    if (c.fault == Fault::crc) {
        EXPECT_EQ(decode_engine(st.bytes, LYN_OPT_NO_CRC_CHECK).frame_errors, std::vector<int>(st.frames, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SynthErrors,
    testing::Values(
        FaultCase{"JointStereoBlockTypes", Fault::js_block_type, 3, Version::mpeg1, 1, LYN_E_JS_BLOCK_TYPE},
        FaultCase{"JointStereoMixedFlags", Fault::js_mixed_flag, 3, Version::mpeg2, 1, LYN_E_JS_BLOCK_TYPE},
        FaultCase{"SwitchingWithBlockType0", Fault::reserved_block_type, 3, Version::mpeg1, 0,
                  LYN_E_RESERVED_BLOCK_TYPE},
        FaultCase{"ShortBlocksWithScfsi", Fault::scfsi_short, 3, Version::mpeg1, 3, LYN_E_SCFSI},
        FaultCase{"BigValues289", Fault::big_values, 3, Version::mpeg2, 3, LYN_E_BIG_VALUES},
        FaultCase{"Table4", Fault::table_select, 3, Version::mpeg1, 0, LYN_E_HUFFMAN_TABLE},
        FaultCase{"ScaleFactorsPastTheLength", Fault::part2_too_long, 3, Version::mpeg2, 0,
                  LYN_E_AUDIO_DATA_LENGTH},
        FaultCase{"BigValuesPastTheLength", Fault::huffman_overrun, 3, Version::mpeg1, 3,
                  LYN_E_HUFFMAN_OVERRUN},
        FaultCase{"MainDataBeforeTheStream", Fault::main_data_begin, 3, Version::mpeg1, 0,
                  LYN_E_MAIN_DATA_BEGIN},
        FaultCase{"Layer3Crc", Fault::crc, 3, Version::mpeg25, 1, LYN_E_CRC_MISMATCH},
        FaultCase{"Layer1Allocation15", Fault::l1_allocation, 1, Version::mpeg1, 1,
                  LYN_E_FORBIDDEN_ALLOCATION},
        FaultCase{"Layer2SingleChannelAt224", Fault::l2_bitrate_mode, 2, Version::mpeg1, 3,
                  LYN_E_BITRATE_MODE}),
    [](const testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// The program names the error and the frame, and writes every frame: the
// damaged one keeps its time.
TEST(SynthErrorsCli, JointStereoBlockTypesAreReported)
{
    const Spec s = fault_spec({"", Fault::js_block_type, 3, Version::mpeg1, 1, 0});
    const mpeg_synth::Stream st = mpeg_synth::synthesize(s);
    trevo_test::TempDir dir;
    const std::string file = write_stream(dir, "js.mp3", st.bytes);
    const trevo_test::RunResult r = trevo_test::run_trevo({"-d", "-o", "raw:-", file});
    EXPECT_NE(r.err.find("frame 3: incompatible block_type for JS"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.size(), size_t{st.frames} * st.samples_per_frame * st.channels * 2);
}

// ---- fixtures ---------------------------------------------------------------

// Replays tests/synth/fixtures/NAME.mp3 and compares `trevo -d -o raw:-`
// (16 bits, no dither) with NAME.pcm, mpg123's 16-bit output made once
// where it agreed with this decoder. Limited accuracy as for the
// conformance vectors: about 0.4 to 0.6 LSB RMS at 16 bits, here at most
// 0.6, and no sample more than 2 off.
void replay_fixture(const Fixture &f)
{
    const std::string dir = fixture_dir();
    if (const char *out = std::getenv("TREVO_SYNTH_FIXTURE_OUT")) {
        // tests/synth/fixtures/make.sh: write the stream; the script adds
        // the reference.
        trevo_test::write_file(std::string(out) + "/" + f.name + ".mp3",
                               mpeg_synth::synthesize(f.spec).bytes);
        return;
    }
    const std::string mp3 = dir + "/" + f.name + ".mp3", pcm = dir + "/" + f.name + ".pcm";
    ASSERT_TRUE(trevo_test::file_exists(mp3) && trevo_test::file_exists(pcm)) << mp3;
    const trevo_test::RunResult r = trevo_test::run_trevo({"-q", "-d", "-o", "raw:-", mp3});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ref = trevo_test::read_file(pcm);
    ASSERT_EQ(r.out.size(), ref.size()) << f.name;
    Pcm got(r.out.size() / 2), want(ref.size() / 2);
    for (size_t i = 0; i < got.size(); ++i) {
        int16_t a, b;
        std::memcpy(&a, r.out.data() + 2 * i, 2);
        std::memcpy(&b, ref.data() + 2 * i, 2);
        got[i] = a / 32768.0;
        want[i] = b / 32768.0;
    }
    const Difference d = compare(got, want);
    std::printf("%-28s RMS %.3f LSB  max %.0f LSB  (%s)\n", f.name, d.rms, d.max, f.shows);
    EXPECT_LE(d.rms, 0.6) << f.name << ": " << f.shows;
    EXPECT_LE(d.max, 2.0) << f.name << ": " << f.shows;
}

class SynthFixtures : public testing::TestWithParam<Fixture> {};

TEST_P(SynthFixtures, MatchesItsReference) { replay_fixture(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Fixtures, SynthFixtures, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<Fixture> &info) {
                             std::string n = info.param.name;
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

}  // namespace

namespace synth_test {

std::vector<Fixture> fixtures()
{
    std::vector<Fixture> f;
    // Start, short and stop blocks, all with the mixed-block flag: subbands
    // 0 and 1 of the start and stop blocks take the normal window.
    Spec mixed = layer3_spec(Version::mpeg1, 0, 3, 1);
    mixed.frames = 4;
    mixed.bitrates = {9};
    mixed.p_switch = 1;
    mixed.mixed = 1;
    mixed.p_lean = 0;
    f.push_back({"mixed-start-stop", mixed, "block types 1 and 3 with the mixed-block flag"});
    // Intensity stereo up to the top band, which has no scale factor of
    // its own and takes the position of band 20.
    Spec top = layer3_spec(Version::mpeg1, 0, 1, 5);
    top.frames = 4;
    top.bitrates = {11};
    top.mode_exts = {1, 3};
    top.block_type = 0;
    top.intensity_bands = 10;
    top.p_lean = 0;
    f.push_back({"intensity-top-band", top, "intensity position of the top band"});
    // Short-block intensity stereo whose right channel holds count1 values
    // too small for 28 fraction bits: they still bound the intensity
    // bands of their windows.
    Spec tiny = layer3_spec(Version::mpeg1, 1, 1, 25);
    tiny.frames = 4;
    tiny.bitrates = {11};
    tiny.mode_exts = {1};
    tiny.block_type = 2;
    tiny.mixed = 0;
    tiny.p_lean = 0;
    f.push_back(
        {"intensity-tiny-values", tiny, "intensity bounds from coded values below the fixed-point range"});
    return f;
}

}  // namespace synth_test
