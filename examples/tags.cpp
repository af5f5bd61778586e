// Example: print the ID3 tags of a file with trevo's tag library alone.
//
//   c++ -std=c++17 tags.cpp $(pkg-config --cflags --libs trevo-id3) -o tags
//   ./tags song.mp3
//
// Prints one line per frame of the file's tag (ID3v2 at the start, ID3v1 or
// ID3v2 at the end, merged): the frame's identifier, its caption and its
// text as UTF-8, the strings of a field separated by " / ", binary data as
// its size. Exit status 0, or 1 when the file cannot be opened.
#include <trevo/id3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A tag text as UTF-8.
static std::string utf8(const id3_ucs4_t *text)
{
    std::string out;
    if (id3_utf8_t *s = id3_ucs4_utf8duplicate(text)) {
        out = reinterpret_cast<const char *>(s);
        std::free(s);
    }
    return out;
}

// What a field holds, as text; empty for fields that only qualify others
// (the text encoding, the language, numbers).
static std::string field_text(const id3_frame *frame, const id3_field *field)
{
    const bool genre = std::string(frame->frame_id) == "TCON";
    std::string out;
    switch (id3_field_type(field)) {
    case ID3_FK_STRING:
        return utf8(id3_field_getstring(field));
    case ID3_FK_STRING_FULL:
        return utf8(id3_field_getfullstring(field));
    case ID3_FK_STRING_LIST:
        for (unsigned i = 0; i < id3_field_getnstrings(field); ++i) {
            const id3_ucs4_t *s = id3_field_getstrings(field, i);
            out += (i ? " / " : "") + utf8(genre ? id3_genre_name(s) : s);
        }
        return out;
    case ID3_FK_LATIN1:
        return reinterpret_cast<const char *>(id3_field_getlatin1(field));
    case ID3_FK_LATIN1_FULL:
        return reinterpret_cast<const char *>(id3_field_getfulllatin1(field));
    case ID3_FK_BINARY: {
        uint32_t length = 0;
        id3_field_getbinarydata(field, &length);
        return "[" + std::to_string(length) + " bytes]";
    }
    default:
        return out;
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 1;
    }
    id3_file *file = id3_file_open(argv[1], ID3_FM_READ);
    if (!file) {
        std::fprintf(stderr, "%s: cannot open %s\n", argv[0], argv[1]);
        return 1;
    }
    const id3_tag *tag = id3_file_tag(file);
    for (unsigned i = 0; tag && i < tag->frame_count; ++i) {
        const id3_frame *frame = tag->frame_list[i];
        std::string line;
        for (unsigned k = 0; k < frame->field_count; ++k) {
            const std::string text = field_text(frame, id3_frame_field(frame, k));
            if (!text.empty())
                line += (line.empty() ? "" : ": ") + text;
        }
        std::printf("%s (%s): %s\n", frame->frame_id, frame->caption, line.c_str());
    }
    id3_file_close(file);
    return 0;
}
