// Decodes one MPEG audio file through the engine alone (frame decoding and
// synthesis, no player, no output) and prints a checksum of the PCM, so the
// cost of the decoding core can be measured on its own.
//
//   engine_bench FILE [--half]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/lyn.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--half]\n", argv[0]);
        return 1;
    }
    std::FILE *f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    data.resize(data.size() + LYN_GUARD_BYTES, 0);

    auto stream = std::make_unique<lyn_stream>();
    auto frame = std::make_unique<lyn_frame>();
    auto synth = std::make_unique<lyn_synth>();
    lyn_stream_init(stream.get());
    lyn_frame_init(frame.get());
    lyn_synth_init(synth.get());
    if (argc > 2 && std::strcmp(argv[2], "--half") == 0)
        stream->option_flags |= LYN_OPT_HALF_RATE;
    lyn_stream_buffer(stream.get(), data.data(), data.size());

    unsigned long frames = 0, errors = 0;
    uint32_t sum = 0;
    for (;;) {
        if (lyn_frame_decode(frame.get(), stream.get()) != 0) {
            if (!lyn_error_recoverable(stream->error_code))
                break;
            ++errors;
            continue;
        }
        lyn_synth_frame(synth.get(), frame.get());
        // A light checksum (a few samples per frame) so runs can be compared.
        const lyn_pcm &pcm = synth->out_pcm;
        for (unsigned ch = 0; ch < pcm.pcm_channels; ++ch)
            for (unsigned i = 0; i < pcm.pcm_length; i += 97)
                sum = sum * 31 + static_cast<uint32_t>(pcm.pcm_samples[ch][i]);
        ++frames;
    }
    lyn_frame_finish(frame.get());
    lyn_stream_finish(stream.get());
    std::fprintf(stderr, "%lu frames, %lu errors, checksum %08x\n", frames, errors,
                 static_cast<unsigned>(sum));
    return 0;
}
