// The ID3 tag library: one in-memory model for ID3v1 and ID3v2 tags
// (tags, frames, typed fields), the text encodings, tag parsing, the frame
// type, compatibility and genre tables, and tag file access.
#pragma once

#include <cstdint>
#include <cstdio>

// Text types: all decoded text is UCS-4; ISO-8859-1, UTF-16 and UTF-8 are
// the encodings a tag can store.
using id3_ucs4_t = uint32_t;
using id3_latin1_t = unsigned char;
using id3_utf16_t = uint16_t;
using id3_utf8_t = unsigned char;
using id3_byte_t = unsigned char;

extern const id3_ucs4_t id3_ucs4_empty[];

// Text encoding codes (first byte of a text frame).
enum : int {
    ID3_ENC_LATIN1 = 0,
    ID3_ENC_UTF16 = 1,
    ID3_ENC_UTF16BE = 2,
    ID3_ENC_UTF8 = 3,
};

// UTF-16 byte orders.
enum : int {
    ID3_BO_ANY = 0,
    ID3_BO_BIG = 1,
    ID3_BO_LITTLE = 2,
};

// Tag header flags.
enum : int {
    ID3_HDR_UNSYNC = 0x80,
    ID3_HDR_EXTENDED = 0x40,
    ID3_HDR_EXPERIMENTAL = 0x20,
    ID3_HDR_FOOTER = 0x10,
};

// Extended header flags (ID3v2.4 layout).
enum : int {
    ID3_EXT_UPDATE = 0x40,
    ID3_EXT_CRC = 0x20,
    ID3_EXT_RESTRICTIONS = 0x10,
};

// Tag options.
enum : int {
    ID3_OPT_UNSYNC = 0x0001,
    ID3_OPT_COMPRESS = 0x0002,
    ID3_OPT_CRC = 0x0004,
    ID3_OPT_APPENDED = 0x0010,
    ID3_OPT_FILE_ALTERED = 0x0020,
    ID3_OPT_V1 = 0x0100,
};

// Frame flags (ID3v2.4 layout).
enum : int {
    ID3_FF_TAG_ALTER = 0x4000,
    ID3_FF_FILE_ALTER = 0x2000,
    ID3_FF_READ_ONLY = 0x1000,
    ID3_FF_GROUPING = 0x0040,
    ID3_FF_COMPRESSED = 0x0008,
    ID3_FF_ENCRYPTED = 0x0004,
    ID3_FF_UNSYNC = 0x0002,
    ID3_FF_DATA_LENGTH = 0x0001,
    ID3_FF_UNKNOWN_MASK = 0x00B0,
};

// Field kinds.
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
};

// ---- Limits on what one tag may cost (public) ---------------------------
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
id3_tag *id3_tag_parse_limited(const id3_byte_t *data, uint32_t length, const id3_limits *limits);
// ---- End of the limits ---------------------------------------------------

// Tags.
id3_tag *id3_tag_new();
void id3_tag_delete(id3_tag *tag);
void id3_tag_addref(id3_tag *tag);
void id3_tag_delref(id3_tag *tag);
uint32_t id3_tag_version(const id3_tag *tag);
int id3_tag_options(id3_tag *tag, int mask, int values);
void id3_tag_setlength(id3_tag *tag, uint32_t length);
void id3_tag_clearframes(id3_tag *tag);
int id3_tag_attachframe(id3_tag *tag, id3_frame *frame);
int id3_tag_detachframe(id3_tag *tag, id3_frame *frame);
id3_frame *id3_tag_findframe(const id3_tag *tag, const char *id, unsigned index);
int32_t id3_tag_query(const id3_byte_t *data, uint32_t length);
id3_tag *id3_tag_parse(const id3_byte_t *data, uint32_t length);

// Frames.
int id3_frame_validid(const char *id);
id3_frame *id3_frame_new(const char *id);
void id3_frame_delete(id3_frame *frame);
void id3_frame_addref(id3_frame *frame);
void id3_frame_delref(id3_frame *frame);
id3_field *id3_frame_field(const id3_frame *frame, unsigned index);
id3_frame *id3_frame_parse(const id3_byte_t **cursor, uint32_t length, unsigned version);

