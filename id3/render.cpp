// Tag writing: rendering tags, frames and fields to ID3v2.4 (or ID3v1.1)
// bytes, and writing the primary tag of a file back in place. Every render
// operation takes a write cursor that may be null, to size before writing.
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "id3/internal.h"

// Turns a tag into ID3v2.4 or ID3v1 bytes and puts a file's changed tags back into that file.
// id3_tag_render lays out header, extended header, frames, padding and footer, id3_frame_render
// builds a frame from its fields, and the small id3_render_ functions emit single values,
// returning their byte count and also writing and advancing when given a cursor. For frames and
// whole ID3v2 tags the count without a cursor is an upper bound, because compression and
// unsynchronisation are settled only once bytes exist. Callers therefore allocate by that count
// and keep the length the writing call returns.
uint32_t id3_render_immediate(id3_byte_t **cursor, const char *text, unsigned n)
{
    // Other widths write nothing and count as 0; 3 also serves the tag markers, such as "TAG" and
    // "ID3".
    if (n != 3 && n != 4 && n != 8)
        return 0;
    if (cursor) {
        std::memcpy(*cursor, text, n);
        *cursor += n;
    }
    return n;
}

// Spreads value over bytes of seven bits with the high bit clear, so that none can look like an
// MPEG sync. With n of 4, 300 becomes 00 00 02 2C, as 300 is 2 * 128 + 44. Bits above the 28th are
// lost, so larger values must be refused beforehand.
uint32_t id3_render_syncsafe(id3_byte_t **cursor, uint32_t value, unsigned n)
{
    if (n != 4 && n != 5)
        return 0;
    if (cursor) {
        // The fifth byte takes the top four bits, so a full 32-bit value such as the CRC fits.
        if (n == 5)
            *(*cursor)++ = id3_byte_t(value >> 28);
        for (int i = 3; i >= 0; --i)
            *(*cursor)++ = id3_byte_t((value >> (7 * i)) & 0x7F);
    }
    return n;
}

// Writes the low n bytes, highest first, and cuts the rest: 0x12345 with n of 2 gives 23 45.
uint32_t id3_render_int(id3_byte_t **cursor, uint32_t value, unsigned n)
{
    if (n < 1 || n > 4)
        return 0;
    if (cursor)
        for (int i = int(n) - 1; i >= 0; --i)
            *(*cursor)++ = id3_byte_t(value >> (8 * i));
    return n;
}

uint32_t id3_render_binary(id3_byte_t **cursor, const id3_byte_t *data, uint32_t length)
{
    if (!data)
        return 0;
    if (cursor) {
        std::memcpy(*cursor, data, length);
        *cursor += length;
    }
    return length;
}

uint32_t id3_render_latin1(id3_byte_t **cursor, const id3_latin1_t *text, int terminate)
{
    uint32_t length = text ? id3_latin1_length(text) : 0;
    if (cursor && length) {
        std::memcpy(*cursor, text, length);
        *cursor += length;
    }
    // Null text counts as empty but still gets its terminator.
    if (terminate) {
        if (cursor)
            *(*cursor)++ = 0;
        ++length;
    }
    return length;
}

uint32_t id3_render_string(id3_byte_t **cursor, const id3_ucs4_t *text, int encoding, int terminate)
{
    if (!text)
        text = id3_ucs4_empty;
    switch (encoding) {
    case ID3_ENC_LATIN1:
        return id3_latin1_serialize(cursor, text, terminate);
    case ID3_ENC_UTF16:
        return id3_utf16_serialize(cursor, text, ID3_BO_ANY, terminate);
    case ID3_ENC_UTF16BE:
        return id3_utf16_serialize(cursor, text, ID3_BO_BIG, terminate);
    case ID3_ENC_UTF8:
        return id3_utf8_serialize(cursor, text, terminate);
    // An unknown encoding yields no bytes, not even a terminator.
    default:
        return 0;
    }
}

uint32_t id3_render_padding(id3_byte_t **cursor, id3_byte_t byte, uint32_t length)
{
    if (cursor) {
        std::memset(*cursor, byte, length);
        *cursor += length;
    }
    return length;
}

