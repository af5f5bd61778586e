// The Layer III bit reservoir: the restore step that puts a frame's main
// data together from earlier bytes and the frame's own, the save step that
// keeps what the next frame refers back to, and the look at the next
// header that says how much that is.
#include "engine/reservoir.h"

#include <cstdlib>
#include <cstring>

#include "engine/bit.h"

namespace {

// The first 32 bits of a header: the sync word and layer bits of Layer III,
// the protection bit (clear when a CRC word follows) and the ID bit (set
// for MPEG-1, whose main_data_begin has 9 bits rather than 8).
constexpr uint32_t SYNC_LAYER_MASK = 0xFFE60000u;
constexpr uint32_t SYNC_LAYER_III = 0xFFE20000u;
constexpr uint32_t PROTECTION_BIT = 0x00010000u;
constexpr uint32_t ID_BIT = 0x00080000u;

}  // namespace

bool lyn_l3_header_follows(const unsigned char *bytes)
{
    lyn_bitptr look;
    lyn_bit_init(&look, bytes, bytes + LYN_GUARD_BYTES);
    return (lyn_bit_read(&look, 32) & SYNC_LAYER_MASK) == SYNC_LAYER_III;
}

unsigned lyn_l3_next_main_data_begin(const unsigned char *bytes)
{
    lyn_bitptr look;
    lyn_bit_init(&look, bytes, bytes + LYN_GUARD_BYTES);
    const uint32_t word = lyn_bit_read(&look, 32);
    if ((word & SYNC_LAYER_MASK) != SYNC_LAYER_III)
        return 0;
    if (!(word & PROTECTION_BIT))
        lyn_bit_skip(&look, 16);
    return lyn_bit_read(&look, (word & ID_BIT) ? 9 : 8);
}

bool lyn_reservoir_alloc(lyn_stream *stream)
{
    if (!stream->reservoir) {
        stream->reservoir = static_cast<unsigned char *>(std::malloc(LYN_RESERVOIR_SIZE));
        if (!stream->reservoir)
            return false;
        stream->reservoir_len = 0;
    }
    return true;
}

int lyn_reservoir_restore(lyn_stream *stream, unsigned main_data_begin, lyn_main_data *md)
{
    const unsigned mdb = main_data_begin;
    md->found = false;
    md->begin = mdb;
    md->appended = nullptr;
    md->frame_used = 0;
    md->frame_bytes = lyn_bit_nextbyte(&stream->cursor);
    md->frame_space = static_cast<unsigned>(stream->frame_next - md->frame_bytes);

    // The bytes at the end of this frame that the next one refers back to
    // stay out of this frame's main data.
    unsigned keep = lyn_l3_next_main_data_begin(stream->frame_next);
    if (keep > mdb + md->frame_space)
        keep = 0;
    md->keep = keep;
    md->next_unknown = !lyn_l3_header_follows(stream->frame_next);
    md->length = mdb + md->frame_space - keep;

    if (mdb == 0) {
        lyn_bit_init(&md->bits, md->frame_bytes, md->frame_bytes + md->length);
        stream->reservoir_len = 0;
        md->frame_used = md->length;
        md->found = true;
        return 0;
    }
    if (mdb > stream->reservoir_len)
        return LYN_E_MAIN_DATA_BEGIN;
    const unsigned append = md->length > mdb ? md->length - mdb : 0;
    // A free-format frame can carry more main data than the reservoir
    // holds beside what earlier frames left: such a frame is refused.
    if (stream->reservoir_len + append > LYN_RESERVOIR_SIZE - LYN_GUARD_BYTES)
        return LYN_E_FRAME_LENGTH;
    unsigned char *res = stream->reservoir;
    lyn_bit_init(&md->bits, res + stream->reservoir_len - mdb,
                 res + stream->reservoir_len - mdb + md->length);
    std::memcpy(res + stream->reservoir_len, md->frame_bytes, append);
    md->appended = res + stream->reservoir_len;
    stream->reservoir_len += append;
    md->frame_used = append;
    md->found = true;
    return 0;
}

void lyn_reservoir_save(lyn_stream *stream, const lyn_main_data *md, bool ancillary)
{
    unsigned char *res = stream->reservoir;
    // The reservoir is rewritten below. Ancillary data that lies in the
    // frame's own bytes is pointed at the frame instead; data that begins
    // in earlier bytes is saved and put back after the bytes kept for the
    // next frame.
    unsigned char anc_save[LYN_RESERVOIR_SIZE];
    unsigned anc_len = 0;
    const unsigned char *anc_at = lyn_bit_byte(&stream->ancillary);
    const unsigned anc_offset = lyn_bit_offset(&stream->ancillary);
    if (ancillary && md->appended) {
        if (anc_at >= md->appended) {
            lyn_bit_init_at(&stream->ancillary, md->frame_bytes + (anc_at - md->appended), anc_offset,
                            md->frame_bytes + md->frame_used);
        } else if (stream->ancillary_bits > 0) {
            anc_len = static_cast<unsigned>(res + stream->reservoir_len - anc_at);
            std::memcpy(anc_save, anc_at, anc_len);
        }
    }

    // Keep the bytes later frames refer to.
    const unsigned frame_free = md->frame_space - md->frame_used;
    const unsigned keep = md->keep;
    if (md->next_unknown) {
        // The main data so far: the reservoir as it stands (with what this
        // frame appended to it) followed by the frame's bytes not copied
        // into it (all of them when none were), of which the last
        // LYN_MAIN_DATA_REACH are kept.
        const unsigned tail = md->appended ? frame_free : md->frame_space;
        const unsigned held = md->appended || !md->found ? stream->reservoir_len : 0;
        const unsigned total = held + tail;
        const unsigned n = total < LYN_MAIN_DATA_REACH ? total : LYN_MAIN_DATA_REACH;
        const unsigned from_held = n > tail ? n - tail : 0;
        std::memmove(res, res + held - from_held, from_held);
        std::memcpy(res + from_held, stream->frame_next - (n - from_held), n - from_held);
        stream->reservoir_len = n;
    } else if (frame_free >= keep) {
        std::memmove(res, stream->frame_next - keep, keep);
        stream->reservoir_len = keep;
    } else {
        if (md->length < md->begin) {
            unsigned extra = md->begin - md->length;
            if (extra + frame_free > keep)
                extra = keep - frame_free;
            if (extra < stream->reservoir_len) {
                std::memmove(res, res + stream->reservoir_len - extra, extra);
                stream->reservoir_len = extra;
            }
        } else {
            stream->reservoir_len = 0;
        }
        std::memcpy(res + stream->reservoir_len, stream->frame_next - frame_free, frame_free);
        stream->reservoir_len += frame_free;
    }

    if (anc_len > 0) {
        // Beyond the kept bytes, inside the buffer; only an ancillary part
        // larger than the room left is cut short.
        unsigned room = LYN_RESERVOIR_SIZE - stream->reservoir_len;
        if (anc_len > room) {
            unsigned lost = (anc_len - room) * 8;
            stream->ancillary_bits = stream->ancillary_bits > lost ? stream->ancillary_bits - lost : 0;
            anc_len = room;
        }
        std::memcpy(res + stream->reservoir_len, anc_save, anc_len);
        lyn_bit_init_at(&stream->ancillary, res + stream->reservoir_len, anc_offset,
                        res + stream->reservoir_len + anc_len);
    }
}
