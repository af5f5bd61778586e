// Destination handling shared by the file-writing output modules: opening
// a path or standard output, whole writes, header patches and closing,
// each failure leaving its text in audio_error with errno untouched.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "src/audio/audio.h"

// The stdio buffer of the writers' streams. The C library's default is
// one page, a system call for every 4096 bytes: on this size the system
// time of writing a 16-bit stereo file falls to about a fifth.
constexpr std::size_t AUDIO_DEST_BUFFER_BYTES = 64 * 1024;

// A path's stream, or for standard output one of its own on a duplicate of
// the descriptor (standard output itself where none could be made).
struct audio_dest {
    std::FILE *stream = nullptr;
    bool is_stdout = false;
    char *buffer = nullptr;  // the stream's buffer when it has ours, freed after fclose
};

inline void audio_put_le16(unsigned char *d, uint32_t v)
{
    d[0] = static_cast<unsigned char>(v);
    d[1] = static_cast<unsigned char>(v >> 8);
}

inline void audio_put_le32(unsigned char *d, uint32_t v)
{
    audio_put_le16(d, v);
    audio_put_le16(d + 2, v >> 16);
}

inline void audio_put_be16(unsigned char *d, uint32_t v)
{
    d[0] = static_cast<unsigned char>(v >> 8);
    d[1] = static_cast<unsigned char>(v);
}

inline void audio_put_be32(unsigned char *d, uint32_t v)
{
    audio_put_be16(d, v >> 16);
    audio_put_be16(d + 2, v);
}

// Lengths are 32-bit fields; a count that outgrew them stays at the largest value.
inline uint32_t audio_length32(uint64_t n)
{
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Closes whatever the destination held (used when a module is opened again).
inline void audio_dest_drop(audio_dest &d)
{
    if (d.stream && d.stream != stdout)
        std::fclose(d.stream);
    std::free(d.buffer);
    d = audio_dest{};
}

// A reader that goes away (a closed pipe) must show up as a failed write
// with its EPIPE, not end the process from under the player.
inline void audio_ignore_sigpipe()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

// Null or "-" is standard output. Its buffer can only be set before its
// first use, which may be behind us, so the samples go through a stream of
// our own on a duplicate of its descriptor, after whatever standard output
// still holds. Sets ":" when the path cannot be opened; a stream without
// room for the larger buffer keeps the default one.
inline int audio_dest_open(audio_dest &d, const char *path, const char *mode)
{
    audio_dest_drop(d);
    audio_ignore_sigpipe();
    if (!path || std::strcmp(path, "-") == 0) {
        d.is_stdout = true;
        std::fflush(stdout);
        const int fd = dup(STDOUT_FILENO);
        if (fd >= 0 && !(d.stream = fdopen(fd, mode)))
            close(fd);
        if (!d.stream) {
            d.stream = stdout;
            return 0;
        }
    } else {
        d.stream = std::fopen(path, mode);
        if (!d.stream) {
            audio_error = ":";
            return -1;
        }
    }
    d.buffer = static_cast<char *>(std::malloc(AUDIO_DEST_BUFFER_BYTES));
    if (d.buffer && std::setvbuf(d.stream, d.buffer, _IOFBF, AUDIO_DEST_BUFFER_BYTES) != 0) {
        std::free(d.buffer);
        d.buffer = nullptr;
    }
    return 0;
}

// Gives up a destination after a failed open step, keeping the error number.
inline void audio_dest_abandon(audio_dest &d)
{
    int saved = errno;
    audio_dest_drop(d);
    errno = saved;
}

// One write of n bytes; sets ":fwrite" when it does not complete.
inline bool audio_dest_write(audio_dest &d, const void *data, std::size_t n)
{
    if (!d.stream) {
        errno = EBADF;
        audio_error = ":fwrite";
        return false;
    }
    if (std::fwrite(data, 1, n, d.stream) != n) {
        audio_error = ":fwrite";
        return false;
    }
    return true;
}

// Packs the samples of a write command with `pack`, in blocks of at most
// AUDIO_MAX_FRAMES sample frames, and writes them. Returns the bytes
// written, or -1 with ":fwrite" set (also when no format was set up yet).
inline long long audio_dest_write_samples(audio_dest &d, audio_packfunc_t pack, const audio_control *control)
{
    if (!pack) {
        errno = EINVAL;
        audio_error = ":fwrite";
        return -1;
    }
    unsigned char buffer[AUDIO_MAX_FRAMES * 2 * 4];
    const lyn_fixed_t *left = control->write.left;
    const lyn_fixed_t *right = control->write.right;
    unsigned remaining = control->write.count;
    long long total = 0;
    while (remaining > 0) {
        unsigned count = remaining < AUDIO_MAX_FRAMES ? remaining : AUDIO_MAX_FRAMES;
        unsigned n = pack(buffer, count, left, right, control->write.quantize, control->write.stats);
        if (!audio_dest_write(d, buffer, n))
            return -1;
        total += n;
        left += count;
        if (right)
            right += count;
        remaining -= count;
    }
    return total;
}

// Pushes buffered samples out so that a full disk is noticed before any
// header claims the data is there.
inline bool audio_dest_flush(audio_dest &d)
{
    if (d.stream && std::fflush(d.stream) != 0) {
        audio_error = ":fwrite";
        return false;
    }
    return true;
}

inline void audio_put_le64(unsigned char *d, uint64_t v)
{
    audio_put_le32(d, static_cast<uint32_t>(v));
    audio_put_le32(d + 4, static_cast<uint32_t>(v >> 32));
}

// Overwrites n bytes at `pos` and returns to the end of the file.
inline bool audio_dest_patch(audio_dest &d, long pos, const unsigned char *bytes, std::size_t n = 4)
{
    if (std::fseek(d.stream, pos, SEEK_SET) != 0) {
        audio_error = ":fseek";
        return false;
    }
    if (std::fwrite(bytes, 1, n, d.stream) != n) {
        audio_error = ":fwrite";
        return false;
    }
    if (std::fseek(d.stream, 0, SEEK_END) != 0) {
        audio_error = ":fseek";
        return false;
    }
    return true;
}

// Ends the destination with the command's result so far: a file or the
// duplicate of standard output is closed, standard output itself only
// flushed. A failure there is reported only when nothing failed before;
// the earlier error number is kept otherwise.
inline int audio_dest_close(audio_dest &d, int result)
{
    if (!d.stream)
        return result;
    int saved = errno;
    int rc;
    const char *text;
    if (d.stream == stdout) {
        rc = std::fflush(d.stream);
    } else {
        rc = std::fclose(d.stream);
    }
    // Standard output is written, not closed, as far as the user can tell.
    text = d.is_stdout ? ":fwrite" : ":fclose";
    std::free(d.buffer);
    d = audio_dest{};
    if (rc != 0 && result == 0) {
        audio_error = text;
        return -1;
    }
    errno = saved;
    return result;
}
