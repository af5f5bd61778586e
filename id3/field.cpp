// Typed frame fields: reset values, setters that copy, getters that lend,
// and the reader that fills a field from frame data.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "id3/internal.h"

namespace {

// The kind of a field, or none for a null field (as id3_frame_field gives
// for an index out of range), so that every accessor refuses it.
constexpr uint32_t NO_KIND = ~0u;

// Testing the pointer first lets one kind comparison in each accessor cover both a null field and
// a wrong kind; members are read only after that comparison has passed.
uint32_t kind_of(const id3_field *field) { return field ? field->kind : NO_KIND; }

// Lent by the getters when a field of the right kind holds nothing, so that a null result keeps
// meaning a wrong kind. They are static, so a caller must not free what a getter returns.
const id3_latin1_t latin1_empty[] = {0};
const id3_byte_t binary_empty[] = {0};

bool has_linefeed_latin1(const id3_latin1_t *s)
{
    return std::strchr(reinterpret_cast<const char *>(s), '\n') != nullptr;
}

bool has_linefeed_ucs4(const id3_ucs4_t *s)
{
    for (; *s; ++s)
        if (*s == '\n')
            return true;
    return false;
}

// Relies on the integer kinds having consecutive values, as the byte count worked out in
// id3_field_parse_within does.
bool is_int_kind(uint32_t kind) { return kind >= ID3_FK_INT8 && kind <= ID3_FK_INT32; }

// Shared by both Latin-1 setters; `full` is what permits line feeds. A wrong kind is refused
// before anything changes, but later failures leave the field empty.
int set_latin1(id3_field *field, uint32_t kind, const id3_latin1_t *text, bool full)
{
    if (kind_of(field) != kind)
        return -1;
    // The old text is freed before the new one is looked at, so `text` must not point into this
    // field's own value.
    id3_field_finish(field);
    // Null and "" are both held as a null pointer, which the getters turn back into an empty
    // string.
    if (!text || !*text)
        return 0;
    if (!full && has_linefeed_latin1(text))
        return -1;
    id3_latin1_t *copy = id3_latin1_duplicate(text);
    if (!copy)
        return -1;
    field->text = copy;
    return 0;
}

// The UCS-4 twin of set_latin1, with the same order of steps: check the kind, drop the old value,
// then validate and copy.
int set_string(id3_field *field, uint32_t kind, const id3_ucs4_t *text, bool full)
{
    if (kind_of(field) != kind)
        return -1;
    id3_field_finish(field);
    if (!text || !*text)
        return 0;
    if (!full && has_linefeed_ucs4(text))
        return -1;
    id3_ucs4_t *copy = id3_ucs4_duplicate(text);
    if (!copy)
        return -1;
    field->text = copy;
    return 0;
}

// Slots a list of `count` items has room for: the next power of two, so
// that appending one item at a time costs linear time in all.
uint32_t list_capacity(uint32_t count) { return count == 0 ? 0 : std::bit_ceil(count); }

// Appends an owned string to a list field; frees it if the list cannot grow.
int append_item(id3_field *field, void *item)
{
    uint32_t count = field->list_count;
    // The capacity is not stored but derived from the count, so the array is full exactly when the
    // count is zero or a power of two. At 4 items the capacity is 4 and the array grows to 8; at 5
    // it is already 8 and the item just goes in. Whoever allocates list_items must therefore size
    // it with list_capacity.
    if (count == list_capacity(count)) {
        // Doubling a larger count would wrap around in 32 bits.
        if (count > UINT32_MAX / 2) {
            std::free(item);
            return -1;
        }
        uint32_t grown = count ? 2 * count : 1;
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // allocated, and the field must go on owning it.
        auto **items = static_cast<void **>(std::realloc(field->list_items, size_t(grown) * sizeof(void *)));
        if (!items) {
            std::free(item);
            return -1;
        }
        field->list_items = items;
    }
    field->list_items[field->list_count++] = item;
    return 0;
}

// Takes `cost` bytes from the budget (none: no limit); false when they are
// not there.
bool charge(id3_parse_budget *budget, uint64_t cost)
{
    if (!budget)
        return true;
    // Compared before subtracting, so the budget cannot pass below zero; a refused charge takes
    // nothing.
    if (cost > budget->overhead_left)
        return false;
    budget->overhead_left -= cost;
    return true;
}

// Takes a parsed text into the field: -1 if it could not be parsed, 0 with
// an empty text held as none (as the setters hold it), -2 when the budget
// is spent.
template <class Char>
int keep_text(id3_field *field, Char *text, id3_parse_budget *budget)
{
    if (!text)
        return -1;
    // An empty text costs nothing from the budget, since its block is given back at once.
    if (!*text) {
        std::free(text);
        return 0;
    }
    if (!charge(budget, ID3_BLOCK_COST)) {
        std::free(text);
        return -2;
    }
    field->text = text;
    return 0;
}

// Strings a list field can hold at most: one per terminator in its bytes,
// and one more. UTF-16 terminators are zero units at even offsets.
uint64_t most_items(const id3_byte_t *data, uint32_t length, bool utf16)
{
    uint64_t zeros = 0;
    if (utf16) {
        // Stepping by whole units keeps a zero pair that straddles two units from counting. The
        // bytes 41 00 00 00 42 00 hold one zero unit, giving at most two strings. An odd last byte
        // is ignored.
        for (uint32_t i = 0; i + 1 < length; i += 2)
            zeros += data[i] == 0 && data[i + 1] == 0;
    } else {
        const id3_byte_t *end = data + length;
        for (const id3_byte_t *p = data;
             (p = static_cast<const id3_byte_t *>(std::memchr(p, 0, size_t(end - p)))); ++p)
            ++zeros;
    }
    // The last string may end with the data instead of a terminator; empty data therefore still
    // counts as one.
    return zeros + 1;
}

}  // namespace