// Fills a fixed ID3v1 slot of exactly length bytes, cutting long text and padding short text with
// spaces, without a terminator. Newlines become spaces and code points above 255 become 0xB7.
uint32_t id3_render_paddedstring(id3_byte_t **cursor, const id3_ucs4_t *text, uint32_t length)
{
    if (!text)
        text = id3_ucs4_empty;
    for (uint32_t i = 0; i < length; ++i) {
        id3_latin1_t byte = ' ';
        if (*text) {
            id3_ucs4_t c = *text++;
            byte = c == '\n' ? ' ' : c > 255 ? 0xB7 : id3_latin1_t(c);
        }
        if (cursor)
            *(*cursor)++ = byte;
    }
    return length;
}

// Puts a zero after each FF that is followed by 00 or by a byte with its top three bits set: FF E0
// becomes FF 00 E0. It works in place, so the buffer needs room for up to length - 1 more bytes. A
// final FF has no follower here and stays as it is; id3_tag_render deals with one at the end of
// the tag.
uint32_t id3_util_unsynchronise(id3_byte_t *data, uint32_t length)
{
    if (length == 0)
        return 0;
    uint32_t inserts = 0;
    for (uint32_t i = 0; i + 1 < length; ++i)
        if (data[i] == 0xFF && (data[i + 1] == 0x00 || (data[i + 1] & 0xE0) == 0xE0))
            ++inserts;
    // Work backwards so every byte moves once.
    uint32_t out = length + inserts;
    // The write position stays at or above i, so no unread byte is overwritten. Going backwards,
    // the zero is stored before the FF it follows.
    for (uint32_t i = length; i-- > 0;) {
        if (i + 1 < length && data[i] == 0xFF && (data[i + 1] == 0x00 || (data[i + 1] & 0xE0) == 0xE0))
            data[--out] = 0x00;
        data[--out] = data[i];
    }
    return length + inserts;
}

id3_byte_t *id3_util_compress(const id3_byte_t *data, uint32_t length, uint32_t *out_length)
{
    // Worst-case room for zlib output: 1000 bytes of input get 1000 + 12 + 1 = 1013.
    uLongf size = length + 12 + (length + 12) / 1000;
    auto *out = static_cast<id3_byte_t *>(std::malloc(size));
    if (!out)
        return nullptr;
    // Output that is no shorter than the input is refused. id3_frame_render relies on this when it
    // copies the result over the input.
    if (compress2(out, &size, data, length, 9) != Z_OK || size >= length) {
        std::free(out);
        return nullptr;
    }
    // If shrinking fails, the larger block is still valid and is returned instead; the caller
    // frees either.
    if (auto *shrunk = static_cast<id3_byte_t *>(std::realloc(out, size ? size : 1)))
        out = shrunk;
    *out_length = uint32_t(size);
    return out;
}

// The encoding is carried from field to field: a text encoding field sets it and later string
// fields read it, so fields must be rendered in list order with the same variable.
uint32_t id3_field_render(const id3_field *field, id3_byte_t **cursor, int *encoding, int terminate)
{
    switch (field->kind) {
    case ID3_FK_TEXTENC:
        *encoding = field->num;
        return id3_render_int(cursor, uint32_t(field->num), 1);
    case ID3_FK_INT8:
        return id3_render_int(cursor, uint32_t(field->num), 1);
    case ID3_FK_INT16:
        return id3_render_int(cursor, uint32_t(field->num), 2);
    case ID3_FK_INT24:
        return id3_render_int(cursor, uint32_t(field->num), 3);
    case ID3_FK_INT32:
        return id3_render_int(cursor, uint32_t(field->num), 4);
    case ID3_FK_LATIN1:
    case ID3_FK_LATIN1_FULL:
        return id3_render_latin1(cursor, static_cast<const id3_latin1_t *>(field->text), terminate);
    case ID3_FK_STRING:
    case ID3_FK_STRING_FULL:
        return id3_render_string(cursor, static_cast<const id3_ucs4_t *>(field->text), *encoding, terminate);
    case ID3_FK_LATIN1_LIST:
    case ID3_FK_STRING_LIST: {
        uint32_t size = 0;
        for (uint32_t i = 0; i < field->list_count; ++i) {
            // Terminators separate the items, and only the last follows the caller's wish: "a" and
            // "b" in Latin-1 without a final terminator give 61 00 62.
            int last_terminate = i + 1 < field->list_count ? 1 : terminate;
            if (field->kind == ID3_FK_LATIN1_LIST)
                size += id3_render_latin1(cursor, static_cast<const id3_latin1_t *>(field->list_items[i]),
                                          last_terminate);
            else
                size += id3_render_string(cursor, static_cast<const id3_ucs4_t *>(field->list_items[i]),
                                          *encoding, last_terminate);
        }
        return size;
    }
    case ID3_FK_LANGUAGE:
        return id3_render_immediate(cursor, field->imm, 3);
    case ID3_FK_FRAME_ID:
        return id3_render_immediate(cursor, field->imm, 4);
    case ID3_FK_DATE:
        return id3_render_immediate(cursor, field->imm, 8);
    case ID3_FK_INT32_PLUS:
    case ID3_FK_BINARY:
        return id3_render_binary(cursor, field->blob_data, field->blob_length);
    default:
        return 0;
    }
}

