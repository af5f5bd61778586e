// Reads a byte string as the end of a file (the APEv2, Lyrics3v2 and ID3v1
// tags there) and as the bytes at a loss of sync in the stream, where a tag
// may begin. Shared by the end tag fuzz target and the replay of its
// regression inputs.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/lyn.h"
#include "src/player.h"
#include "src/tags/read.h"

namespace trevo_fuzz {

inline void run_end_tags(const uint8_t *data, size_t size)
{
    // As a file: whatever the sizes say, what is found lies inside it.
    int fd = memfd_create("end-tags", 0);
    if (fd >= 0) {
        size_t at = 0;
        while (at < size) {
            ssize_t n = write(fd, data + at, size - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        trailing_tags found;
        read_trailing_tags(fd, at, &found);
        if (found.audio_end > at)
            __builtin_trap();
        close(fd);
    }

    // As APE items, the first four bytes giving their count.
    std::vector<ape_item> items;
    if (size >= 4)
        ape_parse_items(data + 4, size - 4, uint32_t(data[0]) | uint32_t(data[1]) << 8, &items);

    // As the stream at a loss of sync: a tag found there is skipped, never
    // further than the claimed size allows, and never read past the buffer.
    std::vector<unsigned char> buffer(data, data + size);
    buffer.resize(size + LYN_GUARD_BYTES, 0);
    lyn_stream stream;
    lyn_stream_init(&stream);
    lyn_stream_buffer(&stream, buffer.data(), size);
    stream.error_code = LYN_E_SYNC_LOST;
    player p;
    player_init(&p);
    p.message_level = -2;
    p.in_at_end = 1;
    player_stream_tag(&p, &stream);
    player_finish(&p);
    lyn_stream_finish(&stream);
}

}  // namespace trevo_fuzz
