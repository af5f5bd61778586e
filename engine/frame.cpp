// Frame headers: finding the next header in the stream, parsing it,
// working out the frame length (free format included), and decoding a
// whole frame through its layer decoder.
#include "engine/frame.h"

#include <cstdlib>
#include <cstring>

#include "engine/reservoir.h"

namespace {

// Bit rates in bit/s by row and index (index 0 = free format). Rows: MPEG-1
// Layers I, II, III; lower sampling frequencies Layer I; Layers II and III.
constexpr uint32_t bitrate_table[5][15] = {
    {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000, 384000, 416000,
     448000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000,
     384000},
    {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000,
     320000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000, 224000,
     256000},
    {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000},
};

constexpr unsigned samplerate_table[3] = {44100, 48000, 32000};

// Highest free-format rate accepted for Layer III, in bit/s.
constexpr unsigned long max_l3_free_rate = 640000;

// Eleven set bits: 0xFF, then a byte with its top three bits set. It reads two bytes, so callers
// first make sure that LYN_GUARD_BYTES remain from p on.
inline bool is_sync(const unsigned char *p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

// The result is unsigned, so p must not lie past end: a negative distance would wrap to a huge
// count and pass the length checks.
inline unsigned long bytes_left(const unsigned char *p, const unsigned char *end)
{
    return static_cast<unsigned long>(end - p);
}

// Parses the header fields at the stream's cursor. Returns 0, or -1 with
// the field's error code in the stream.
int parse_fields(lyn_header *header, lyn_stream *stream)
{
    lyn_bitptr *bp = &stream->cursor;
    header->hdr_flags = 0;
    header->private_flags = 0;

    // The sync bits are skipped unchecked, so the cursor must already stand on a sync word. The
    // reads below follow the header's bit order and cannot be rearranged.
    lyn_bit_skip(bp, 11);
    if (lyn_bit_read(bp, 1) == 0)
        header->hdr_flags |= LYN_HF_MPEG25;
    // MPEG 2.5 with this bit set is the reserved version and is refused, so LYN_HF_MPEG25 never
    // stands without LYN_HF_LSF in a header that parses.
    if (lyn_bit_read(bp, 1) == 0)
        header->hdr_flags |= LYN_HF_LSF;
    else if (header->hdr_flags & LYN_HF_MPEG25) {
        stream->error_code = LYN_E_SYNC_LOST;
        return -1;
    }

    unsigned layer = lyn_bit_read(bp, 2);
    if (layer == 0) {
        stream->error_code = LYN_E_RESERVED_LAYER;
        return -1;
    }
    header->layer_no = 4 - static_cast<int>(layer);

    // A zero bit means a CRC word follows the header. The checksum starts from 0xFFFF over the
    // next 16 bits, the same header bits that are parsed below.
    if (lyn_bit_read(bp, 1) == 0) {
        header->hdr_flags |= LYN_HF_CRC;
        header->crc_computed = static_cast<uint16_t>(lyn_bit_crc(*bp, 16, 0xFFFF));
    }

    unsigned index = lyn_bit_read(bp, 4);
    if (index == 15) {
        stream->error_code = LYN_E_FORBIDDEN_BITRATE;
        return -1;
    }
    unsigned row = (header->hdr_flags & LYN_HF_LSF) ? (header->layer_no >> 1) + 3 : header->layer_no - 1;
    header->bit_rate = bitrate_table[row][index];

    index = lyn_bit_read(bp, 2);
    if (index == 3) {
        stream->error_code = LYN_E_RESERVED_SAMPLERATE;
        return -1;
    }
    header->sample_rate = samplerate_table[index];
    // The table holds the MPEG-1 rates: 44100 becomes 22050 for the lower sampling frequencies and
    // 11025 for MPEG 2.5.
    if (header->hdr_flags & LYN_HF_LSF)
        header->sample_rate >>= (header->hdr_flags & LYN_HF_MPEG25) ? 2 : 1;

    if (lyn_bit_read(bp, 1))
        header->hdr_flags |= LYN_HF_PADDED;
    if (lyn_bit_read(bp, 1))
        header->private_flags |= LYN_PF_HEADER;
    // The stored mode is the reverse of the coded one: code 3 (single channel) becomes 0 and code
    // 0 (stereo) becomes 3.
    header->channel_mode = 3 - static_cast<int>(lyn_bit_read(bp, 2));
    header->stereo_ext = static_cast<int>(lyn_bit_read(bp, 2));
    if (lyn_bit_read(bp, 1))
        header->hdr_flags |= LYN_HF_COPYRIGHT;
    if (lyn_bit_read(bp, 1))
        header->hdr_flags |= LYN_HF_ORIGINAL;
    header->emphasis_kind = static_cast<int>(lyn_bit_read(bp, 2));

    if (header->hdr_flags & LYN_HF_CRC)
        header->crc_stored = static_cast<uint16_t>(lyn_bit_read(bp, 16));
    return 0;
}

inline unsigned slots_per_frame(const lyn_header *header)
{
    return (header->layer_no == LYN_LAYER_3 && (header->hdr_flags & LYN_HF_LSF)) ? 72 : 144;
}

// Finds the bit rate of a free-format stream from the distance to the next
// header of the same layer and sample rate. The cursor stands after the
// current header and is left there.
int free_format_rate(const lyn_header *header, lyn_stream *stream)
{
    const lyn_bitptr saved = stream->cursor;
    const unsigned pad = (header->hdr_flags & LYN_HF_PADDED) ? 1 : 0;
    const unsigned slots = slots_per_frame(header);
    unsigned long rate = 0;

    for (;;) {
        if (lyn_stream_sync(stream) == -1) {
            stream->cursor = saved;
            stream->error_code = LYN_E_SYNC_LOST;
            return -1;
        }
        // Parsing works on copies, so a rejected candidate changes neither the real cursor, the
        // error code nor the current header.
        lyn_stream peek = *stream;
        lyn_header next = *header;
        // The next frame of a free-format stream is free format too: a sync
        // word inside the audio data that happens to parse as a header of
        // the same layer and rate rarely also has bit-rate index 0, so this
        // keeps such a false header from setting the rate.
        if (parse_fields(&next, &peek) == 0 && next.layer_no == header->layer_no &&
            next.sample_rate == header->sample_rate && next.bit_rate == 0) {
            unsigned long n =
                static_cast<unsigned long>(lyn_bit_nextbyte(&stream->cursor) - stream->frame_start);
            // The rate comes out in kbit/s. Frame lengths are rounded down to whole slots, so one
            // slot is added back before dividing. At 44100 Hz and 128 kbit/s an unpadded Layer III
            // frame has 417 bytes: 44100 * 418 / 144 / 1000 gives 128, while 417 would give 127.
            if (header->layer_no == LYN_LAYER_1)
                rate = header->sample_rate * (n + 4 - 4 * pad) / 48000;
            else
                rate = (header->sample_rate * (n + 1 - pad) / slots) / 1000;
            if (rate >= 8)
                break;
        }
        // Step off this sync word, or the next search would find the same one again.
        lyn_bit_skip(&stream->cursor, 8);
    }

    stream->cursor = saved;
    if (header->layer_no == LYN_LAYER_3 && rate > max_l3_free_rate / 1000) {
        stream->error_code = LYN_E_SYNC_LOST;
        return -1;
    }
    stream->free_rate = rate * 1000;
    return 0;
}

// Callers set error_code first. Losing sync makes the next header call search from frame_next,
// unless bytes are still to be skipped.
inline int header_fail(lyn_stream *stream)
{
    stream->in_sync = 0;
    return -1;
}

}  // namespace

void lyn_header_init(lyn_header *header)
{
    std::memset(header, 0, sizeof *header);
    header->frame_time = lyn_timer_zero;
}

// Starts at the skip target, at frame_next when in sync, or at the next sync word found. On
// success frame_start and frame_next bracket the whole frame, and the cursor stands after the
// header and its CRC word, where the layer decoder begins.
int lyn_header_decode(lyn_header *header, lyn_stream *stream)
{
    stream->header_pending = 0;
    if (stream->frame_next == nullptr) {
        stream->error_code = LYN_E_NULL_BUFFER;
        return header_fail(stream);
    }

    const unsigned char *const end = stream->buf_end;
    const unsigned char *p;
    bool search = false;

    if (stream->skip_bytes > 0) {
        p = stream->in_sync ? stream->frame_next : stream->frame_start;
        // A skip may span buffers: with 100 bytes to skip and 40 left, 60 remain for the next
        // call.
        if (bytes_left(p, end) < stream->skip_bytes) {
            stream->skip_bytes -= bytes_left(p, end);
            stream->frame_next = end;
            stream->error_code = LYN_E_SHORT_BUFFER;
            return header_fail(stream);
        }
        p += stream->skip_bytes;
        stream->skip_bytes = 0;
        stream->in_sync = 1;
    } else if (!stream->in_sync) {
        search = true;
        p = nullptr;
    } else {
        p = stream->frame_next;
    }

    if (!search) {
        if (bytes_left(p, end) < LYN_GUARD_BYTES) {
            stream->frame_next = p;
            stream->error_code = LYN_E_SHORT_BUFFER;
            return header_fail(stream);
        }
        if (!is_sync(p)) {
            stream->frame_start = p;
            stream->frame_next = p + 1;
            stream->error_code = LYN_E_SYNC_LOST;
            return header_fail(stream);
        }
    }

    for (;;) {
        if (search) {
            lyn_bit_init(&stream->cursor, stream->frame_next, end);
            if (lyn_stream_sync(stream) == -1) {
                // A header may begin in the last few bytes, so these stay unconsumed for the
                // search to resume there with more data.
                if (bytes_left(stream->frame_next, end) >= LYN_GUARD_BYTES)
                    stream->frame_next = end - LYN_GUARD_BYTES;
                stream->error_code = LYN_E_SHORT_BUFFER;
                return header_fail(stream);
            }
            p = lyn_bit_nextbyte(&stream->cursor);
        }

        // Set before parsing: free_format_rate measures from frame_start, and after a rejected
        // header the next search resumes one byte further on.
        stream->frame_start = p;
        stream->frame_next = p + 1;
        lyn_bit_init(&stream->cursor, p, end);
        if (parse_fields(header, stream) == -1)
            return header_fail(stream);

        lyn_timer_set(&header->frame_time, 0, lyn_frame_samples(header), header->sample_rate);

        if (header->bit_rate == 0) {
            // A measured rate is reused while in sync. It is measured again after sync is lost, or
            // when it exceeds what Layer III accepts, as one found for another layer may.
            if (stream->free_rate == 0 || !stream->in_sync ||
                (header->layer_no == LYN_LAYER_3 && stream->free_rate > max_l3_free_rate)) {
                if (free_format_rate(header, stream) == -1)
                    return header_fail(stream);
            }
            header->bit_rate = stream->free_rate;
            header->hdr_flags |= LYN_HF_FREE_FORMAT;
        }

        const unsigned long pad = (header->hdr_flags & LYN_HF_PADDED) ? 1 : 0;
        unsigned long length;
        if (header->layer_no == LYN_LAYER_1)
            length = 4 * (12 * header->bit_rate / header->sample_rate + pad);
        else
            length = slots_per_frame(header) * header->bit_rate / header->sample_rate + pad;

        // The guard bytes after the frame must be present too, since the sync check below reads at
        // frame_next. Pointing frame_next back at the frame lets it be retried whole.
        if (length + LYN_GUARD_BYTES > bytes_left(stream->frame_start, end)) {
            stream->frame_next = stream->frame_start;
            stream->error_code = LYN_E_SHORT_BUFFER;
            return header_fail(stream);
        }
        stream->frame_next = stream->frame_start + length;

        // Out of sync, a header counts only if another sync word stands exactly where its frame
        // ends. In sync, the next call makes that check.
        if (!stream->in_sync) {
            if (is_sync(stream->frame_next)) {
                stream->in_sync = 1;
            } else {
                // A false header inside audio data: search on from the next byte.
                stream->frame_next = stream->frame_start + 1;
                search = true;
                continue;
            }
        }
        break;
    }

    stream->header_pending = 1;
    return 0;
}

void lyn_frame_init(lyn_frame *frame)
{
    lyn_header_init(&frame->hdr);
    frame->option_flags = 0;
    // Must come before lyn_frame_mute, which clears the overlap buffer through this pointer unless
    // it is null.
    frame->l3_overlap = nullptr;
    lyn_frame_mute(frame);
}

void lyn_frame_finish(lyn_frame *frame)
{
    // The frame owns this buffer, which must come from the malloc family. Nulling the pointer
    // makes a second call harmless.
    std::free(frame->l3_overlap);
    frame->l3_overlap = nullptr;
}

namespace {

// The buffer holds 2 channels of 32 subbands with 18 values each, and may not exist yet.
void forget_overlap(lyn_frame *frame)
{
    if (frame->l3_overlap)
        std::memset(frame->l3_overlap, 0, sizeof(lyn_fixed_t) * 2 * 32 * 18);
}

}  // namespace

void lyn_frame_mute(lyn_frame *frame)
{
    std::memset(frame->sb_samples, 0, sizeof frame->sb_samples);
    forget_overlap(frame);
}

// Drops what would carry over into the next frame: the parsed header, the bit reservoir and the
// overlap. The subband samples stay as they are.
void lyn_frame_skip(lyn_frame *frame, lyn_stream *stream)
{
    stream->header_pending = 0;
    lyn_reservoir_forget(stream);
    forget_overlap(frame);
}

int lyn_frame_decode(lyn_frame *frame, lyn_stream *stream)
{
    using layer_decoder = int (*)(lyn_stream *, lyn_frame *);
    static constexpr layer_decoder decoders[3] = {lyn_layer_I, lyn_layer_II, lyn_layer_III};

    frame->option_flags = stream->option_flags;
    // A pending header is taken from frame->hdr without parsing again, so the earlier
    // lyn_header_decode call must have filled this same frame's header.
    if (!stream->header_pending && lyn_header_decode(&frame->hdr, stream) == -1) {
        stream->ancillary_bits = 0;
        return -1;
    }
    stream->header_pending = 0;

    // parse_fields admits only layers 1 to 3, which keeps the index in range.
    if (decoders[frame->hdr.layer_no - 1](stream, frame) == -1) {
        // An unrecoverable error rewinds to this frame so that it is tried again; after a
        // recoverable one, frame_next still points past it and decoding can go on.
        if (!lyn_error_recoverable(stream->error_code))
            stream->frame_next = stream->frame_start;
        stream->ancillary_bits = 0;
        return -1;
    }

    if (frame->hdr.layer_no != LYN_LAYER_3) {
        // A frame too short for its own audio data leaves the cursor past
        // its end (in the guard bytes): then there is no ancillary data.
        stream->ancillary = stream->cursor;
        const unsigned char *at = lyn_bit_byte(&stream->cursor);
        const unsigned offset = lyn_bit_offset(&stream->cursor);
        if (at > stream->frame_next || (at == stream->frame_next && offset != 0)) {
            stream->ancillary_bits = 0;
        } else {
            lyn_bit_init_at(&stream->ancillary, at, offset, stream->frame_next);
            // Bits from the cursor to the frame's end: 3 bytes left with 5 bits of the first
            // already read gives 24 - 5 = 19.
            stream->ancillary_bits = static_cast<unsigned>(8 * (stream->frame_next - at)) - offset;
        }
    }
    return 0;
}
