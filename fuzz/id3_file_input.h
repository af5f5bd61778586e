// Runs the tag file access over a byte string held in an anonymous file:
// the tags found by reading (before the audio, appended, ID3v1 at the end),
// the primary tag rendered and parsed back, and an in-place update through
// a read-write open. Shared by the tag file fuzz target and the replay of
// its regression inputs.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "id3/id3.h"

namespace trevo_fuzz {

// Renders `tag` and parses the result back. The size query is an upper
// bound of what rendering writes; past it the renderer has overrun the
// caller's buffer.
inline void render_round_trip(const id3_tag *tag)
{
    uint32_t bound = id3_tag_render(tag, nullptr);
    if (bound == 0 || bound > (1u << 24))
        return;
    auto *buffer = static_cast<id3_byte_t *>(std::malloc(bound));
    if (!buffer)
        return;
    uint32_t length = id3_tag_render(tag, buffer);
    if (length > bound)
        __builtin_trap();
    if (id3_tag *again = id3_tag_parse(buffer, length))
        id3_tag_delete(again);
    std::free(buffer);
}

inline void run_id3_file(const uint8_t *data, size_t size)
{
    int fd = memfd_create("tagfile", 0);
    if (fd == -1)
        return;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return;
    }
    for (int mode : {ID3_FM_READ, ID3_FM_READWRITE}) {
        if (lseek(fd, 0, SEEK_SET) == -1)
            break;
        int copy = dup(fd);
        if (copy == -1)
            break;
        id3_file *file = id3_file_fdopen(copy, mode);
        if (!file) {
            close(copy);
            continue;
        }
        if (id3_tag *tag = id3_file_tag(file)) {
            if (mode == ID3_FM_READ)
                render_round_trip(tag);
            else
                (void)id3_file_update(file);
        }
        id3_file_close(file);
    }
    close(fd);
}

}  // namespace trevo_fuzz
