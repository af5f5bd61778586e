/* Example: decode an MPEG audio file to a 16-bit WAVE file through the
 * reader of trevo's engine, in C99:
 *   cc -std=c99 reader.c $(pkg-config --cflags --libs trevo-lyn) -o reader
 *   ./reader song.mp3 song.wav
 * The reader passes over the tags, trims the encoder's delay and padding,
 * and gives interleaved 16-bit samples; this writes them after a WAVE
 * header whose lengths are filled in at the end. Exit status 0, or 1.
 */
#include <trevo/reader.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The 44-byte header of a WAVE file of data_bytes of 16-bit PCM. */
static void wave_header(unsigned char h[44], long rate, int channels, unsigned long data_bytes)
{
    const unsigned long fields[][3] = {
        {4, 36 + data_bytes, 4},
        {16, 16, 4},
        {20, 1, 2},
        {22, (unsigned long)channels, 2},
        {24, (unsigned long)rate, 4},
        {28, (unsigned long)rate * channels * 2, 4},
        {32, (unsigned long)channels * 2, 2},
        {34, 16, 2},
        {40, data_bytes, 4},
    };
    size_t i;
    int b;
    memcpy(h, "RIFF....WAVEfmt ", 16);
    memcpy(h + 36, "data", 4);
    for (i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        for (b = 0; b < (int)fields[i][2]; ++b)
            h[fields[i][0] + b] = (unsigned char)(fields[i][1] >> (8 * b));
}

int main(int argc, char **argv)
{
    lyn_reader_options options = {LYN_SAMPLE_S16, 0};
    lyn_reader_info info;
    lyn_reader *reader;
    unsigned char header[44], bytes[4 * 4096];
    short samples[2 * 4096];
    unsigned long data_bytes = 0;
    long n;
    int error;
    FILE *out;

    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT.mp3 OUTPUT.wav\n", argv[0]);
        return 1;
    }
    reader = lyn_reader_open_file(argv[1], &options, &error);
    if (!reader) {
        fprintf(stderr, "reader: %s: %s\n", argv[1], lyn_reader_strerror(error));
        return 1;
    }
    lyn_reader_get_info(reader, &info);
    out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        lyn_reader_close(reader);
        return 1;
    }
    wave_header(header, info.rate, info.channels, 0);
    fwrite(header, 1, sizeof header, out);

    while ((n = lyn_reader_read(reader, samples, 4096)) > 0) {
        /* WAVE is little-endian, whatever the host's order. */
        long i, count = n * info.channels;
        for (i = 0; i < count; ++i) {
            bytes[2 * i] = (unsigned char)(samples[i] & 0xFF);
            bytes[2 * i + 1] = (unsigned char)((samples[i] >> 8) & 0xFF);
        }
        fwrite(bytes, 2, (size_t)count, out);
        data_bytes += 2 * (unsigned long)count;
    }
    lyn_reader_close(reader);
    if (n < 0) {
        fprintf(stderr, "reader: %s: %s\n", argv[1], lyn_reader_strerror((int)n));
        fclose(out);
        remove(argv[2]); /* never leave a file that looks complete */
        return 1;
    }
    wave_header(header, info.rate, info.channels, data_bytes);
    if (fseek(out, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, out) != sizeof header ||
        fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
