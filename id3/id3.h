// The ID3 tag library, what a program uses: one in-memory model for ID3v1
// and ID3v2 tags (tags, frames, typed fields), text as UCS-4 with the
// conversions a program needs, genres, tag detection and parsing, tag
// writing, and tag access on files. Self-contained: it includes only the
// standard library. Parsing, rendering and encoding internals are in
// id3/internal.h, for the library itself and its tests. Installed as
// <trevo/id3.h>; programs link libtrevo-id3 (pkg-config trevo-id3, or the
// CMake package trevo-id3 with its target trevo::id3).
#pragma once

#include <cstddef>
#include <cstdint>

// What the shared library exports: the declarations marked ID3_API. The
// library is built with hidden visibility, so nothing else of it is seen
// from outside.
#if defined(__GNUC__)
#define ID3_API __attribute__((visibility("default")))
#else
#define ID3_API
#endif

// Version, copyright and build-option strings of the library.
ID3_API extern const char id3_version[];
ID3_API extern const char id3_copyright[];
ID3_API extern const char id3_build[];

// Text types: all decoded text is UCS-4; ISO-8859-1, UTF-16 and UTF-8 are
// the encodings a tag can store.
using id3_ucs4_t = uint32_t;
using id3_latin1_t = unsigned char;
using id3_utf16_t = uint16_t;
using id3_utf8_t = unsigned char;
using id3_byte_t = unsigned char;

// The empty string the text getters lend when a field holds no text.
ID3_API extern const id3_ucs4_t id3_ucs4_empty[];

// Text encoding codes (first byte of a text frame).
enum : int {
    ID3_ENC_LATIN1 = 0,
    ID3_ENC_UTF16 = 1,
    ID3_ENC_UTF16BE = 2,
    ID3_ENC_UTF8 = 3,
};

// Tag options (id3_tag_options): how the tag is written back.
enum : int {
    ID3_OPT_UNSYNC = 0x0001,
    ID3_OPT_COMPRESS = 0x0002,
    ID3_OPT_CRC = 0x0004,
    ID3_OPT_APPENDED = 0x0010,
    ID3_OPT_FILE_ALTERED = 0x0020,
    ID3_OPT_V1 = 0x0100,
};

// Field kinds (id3_field_type).
enum : uint32_t {
    ID3_FK_TEXTENC = 0,
    ID3_FK_LATIN1 = 1,
    ID3_FK_LATIN1_FULL = 2,
    ID3_FK_LATIN1_LIST = 3,
    ID3_FK_STRING = 4,
    ID3_FK_STRING_FULL = 5,
    ID3_FK_STRING_LIST = 6,
    ID3_FK_LANGUAGE = 7,
    ID3_FK_FRAME_ID = 8,
    ID3_FK_DATE = 9,
    ID3_FK_INT8 = 10,
    ID3_FK_INT16 = 11,
    ID3_FK_INT24 = 12,
    ID3_FK_INT32 = 13,
    ID3_FK_INT32_PLUS = 14,
    ID3_FK_BINARY = 15,
};

// The model. A program reads the members (frame_count and frame_list of a
// tag, frame_id and field_count of a frame) and changes them only through
// the functions below.
// The anonymous structs of the union are a common extension that
// -pedantic reports; they stay for the member names programs use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
struct id3_field {
    uint32_t kind;
    union {
        int32_t num;
        void *text;  // id3_latin1_t * or id3_ucs4_t *, by kind
        struct {
            uint32_t list_count;
            void **list_items;
        };
        char imm[9];
        struct {
            id3_byte_t *blob_data;
            uint32_t blob_length;
        };
    };
};
#pragma GCC diagnostic pop

struct id3_frame {
    char frame_id[5];
    const char *caption;
    uint32_t refs;
    int32_t frame_flags;
    int32_t group_symbol;
    int32_t crypt_method;
    id3_byte_t *raw_data;
    uint32_t raw_length;
    uint32_t plain_length;
    uint32_t field_count;
    id3_field *field_list;
};

struct id3_tag {
    uint32_t refs;
    uint32_t tag_version;
    int32_t header_flags;
    int32_t ext_flags;
    int32_t restrict_bits;
    int32_t option_bits;
    uint32_t frame_count;
    id3_frame **frame_list;
    uint32_t padded_size;
    uint32_t dropped_frames;  // frames left out for the limits below
    char dropped_id[5];       // identifier of the first of them, "" if none
    uint32_t damaged_frames;  // frames left out because they could not be read
    char damaged_id[5];       // identifier of the first of them ("?" for what
                              // is not a letter or digit), "" if none
};

