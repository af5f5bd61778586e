/* cputime FILE COMMAND [ARG...]: runs the command (input from /dev/null,
 * output to /dev/null, errors to FILE.err) and writes to FILE its user and
 * system CPU seconds, wall seconds and peak resident set (KiB) as
 * "user system wall peak", to the microsecond. /usr/bin/time reports
 * hundredths of a second, too coarse for the differences bench/bench.sh
 * measures. Exits with the command's status (127 if it cannot be run). */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double seconds(struct timeval tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: cputime FILE COMMAND [ARG...]\n");
        return 2;
    }
    size_t len = strlen(argv[1]);
    char *err_name = malloc(len + 5);
    if (!err_name)
        return 2;
    memcpy(err_name, argv[1], len);
    memcpy(err_name + len, ".err", 5);

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == -1) {
        perror("cputime: fork");
        return 2;
    }
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        int err = open(err_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in == -1 || out == -1 || err == -1 || dup2(in, 0) == -1 || dup2(out, 1) == -1 ||
            dup2(err, 2) == -1)
            _exit(127);
        execvp(argv[2], argv + 2);
        perror("cputime: exec");
        _exit(127);
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) == -1) {
        perror("cputime: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    FILE *f = fopen(argv[1], "w");
    if (!f ||
        fprintf(f, "%.6f %.6f %.6f %ld\n", seconds(ru.ru_utime), seconds(ru.ru_stime), wall, ru.ru_maxrss) <
            0 ||
        fclose(f) != 0) {
        perror("cputime: writing the times");
        return 2;
    }
    free(err_name);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