// What is left of a tag's limits while its frames are parsed.
struct id3_parse_budget {
    uint32_t frame_inflate_max;
    uint64_t inflate_left;   // bytes compressed frames may still inflate to
    uint64_t overhead_left;  // memory beyond text and data the frames may still take
};

// The cost of one heap block beyond what it holds (header and rounding of
// a 64-bit C library), as the budget counts it.
constexpr uint32_t ID3_BLOCK_COST = 32;

// id3_frame_parse within a budget. A frame that does not fit is not kept:
// null is returned with *dropped set and the cursor after the frame.
id3_frame *id3_frame_parse_within(const id3_byte_t **cursor, uint32_t length, unsigned version,
                                  id3_parse_budget *budget, bool *dropped);

// Fields.
void id3_field_init(id3_field *field, uint32_t kind);
void id3_field_finish(id3_field *field);
uint32_t id3_field_type(const id3_field *field);
int id3_field_parse(id3_field *field, const id3_byte_t **cursor, uint32_t length, int *encoding);
// id3_field_parse charging the field's heap blocks to a budget (null: no
// limit); -2 when they do not fit.
int id3_field_parse_within(id3_field *field, const id3_byte_t **cursor, uint32_t length, int *encoding,
                           id3_parse_budget *budget);
int id3_field_settextencoding(id3_field *field, int code);
int id3_field_setint(id3_field *field, int32_t value);
int id3_field_setlatin1(id3_field *field, const id3_latin1_t *text);
int id3_field_setfulllatin1(id3_field *field, const id3_latin1_t *text);
int id3_field_setstring(id3_field *field, const id3_ucs4_t *text);
int id3_field_setfullstring(id3_field *field, const id3_ucs4_t *text);
int id3_field_setstrings(id3_field *field, unsigned count, const id3_ucs4_t *const *array);
int id3_field_addstring(id3_field *field, const id3_ucs4_t *text);
int id3_field_setlanguage(id3_field *field, const char *code);
int id3_field_setframeid(id3_field *field, const char *id);
int id3_field_setbinarydata(id3_field *field, const id3_byte_t *data, uint32_t length);
int32_t id3_field_getint(const id3_field *field);
int id3_field_gettextencoding(const id3_field *field);
const id3_latin1_t *id3_field_getlatin1(const id3_field *field);
const id3_latin1_t *id3_field_getfulllatin1(const id3_field *field);
const id3_ucs4_t *id3_field_getstring(const id3_field *field);
const id3_ucs4_t *id3_field_getfullstring(const id3_field *field);
unsigned id3_field_getnstrings(const id3_field *field);
const id3_ucs4_t *id3_field_getstrings(const id3_field *field, unsigned index);
const char *id3_field_getframeid(const id3_field *field);
const id3_byte_t *id3_field_getbinarydata(const id3_field *field, uint32_t *length);

// UCS-4 strings.
uint32_t id3_ucs4_length(const id3_ucs4_t *s);
uint32_t id3_ucs4_size(const id3_ucs4_t *s);
uint32_t id3_ucs4_latin1size(const id3_ucs4_t *s);
uint32_t id3_ucs4_utf16size(const id3_ucs4_t *s);
uint32_t id3_ucs4_utf8size(const id3_ucs4_t *s);
id3_latin1_t *id3_ucs4_latin1duplicate(const id3_ucs4_t *s);
id3_utf16_t *id3_ucs4_utf16duplicate(const id3_ucs4_t *s);
id3_utf8_t *id3_ucs4_utf8duplicate(const id3_ucs4_t *s);
void id3_ucs4_copy(id3_ucs4_t *dest, const id3_ucs4_t *src);
id3_ucs4_t *id3_ucs4_duplicate(const id3_ucs4_t *s);
id3_ucs4_t *id3_ucs4_putnumber(id3_ucs4_t *dest, uint32_t n);
uint32_t id3_ucs4_getnumber(const id3_ucs4_t *s);