// ---- Limits on what one tag may cost ---------------------------
// A tag costs what it holds, whatever its frames claim. A frame that would
// take a tag past one of these limits is dropped from it (counted in the
// tag's dropped_frames, the first named in dropped_id); the rest of the tag
// is kept. Compressed frames are inflated in steps, so no more than a
// frame's share is ever allocated, whatever size it states.

// The most bytes one compressed frame may inflate to: large cover art is a
// few tens of MB.
constexpr uint32_t ID3_FRAME_INFLATE_MAX = 64u << 20;
// The most bytes all compressed frames of one tag may inflate to together.
constexpr uint32_t ID3_TAG_INFLATE_MAX = 128u << 20;
// Besides the text and data they hold (at most four bytes per byte of the
// tag, as text is kept in UCS-4), the parsed frames of one tag (records,
// fields, lists, heap blocks) may take as much memory as the tag's own and
// inflated bytes, and this much more.
constexpr uint32_t ID3_TAG_OVERHEAD_SLACK = 4u << 20;

struct id3_limits {
    uint32_t frame_inflate_max;
    uint32_t tag_inflate_max;
    uint32_t overhead_slack;
};

inline constexpr id3_limits id3_default_limits = {ID3_FRAME_INFLATE_MAX, ID3_TAG_INFLATE_MAX,
                                                  ID3_TAG_OVERHEAD_SLACK};

// id3_tag_parse under other limits than the defaults.
ID3_API id3_tag *id3_tag_parse_limited(const id3_byte_t *data, uint32_t length, const id3_limits *limits);
// ---- End of the limits ---------------------------------------------------

// Tags. A tag owns the frames attached to it (deleting an attached frame
// does nothing), and a file owns its primary tag (deleting it does nothing).
// id3_tag_findframe finds the index-th frame whose identifier starts with id
// (an older four-letter identifier is looked up under its ID3v2.4 name), or
// the index-th frame of all with a null or empty id; null for a null tag.
ID3_API id3_tag *id3_tag_new();
ID3_API void id3_tag_delete(id3_tag *tag);
ID3_API uint32_t id3_tag_version(const id3_tag *tag);
// Sets the option bits in mask to values; returns the options now in force.
ID3_API int id3_tag_options(id3_tag *tag, int mask, int values);
// The largest size a written ID3v2 tag can state: the header's 10 bytes
// and a 28-bit size of what follows it.
constexpr uint32_t ID3_TAG_LENGTH_MAX = 10 + 0x0FFFFFFFu;
// Size the written tag is padded to (0: no padding): 0, or -1 with the
// size unchanged for a length above ID3_TAG_LENGTH_MAX (or a null tag).
ID3_API int id3_tag_setlength(id3_tag *tag, uint32_t length);
ID3_API void id3_tag_clearframes(id3_tag *tag);
ID3_API int id3_tag_attachframe(id3_tag *tag, id3_frame *frame);
ID3_API int id3_tag_detachframe(id3_tag *tag, id3_frame *frame);
ID3_API id3_frame *id3_tag_findframe(const id3_tag *tag, const char *id, unsigned index);

// Tag detection and parsing of a tag held in memory. id3_tag_query gives
// the whole size of the ID3v1 or ID3v2 tag that starts at data; for the
// footer of an ID3v2 tag at data, minus the size of the tag it ends; 0 for
// no tag.
ID3_API int32_t id3_tag_query(const id3_byte_t *data, uint32_t length);
ID3_API id3_tag *id3_tag_parse(const id3_byte_t *data, uint32_t length);
// Writes the tag as ID3v2.4 (or ID3v1.1 with ID3_OPT_V1) into buffer and
// returns its size; a null buffer only counts the bytes. 0 for a tag with
// nothing to write, or an ID3v2 tag larger than ID3_TAG_LENGTH_MAX (its
// header could not state its size).
ID3_API uint32_t id3_tag_render(const id3_tag *tag, id3_byte_t *buffer);

// Frames: a new frame has the fields of its type, set to neutral values;
// id3_frame_field gives the index-th field or null.
ID3_API id3_frame *id3_frame_new(const char *id);
ID3_API void id3_frame_delete(id3_frame *frame);
ID3_API id3_field *id3_frame_field(const id3_frame *frame, unsigned index);

