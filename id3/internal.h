// The tag library's internals, for its own sources and its tests: header and
// frame flags, reference counts, the text encoders and decoders, the readers
// and writers of tag bytes, the frame type, compatibility and genre tables,
// and the file record. Programs use id3/id3.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "id3/id3.h"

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

// Tags.
void id3_tag_addref(id3_tag *tag);
void id3_tag_delref(id3_tag *tag);

// Frames.
int id3_frame_validid(const char *id);
void id3_frame_addref(id3_frame *frame);
void id3_frame_delref(id3_frame *frame);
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
int id3_field_parse(id3_field *field, const id3_byte_t **cursor, uint32_t length, int *encoding);
// id3_field_parse charging the field's heap blocks to a budget (null: no
// limit); -2 when they do not fit.
int id3_field_parse_within(id3_field *field, const id3_byte_t **cursor, uint32_t length, int *encoding,
                           id3_parse_budget *budget);

// UCS-4 strings.
uint32_t id3_ucs4_latin1size(const id3_ucs4_t *s);
uint32_t id3_ucs4_utf16size(const id3_ucs4_t *s);
uint32_t id3_ucs4_utf8size(const id3_ucs4_t *s);

// ISO-8859-1.
uint32_t id3_latin1_length(const id3_latin1_t *s);
uint32_t id3_latin1_size(const id3_latin1_t *s);
void id3_latin1_copy(id3_latin1_t *dest, const id3_latin1_t *src);
id3_latin1_t *id3_latin1_duplicate(const id3_latin1_t *s);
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

// Rendering (tag writing). A null cursor or buffer only counts the bytes.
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
    ID3_FILE_HAS_V1 = 0x1,
};

struct id3_file_entry {
    id3_tag *tag;
    uint64_t location;  // offset in the file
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