// Overwrites whatever the field holds without freeing it, so it is for raw memory or for a field
// whose storage has just been released.
void id3_field_init(id3_field *field, uint32_t kind)
{
    std::memset(field, 0, sizeof *field);
    field->kind = kind;
    // The placeholder codes are copied with their terminator, so the text in imm can be read as a
    // C string.
    if (kind == ID3_FK_LANGUAGE)
        std::memcpy(field->imm, "XXX", 4);
    else if (kind == ID3_FK_FRAME_ID)
        std::memcpy(field->imm, "XXXX", 5);
}

// Frees what the field owns and puts it back to the reset value of the same kind. The pointers end
// up null, so calling it again does no harm, and the setters use it to clear the old value.
void id3_field_finish(id3_field *field)
{
    switch (field->kind) {
    case ID3_FK_LATIN1:
    case ID3_FK_LATIN1_FULL:
    case ID3_FK_STRING:
    case ID3_FK_STRING_FULL:
        std::free(field->text);
        break;
    case ID3_FK_LATIN1_LIST:
    case ID3_FK_STRING_LIST:
        for (uint32_t i = 0; i < field->list_count; ++i)
            std::free(field->list_items[i]);
        std::free(field->list_items);
        break;
    // This kind keeps its bytes in a block just as binary data does, not in num.
    case ID3_FK_INT32_PLUS:
    case ID3_FK_BINARY:
        std::free(field->blob_data);
        break;
    default:
        break;
    }
    id3_field_init(field, field->kind);
}

uint32_t id3_field_type(const id3_field *field) { return kind_of(field); }

int id3_field_settextencoding(id3_field *field, int code)
{
    if (kind_of(field) != ID3_FK_TEXTENC)
        return -1;
    id3_field_finish(field);
    field->num = code;
    return 0;
}

// The range is checked before the field is reset, so a refused value leaves the old one in place.
// A null field has no integer kind and ends in the default case.
int id3_field_setint(id3_field *field, int32_t value)
{
    switch (kind_of(field)) {
    case ID3_FK_INT8:
        if (value < -128 || value > 127)
            return -1;
        break;
    case ID3_FK_INT16:
        if (value < -32768 || value > 32767)
            return -1;
        break;
    case ID3_FK_INT24:
        if (value < -8388608 || value > 8388607)
            return -1;
        break;
    case ID3_FK_INT32:
        break;
    default:
        return -1;
    }
    id3_field_finish(field);
    field->num = value;
    return 0;
}

int id3_field_setlatin1(id3_field *field, const id3_latin1_t *text)
{
    return set_latin1(field, ID3_FK_LATIN1, text, false);
}

int id3_field_setfulllatin1(id3_field *field, const id3_latin1_t *text)
{
    return set_latin1(field, ID3_FK_LATIN1_FULL, text, true);
}

int id3_field_setstring(id3_field *field, const id3_ucs4_t *text)
{
    return set_string(field, ID3_FK_STRING, text, false);
}

int id3_field_setfullstring(id3_field *field, const id3_ucs4_t *text)
{
    return set_string(field, ID3_FK_STRING_FULL, text, true);
}

int id3_field_setstrings(id3_field *field, unsigned count, const id3_ucs4_t *const *array)
{
    if (kind_of(field) != ID3_FK_STRING_LIST)
        return -1;
    id3_field_finish(field);
    if (count == 0)
        return 0;
    // Sized by list_capacity, not by count, because append_item infers the capacity from the
    // count: 5 strings get 8 slots, and a sixth is later stored without growing the array.
    auto **items = static_cast<void **>(std::calloc(list_capacity(count), sizeof(void *)));
    if (!items)
        return -1;
    for (unsigned i = 0; i < count; ++i) {
        items[i] = id3_ucs4_duplicate(array[i] ? array[i] : id3_ucs4_empty);
        if (!items[i]) {
            // The field does not own the array yet, so the copies made so far are released here
            // and the field stays an empty list.
            for (unsigned k = 0; k < i; ++k)
                std::free(items[k]);
            std::free(items);
            return -1;
        }
    }
    field->list_items = items;
    field->list_count = count;
    return 0;
}

