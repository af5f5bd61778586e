// Tag file access: finds the ID3 tags at the start and the end of a file
// (following SEEK frames and appended tags), parses them and merges their
// frames into one primary tag. The stream position is left unchanged.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "id3/internal.h"

namespace {

// Probes the bytes at the current position without moving it.
int32_t query(FILE *stream)
{
    fpos_t saved;
    if (std::fgetpos(stream, &saved) == -1)
        return 0;
    id3_byte_t data[10];
    size_t got = std::fread(data, 1, sizeof data, stream);
    if (std::fsetpos(stream, &saved) == -1)
        return 0;
    return id3_tag_query(data, uint32_t(got));
}

// Offsets in the file are 64-bit (off_t is, with the large-file interface
// the build asks for), so tags are found however large the file is.
static_assert(sizeof(off_t) >= 8, "file offsets need 64 bits");

// Bytes left from the current position to the end of the file, or -1.
off_t remaining(FILE *stream)
{
    off_t here = ftello(stream);
    if (here < 0 || fseeko(stream, 0, SEEK_END) == -1)
        return -1;
    off_t end = ftello(stream);
    if (fseeko(stream, here, SEEK_SET) == -1 || end < here)
        return -1;
    return end - here;
}

int add_entry(id3_file *file, id3_tag *tag, uint64_t location, uint32_t length)
{
    auto *list = static_cast<id3_file_entry *>(
        std::realloc(file->tag_list, (file->tag_count + 1) * sizeof(id3_file_entry)));
    if (!list)
        return -1;
    file->tag_list = list;
    uint32_t i = file->tag_count;
    while (i > 0 && list[i - 1].location > location) {
        list[i] = list[i - 1];
        --i;
    }
    list[i] = {tag, location, length};
    ++file->tag_count;
    return 0;
}

id3_file_entry *find_entry(id3_file *file, const id3_tag *tag)
{
    for (uint32_t i = 0; i < file->tag_count; ++i)
        if (file->tag_list[i].tag == tag)
            return &file->tag_list[i];
    return nullptr;
}

// Reads and merges the tag of `size` bytes at the current position.
id3_tag *read_tag(id3_file *file, uint32_t size)
{
    off_t here = ftello(file->stream);
    if (here < 0)
        return nullptr;
    uint64_t location = uint64_t(here);
    uint64_t end = location + size;

    for (uint32_t i = 0; i < file->tag_count; ++i) {
        const id3_file_entry &entry = file->tag_list[i];
        uint64_t entry_end = entry.location + entry.length;
        if (entry.location == location && entry_end == end)
            return entry.tag;
        if (entry.location < end && location < entry_end)
            return nullptr;
    }

    // A tag can claim more than the file holds; nothing is allocated for
    // bytes that are not there.
    id3_tag *tag = nullptr;
    off_t left = remaining(file->stream);
    id3_byte_t *data = left >= 0 && uint64_t(left) >= size
                           ? static_cast<id3_byte_t *>(std::malloc(size ? size : 1))
                           : nullptr;
    bool read_ok = data && std::fread(data, 1, size, file->stream) == size;
    if (read_ok)
        tag = id3_tag_parse(data, size);
    std::free(data);

    if (add_entry(file, tag, location, size) == -1) {
        id3_tag_delete(tag);
        return nullptr;
    }
    if (!read_ok || !tag)
        return nullptr;

    if (!(tag->ext_flags & ID3_EXT_UPDATE))
        id3_tag_clearframes(file->primary);
    // Frames left out of any tag of the file count against the file.
    if (tag->dropped_frames) {
        if (file->primary->dropped_frames == 0)
            std::memcpy(file->primary->dropped_id, tag->dropped_id, sizeof tag->dropped_id);
        file->primary->dropped_frames += tag->dropped_frames;
    }
    if (tag->damaged_frames) {
        if (file->primary->damaged_frames == 0)
            std::memcpy(file->primary->damaged_id, tag->damaged_id, sizeof tag->damaged_id);
        file->primary->damaged_frames += tag->damaged_frames;
    }
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        if (id3_tag_attachframe(file->primary, tag->frame_list[i]) == -1) {
            find_entry(file, tag)->tag = nullptr;
            id3_tag_delete(tag);
            return nullptr;
        }
    }
    id3_tag_addref(tag);
    return tag;
}

void release(id3_file *file)
{
    std::free(file->path_copy);
    if (file->primary) {
        id3_tag_delref(file->primary);
        id3_tag_delete(file->primary);
    }
    for (uint32_t i = 0; i < file->tag_count; ++i) {
        if (id3_tag *tag = file->tag_list[i].tag) {
            id3_tag_delref(tag);
            id3_tag_delete(tag);
        }
    }
    std::free(file->tag_list);
    std::free(file);
}

