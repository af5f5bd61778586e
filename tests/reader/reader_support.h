// What the reader's tests share: reading a whole stream through a reader
// in any of its formats, from a file, from memory or from callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/reader.h"
#include "support.h"

namespace reader_test {

inline size_t sample_size(int format) { return format == LYN_SAMPLE_S16 ? 2 : 4; }

// Bytes in memory as the program's own input, seekable or not.
struct memory_input {
    std::string bytes;
    size_t pos = 0;
    bool closed = false;
};

inline long memory_read(void *handle, void *buffer, size_t size)
{
    auto *m = static_cast<memory_input *>(handle);
    // Short reads on purpose: the reader must cope with any count.
    size_t n = m->bytes.size() - m->pos;
    if (n > size)
        n = size;
    if (n > 1000)
        n = 1000 + (m->pos % 7);
    std::memcpy(buffer, m->bytes.data() + m->pos, n);
    m->pos += n;
    return static_cast<long>(n);
}

inline int64_t memory_seek(void *handle, int64_t offset, int whence)
{
    auto *m = static_cast<memory_input *>(handle);
    int64_t to = whence == SEEK_SET   ? offset
                 : whence == SEEK_CUR ? int64_t(m->pos) + offset
                                      : int64_t(m->bytes.size()) + offset;
    if (to < 0 || to > int64_t(m->bytes.size()))
        return -1;
    m->pos = size_t(to);
    return to;
}

inline void memory_close(void *handle) { static_cast<memory_input *>(handle)->closed = true; }

// Everything a reader gives from its position on, as bytes; the status of
// the last read (0 at the end, or an error code) in *last.
inline std::string read_rest(lyn_reader *r, int format, int channels, long chunk = 1000, long *last = nullptr)
{
    std::string out;
    std::vector<char> buf(size_t(chunk) * 2 * 4);
    const size_t frame = sample_size(format) * size_t(channels);
    long n;
    while ((n = lyn_reader_read(r, buf.data(), chunk)) > 0)
        out.append(buf.data(), size_t(n) * frame);
    if (last)
        *last = n;
    return out;
}

// The whole stream of a file through a reader opened on it in memory.
inline std::string read_all(const std::string &bytes, int format, int flags, lyn_reader_info *info = nullptr,
                            long *last = nullptr)
{
    lyn_reader_options options{format, flags};
    int error = 1;
    lyn_reader *r = lyn_reader_open_memory(bytes.data(), bytes.size(), &options, &error);
    EXPECT_NE(r, nullptr) << lyn_reader_strerror(error);
    if (!r)
        return {};
    EXPECT_EQ(error, 0);
    lyn_reader_info i{};
    EXPECT_EQ(lyn_reader_get_info(r, &i), 0);
    std::string out = read_rest(r, format, i.channels, 1000, last);
    if (info)
        *info = i;
    lyn_reader_close(r);
    return out;
}

}  // namespace reader_test