namespace {

uint32_t render_fields(const id3_frame *frame, id3_byte_t **cursor)
{
    int encoding = ID3_ENC_LATIN1;
    uint32_t size = 0;
    // Each field but the last is terminated so that a reader can find the next one; the last ends
    // with the frame.
    for (uint32_t i = 0; i < frame->field_count; ++i)
        size += id3_field_render(&frame->field_list[i], cursor, &encoding, i + 1 < frame->field_count);
    return size;
}

}  // namespace

// Returns 0 for a frame that is left out. Without a cursor the result assumes uncompressed fields,
// doubled when unsynchronisation is asked for; with one it is the exact length written.
uint32_t id3_frame_render(const id3_frame *frame, id3_byte_t **cursor, int options)
{
    // These flags ask for the frame to be discarded when the tag is altered, which any rendering
    // counts as, or when the file is altered, which the option tells.
    if ((frame->frame_flags & ID3_FF_TAG_ALTER) ||
        ((frame->frame_flags & ID3_FF_FILE_ALTER) && (options & ID3_OPT_FILE_ALTERED)))
        return 0;
    // This is the length before compression, which is also written below as the frame's data
    // length.
    uint32_t field_size = render_fields(frame, nullptr);
    if (field_size == 0 && !frame->raw_data)
        return 0;

    id3_byte_t *start = cursor ? *cursor : nullptr;
    uint32_t size = id3_render_immediate(cursor, frame->frame_id, 4);
    // Size and flags are known only after the payload, so their places are remembered and filled
    // in at the end.
    id3_byte_t *size_at = cursor ? *cursor : nullptr;
    size += id3_render_syncsafe(cursor, 0, 4);
    id3_byte_t *flags_at = cursor ? *cursor : nullptr;
    size += id3_render_int(cursor, uint32_t(frame->frame_flags), 2);

    uint32_t flags;
    uint32_t payload;
    // With format flags unknown here the payload cannot be interpreted, so the stored bytes and
    // flags go out unchanged.
    if (frame->frame_flags & ID3_FF_UNKNOWN_MASK) {
        flags = uint32_t(frame->frame_flags);
        payload = id3_render_binary(cursor, frame->raw_data, frame->raw_length);
    } else {
        // The mask keeps the status bits and the grouping, compression, encryption and data length
        // bits. It drops ID3_FF_UNSYNC, which is decided afresh from the options.
        flags = uint32_t(frame->frame_flags) & 0x704D;
        if (options & ID3_OPT_UNSYNC)
            flags |= ID3_FF_UNSYNC;
        id3_byte_t *payload_at = cursor ? *cursor : nullptr;
        payload = 0;
        // Encrypted content cannot be rebuilt from fields, so the raw bytes are written behind the
        // extra header bytes, in the order group, method, data length.
        if (flags & ID3_FF_ENCRYPTED) {
            // A compressed frame needs its data length here; an encrypted
            // frame read from an ID3v2.3 tag carries it in plain_length.
            if (flags & ID3_FF_COMPRESSED)
                flags |= ID3_FF_DATA_LENGTH;
            if (flags & ID3_FF_GROUPING)
                payload += id3_render_int(cursor, uint32_t(frame->group_symbol), 1);
            payload += id3_render_int(cursor, uint32_t(frame->crypt_method), 1);
            if (flags & ID3_FF_DATA_LENGTH)
                payload += id3_render_syncsafe(cursor, frame->plain_length, 4);
            payload += id3_render_binary(cursor, frame->raw_data, frame->raw_length);
        } else {
            // The option decides on compression, not how the frame was read. ID3v2.4 requires a
            // data length with a compressed frame.
            if (options & ID3_OPT_COMPRESS)
                flags |= ID3_FF_COMPRESSED | ID3_FF_DATA_LENGTH;
            else
                flags &= ~uint32_t(ID3_FF_COMPRESSED);
            if (flags & ID3_FF_GROUPING)
                payload += id3_render_int(cursor, uint32_t(frame->group_symbol), 1);
            if (flags & ID3_FF_DATA_LENGTH)
                payload += id3_render_syncsafe(cursor, field_size, 4);
            id3_byte_t *fields_at = cursor ? *cursor : nullptr;
            uint32_t written = render_fields(frame, cursor);
            if (flags & ID3_FF_COMPRESSED) {
                uint32_t packed_length = 0;
                id3_byte_t *packed = cursor ? id3_util_compress(fields_at, written, &packed_length) : nullptr;
                if (packed) {
                    // The packed bytes are shorter than those they replace, so they fit and the
                    // cursor moves back.
                    std::memcpy(fields_at, packed, packed_length);
                    *cursor = fields_at + packed_length;
                    written = packed_length;
                    std::free(packed);
                } else if (cursor) {
                    // Compression failed or gained nothing, so the plain fields stay. The data
                    // length flag must remain, as its four bytes are already in the payload.
                    flags &= ~uint32_t(ID3_FF_COMPRESSED);
                }
            }
            payload += written;
        }
        // Runs last and covers the group byte and data length too, since a reader undoes it first.
        if (flags & ID3_FF_UNSYNC) {
            if (cursor) {
                uint32_t unsynced = id3_util_unsynchronise(payload_at, payload);
                // Nothing was inserted, so the flag is withdrawn for this frame.
                if (unsynced == payload)
                    flags &= ~uint32_t(ID3_FF_UNSYNC);
                *cursor = payload_at + unsynced;
                payload = unsynced;
            } else {
                payload *= 2;  // worst case
            }
        }
    }
    if (cursor) {
        // The stored size leaves out the frame header's ten bytes.
        id3_render_syncsafe(&size_at, payload, 4);
        id3_render_int(&flags_at, flags, 2);
        return uint32_t(*cursor - start);
    }
    return size + payload;
}