void find_tags(id3_file *file)
{
    FILE *stream = file->stream;

    // ID3v1 at the very end.
    if (fseeko(stream, -128, SEEK_END) == 0 && query(stream) > 0) {
        id3_tag *tag = read_tag(file, 128);
        if (tag && tag->tag_version >> 8 == 1)
            file->file_flags |= ID3_FILE_HAS_V1;
    }

    // Tags at the start, chained by SEEK frames.
    std::rewind(stream);
    for (int32_t size; (size = query(stream)) > 0;) {
        id3_tag *tag = read_tag(file, uint32_t(size));
        if (!tag)
            break;
        id3_frame *seek = id3_tag_findframe(tag, "SEEK", 0);
        if (!seek)
            break;
        int32_t offset = id3_field_getint(id3_frame_field(seek, 0));
        if (offset < 0 || fseeko(stream, offset, SEEK_CUR) == -1)
            break;
    }

    // A tag appended at the end, found through its footer.
    off_t back = (file->file_flags & ID3_FILE_HAS_V1) ? -138 : -10;
    if (fseeko(stream, back, SEEK_END) == 0) {
        int32_t size = query(stream);
        if (size < 0 && fseeko(stream, size, SEEK_CUR) == 0) {
            size = query(stream);
            if (size > 0)
                read_tag(file, uint32_t(size));
        }
    }
}

id3_file *build(FILE *stream, const char *path, int mode)
{
    auto *file = static_cast<id3_file *>(std::calloc(1, sizeof(id3_file)));
    if (!file)
        return nullptr;
    file->stream = stream;
    file->open_mode = mode;
    if (path && !(file->path_copy = strdup(path))) {
        release(file);
        return nullptr;
    }
    file->primary = id3_tag_new();
    if (!file->primary) {
        release(file);
        return nullptr;
    }
    id3_tag_addref(file->primary);

    fpos_t saved;
    if (std::fgetpos(stream, &saved) == -1 || std::fsetpos(stream, &saved) == -1) {
        release(file);
        return nullptr;
    }

    find_tags(file);

    // Restoring the position may only move within the stream's buffer;
    // flushing the input stream brings the shared descriptor back too.
    std::clearerr(stream);
    if (std::fsetpos(stream, &saved) == -1 || std::fflush(stream) == EOF) {
        release(file);
        return nullptr;
    }

    bool has_v1 = file->file_flags & ID3_FILE_HAS_V1;
    if (file->tag_count > (has_v1 ? 1u : 0u)) {
        if (file->tag_list[0].location != 0)
            id3_tag_options(file->primary, ID3_OPT_APPENDED, ~0);
        else
            file->primary->padded_size = file->tag_list[0].length;
    }
    id3_tag_options(file->primary, ID3_OPT_V1, has_v1 ? ~0 : 0);
    return file;
}

const char *mode_string(int mode) { return mode == ID3_FM_READWRITE ? "r+b" : "rb"; }

}  // namespace

id3_file *id3_file_open(const char *path, int mode)
{
    FILE *stream = std::fopen(path, mode_string(mode));
    if (!stream)
        return nullptr;
    id3_file *file = build(stream, path, mode);
    if (!file)
        std::fclose(stream);
    return file;
}

id3_file *id3_file_fdopen(int fd, int mode)
{
    FILE *stream = fdopen(fd, mode_string(mode));
    if (!stream)
        return nullptr;
    id3_file *file = build(stream, nullptr, mode);
    if (!file) {
        // Closing the stream closes fd; keep the caller's descriptor alive.
        int copy = dup(fd);
        std::fclose(stream);
        if (copy != -1) {
            dup2(copy, fd);
            close(copy);
        }
    }
    return file;
}

id3_file *id3_file_memopen(const id3_byte_t *data, size_t length)
{
    // The stream only reads: the buffer is not written.
    FILE *stream = fmemopen(const_cast<id3_byte_t *>(data), length, "r");
    if (!stream)
        return nullptr;
    id3_file *file = build(stream, nullptr, ID3_FM_READ);
    if (!file)
        std::fclose(stream);
    return file;
}

id3_tag *id3_file_tag(const id3_file *file) { return file ? file->primary : nullptr; }

int id3_file_close(id3_file *file)
{
    if (!file)
        return 0;
    int result = std::fclose(file->stream) == 0 ? 0 : -1;
    release(file);
    return result;
}