// Adds to the strings already held instead of replacing them. On failure the list is unchanged,
// and append_item has already freed the copy.
int id3_field_addstring(id3_field *field, const id3_ucs4_t *text)
{
    if (kind_of(field) != ID3_FK_STRING_LIST)
        return -1;
    id3_ucs4_t *copy = id3_ucs4_duplicate(text ? text : id3_ucs4_empty);
    if (!copy)
        return -1;
    return append_item(field, copy);
}

int id3_field_setlanguage(id3_field *field, const char *code)
{
    if (kind_of(field) != ID3_FK_LANGUAGE)
        return -1;
    // Both a null code and one of the wrong length leave the field at "XXX"; only the latter is
    // reported as an error.
    id3_field_finish(field);
    if (!code)
        return 0;
    if (std::strlen(code) != 3)
        return -1;
    std::memcpy(field->imm, code, 3);
    field->imm[3] = 0;
    return 0;
}

int id3_field_setframeid(id3_field *field, const char *id)
{
    // The id is checked before the reset, so a refused one keeps the old value.
    if (kind_of(field) != ID3_FK_FRAME_ID || !id3_frame_validid(id))
        return -1;
    id3_field_finish(field);
    std::memcpy(field->imm, id, 4);
    field->imm[4] = 0;
    return 0;
}

int id3_field_setbinarydata(id3_field *field, const id3_byte_t *data, uint32_t length)
{
    if (kind_of(field) != ID3_FK_BINARY)
        return -1;
    id3_field_finish(field);
    if (length == 0)
        return 0;
    auto *copy = static_cast<id3_byte_t *>(std::malloc(length));
    if (!copy)
        return -1;
    std::memcpy(copy, data, length);
    field->blob_data = copy;
    field->blob_length = length;
    return 0;
}

// -1 is also a value the field can hold, so a caller that must tell it from a wrong kind has to
// ask id3_field_type.
int32_t id3_field_getint(const id3_field *field) { return is_int_kind(kind_of(field)) ? field->num : -1; }

int id3_field_gettextencoding(const id3_field *field)
{
    return kind_of(field) == ID3_FK_TEXTENC ? field->num : -1;
}

const id3_latin1_t *id3_field_getlatin1(const id3_field *field)
{
    if (kind_of(field) != ID3_FK_LATIN1)
        return nullptr;
    return field->text ? static_cast<const id3_latin1_t *>(field->text) : latin1_empty;
}

const id3_latin1_t *id3_field_getfulllatin1(const id3_field *field)
{
    if (kind_of(field) != ID3_FK_LATIN1_FULL)
        return nullptr;
    return field->text ? static_cast<const id3_latin1_t *>(field->text) : latin1_empty;
}

const id3_ucs4_t *id3_field_getstring(const id3_field *field)
{
    if (kind_of(field) != ID3_FK_STRING)
        return nullptr;
    return field->text ? static_cast<const id3_ucs4_t *>(field->text) : id3_ucs4_empty;
}

const id3_ucs4_t *id3_field_getfullstring(const id3_field *field)
{
    if (kind_of(field) != ID3_FK_STRING_FULL)
        return nullptr;
    return field->text ? static_cast<const id3_ucs4_t *>(field->text) : id3_ucs4_empty;
}

unsigned id3_field_getnstrings(const id3_field *field)
{
    return kind_of(field) == ID3_FK_STRING_LIST ? field->list_count : 0;
}

const id3_ucs4_t *id3_field_getstrings(const id3_field *field, unsigned index)
{
    if (kind_of(field) != ID3_FK_STRING_LIST || index >= field->list_count)
        return nullptr;
    const void *item = field->list_items[index];
    return item ? static_cast<const id3_ucs4_t *>(item) : id3_ucs4_empty;
}

const char *id3_field_getframeid(const id3_field *field)
{
    return kind_of(field) == ID3_FK_FRAME_ID ? field->imm : nullptr;
}

const id3_byte_t *id3_field_getbinarydata(const id3_field *field, uint32_t *length)
{
    if (kind_of(field) != ID3_FK_BINARY) {
        if (length)
            *length = 0;
        return nullptr;
    }
    if (length)
        *length = field->blob_length;
    return field->blob_data ? field->blob_data : binary_empty;
}