namespace {

const id3_ucs4_t *first_string(const id3_tag *tag, const char *id)
{
    const id3_frame *frame = id3_tag_findframe(tag, id, 0);
    if (!frame)
        return nullptr;
    // Field 1 holds the strings, after the encoding in field 0. A null result becomes a slot of
    // spaces.
    return id3_field_getstrings(id3_frame_field(frame, 1), 0);
}

// Builds the tag in a local block, so the buffer stays untouched when there is nothing worth
// writing. The slots add up to 3 + 30 + 30 + 30 + 4 + 30 = 127 bytes, with the genre as the last.
uint32_t render_v1(const id3_tag *tag, id3_byte_t *buffer)
{
    id3_byte_t data[128];
    id3_byte_t *cursor = data;
    id3_render_immediate(&cursor, "TAG", 3);
    id3_render_paddedstring(&cursor, first_string(tag, "TIT2"), 30);
    id3_render_paddedstring(&cursor, first_string(tag, "TPE1"), 30);
    id3_render_paddedstring(&cursor, first_string(tag, "TALB"), 30);
    id3_render_paddedstring(&cursor, first_string(tag, "TDRC"), 4);
    const id3_frame *comm = id3_tag_findframe(tag, "COMM", 0);
    id3_render_paddedstring(&cursor, comm ? id3_field_getfullstring(id3_frame_field(comm, 3)) : nullptr, 30);

    if (const id3_ucs4_t *track = first_string(tag, "TRCK")) {
        uint32_t number = id3_ucs4_getnumber(track);
        // ID3v1.1 puts a track number in the last two comment bytes, a zero and the number, which
        // leaves 28 for the comment. A number that does not fit in one byte leaves the comment
        // whole.
        if (number >= 1 && number <= 255) {
            data[125] = 0;
            data[126] = id3_byte_t(number);
        }
    }

    const id3_frame *tcon = id3_tag_findframe(tag, "TCON", 0);
    unsigned count = tcon ? id3_field_getnstrings(id3_frame_field(tcon, 1)) : 0;
    // Without genre strings the byte is 255. With some it is the first that has a number, or 12 if
    // none has.
    int genre = count ? 12 : 255;
    for (unsigned i = 0; i < count; ++i) {
        int number = id3_genre_number(id3_field_getstrings(id3_frame_field(tcon, 1), i));
        if (number != -1) {
            genre = number;
            break;
        }
    }
    data[127] = id3_byte_t(genre);
    if (genre == 255) {
        // All slots blank and no genre means no tag. A track number counts as content, because its
        // zero byte is not a space.
        bool empty = true;
        for (int i = 3; i < 127 && empty; ++i)
            empty = data[i] == ' ';
        if (empty)
            return 0;
    }
    if (buffer)
        std::memcpy(buffer, data, 128);
    return 128;
}

}  // namespace