// Fields. Setters copy what they are given and return 0, or -1 when the
// field is not of their kind, the text does not suit it (a line feed outside
// a full-text field) or memory runs out. Getters lend the field's own data,
// or give null (-1 for numbers, 0 strings, a length of 0) for a field of
// another kind. Every field function accepts a null field (what
// id3_frame_field gives for an index out of range): setters return -1,
// getters as for another kind, id3_field_type ~0.
ID3_API uint32_t id3_field_type(const id3_field *field);
ID3_API int id3_field_settextencoding(id3_field *field, int code);
ID3_API int id3_field_setint(id3_field *field, int32_t value);
ID3_API int id3_field_setlatin1(id3_field *field, const id3_latin1_t *text);
ID3_API int id3_field_setfulllatin1(id3_field *field, const id3_latin1_t *text);
ID3_API int id3_field_setstring(id3_field *field, const id3_ucs4_t *text);
ID3_API int id3_field_setfullstring(id3_field *field, const id3_ucs4_t *text);
ID3_API int id3_field_setstrings(id3_field *field, unsigned count, const id3_ucs4_t *const *array);
ID3_API int id3_field_addstring(id3_field *field, const id3_ucs4_t *text);
ID3_API int id3_field_setlanguage(id3_field *field, const char *code);
ID3_API int id3_field_setframeid(id3_field *field, const char *id);
ID3_API int id3_field_setbinarydata(id3_field *field, const id3_byte_t *data, uint32_t length);
ID3_API int32_t id3_field_getint(const id3_field *field);
ID3_API int id3_field_gettextencoding(const id3_field *field);
ID3_API const id3_latin1_t *id3_field_getlatin1(const id3_field *field);
ID3_API const id3_latin1_t *id3_field_getfulllatin1(const id3_field *field);
ID3_API const id3_ucs4_t *id3_field_getstring(const id3_field *field);
ID3_API const id3_ucs4_t *id3_field_getfullstring(const id3_field *field);
ID3_API unsigned id3_field_getnstrings(const id3_field *field);
ID3_API const id3_ucs4_t *id3_field_getstrings(const id3_field *field, unsigned index);
ID3_API const char *id3_field_getframeid(const id3_field *field);
ID3_API const id3_byte_t *id3_field_getbinarydata(const id3_field *field, uint32_t *length);

// UCS-4 strings and conversions. Every *duplicate function returns a new
// string from malloc (null when memory runs out) that the caller frees.
// Code points ISO-8859-1 cannot hold become U+00B7 (middle dot).
ID3_API uint32_t id3_ucs4_length(const id3_ucs4_t *s);
ID3_API uint32_t id3_ucs4_size(const id3_ucs4_t *s);
ID3_API void id3_ucs4_copy(id3_ucs4_t *dest, const id3_ucs4_t *src);
ID3_API id3_ucs4_t *id3_ucs4_duplicate(const id3_ucs4_t *s);
ID3_API id3_ucs4_t *id3_ucs4_putnumber(id3_ucs4_t *dest, uint32_t n);
ID3_API uint32_t id3_ucs4_getnumber(const id3_ucs4_t *s);
ID3_API id3_latin1_t *id3_ucs4_latin1duplicate(const id3_ucs4_t *s);
ID3_API id3_utf16_t *id3_ucs4_utf16duplicate(const id3_ucs4_t *s);
ID3_API id3_utf8_t *id3_ucs4_utf8duplicate(const id3_ucs4_t *s);
ID3_API id3_ucs4_t *id3_latin1_ucs4duplicate(const id3_latin1_t *s);
ID3_API id3_ucs4_t *id3_utf16_ucs4duplicate(const id3_utf16_t *s);
ID3_API id3_ucs4_t *id3_utf8_ucs4duplicate(const id3_utf8_t *s);

// Genres: the name of genre number index (null past the list); the name a
// genre text stands for (a number, "RX" or "CR"; other text as it is); the
// number of a genre name or number text, or -1.
ID3_API const id3_ucs4_t *id3_genre_index(unsigned index);
ID3_API const id3_ucs4_t *id3_genre_name(const id3_ucs4_t *text);
ID3_API int id3_genre_number(const id3_ucs4_t *text);

// Tag access on files: the tags at the start and the end of a file merged
// into one primary tag, which id3_file_update writes back (a file opened
// with ID3_FM_READWRITE). Closing the file releases the primary tag; closing
// a file opened from a descriptor closes the descriptor. id3_file_memopen
// finds the tags of a file held in memory (length bytes at data, which must
// stay there until the file is closed), for reading only. id3_file_tag and
// id3_file_close accept null (giving null and 0).
enum : int {
    ID3_FM_READ = 0,
    ID3_FM_READWRITE = 1,
};

struct id3_file;

ID3_API id3_file *id3_file_open(const char *path, int mode);
ID3_API id3_file *id3_file_fdopen(int fd, int mode);
ID3_API id3_file *id3_file_memopen(const id3_byte_t *data, size_t length);
ID3_API id3_tag *id3_file_tag(const id3_file *file);
ID3_API int id3_file_close(id3_file *file);
ID3_API int id3_file_update(id3_file *file);