// ISO-8859-1.
uint32_t id3_latin1_length(const id3_latin1_t *s);
uint32_t id3_latin1_size(const id3_latin1_t *s);
void id3_latin1_copy(id3_latin1_t *dest, const id3_latin1_t *src);
id3_latin1_t *id3_latin1_duplicate(const id3_latin1_t *s);
id3_ucs4_t *id3_latin1_ucs4duplicate(const id3_latin1_t *s);
uint32_t id3_latin1_decodechar(const id3_latin1_t *in, id3_ucs4_t *out);
uint32_t id3_latin1_encodechar(id3_latin1_t *out, id3_ucs4_t c);
void id3_latin1_decode(const id3_latin1_t *in, id3_ucs4_t *out);
void id3_latin1_encode(id3_latin1_t *out, const id3_ucs4_t *in);
uint32_t id3_latin1_put(id3_byte_t **cursor, id3_latin1_t byte);
id3_latin1_t id3_latin1_get(const id3_byte_t **cursor);
uint32_t id3_latin1_serialize(id3_byte_t **cursor, const id3_ucs4_t *s, int terminate);
id3_ucs4_t *id3_latin1_deserialize(const id3_byte_t **cursor, uint32_t length);

// UTF-16.
uint32_t id3_utf16_length(const id3_utf16_t *s);
uint32_t id3_utf16_size(const id3_utf16_t *s);
id3_ucs4_t *id3_utf16_ucs4duplicate(const id3_utf16_t *s);
uint32_t id3_utf16_decodechar(const id3_utf16_t *in, id3_ucs4_t *out);
uint32_t id3_utf16_encodechar(id3_utf16_t *out, id3_ucs4_t c);
void id3_utf16_decode(const id3_utf16_t *in, id3_ucs4_t *out);
void id3_utf16_encode(id3_utf16_t *out, const id3_ucs4_t *in);
uint32_t id3_utf16_put(id3_byte_t **cursor, id3_utf16_t unit, int byteorder);
id3_utf16_t id3_utf16_get(const id3_byte_t **cursor, int byteorder);
uint32_t id3_utf16_serialize(id3_byte_t **cursor, const id3_ucs4_t *s, int byteorder, int terminate);
id3_ucs4_t *id3_utf16_deserialize(const id3_byte_t **cursor, uint32_t length, int byteorder);

// UTF-8.
uint32_t id3_utf8_length(const id3_utf8_t *s);
uint32_t id3_utf8_size(const id3_utf8_t *s);
id3_ucs4_t *id3_utf8_ucs4duplicate(const id3_utf8_t *s);
uint32_t id3_utf8_decodechar(const id3_utf8_t *in, id3_ucs4_t *out);
uint32_t id3_utf8_encodechar(id3_utf8_t *out, id3_ucs4_t c);
void id3_utf8_decode(const id3_utf8_t *in, id3_ucs4_t *out);
void id3_utf8_encode(id3_utf8_t *out, const id3_ucs4_t *in);
uint32_t id3_utf8_put(id3_byte_t **cursor, id3_utf8_t byte);
id3_utf8_t id3_utf8_get(const id3_byte_t **cursor);
uint32_t id3_utf8_serialize(id3_byte_t **cursor, const id3_ucs4_t *s, int terminate);
id3_ucs4_t *id3_utf8_deserialize(const id3_byte_t **cursor, uint32_t length);

// Readers: big-endian, advancing the cursor.
uint32_t id3_parse_uint(const id3_byte_t **cursor, unsigned n);
int32_t id3_parse_int(const id3_byte_t **cursor, unsigned n);
uint32_t id3_parse_syncsafe(const id3_byte_t **cursor, unsigned n);
void id3_parse_immediate(const id3_byte_t **cursor, unsigned n, char *out);
id3_latin1_t *id3_parse_latin1(const id3_byte_t **cursor, uint32_t length, int full);
id3_ucs4_t *id3_parse_string(const id3_byte_t **cursor, uint32_t length, int encoding, int full);
id3_byte_t *id3_parse_binary(const id3_byte_t **cursor, uint32_t length);