// With a null buffer this returns the size to allocate, with a buffer the length used, and 0 when
// there is no tag to write.
uint32_t id3_tag_render(const id3_tag *tag, id3_byte_t *buffer)
{
    int options = tag->option_bits;
    if (options & ID3_OPT_V1)
        return render_v1(tag, buffer);
    // A tag whose size its header cannot state is not written: counted
    // first, so that nothing is put into the buffer.
    if (buffer && id3_tag_render(tag, nullptr) == 0)
        return 0;

    bool any = false;
    for (uint32_t i = 0; i < tag->frame_count && !any; ++i)
        any = id3_frame_render(tag->frame_list[i], nullptr, options) != 0;
    if (!any)
        return 0;

    // Only the update flag is carried over from the tag; the other two follow from the options and
    // the restriction byte.
    int ext_flags = tag->ext_flags & ID3_EXT_UPDATE;
    if (options & ID3_OPT_CRC)
        ext_flags |= ID3_EXT_CRC;
    if (tag->restrict_bits)
        ext_flags |= ID3_EXT_RESTRICTIONS;
    // Of the stored header flags only ID3_HDR_EXPERIMENTAL survives the masks; the others must
    // describe what is written now.
    int flags = tag->header_flags & 0x70 & ~(ID3_HDR_EXTENDED | ID3_HDR_FOOTER);
    if (options & ID3_OPT_UNSYNC)
        flags |= ID3_HDR_UNSYNC;
    if (ext_flags)
        flags |= ID3_HDR_EXTENDED;
    if (options & ID3_OPT_APPENDED)
        flags |= ID3_HDR_FOOTER;

    id3_byte_t *p = buffer;
    id3_byte_t **cursor = buffer ? &p : nullptr;
    uint32_t size = 0;
    size += id3_render_immediate(cursor, "ID3", 3);
    size += id3_render_int(cursor, 4, 1);
    size += id3_render_int(cursor, 0, 1);
    size += id3_render_int(cursor, uint32_t(flags), 1);
    id3_byte_t *size_at = p;
    size += id3_render_syncsafe(cursor, 0, 4);

    id3_byte_t *crc_at = nullptr;
    if (ext_flags) {
        id3_byte_t *ext_start = p;
        // This size includes its own four bytes. Each set flag adds a length byte and its data,
        // highest bit first: with a CRC alone the header takes 4 + 1 + 1 + 1 + 5 = 12 bytes.
        uint32_t ext = id3_render_syncsafe(cursor, 0, 4);
        ext += id3_render_int(cursor, 1, 1);
        ext += id3_render_int(cursor, uint32_t(ext_flags), 1);
        if (ext_flags & ID3_EXT_UPDATE)
            ext += id3_render_int(cursor, 0, 1);
        if (ext_flags & ID3_EXT_CRC) {
            ext += id3_render_int(cursor, 5, 1);
            crc_at = p;
            ext += id3_render_syncsafe(cursor, 0, 5);
        }
        if (ext_flags & ID3_EXT_RESTRICTIONS) {
            ext += id3_render_int(cursor, 1, 1);
            ext += id3_render_int(cursor, uint32_t(tag->restrict_bits), 1);
        }
        if (cursor)
            id3_render_syncsafe(&ext_start, ext, 4);
        size += ext;
    }
    id3_byte_t *frames_at = p;

    for (uint32_t i = 0; i < tag->frame_count; ++i)
        size += id3_frame_render(tag->frame_list[i], cursor, options);

    // ID3v2.4 allows no padding together with a footer. Otherwise a tag shorter than padded_size
    // is filled up to it, so an edited tag can keep its old length.
    if (!(options & ID3_OPT_APPENDED)) {
        if (size < tag->padded_size)
            size += id3_render_padding(cursor, 0, tag->padded_size - size);
        else if (options & ID3_OPT_UNSYNC) {
            // A final FF could form a false sync with the audio after it. The counting run cannot
            // see the last byte and reserves the extra one regardless.
            if (!cursor || p[-1] == 0xFF)
                size += id3_render_padding(cursor, 0, 1);
        }
    }

    if (size - 10 > ID3_TAG_LENGTH_MAX - 10)
        return 0;
    if (cursor) {
        id3_render_syncsafe(&size_at, size - 10, 4);
        // The CRC covers frames and padding, so it is computed only when both are in place.
        if (crc_at)
            id3_render_syncsafe(&crc_at, id3_crc_calculate(frames_at, uint32_t(p - frames_at)), 5);
    }

    if (options & ID3_OPT_APPENDED) {
        if (cursor) {
            // The footer repeats the header's version, flags and size, so the size must be filled
            // in first. The footer's own ten bytes are not part of that size.
            std::memcpy(p, "3DI", 3);
            std::memcpy(p + 3, buffer + 3, 7);
            p += 10;
        }
        size += 10;
    }
    return size;
}