int id3_field_parse(id3_field *field, const id3_byte_t **cursor, uint32_t length, int *encoding)
{
    // Without a budget no charge can fail, so -1 is the only error that can arise here.
    return id3_field_parse_within(field, cursor, length, encoding, nullptr) == 0 ? 0 : -1;
}

// Returns 0 on success, -1 for unreadable data or failed memory, and -2 when the budget is spent.
// `encoding` carries state between calls: a text encoding field writes it and later string fields
// read it, so a frame's fields must be parsed in order.
int id3_field_parse_within(id3_field *field, const id3_byte_t **cursor, uint32_t length, int *encoding,
                           id3_parse_budget *budget)
{
    id3_field_finish(field);
    switch (field->kind) {
    case ID3_FK_TEXTENC:
        if (length < 1)
            return -1;
        field->num = int32_t(id3_parse_uint(cursor, 1));
        *encoding = field->num;
        return 0;

    case ID3_FK_INT8:
    case ID3_FK_INT16:
    case ID3_FK_INT24:
    case ID3_FK_INT32: {
        // The kind's distance from ID3_FK_INT8 gives the width, so a 24-bit field takes 3 bytes.
        unsigned n = field->kind - ID3_FK_INT8 + 1;
        if (length < n)
            return -1;
        field->num = int32_t(id3_parse_uint(cursor, n));
        return 0;
    }

    case ID3_FK_LANGUAGE:
    case ID3_FK_FRAME_ID:
    case ID3_FK_DATE: {
        unsigned n = field->kind == ID3_FK_LANGUAGE ? 3 : field->kind == ID3_FK_FRAME_ID ? 4 : 8;
        if (length < n)
            return -1;
        id3_parse_immediate(cursor, n, field->imm);
        return 0;
    }

    case ID3_FK_LATIN1:
    case ID3_FK_LATIN1_FULL:
        return keep_text(field, id3_parse_latin1(cursor, length, field->kind == ID3_FK_LATIN1_FULL), budget);

    case ID3_FK_STRING:
    case ID3_FK_STRING_FULL:
        // The encoding byte was stored as it came from the data, so its range is tested here,
        // before a string is decoded with it.
        if (*encoding < ID3_ENC_LATIN1 || *encoding > ID3_ENC_UTF8)
            return -1;
        return keep_text(
            field, id3_parse_string(cursor, length, *encoding, field->kind == ID3_FK_STRING_FULL), budget);

    case ID3_FK_LATIN1_LIST:
    case ID3_FK_STRING_LIST: {
        if (field->kind == ID3_FK_STRING_LIST && (*encoding < ID3_ENC_LATIN1 || *encoding > ID3_ENC_UTF8))
            return -1;
        // Each string is a heap block and a slot or two of the list: the
        // most there can be is charged before any is made.
        bool utf16 =
            field->kind == ID3_FK_STRING_LIST && (*encoding == ID3_ENC_UTF16 || *encoding == ID3_ENC_UTF16BE);
        uint64_t items = most_items(*cursor, length, utf16);
        // For the Latin-1 bytes "a\0b\0c" there are two zeros, so three strings are charged, plus
        // one block for the array. Two slots per string suffice because rounding up to a power of
        // two less than doubles the count.
        if (!charge(budget, ID3_BLOCK_COST + items * (ID3_BLOCK_COST + 2 * sizeof(void *))))
            return -2;
        const id3_byte_t *end = *cursor + length;
        while (*cursor < end) {
            const id3_byte_t *before = *cursor;
            void *item;
            if (field->kind == ID3_FK_LATIN1_LIST)
                item = id3_parse_latin1(cursor, uint32_t(end - *cursor), 0);
            else
                item = id3_parse_string(cursor, uint32_t(end - *cursor), *encoding, 0);
            // One unreadable string discards those already read, so the caller never sees a
            // partial list.
            if (!item) {
                id3_field_finish(field);
                return -1;
            }
            // Nothing was consumed, so going on would loop forever; the strings read so far are
            // kept.
            if (*cursor == before) {  // a lone byte left over in UTF-16
                std::free(item);
                break;
            }
            // append_item has already freed the item, so only the list is left to release.
            if (append_item(field, item) == -1) {
                id3_field_finish(field);
                return -1;
            }
        }
        return 0;
    }

    case ID3_FK_INT32_PLUS:
    case ID3_FK_BINARY: {
        if (!charge(budget, ID3_BLOCK_COST))
            return -2;
        id3_byte_t *data = id3_parse_binary(cursor, length);
        if (!data)
            return -1;
        // The field takes over the parsed block, which id3_field_finish later frees.
        field->blob_data = data;
        field->blob_length = length;
        return 0;
    }

    // Other kinds succeed without consuming data and keep their reset value.
    default:
        return 0;
    }
}