// Utilities.
uint32_t id3_util_deunsynchronise(id3_byte_t *data, uint32_t length);
id3_byte_t *id3_util_decompress(const id3_byte_t *data, uint32_t length, uint32_t expected);
uint32_t id3_crc_calculate(const id3_byte_t *data, uint32_t length);

// Frame types.
struct id3_frametype {
    const char *id_text;
    uint32_t kind_count;
    const uint32_t *kind_list;
    int32_t default_flags;
    const char *caption_text;
};

extern const id3_frametype id3_frametype_text;
extern const id3_frametype id3_frametype_url;
extern const id3_frametype id3_frametype_experimental;
extern const id3_frametype id3_frametype_unknown;
extern const id3_frametype id3_frametype_obsolete;

const id3_frametype *id3_frametype_lookup(const char *id, unsigned length);

// Compatibility translation of ID3v2.2 and ID3v2.3 frames. A fix-up fills
// the new frame's fields from the old frame's payload.
using id3_compat_func_t = int (*)(id3_frame *frame, const char *old_id, const id3_byte_t *data,
                                  uint32_t length);

struct id3_compat {
    const char *old_id;
    const char *new_id;
    id3_compat_func_t fixup_fn;
};

const id3_compat *id3_compat_lookup(const char *id, unsigned length);
int id3_compat_fixup(id3_tag *tag);

// Genres.
const id3_ucs4_t *id3_genre_index(unsigned index);
const id3_ucs4_t *id3_genre_name(const id3_ucs4_t *text);
int id3_genre_number(const id3_ucs4_t *text);

// Rendering (tag writing). A null cursor or buffer only counts the bytes.
uint32_t id3_tag_render(const id3_tag *tag, id3_byte_t *buffer);
uint32_t id3_frame_render(const id3_frame *frame, id3_byte_t **cursor, int options);
uint32_t id3_field_render(const id3_field *field, id3_byte_t **cursor, int *encoding, int terminate);
uint32_t id3_render_immediate(id3_byte_t **cursor, const char *text, unsigned n);
uint32_t id3_render_syncsafe(id3_byte_t **cursor, uint32_t value, unsigned n);
uint32_t id3_render_int(id3_byte_t **cursor, uint32_t value, unsigned n);
uint32_t id3_render_binary(id3_byte_t **cursor, const id3_byte_t *data, uint32_t length);
uint32_t id3_render_latin1(id3_byte_t **cursor, const id3_latin1_t *text, int terminate);
uint32_t id3_render_string(id3_byte_t **cursor, const id3_ucs4_t *text, int encoding, int terminate);
uint32_t id3_render_padding(id3_byte_t **cursor, id3_byte_t byte, uint32_t length);
uint32_t id3_render_paddedstring(id3_byte_t **cursor, const id3_ucs4_t *text, uint32_t length);
uint32_t id3_util_unsynchronise(id3_byte_t *data, uint32_t length);
id3_byte_t *id3_util_compress(const id3_byte_t *data, uint32_t length, uint32_t *out_length);

// Tag file access.
enum : int {
    ID3_FM_READ = 0,
    ID3_FM_READWRITE = 1,
};

enum : int {
    ID3_FILE_HAS_V1 = 0x1,
};

struct id3_file_entry {
    id3_tag *tag;
    uint32_t location;
    uint32_t length;
};

struct id3_file {
    FILE *stream;
    int open_mode;
    char *path_copy;
    int file_flags;
    id3_tag *primary;
    uint32_t tag_count;
    id3_file_entry *tag_list;
};

id3_file *id3_file_open(const char *path, int mode);
id3_file *id3_file_fdopen(int fd, int mode);
id3_tag *id3_file_tag(const id3_file *file);
int id3_file_close(id3_file *file);
int id3_file_update(id3_file *file);
