// Frames: creation from the frame-type table, reference counting, and the
// reader for one ID3v2.2, 2.3 or 2.4 frame (translating older frames).
#include <cstdlib>
#include <cstring>

#include "id3/internal.h"

// Builds id3_frame records and reads them out of tag bytes. id3_frame_parse_within decodes the
// header of an ID3v2.2, 2.3 or 2.4 frame, brings identifier and flags to their 2.4 form, then
// stores the payload as a raw copy, inside a "ZOBS" frame, through a compat fix-up or field by
// field. Each route makes its record with id3_frame_new, which takes the field layout from the
// frame-type table, and pays for it from the id3_parse_budget shared by the frames of a tag. A
// null result with *dropped set means the budget ran out; without it, the frame was unreadable or
// memory was short.
int id3_frame_validid(const char *id)
{
    if (!id)
        return 0;
    for (int i = 0; i < 4; ++i) {
        // The terminator is outside both ranges, so a short string such as "TT" is refused at
        // index 2 and nothing after it is read.
        char c = id[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return 0;
    }
    return 1;
}

// Does not return null: an identifier missing from the table gets a generic type by its first
// letter. "TYER" is not listed, so it becomes plain text. The compat table is asked only after the
// letter cases, to tell obsolete from unknown.
static const id3_frametype *type_for(const char *id)
{
    if (const id3_frametype *type = id3_frametype_lookup(id, 4))
        return type;
    switch (id[0]) {
    case 'T':
        return &id3_frametype_text;
    case 'W':
        return &id3_frametype_url;
    case 'X':
    case 'Y':
    case 'Z':
        return &id3_frametype_experimental;
    default:
        return id3_compat_lookup(id, 4) ? &id3_frametype_obsolete : &id3_frametype_unknown;
    }
}

id3_frame *id3_frame_new(const char *id)
{
    if (!id3_frame_validid(id))
        return nullptr;
    const id3_frametype *type = type_for(id);
    // Record and fields share one block, so a single free releases both, and field_list must not
    // be freed or reallocated by itself.
    auto *frame =
        static_cast<id3_frame *>(std::malloc(sizeof(id3_frame) + type->kind_count * sizeof(id3_field)));
    if (!frame)
        return nullptr;
    std::memcpy(frame->frame_id, id, 4);
    frame->frame_id[4] = 0;
    frame->caption = type->caption_text;
    frame->refs = 0;
    frame->frame_flags = type->default_flags;
    frame->group_symbol = 0;
    frame->crypt_method = 0;
    frame->raw_data = nullptr;
    frame->raw_length = 0;
    frame->plain_length = 0;
    frame->field_count = type->kind_count;
    frame->field_list = reinterpret_cast<id3_field *>(frame + 1);
    for (uint32_t i = 0; i < type->kind_count; ++i)
        id3_field_init(&frame->field_list[i], type->kind_list[i]);
    return frame;
}

// Does nothing while references remain, so an owner has to drop its reference before deleting. The
// fields are finished first because they live in the block freed last.
void id3_frame_delete(id3_frame *frame)
{
    if (!frame || frame->refs != 0)
        return;
    for (uint32_t i = 0; i < frame->field_count; ++i)
        id3_field_finish(&frame->field_list[i]);
    std::free(frame->raw_data);
    std::free(frame);
}

void id3_frame_addref(id3_frame *frame) { ++frame->refs; }

// Stops at zero instead of wrapping, and does not free the frame at zero; that takes a separate
// id3_frame_delete.
void id3_frame_delref(id3_frame *frame)
{
    if (frame->refs > 0)
        --frame->refs;
}

id3_field *id3_frame_field(const id3_frame *frame, unsigned index)
{
    if (!frame || index >= frame->field_count)
        return nullptr;
    return &frame->field_list[index];
}

namespace {

// A frame kept as its undecoded payload (encrypted, or with flag bits this
// reader does not understand).
id3_frame *raw_frame(const char *id, const id3_byte_t *data, uint32_t length, int32_t flags, int32_t group,
                     int32_t method, uint32_t plain_length)
{
    id3_frame *frame = id3_frame_new(id);
    if (!frame)
        return nullptr;
    // malloc(0) may return null, so one byte is requested for an empty payload; null then means
    // only that memory ran out.
    auto *copy = static_cast<id3_byte_t *>(std::malloc(length ? length : 1));
    if (!copy) {
        id3_frame_delete(frame);
        return nullptr;
    }
    if (length)
        std::memcpy(copy, data, length);
    frame->raw_data = copy;
    frame->raw_length = length;
    // Replaces the default flags that id3_frame_new took from the type.
    frame->frame_flags = flags;
    frame->group_symbol = group;
    frame->crypt_method = method;
    frame->plain_length = plain_length;
    return frame;
}

// Fills the fields from the payload: 0, -1 when it cannot be read, -2 when
// the fields do not fit in the budget.
int parse_fields(id3_frame *frame, const id3_byte_t *data, uint32_t length, id3_parse_budget *budget)
{
    const id3_byte_t *cursor = data;
    const id3_byte_t *end = data + length;
    // One variable is passed to each field in turn, so an encoding stored by one field applies to
    // those after it; Latin-1 holds until then. Bytes left after the last field are ignored.
    int encoding = ID3_ENC_LATIN1;
    for (uint32_t i = 0; i < frame->field_count; ++i) {
        int result =
            id3_field_parse_within(&frame->field_list[i], &cursor, uint32_t(end - cursor), &encoding, budget);
        if (result != 0)
            return result;
    }
    return 0;
}

bool charge(id3_parse_budget *budget, uint64_t cost)
{
    // Comparing before subtracting keeps the unsigned balance from wrapping. A refused cost takes
    // nothing: with 100 left, a cost of 120 fails and 100 remain.
    if (cost > budget->overhead_left)
        return false;
    budget->overhead_left -= cost;
    return true;
}

// What a frame record costs: its block with the fields, and a slot in the
// list of the tag and of a tag it is merged into.
uint64_t record_cost(uint32_t field_count)
{
    return sizeof(id3_frame) + field_count * sizeof(id3_field) + ID3_BLOCK_COST + 2 * sizeof(void *);
}

uint64_t record_cost(const id3_frame *frame) { return record_cost(frame->field_count); }

// True when not even the record of a frame of this identifier fits any
// more: it is dropped without being made. (An identifier that is not one
// is left for id3_frame_new to refuse.)
bool no_room(const char *id, const id3_parse_budget *budget)
{
    // Only a test; the cost is deducted later by charge. Payload copies are not counted here, so a
    // frame that passes can still be dropped.
    return id3_frame_validid(id) && record_cost(type_for(id)->kind_count) > budget->overhead_left;
}

// Keeps a raw frame (its record and its copy of the payload) if it fits in
// the budget.
id3_frame *within(id3_frame *frame, id3_parse_budget *budget, bool *dropped)
{
    // The extra ID3_BLOCK_COST stands for the payload copy, a second heap block. A null frame
    // passes through with *dropped unchanged, so a failed allocation is not reported as a budget
    // drop.
    if (frame && !charge(budget, record_cost(frame) + ID3_BLOCK_COST)) {
        id3_frame_delete(frame);
        *dropped = true;
        return nullptr;
    }
    return frame;
}

// Strings the old content-type fix-up can make at most: one per "(".
uint64_t most_genres(const id3_byte_t *data, uint32_t length)
{
    // Starts at one for text outside parentheses: "(17)(4)" counts as 3.
    uint64_t n = 1;
    for (uint32_t i = 0; i < length; ++i)
        n += data[i] == '(';
    return n;
}

// An old frame with no ID3v2.4 counterpart: kept whole inside a "ZOBS".
id3_frame *obsolete_frame(const char *old_id, const id3_byte_t *data, uint32_t length)
{
    id3_frame *frame = id3_frame_new("ZOBS");
    if (!frame)
        return nullptr;
    // Indexes 0 and 1 follow the order of zobs_kinds in the frame-type table: the old identifier,
    // then the data.
    if (id3_field_setframeid(id3_frame_field(frame, 0), old_id) == -1 ||
        id3_field_setbinarydata(id3_frame_field(frame, 1), data, length) == -1) {
        id3_frame_delete(frame);
        return nullptr;
    }
    return frame;
}

}  // namespace

id3_frame *id3_frame_parse(const id3_byte_t **cursor, uint32_t length, unsigned version)
{
    // A frame parsed alone gets a whole tag's allowance: 1000 bytes give 1000 + 4194304 of
    // overhead. The sum is made in 64 bits so that a large length cannot wrap.
    id3_parse_budget budget = {ID3_FRAME_INFLATE_MAX, ID3_TAG_INFLATE_MAX,
                               uint64_t(length) + ID3_TAG_OVERHEAD_SLACK};
    bool dropped = false;
    return id3_frame_parse_within(cursor, length, version, &budget, &dropped);
}

// length is the number of bytes left at *cursor, not the frame's size. The cursor moves to the
// next frame as soon as the stated size is found to fit, so it may have advanced even when null is
// returned; before that point it is unchanged.
id3_frame *id3_frame_parse_within(const id3_byte_t **cursor, uint32_t length, unsigned version,
                                  id3_parse_budget *budget, bool *dropped)
{
    *dropped = false;
    const id3_byte_t *p = *cursor;
    const id3_byte_t *end = p + length;
    char id[5] = {0};
    const id3_compat *compat = nullptr;
    uint32_t size;
    int32_t flags = 0, group = 0, method = 0;
    uint32_t plain_length = 0;
    unsigned major = version >> 8;

    if (major >= 4) {
        if (length < 10)
            return nullptr;
        std::memcpy(id, p, 4);
        p += 4;
        // Syncsafe bytes carry seven bits each: 00 00 02 01 is 2 * 128 + 1 = 257 here, where the
        // plain integer of ID3v2.3 would give 513.
        size = id3_parse_syncsafe(&p, 4);
        flags = int32_t(id3_parse_uint(&p, 2));
        if (size > uint32_t(end - p))
            return nullptr;
        end = p + size;
        *cursor = end;
        // Unknown flags may mean extra header bytes, so the whole body is kept undecoded,
        // including what the known flags would have added.
        if (flags & ID3_FF_UNKNOWN_MASK)
            return (*dropped = no_room(id, budget))
                       ? nullptr
                       : within(raw_frame(id, p, size, flags, 0, 0, 0), budget, dropped);
        // The optional bytes must be read in this order: group, encryption method, data length.
        // ID3v2.3 has them the other way round, length first and group last.
        if (flags & ID3_FF_GROUPING) {
            if (p == end)
                return nullptr;
            group = id3_parse_uint(&p, 1);
        }
        // Inflating needs the plain size in advance, for the limit check and the decompress call.
        if ((flags & ID3_FF_COMPRESSED) && !(flags & ID3_FF_DATA_LENGTH))
            return nullptr;
        if (flags & ID3_FF_ENCRYPTED) {
            if (p == end)
                return nullptr;
            method = id3_parse_uint(&p, 1);
        }
        if (flags & ID3_FF_DATA_LENGTH) {
            if (end - p < 4)
                return nullptr;
            plain_length = id3_parse_syncsafe(&p, 4);
        }
    } else if (major == 3) {
        if (length < 10)
            return nullptr;
        std::memcpy(id, p, 4);
        p += 4;
        // Looked up before the identifier is replaced below; the entry later selects the fix-up or
        // the "ZOBS" route.
        compat = id3_compat_lookup(id, 4);
        size = id3_parse_uint(&p, 4);
        uint32_t old_flags = id3_parse_uint(&p, 2);
        if (size > uint32_t(end - p))
            return nullptr;
        end = p + size;
        *cursor = end;
        if (old_flags & 0x001F)
            return (*dropped = no_room(id, budget))
                       ? nullptr
                       : within(raw_frame(id, p, size, 0, 0, 0, 0), budget, dropped);
        // The three top bits sit one place lower in ID3v2.4: 0xC000 becomes 0x6000. The mask
        // removes the other shifted bits, which are translated one by one.
        flags = int32_t((old_flags >> 1) & 0x7000);
        if (old_flags & 0x0080)
            flags |= ID3_FF_COMPRESSED;
        if (old_flags & 0x0040)
            flags |= ID3_FF_ENCRYPTED;
        if (old_flags & 0x0020)
            flags |= ID3_FF_GROUPING;
        if (flags & ID3_FF_COMPRESSED) {
            if (size <= 3)
                return nullptr;
            plain_length = id3_parse_uint(&p, 4);
        }
        if (flags & ID3_FF_ENCRYPTED) {
            if (p == end)
                return nullptr;
            method = id3_parse_uint(&p, 1);
        }
        if (flags & ID3_FF_GROUPING) {
            if (p == end)
                return nullptr;
            group = id3_parse_uint(&p, 1);
        }
        if (compat && compat->new_id)
            std::memcpy(id, compat->new_id, 4);
    } else if (major == 2) {
        if (length < 6)
            return nullptr;
        char old_id[4] = {char(p[0]), char(p[1]), char(p[2]), 0};
        p += 3;
        compat = id3_compat_lookup(old_id, 3);
        size = id3_parse_uint(&p, 3);
        if (size > uint32_t(end - p))
            return nullptr;
        end = p + size;
        *cursor = end;
        if (compat && compat->new_id) {
            std::memcpy(id, compat->new_id, 4);
        } else {
            // Without a new name, the three letters get a "Y" in front, making a valid
            // four-character identifier: "ABC" becomes "YABC".
            id[0] = 'Y';
            std::memcpy(id + 1, old_id, 3);
            flags = 0x6000;
        }
    } else {
        return nullptr;
    }

    // From here on p..end is the frame's payload.
    if (no_room(compat && !compat->new_id ? "ZOBS" : id, budget)) {
        *dropped = true;
        return nullptr;
    }
    uint32_t payload_length = uint32_t(end - p);
    id3_byte_t *owned = nullptr;
    const id3_byte_t *payload = p;

    // Undone on a copy, since the input is const and the bytes are rewritten in place. This has to
    // precede inflating, as it was applied last when writing: FF 00 E0 shrinks to FF E0.
    if (major >= 4 && (flags & ID3_FF_UNSYNC) && payload_length > 0) {
        owned = static_cast<id3_byte_t *>(std::malloc(payload_length));
        if (!owned)
            return nullptr;
        std::memcpy(owned, payload, payload_length);
        payload_length = id3_util_deunsynchronise(owned, payload_length);
        payload = owned;
    }

    id3_frame *frame = nullptr;
    // Tested before compression, because encrypted bytes cannot be inflated; plain_length is kept
    // with the raw data.
    if (flags & ID3_FF_ENCRYPTED) {
        frame = raw_frame(id, payload, payload_length, flags, group, method, plain_length);
        std::free(owned);
        return within(frame, budget, dropped);
    }
    if (flags & ID3_FF_COMPRESSED) {
        // The stated size is what may be allocated: a frame that states more
        // than its share is left out before anything is inflated.
        if (plain_length > budget->frame_inflate_max || plain_length > budget->inflate_left) {
            std::free(owned);
            *dropped = true;
            return nullptr;
        }
        id3_byte_t *inflated = id3_util_decompress(payload, payload_length, plain_length);
        std::free(owned);
        if (!inflated)
            return nullptr;
        // Inflated bytes use up the tag's inflate share but raise its overhead allowance equally:
        // 1000 bytes lower one and raise the other by 1000.
        budget->inflate_left -= plain_length;
        budget->overhead_left += plain_length;
        owned = inflated;
        payload = inflated;
        payload_length = plain_length;
    }

    // 0: built; -1: the frame cannot be read (the tag is rejected); -2: it
    // does not fit in the budget (it is dropped).
    int result = 0;
    if (compat && !compat->new_id) {
        frame = obsolete_frame(id, payload, payload_length);
        if (frame && !charge(budget, record_cost(frame) + ID3_BLOCK_COST))
            result = -2;
    } else {
        frame = id3_frame_new(id);
        if (frame) {
            frame->frame_flags = flags;
            frame->group_symbol = group;
            frame->plain_length = plain_length;
            // The record is paid for first. The fix-up gets no budget, so its worst case is
            // charged before it runs, whereas parse_fields charges as it goes.
            if (!charge(budget, record_cost(frame)))
                result = -2;
            else if (compat && compat->fixup_fn)
                result = charge(budget,
                                most_genres(payload, payload_length) * (ID3_BLOCK_COST + 2 * sizeof(void *)))
                             ? compat->fixup_fn(frame, compat->old_id, payload, payload_length)
                             : -2;
            else
                result = parse_fields(frame, payload, payload_length, budget);
        }
    }
    if (frame && result != 0) {
        id3_frame_delete(frame);
        frame = nullptr;
        *dropped = result == -2;
    }
    // Released last, because payload may point into it.
    std::free(owned);
    return frame;
}
