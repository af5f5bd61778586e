// Differential tests against peer decoders: the synthesized streams decoded
// by the built program (`trevo -d -b 24 -o raw:-`) and by mpg123 (float
// output), compared sample by sample.
//
// Tolerance: this decoder's synthesis works with 16 fraction bits in its
// filter memory and a 14-bit window, which puts it within about 0.5 LSB
// RMS at 16 bits of an exact decoder (the conformance vectors land at 0.4
// to 0.6 against the reference's 16-bit output). A stream passes with an
// RMS difference of at most 0.5 LSB and no sample more than 3 LSB off,
// both in units of the 16-bit LSB; the streams stay below 0.9 of full scale,
// so differences measure decoding, not clipping.
//
// A stream outside the tolerance against mpg123 is put to ffmpeg's float
// decoder; if that one agrees with this decoder, the stream passes and is
// listed as settled by ffmpeg. The readings where both peers take the
// standard differently from this decoder are left out of the comparison by
// name (synth_sets.h) and checked on their own below.
//
// TREVO_SYNTH_KEEP=DIR keeps every compared stream in DIR; TREVO_SYNTH_DETAIL
// prints the figures per feature as well as per family, and ffmpeg's figures
// for the listed readings.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "synth_sets.h"

namespace {

using namespace synth_test;

constexpr double max_rms = 0.5;
constexpr double max_abs = 3.0;
constexpr double max_peak = 0.9;

bool within(const Difference &d) { return d.same_length && d.rms <= max_rms && d.max <= max_abs; }

std::string figures(const Difference &d)
{
    char b[96];
    std::snprintf(b, sizeof b, "RMS %.3f LSB, max %.2f LSB%s", d.rms, d.max,
                  d.same_length ? "" : ", lengths differ");
    return b;
}

struct Worst {
    unsigned streams = 0;
    double rms = 0, max = 0;
    std::string rms_stream, max_stream;

