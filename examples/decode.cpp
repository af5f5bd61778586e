// Example: decode an MPEG audio file to a 16-bit WAVE file with trevo's
// decoding engine alone:
//   c++ -std=c++17 decode.cpp $(pkg-config --cflags --libs trevo-lyn) -o decode
//   ./decode song.mp3 song.wav
// The decoder driver asks for input (here the whole file at once) and hands
// over each frame's PCM, which is rounded to 16 bits and written out. An
// ID3v2 tag at the start is passed over, and so is the information frame an
// encoder may put first (it holds no audio). Exit status 0, or 1.
#include <trevo/lyn.h>

#include <cstdio>
#include <cstring>
#include <vector>

struct job {
    std::vector<unsigned char> input;  // the file, then LYN_GUARD_BYTES zeros
    bool fed = false, first_frame = true;
    FILE *out = nullptr;
    uint32_t rate = 0, channels = 0, data_bytes = 0;
};

// The 44-byte WAVE header for data_bytes of 16-bit PCM, at the file's start.
static void write_header(job &j)
{
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    auto le = [&h](int at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    le(4, 36 + j.data_bytes, 4), le(16, 16, 4), le(20, 1, 2), le(22, j.channels, 2), le(24, j.rate, 4);
    le(28, j.rate * j.channels * 2, 4), le(32, j.channels * 2, 2), le(34, 16, 2), le(40, j.data_bytes, 4);
    std::memcpy(h + 36, "data", 4);
    std::fseek(j.out, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, j.out);
}

static lyn_flow on_input(void *data, lyn_stream *stream)
{
    job &j = *static_cast<job *>(data);
    if (j.fed)
        return LYN_FLOW_FINISH;
    j.fed = true;
    lyn_stream_buffer(stream, j.input.data(), j.input.size());
    const unsigned char *t = j.input.data();  // an ID3v2 tag: 10 bytes, its size in 4 x 7 bits
    if (j.input.size() > 10 + LYN_GUARD_BYTES && std::memcmp(t, "ID3", 3) == 0)
        lyn_stream_skip(stream, 10 + (t[5] & 0x10 ? 10 : 0) + (t[6] << 21 | t[7] << 14 | t[8] << 7 | t[9]));
    return LYN_FLOW_PROCEED;
}

// The first frame is dropped if it is an information frame ("Xing" or "Info").
static lyn_flow on_filter(void *data, const lyn_stream *stream, lyn_frame *)
{
    job &j = *static_cast<job *>(data);
    if (!j.first_frame)
        return LYN_FLOW_PROCEED;
    j.first_frame = false;
    lyn_bitptr at = stream->ancillary;
    const unsigned char *a = lyn_bit_nextbyte(&at);
    const bool info =
        stream->ancillary_bits >= 32 && (!std::memcmp(a, "Xing", 4) || !std::memcmp(a, "Info", 4));
    return info ? LYN_FLOW_SKIP : LYN_FLOW_PROCEED;
}

static lyn_flow on_output(void *data, const lyn_header *, lyn_pcm *pcm)
{
    job &j = *static_cast<job *>(data);
    if (j.channels == 0)
        j.rate = pcm->pcm_rate, j.channels = pcm->pcm_channels, write_header(j);
    for (unsigned i = 0; i < pcm->pcm_length; ++i)
        for (unsigned c = 0; c < j.channels; ++c) {  // 28 fraction bits to 16: rounded, clipped
            const int64_t s = (int64_t{pcm->pcm_samples[c][i]} + (1 << 12)) >> 13;
            const auto v = static_cast<uint16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
            std::fputc(v & 0xFF, j.out), std::fputc(v >> 8, j.out);
        }
    j.data_bytes += pcm->pcm_length * j.channels * 2;
    return LYN_FLOW_PROCEED;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return std::fprintf(stderr, "usage: %s INPUT.mp3 OUTPUT.wav\n", argv[0]), 1;
    job j;
    FILE *in = std::fopen(argv[1], "rb");
    if (!in || !(j.out = std::fopen(argv[2], "wb")))
        return std::fprintf(stderr, "%s: cannot open %s\n", argv[0], in ? argv[2] : argv[1]), 1;
    for (int c; (c = std::fgetc(in)) != EOF;)
        j.input.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    j.input.resize(j.input.size() + LYN_GUARD_BYTES);
    lyn_decoder decoder;
    lyn_decoder_init(&decoder, &j, on_input, nullptr, on_filter, on_output, nullptr, nullptr);
    const int status = lyn_decoder_run(&decoder, LYN_RUN_SYNC);
    write_header(j);
    if (std::fclose(j.out) != 0 || status != 0 || j.channels == 0)
        return std::fprintf(stderr, "%s: %s: no audio decoded\n", argv[0], argv[1]), 1;
    return 0;
}
