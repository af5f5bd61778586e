/* Example: print the samples at a time of an MPEG audio file, through the
 * reader of trevo's engine, in C99:
 *   cc -std=c99 seek.c $(pkg-config --cflags --libs trevo-lyn) -o seek
 *   ./seek song.mp3 61.5 [COUNT]
 * prints COUNT (default 4) sample frames from 61.5 seconds on, one a line:
 * the sample's number, then its 16-bit value on each channel. The seek is
 * exact: the values are those a read from the start gives there. Exit
 * status 0, or 1.
 */
#include <trevo/reader.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    lyn_reader_info info;
    lyn_reader *reader;
    short samples[2 * 64];
    double seconds;
    long count = 4, n, i;
    int64_t at;
    int error, c;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s INPUT.mp3 SECONDS [COUNT]\n", argv[0]);
        return 1;
    }
    seconds = atof(argv[2]);
    if (argc == 4)
        count = atol(argv[3]);
    if (seconds < 0 || count < 1 || count > 64) {
        fprintf(stderr, "%s: SECONDS must not be negative, COUNT is 1 to 64\n", argv[0]);
        return 1;
    }
    reader = lyn_reader_open_file(argv[1], NULL, &error);
    if (!reader) {
        fprintf(stderr, "seek: %s: %s\n", argv[1], lyn_reader_strerror(error));
        return 1;
    }
    lyn_reader_get_info(reader, &info);
    at = (int64_t)(seconds * info.rate + 0.5);
    error = lyn_reader_seek(reader, at);
    n = error == 0 ? lyn_reader_read(reader, samples, count) : error;
    lyn_reader_close(reader);
    if (n < 0) {
        fprintf(stderr, "seek: %s: %s\n", argv[1], lyn_reader_strerror((int)n));
        return 1;
    }
    for (i = 0; i < n; ++i) {
        printf("%lld", (long long)(at + i));
        for (c = 0; c < info.channels; ++c)
            printf(" %d", samples[i * info.channels + c]);
        printf("\n");
    }
    return 0;
}
