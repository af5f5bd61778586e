/* The reader's costs, for bench/bench.sh:
 *   reader_bench read FILE...   reads each file whole as S16 (the samples
 *                               are dropped), as `trevo` decodes to null;
 *   reader_bench seek FILE [N]  times a whole read of FILE, then on a new
 *                               reader the first seek (which builds the
 *                               frame index) and N (default 200) seeks to
 *                               seeded random samples, each with the read
 *                               of its first 64 samples, where the frames
 *                               of the run-up are decoded. Prints
 *                               "decode S first MS ratio R median MS max MS".
 */
#define _POSIX_C_SOURCE 199309L
#include "engine/reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int open_or_fail(const char *path, lyn_reader **reader)
{
    int error;
    *reader = lyn_reader_open_file(path, NULL, &error);
    if (!*reader) {
        fprintf(stderr, "reader_bench: %s: %s\n", path, lyn_reader_strerror(error));
        return -1;
    }
    return 0;
}

static short samples[2 * 4608];

static int read_whole(const char *path)
{
    lyn_reader *reader;
    long n;
    if (open_or_fail(path, &reader) != 0)
        return -1;
    while ((n = lyn_reader_read(reader, samples, 4608)) > 0)
        ;
    lyn_reader_close(reader);
    if (n < 0) {
        fprintf(stderr, "reader_bench: %s: %s\n", path, lyn_reader_strerror((int)n));
        return -1;
    }
    return 0;
}

static int compare(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    int i;
    if (argc >= 3 && strcmp(argv[1], "read") == 0) {
        for (i = 2; i < argc; ++i)
            if (read_whole(argv[i]) != 0)
                return 1;
        return 0;
    }
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "seek") == 0) {
        const int count = argc == 4 ? atoi(argv[3]) : 200;
        lyn_reader_info info;
        lyn_reader *reader;
        double t0, decode, first, *later;
        unsigned long long state = 20270102u;
        if (count < 1)
            return 1;
        t0 = now();
        if (read_whole(argv[2]) != 0)
            return 1;
        decode = now() - t0;
        if (open_or_fail(argv[2], &reader) != 0)
            return 1;
        lyn_reader_get_info(reader, &info);
        later = malloc(sizeof(double) * (size_t)count);
        if (!later)
            return 1;
        for (i = 0; i <= count; ++i) {
            int64_t at;
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            at = (int64_t)((state >> 11) % (unsigned long long)(info.length > 64 ? info.length - 64 : 1));
            t0 = now();
            if (lyn_reader_seek(reader, at) != 0 || lyn_reader_read(reader, samples, 64) != 64) {
                fprintf(stderr, "reader_bench: seek to %lld failed\n", (long long)at);
                return 1;
            }
            if (i == 0)
                first = now() - t0;
            else
                later[i - 1] = now() - t0;
        }
        lyn_reader_close(reader);
        qsort(later, (size_t)count, sizeof *later, compare);
        printf("decode %.3f first %.2f ratio %.4f median %.3f max %.3f\n", decode, first * 1e3,
               first / decode, later[count / 2] * 1e3, later[count - 1] * 1e3);
        free(later);
        return 0;
    }
    fprintf(stderr, "usage: reader_bench read FILE... | reader_bench seek FILE [N]\n");
    return 1;
}
