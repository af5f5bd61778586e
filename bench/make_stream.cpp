// Writes the benchmark's Layer I file, which no encoder on a Debian system
// makes (twolame writes Layer II only): two minutes of 44.1 kHz joint
// stereo at 384 kbit/s from the tests' stream synthesizer, at about the RMS
// level of the other bench files' music-like signal.
//
//   build/bench/make_stream OUT
#include <cstdio>
#include <exception>

#include "synth/mpeg_synth.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_stream OUT\n");
        return 2;
    }
    mpeg_synth::Spec spec;
    spec.layer = 1;
    spec.mode = 1;
    spec.mode_exts = {0, 1, 2, 3};
    spec.bitrates = {12};  // 384 kbit/s
    spec.frames = 44100 * 120 / 384 + 1;
    spec.seed = 2027;
    spec.level = 0.4;
    try {
        const mpeg_synth::Stream s = mpeg_synth::synthesize(spec);
        std::FILE *f = std::fopen(argv[1], "wb");
        if (!f || std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size() ||
            std::fclose(f) != 0) {
            std::perror(argv[1]);
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_stream: %s\n", e.what());
        return 1;
    }
    return 0;
}