int id3_file_update(id3_file *file)
{
    if (file->open_mode != ID3_FM_READWRITE)
        return -1;
    id3_tag *tag = file->primary;
    int saved_options = tag->option_bits;

    id3_byte_t v1[128];
    // The ID3v1 bytes are made while ID3_OPT_V1 is still set. The option is then cleared, because
    // id3_tag_render would otherwise produce ID3v1 again.
    bool has_new_v1 = (saved_options & ID3_OPT_V1) && id3_tag_render(tag, v1) == 128;

    id3_tag_options(tag, ID3_OPT_V1, 0);
    uint32_t bound = id3_tag_render(tag, nullptr);
    id3_byte_t *buffer = nullptr;
    uint32_t length = 0;
    if (bound) {
        buffer = static_cast<id3_byte_t *>(std::malloc(bound));
        if (!buffer) {
            tag->option_bits = saved_options;
            return -1;
        }
        length = id3_tag_render(tag, buffer);
    }

    int result = 0;
    bool has_v1 = file->file_flags & ID3_FILE_HAS_V1;
    uint32_t v2_entries = file->tag_count - (has_v1 ? 1 : 0);
    // Only a tag of exactly the old length is written over the file's sole ID3v2 tag, so the bytes
    // behind it keep their place.
    if (length && v2_entries == 1 && length == file->tag_list[0].length) {
        if (fseeko(file->stream, off_t(file->tag_list[0].location), SEEK_SET) == -1 ||
            std::fwrite(buffer, 1, length, file->stream) != length || std::fflush(file->stream) == EOF)
            result = -1;
    }

    if (result == 0 && has_new_v1) {
        // An existing ID3v1 tag is the file's last 128 bytes and is overwritten; otherwise the new
        // one is appended.
        if (fseeko(file->stream, has_v1 ? -128 : 0, SEEK_END) == -1) {
            result = -1;
        } else {
            off_t where = ftello(file->stream);
            if (where < 0 || std::fwrite(v1, 1, 128, file->stream) != 128 ||
                std::fflush(file->stream) == EOF) {
                result = -1;
            } else if (!has_v1) {
                auto *list = static_cast<id3_file_entry *>(
                    std::realloc(file->tag_list, (file->tag_count + 1) * sizeof(id3_file_entry)));
                if (!list) {
                    result = -1;
                } else {
                    file->tag_list = list;
                    // The new entry has no tag object, which is why the removal below tests for
                    // null.
                    list[file->tag_count++] = {nullptr, uint64_t(where), 128};
                    file->file_flags |= ID3_FILE_HAS_V1;
                }
            }
        }
    } else if (result == 0 && has_v1) {
        off_t end;
        // Buffered output must reach the file before ftruncate, which works on the descriptor
        // beneath the stream.
        if (std::fflush(file->stream) == EOF || fseeko(file->stream, 0, SEEK_END) == -1 ||
            (end = ftello(file->stream)) < 128 || ftruncate(fileno(file->stream), end - 128) == -1) {
            result = -1;
        } else {
            // The ID3v1 entry is taken to be the last in the list, where the code above appends
            // it.
            id3_file_entry &last = file->tag_list[file->tag_count - 1];
            if (last.tag) {
                // The reference goes first, as id3_tag_delete ignores a tag that still has any; a
                // tag held elsewhere survives.
                id3_tag_delref(last.tag);
                id3_tag_delete(last.tag);
            }
            --file->tag_count;
            file->file_flags &= ~ID3_FILE_HAS_V1;
        }
    }

    std::rewind(file->stream);
    std::free(buffer);
    // Gives the caller back the options changed above.
    tag->option_bits = saved_options;
    return result;
}