    void add(const Difference &d, const std::string &stream)
    {
        ++streams;
        if (d.rms >= rms) {
            rms = d.rms;
            rms_stream = stream;
        }
        if (d.max >= max) {
            max = d.max;
            max_stream = stream;
        }
    }
};

void print_table(const char *title, const std::map<std::string, Worst> &table)
{
    std::printf("%s\n", title);
    for (const auto &[name, w] : table)
        std::printf("  %-44s %4u streams  worst RMS %.3f (%s)  worst max %.2f (%s)\n", name.c_str(),
                    w.streams, w.rms, w.rms_stream.c_str(), w.max, w.max_stream.c_str());
}

std::string seed_of(const Spec &s) { return "seed " + std::to_string(s.seed); }

TEST(PeerMpg123, SynthesizedStreamsMatch)
{
    if (!trevo_test::have_tool("mpg123"))
        GTEST_SKIP() << "needs mpg123 (Debian package mpg123)";
    const bool have_ffmpeg = trevo_test::have_tool("ffmpeg");
    trevo_test::TempDir dir;
    const char *keep = std::getenv("TREVO_SYNTH_KEEP");
    std::map<std::string, Worst> families, features;
    std::vector<std::string> settled;
    unsigned compared = 0;
    for (const Spec &s : compared_specs()) {
        const mpeg_synth::Stream st = mpeg_synth::synthesize(s);
        const std::string file = write_stream(dir, "s.mp3", st.bytes);
        if (keep)
            trevo_test::write_file(std::string(keep) + "/" + std::to_string(s.seed) + ".mp3", st.bytes);
        const Pcm ours = decode_trevo(file, s.mode == 2);
        Difference d = compare(ours, decode_mpg123(file));
        const std::string what = mpeg_synth::describe(s);
        EXPECT_LT(d.peak, max_peak) << what << ": the stream is too loud to compare";
        if (!within(d)) {
            const std::string against_mpg123 = figures(d);
            Difference e;
            if (have_ffmpeg)
                e = compare(ours, decode_ffmpeg(file, s.layer));
            ASSERT_TRUE(have_ffmpeg) << what << ": " << against_mpg123
                                     << " against mpg123; ffmpeg (Debian package ffmpeg) could settle it";
            EXPECT_TRUE(within(e)) << what << ": " << against_mpg123 << " against mpg123, " << figures(e)
                                   << " against ffmpeg";
            if (!within(e))
                continue;
            settled.push_back(what + ": mpg123 " + against_mpg123 + "; ffmpeg " + figures(e));
            d = e;
        }
        ++compared;
        std::set<std::string> stream_families;
        for (const std::string &f : st.features) {
            features[f].add(d, seed_of(s));
            stream_families.insert(f.substr(0, f.find(':')));
        }
        for (const std::string &f : stream_families)
            families[f].add(d, seed_of(s));
    }
    std::printf("%u streams within RMS %.1f LSB and max %.0f LSB of a peer\n", compared, max_rms, max_abs);
    print_table("Per feature family:", families);
    if (std::getenv("TREVO_SYNTH_DETAIL"))
        print_table("Per feature:", features);
    std::printf("Settled by ffmpeg where mpg123 disagreed (%zu):\n", settled.size());
    for (const std::string &s : settled)
        std::printf("  %s\n", s.c_str());
}

// LSF mixed blocks with intensity stereo, which mpg123 misreads: compared
// with ffmpeg instead.
TEST(PeerFfmpeg, LsfMixedBlocksWithIntensityStereo)
{
    if (!trevo_test::have_tool("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg (Debian package ffmpeg)";
    trevo_test::TempDir dir;
    Worst worst;
    for (const ExcludedSpec &x : excluded_specs()) {
        if (x.reading != Excluded::lsf_mixed_intensity)
            continue;
        const std::string file = write_stream(dir, "s.mp3", mpeg_synth::synthesize(x.spec).bytes);
        const Difference d = compare(decode_trevo(file), decode_ffmpeg(file, 3));
        EXPECT_TRUE(within(d)) << mpeg_synth::describe(x.spec) << ": " << figures(d);
        worst.add(d, seed_of(x.spec));
    }
    std::printf("%u streams, worst RMS %.3f (%s), worst max %.2f (%s)\n", worst.streams, worst.rms,
                worst.rms_stream.c_str(), worst.max, worst.max_stream.c_str());
}

// The readings where the peers differ from this decoder. Where the
// synthesizer can write the same spectra in the peers' reading, this
// decoder on the stream as it reads it must match mpg123 on the peers'
// form; every case also prints how far each decoder is from the others on
// the one stream.
TEST(PeerReadings, ListedDisagreements)
{
    if (!trevo_test::have_tool("mpg123"))
        GTEST_SKIP() << "needs mpg123 (Debian package mpg123)";
    const bool have_ffmpeg = trevo_test::have_tool("ffmpeg"), detail = std::getenv("TREVO_SYNTH_DETAIL");
    trevo_test::TempDir dir;
    for (const ExcludedSpec &x : excluded_specs()) {
        if (x.reading == Excluded::lsf_mixed_intensity)
            continue;  // compared with ffmpeg above
        const std::string what = mpeg_synth::describe(x.spec);
        const std::string file = write_stream(dir, "design.mp3", mpeg_synth::synthesize(x.spec).bytes);
        const Pcm ours = decode_trevo(file), theirs = decode_mpg123(file);
        std::printf("%s, %s\n  mpg123 on the same stream: %s", x.name, what.c_str(),
                    figures(compare(ours, theirs)).c_str());
        if (have_ffmpeg && detail) {
            const Pcm other = decode_ffmpeg(file, 3);
            std::printf("; ffmpeg: %s; mpg123 against ffmpeg: %s", figures(compare(ours, other)).c_str(),
                        figures(compare(theirs, other)).c_str());
        }
        if (x.peer_form) {
            Spec peer = x.spec;
            peer.reading = mpeg_synth::Reading::peers;
            const std::string peer_file = write_stream(dir, "peers.mp3", mpeg_synth::synthesize(peer).bytes);
            const Difference d = compare(ours, decode_mpg123(peer_file));
            std::printf("\n  mpg123 on the stream in its own reading: %s", figures(d).c_str());
            EXPECT_TRUE(within(d)) << x.name << ", " << what << ": " << figures(d);
        }
        std::printf("\n");
    }
}

}  // namespace
