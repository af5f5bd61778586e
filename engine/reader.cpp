// The reader: an input (a file, bytes in memory or the program's own
// callbacks) read into a buffer that the engine's stream decodes from, the
// tags around the audio passed over, the encoder's information frame read,
// the samples trimmed and converted, and a frame index of the headers for
// exact seeking.
#include "engine/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/lyn.h"
#include "engine/reservoir.h"
#include "engine/xing.h"

namespace {

// The input buffer: at most this many bytes of input, then the guard
// bytes. Before each header the buffer is refilled when fewer than
// REFILL_AHEAD bytes follow the frame, so that the engine always sees far
// more than the longest frame ahead of it (wherever a pass began).
constexpr size_t INPUT_BYTES = 1 << 17;
constexpr size_t REFILL_AHEAD = 1 << 15;

// The decoder's own delay of Layer III, added to the encoder's.
constexpr unsigned LAYER3_DECODER_DELAY = 529;

enum source_kind { SOURCE_FILE, SOURCE_MEMORY, SOURCE_IO };

// Where the bytes come from. Positions are offsets of the input (for the
// program's own input, what its seek callback says).
struct source {
    source_kind kind;
    int fd;
    const unsigned char *bytes;
    size_t length;
    lyn_reader_io io;
    void *handle;
    bool seekable;
    int64_t pos;   // the position of the next byte read
    int64_t size;  // -1 when not known
};

// Reads up to n bytes (fewer only at the end): the count, or -1.
long source_read(source &s, unsigned char *into, size_t n)
{
    size_t got = 0;
    while (got < n) {
        long r;
        switch (s.kind) {
        case SOURCE_MEMORY: {
            const size_t left = s.pos < 0 || static_cast<uint64_t>(s.pos) >= s.length
                                    ? 0
                                    : s.length - static_cast<size_t>(s.pos);
            r = static_cast<long>(n - got < left ? n - got : left);
            if (r > 0)
                std::memcpy(into + got, s.bytes + s.pos, static_cast<size_t>(r));
            break;
        }
        case SOURCE_FILE: {
            ssize_t k;
            do
                k = ::read(s.fd, into + got, n - got);
            while (k == -1 && errno == EINTR);
            r = static_cast<long>(k);
            break;
        }
        default:
            r = s.io.read(s.handle, into + got, n - got);
            if (r > static_cast<long>(n - got))
                r = -1;  // more than was asked for: a broken callback
            break;
        }
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
        s.pos += r;
    }
    return static_cast<long>(got);
}

// Moves to an absolute position: 0, or -1.
int source_seek(source &s, int64_t to)
{
    if (to == s.pos)
        return 0;
    if (!s.seekable || to < 0)
        return -1;
    switch (s.kind) {
    case SOURCE_MEMORY:
        break;
    case SOURCE_FILE:
        if (lseek(s.fd, static_cast<off_t>(to), SEEK_SET) != static_cast<off_t>(to))
            return -1;
        break;
    default:
        if (s.io.seek(s.handle, to, SEEK_SET) != to)
            return -1;
        break;
    }
    s.pos = to;
    return 0;
}

// Reads n bytes at an absolute position: true when all of them came.
bool source_pread(source &s, int64_t at, unsigned char *into, size_t n)
{
    return source_seek(s, at) == 0 && source_read(s, into, n) == static_cast<long>(n);
}

void source_close(source &s)
{
    if (s.kind == SOURCE_FILE && s.fd >= 0)
        ::close(s.fd);
    else if (s.kind == SOURCE_IO && s.io.close)
        s.io.close(s.handle);
    s.fd = -1;
}

// One pass over the input: the buffer and the engine's stream over it.
struct pass {
    lyn_stream stream;
    unsigned char *buf;  // INPUT_BYTES + LYN_GUARD_BYTES
    size_t fill;         // bytes in buf (the guard bytes too, once at the end)
    int64_t offset;      // input offset of buf[0]
    bool eof;            // the end of the audio is in buf (with the guard bytes after it)
};

// The index keeps every INDEX_STEP-th frame: a seek walks the headers
// from the one before its target (a few kilobytes read), and the index
// of a day of audio stays small.
constexpr unsigned INDEX_STEP = 16;

// One frame of the index: where its header lies, where it lies on the
// untrimmed time line (samples of the frames before it) and on the trimmed
// one (samples before it that a read gives).
struct index_entry {
    int64_t offset;
    int64_t at;
    int64_t out;
};

// The size of an ID3v2 tag at p (header, body and footer), or 0 when no
// valid tag header stands there.
long id3v2_size(const unsigned char *p, size_t n)
{
    if (n < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF)
        return 0;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80)
        return 0;
    const long body = (long{p[6]} << 21) | (long{p[7]} << 14) | (long{p[8]} << 7) | long{p[9]};
    return 10 + body + ((p[5] & 0x10) ? 10 : 0);
}

uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

enum step_result { STEP_FRAME, STEP_END, STEP_ERROR };

}  // namespace

struct lyn_reader {
    source src;
    int format;
    int flags;

    // The layout of the input.
    int64_t begin;  // where the input began
    int64_t id3v2_offset, id3v2_size, id3v1_offset;
    int64_t audio_offset, audio_end;

    // What the start of the stream told.
    encoder_tag_record tag;
    int64_t tag_offset;  // the information frame's header, -1 for none
    lyn_header first;    // the first audio frame's header
    bool have_first;
    unsigned long free_rate;            // of a free-format stream, once found
    unsigned channels, rate;            // of what read() gives
    uint64_t head, tail_from, tail_to;  // untrimmed samples dropped: [0, head) and [tail_from, tail_to)

    // The decoding pass.
    pass dec;
    lyn_frame frame;
    lyn_synth synth;
    bool tag_checked;      // the first frame of the pass was looked at as an information frame
    bool bad_frame;        // the last frame failed its CRC check
    int64_t damaged;       // frames that failed to decode, concealed, since the open
    int64_t frame_number;  // audio frames counted in the pass
    int64_t at;            // untrimmed samples of those frames
    int64_t out_count;     // trimmed samples of those frames
    int64_t position;      // the sample frame the next read gives
    bool at_end;
    int error;  // a lasting error of the pass (a rate change, an input failure)
    // The samples of the last frame not given yet: [pend_from, pend_to) of
    // synth.out_pcm, in pend_channels channels.
    unsigned pend_from, pend_to, pend_channels;

    // The frame index: every INDEX_STEP-th audio frame from the first,
    // complete once a scan has read every header.
    index_entry *index;
    size_t index_len, index_cap;
    int64_t index_frames;     // audio frames the scan counted
    unsigned char *walk_buf;  // the input buffer of a seek's walk over headers
    index_entry *walk;        // the frames it passed, up to its target
    bool index_complete;
    bool index_format_change;  // the scan ended at a rate change
    int64_t index_total;       // trimmed samples of the whole index
    bool saw_vbr;
};

namespace {

void pass_init(pass &p, unsigned char *buf, int64_t offset, int options)
{
    lyn_stream_init(&p.stream);
    p.stream.option_flags = options;
    p.buf = buf;
    p.fill = 0;
    p.offset = offset;
    p.eof = false;
}

// Moves the unconsumed bytes to the front and reads more after them, up to
// the end of the audio; at that end the guard bytes follow. 0, or -1 when
// the input fails.
int refill(lyn_reader *r, pass &p)
{
    size_t keep = 0;
    if (p.stream.frame_next && p.fill > 0) {
        const size_t consumed = static_cast<size_t>(p.stream.frame_next - p.buf);
        keep = p.fill - consumed;
        std::memmove(p.buf, p.buf + consumed, keep);
        p.offset += static_cast<int64_t>(consumed);
    }
    p.fill = keep;
    const int64_t want_at = p.offset + static_cast<int64_t>(keep);
    if (source_seek(r->src, want_at) != 0)
        return -1;
    size_t room = INPUT_BYTES - keep;
    if (r->audio_end >= 0) {
        const int64_t left = r->audio_end - want_at;
        if (left < static_cast<int64_t>(room))
            room = left > 0 ? static_cast<size_t>(left) : 0;
    }
    const long got = room > 0 ? source_read(r->src, p.buf + keep, room) : 0;
    if (got < 0)
        return -1;
    p.fill += static_cast<size_t>(got);
    // The end: the input gave less than asked, or the audio ends here.
    const bool at_audio_end = r->audio_end >= 0 && want_at + got >= r->audio_end;
    if (static_cast<size_t>(got) < room || at_audio_end) {
        std::memset(p.buf + p.fill, 0, LYN_GUARD_BYTES);
        p.fill += LYN_GUARD_BYTES;
        p.eof = true;
    }
    lyn_stream_buffer(&p.stream, p.buf, static_cast<unsigned long>(p.fill));
    // A full buffer that the engine could not consume holds no frame that
    // fits: step over its first byte so that the search goes on.
    if (keep == INPUT_BYTES)
        lyn_stream_skip(&p.stream, 1);
    return 0;
}

// At a loss of sync, the bytes where the frames stopped: a tag there (an
// ID3v2 tag between streams; APEv2, Lyrics3 or ID3v1 where the end could
// not be known) is passed over as a whole. Anything else is searched
// through by the engine.
void pass_tag(pass &p)
{
    lyn_stream &s = p.stream;
    const unsigned char *at = s.frame_start;
    if (at == nullptr || at < p.buf || at >= p.buf + p.fill)
        return;
    const size_t n = static_cast<size_t>(p.buf + p.fill - at);
    if (const long size = id3v2_size(at, n); size > 0) {
        lyn_stream_skip(&s, static_cast<unsigned long>(size));
        return;
    }
    if (n >= 32 && std::memcmp(at, "APETAGEX", 8) == 0) {
        // An APEv2 header: the size counts items and footer. Passed over
        // only when the footer is where the size says, so that a lying size
        // cannot swallow audio.
        const uint32_t size = le32(at + 12);
        const uint32_t tag_flags = le32(at + 20);
        if ((tag_flags & 0x20000000u) && size >= 32 && size <= n - 32 &&
            std::memcmp(at + size, "APETAGEX", 8) == 0)
            lyn_stream_skip(&s, 32 + size);
        return;
    }
    if (n >= 128 && std::memcmp(at, "TAG", 3) == 0 && p.eof && n - 128 <= LYN_GUARD_BYTES)
        lyn_stream_skip(&s, 128);
}

// Finds the next frame header of the pass: STEP_FRAME with it in *header
// and the stream's frame_start on it, STEP_END, or STEP_ERROR with the code
// in r->error.
step_result next_header(lyn_reader *r, pass &p, lyn_header *header)
{
    for (;;) {
        lyn_stream &s = p.stream;
        if (!p.eof && (p.fill == 0 || p.buf + p.fill - s.frame_next < static_cast<long>(REFILL_AHEAD))) {
            if (refill(r, p) != 0) {
                r->error = LYN_READER_E_READ;
                return STEP_ERROR;
            }
        }
        if (lyn_header_decode(header, &s) == 0)
            return STEP_FRAME;
        const lyn_error code = s.error_code;
        if (code == LYN_E_SHORT_BUFFER) {
            if (p.eof)
                return STEP_END;
            if (refill(r, p) != 0) {
                r->error = LYN_READER_E_READ;
                return STEP_ERROR;
            }
            continue;
        }
        if (!lyn_error_recoverable(code)) {
            r->error = LYN_READER_E_DECODE;
            return STEP_ERROR;
        }
        if (code == LYN_E_SYNC_LOST)
            pass_tag(p);
    }
}

int64_t frame_offset(const pass &p) { return p.offset + (p.stream.frame_start - p.buf); }

// What the first audio frame and the encoder tag decide: the format of
// what read() gives and the samples trimmed.
void take_first(lyn_reader *r, const lyn_header *h)
{
    r->first = *h;
    r->have_first = true;
    r->rate = h->sample_rate;
    r->channels =
        (r->flags & LYN_READER_MONO) || h->channel_mode == LYN_MODE_SINGLE || h->channel_mode == LYN_MODE_DUAL
            ? 1
            : 2;
    r->head = r->tail_from = r->tail_to = 0;
    const encoder_tag_record &tag = r->tag;
    // A valid tag that gives delay and padding 0 (as some encoders write)
    // still says that the stream starts with the decoder's delay.
    if ((r->flags & LYN_READER_NO_GAPLESS) || h->layer_no != LYN_LAYER_3 || !(tag.present & TAG_HAS_LAME))
        return;
    r->head = uint64_t{tag.delay_samples} + LAYER3_DECODER_DELAY;
    // The padding ends where the frames the tag counts end; frames after
    // those (another stream appended) are given.
    if ((tag.present & TAG_HAS_XING) && (tag.xing_fields & XING_HAS_FRAMES) &&
        tag.padding_samples > LAYER3_DECODER_DELAY) {
        const uint64_t total = uint64_t{tag.xing_frames} * lyn_frame_samples(h);
        const uint64_t padding = tag.padding_samples - LAYER3_DECODER_DELAY;
        if (total > padding) {
            r->tail_from = total - padding;
            r->tail_to = total;
        }
    }
}

// The part [from, to) of a frame of n samples at untrimmed position at that
// a read gives.
void frame_keep(const lyn_reader *r, uint64_t at, unsigned n, unsigned *from, unsigned *to)
{
    unsigned f = at < r->head ? static_cast<unsigned>(r->head - at < n ? r->head - at : n) : 0;
    unsigned t = n;
    if (at < r->tail_to && at + n > r->tail_from)
        t = r->tail_from > at ? static_cast<unsigned>(r->tail_from - at) : 0;
    if (t < f)
        t = f;
    *from = f;
    *to = t;
}

bool index_push(lyn_reader *r, int64_t offset, int64_t at, int64_t out)
{
    if (r->index_len == r->index_cap) {
        const size_t cap = r->index_cap ? 2 * r->index_cap : 4096;
        auto *grown = static_cast<index_entry *>(std::realloc(r->index, cap * sizeof(index_entry)));
        if (!grown)
            return false;
        r->index = grown;
        r->index_cap = cap;
    }
    r->index[r->index_len++] = index_entry{offset, at, out};
    return true;
}

// Starts the decoding pass at an input offset: from the beginning (with
// the tags at the start passed over and the first frame looked at as an
// information frame), or at a frame header the index gives.
int start_pass(lyn_reader *r, int64_t offset, bool from_begin)
{
    unsigned char *res = r->dec.stream.reservoir;
    unsigned char *buf = r->dec.buf;
    const int options = r->dec.stream.option_flags;
    pass_init(r->dec, buf, offset, options);
    r->dec.stream.reservoir = res;
    r->dec.stream.reservoir_len = 0;
    if (!from_begin)
        r->dec.stream.free_rate = r->free_rate;
    if (from_begin && r->id3v2_size > 0)
        lyn_stream_skip(&r->dec.stream, static_cast<unsigned long>(r->id3v2_size));
    lyn_frame_mute(&r->frame);
    lyn_synth_init(&r->synth);
    r->tag_checked = !from_begin;
    r->bad_frame = false;
    r->at_end = false;
    r->error = 0;
    r->pend_from = r->pend_to = 0;
    if (source_seek(r->src, offset) != 0)
        return LYN_READER_E_SEEK;
    return 0;
}

// Puts the next frame, of n samples, on the time lines: the decoded one
// (at) and the output one (out_count, what frame_keep keeps of it, samples
// [from, to) of the frame).
void advance(lyn_reader *r, unsigned n, unsigned *from, unsigned *to)
{
    frame_keep(r, static_cast<uint64_t>(r->at), n, from, to);
    r->frame_number += 1;
    r->at += n;
    r->out_count += *to - *from;
}

// Decodes the next audio frame of the pass into synth.out_pcm and sets the
// samples of it still to give: STEP_FRAME (possibly with none to give),
// STEP_END or STEP_ERROR (r->error).
step_result decode_step(lyn_reader *r)
{
    pass &p = r->dec;
    lyn_frame *frame = &r->frame;
    for (;;) {
        const step_result found = next_header(r, p, &frame->hdr);
        if (found != STEP_FRAME)
            return found;
        const int64_t offset = frame_offset(p);
        const bool tag_frame = offset == r->tag_offset;

        if (r->have_first && !tag_frame && frame->hdr.sample_rate != r->first.sample_rate) {
            r->error = LYN_READER_E_FORMAT_CHANGED;
            return STEP_ERROR;
        }

        bool decoded = lyn_frame_decode(frame, &p.stream) == 0;
        if (!decoded) {
            const lyn_error code = p.stream.error_code;
            if (!lyn_error_recoverable(code)) {
                r->error = code == LYN_E_NO_MEMORY ? LYN_READER_E_NO_MEMORY : LYN_READER_E_DECODE;
                return STEP_ERROR;
            }
        }
        if (tag_frame) {
            r->tag_checked = true;
            continue;  // an information frame: no audio
        }
        if (!r->tag_checked) {
            // Only the first frame of a file can be its information frame,
            // and only if its body holds a Xing or Info header.
            r->tag_checked = true;
            if (decoded && !r->have_first && tag_has_info_header(&p.stream) &&
                tag_parse(&r->tag, &p.stream) == 0) {
                r->tag_offset = offset;
                continue;
            }
        }
        if (!decoded) {
            // A damaged frame keeps its time, concealed as the program
            // conceals it: an error in the frame's audio data (a bad CRC,
            // a bad allocation, a Huffman overrun, main data that is not
            // there) plays the frame as the layer decoder left it, silent
            // when the frame before failed too; anything else is silent.
            r->damaged += 1;
            if (lyn_error_in_frame(p.stream.error_code)) {
                lyn_crc_conceal(frame, r->bad_frame);
                r->bad_frame = true;
            } else {
                lyn_frame_mute(frame);
                r->bad_frame = false;
            }
        } else {
            r->bad_frame = false;
        }

        if (!r->have_first) {
            take_first(r, &frame->hdr);
            r->free_rate = p.stream.free_rate;
        }
        if ((r->flags & LYN_READER_MONO) && frame->hdr.channel_mode != LYN_MODE_SINGLE) {
            const unsigned slots = lyn_frame_slots(&frame->hdr);
            for (unsigned t = 0; t < slots; ++t)
                for (unsigned sb = 0; sb < 32; ++sb) {
                    lyn_fixed_t &a = frame->sb_samples[0][t][sb];
                    a = lyn_add_wrap32(a, frame->sb_samples[1][t][sb]) / 2;
                }
            frame->hdr.channel_mode = LYN_MODE_SINGLE;
        }
        lyn_synth_frame(&r->synth, frame);

        // The frame on the time lines.
        const int64_t out = r->out_count;
        unsigned from, to;
        advance(r, r->synth.out_pcm.pcm_length, &from, &to);
        // Samples before the position (a seek's target) are dropped.
        if (r->position > out)
            from += static_cast<unsigned>(r->position - out < to - from ? r->position - out : to - from);
        r->pend_from = from;
        r->pend_to = to;
        r->pend_channels =
            frame->hdr.channel_mode == LYN_MODE_SINGLE || frame->hdr.channel_mode == LYN_MODE_DUAL
                ? 1
                : r->synth.out_pcm.pcm_channels;
        return STEP_FRAME;
    }
}

// Passes over the next audio frame without decoding it (a forward seek on
// input that cannot seek): like decode_step, but for the header alone.
step_result skip_step(lyn_reader *r)
{
    pass &p = r->dec;
    lyn_frame *frame = &r->frame;
    for (;;) {
        const step_result found = next_header(r, p, &frame->hdr);
        if (found != STEP_FRAME)
            return found;
        if (frame_offset(p) == r->tag_offset) {
            lyn_frame_skip(frame, &p.stream);
            continue;
        }
        if (frame->hdr.sample_rate != r->first.sample_rate) {
            r->error = LYN_READER_E_FORMAT_CHANGED;
            return STEP_ERROR;
        }
        lyn_frame_skip(frame, &p.stream);
        unsigned from, to;
        advance(r, lyn_frame_samples(&frame->hdr), &from, &to);
        r->pend_from = r->pend_to = 0;
        return STEP_FRAME;
    }
}

// Rounds to `bits` and clips to full scale, as the program's integer
// output does without dither: (s + 2^(28-bits)) >> (29-bits), computed as
// the shifted sample plus the bit below the cut so that no sum can
// overflow.
inline int32_t round_bits(lyn_fixed_t s, unsigned bits)
{
    const int32_t q = (s >> (29 - bits)) + ((s >> (28 - bits)) & 1);
    const int32_t top = (int32_t{1} << (bits - 1)) - 1;
    return q > top ? top : q < -top - 1 ? -top - 1 : q;
}

#if defined(__SSE2__)
// Eight samples of 16 bits from eight engine samples, by the same rule
// (the pack saturates as the clip does).
inline __m128i round16x8(const lyn_fixed_t *p)
{
    const __m128i one = _mm_set1_epi32(1);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4));
    const __m128i qa = _mm_add_epi32(_mm_srai_epi32(a, 13), _mm_and_si128(_mm_srai_epi32(a, 12), one));
    const __m128i qb = _mm_add_epi32(_mm_srai_epi32(b, 13), _mm_and_si128(_mm_srai_epi32(b, 12), one));
    return _mm_packs_epi32(qa, qb);
}

// Four samples of 24 bits in the top of 32, by the same rule as S32 below.
inline __m128i round24x4(const lyn_fixed_t *p)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i q = _mm_add_epi32(_mm_srai_epi32(a, 5), _mm_and_si128(_mm_srai_epi32(a, 4), _mm_set1_epi32(1)));
    const __m128i top = _mm_set1_epi32((1 << 23) - 1), bottom = _mm_set1_epi32(-(1 << 23));
    const __m128i over = _mm_cmpgt_epi32(q, top), under = _mm_cmplt_epi32(q, bottom);
    q = _mm_or_si128(_mm_andnot_si128(over, q), _mm_and_si128(over, top));
    q = _mm_or_si128(_mm_andnot_si128(under, q), _mm_and_si128(under, bottom));
    return _mm_slli_epi32(q, 8);
}

// Four samples as floats: the conversion is exact or rounds to nearest as
// the scalar one does, the scaling by a power of two is exact.
inline __m128 float4(const lyn_fixed_t *p)
{
    return _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                      _mm_set1_ps(0x1p-28f));
}
#endif

void convert_s16(int16_t *d, const lyn_fixed_t *left, const lyn_fixed_t *right, unsigned channels,
                 unsigned count)
{
    unsigned i = 0;
#if defined(__SSE2__)
    if (channels == 1) {
        for (; i + 8 <= count; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), round16x8(left + i));
    } else {
        for (; i + 8 <= count; i += 8) {
            const __m128i l = round16x8(left + i), r = round16x8(right + i);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i), _mm_unpacklo_epi16(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i + 8), _mm_unpackhi_epi16(l, r));
        }
    }
#endif
    for (; i < count; ++i) {
        d[channels * i] = static_cast<int16_t>(round_bits(left[i], 16));
        if (channels == 2)
            d[2 * i + 1] = static_cast<int16_t>(round_bits(right[i], 16));
    }
}

// Gives count samples per channel of the pending frame from sample
// `from` on, in the reader's format and channels.
void convert(const lyn_reader *r, void *dest, unsigned from, unsigned count)
{
    const lyn_pcm &pcm = r->synth.out_pcm;
    const lyn_fixed_t *left = pcm.pcm_samples[0] + from;
    // A mono frame in a stereo stream is given on both channels; of a
    // stereo frame in a mono stream the first channel.
    const lyn_fixed_t *right = r->pend_channels == 2 ? pcm.pcm_samples[1] + from : left;
    const unsigned ch = r->channels;
    switch (r->format) {
    case LYN_SAMPLE_S16:
        convert_s16(static_cast<int16_t *>(dest), left, right, ch, count);
        break;
    case LYN_SAMPLE_S32: {
        auto *d = static_cast<int32_t *>(dest);
        unsigned i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= count; i += 4) {
            const __m128i l = round24x4(left + i);
            if (ch == 1) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), l);
            } else {
                const __m128i rr = round24x4(right + i);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i), _mm_unpacklo_epi32(l, rr));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 2 * i + 4), _mm_unpackhi_epi32(l, rr));
            }
        }
#endif
        for (; i < count; ++i) {
            d[ch * i] = static_cast<int32_t>(static_cast<uint32_t>(round_bits(left[i], 24)) << 8);
            if (ch == 2)
                d[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(round_bits(right[i], 24)) << 8);
        }
        break;
    }
    default: {
        auto *d = static_cast<float *>(dest);
        constexpr float scale = 0x1p-28f;
        unsigned i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= count; i += 4) {
            const __m128 l = float4(left + i);
            if (ch == 1) {
                _mm_storeu_ps(d + i, l);
            } else {
                const __m128 rr = float4(right + i);
                _mm_storeu_ps(d + 2 * i, _mm_unpacklo_ps(l, rr));
                _mm_storeu_ps(d + 2 * i + 4, _mm_unpackhi_ps(l, rr));
            }
        }
#endif
        for (; i < count; ++i) {
            d[ch * i] = static_cast<float>(left[i]) * scale;
            if (ch == 2)
                d[2 * i + 1] = static_cast<float>(right[i]) * scale;
        }
        break;
    }
    }
}

size_t sample_bytes(int format) { return format == LYN_SAMPLE_S16 ? 2 : 4; }

// Whether the bytes before an APEv2 footer hold exactly its count of
// items (value size, flags, a key of printable characters ended by a zero,
// the value) from where its size says they begin: a size that lies would
// otherwise cut audio off.
bool ape_items_fit(lyn_reader *r, int64_t at, int64_t length, uint32_t count)
{
    if (length > (int64_t{1} << 24) || count > length / 11)
        return false;
    auto *items = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (!items)
        return false;
    bool fits = source_pread(r->src, at, items, static_cast<size_t>(length));
    int64_t pos = 0;
    for (uint32_t i = 0; fits && i < count; ++i) {
        if (length - pos < 11) {
            fits = false;
            break;
        }
        const int64_t value = le32(items + pos);
        pos += 8;
        const int64_t key = pos;
        while (pos < length && items[pos] >= 0x20 && items[pos] <= 0x7E)
            ++pos;
        fits = pos < length && items[pos] == 0 && pos - key >= 2 && pos - key <= 255 &&
               value <= length - pos - 1;
        pos += 1 + value;
    }
    std::free(items);
    return fits && pos == length;
}

// The tags at the end of the input, when its size is known: ID3v1, APEv2,
// Lyrics3 (v1 and v2) and an appended ID3v2 tag, in any order, each passed
// over once found; audio_end is where the last of them begins.
void find_end_tags(lyn_reader *r)
{
    int64_t end = r->src.size;
    unsigned char b[32];
    for (int round = 0; round < 8 && end > r->audio_offset; ++round) {
        const int64_t room = end - r->audio_offset;
        if (room >= 128 && source_pread(r->src, end - 128, b, 3) && std::memcmp(b, "TAG", 3) == 0) {
            if (r->id3v1_offset < 0)
                r->id3v1_offset = end - 128;
            end -= 128;
            continue;
        }
        if (room >= 32 && source_pread(r->src, end - 32, b, 32) && std::memcmp(b, "APETAGEX", 8) == 0) {
            const int64_t size = le32(b + 12);
            const int64_t total = size + ((le32(b + 20) & 0x80000000u) ? 32 : 0);
            if (size >= 32 && total <= room && ape_items_fit(r, end - size, size - 32, le32(b + 16))) {
                end -= total;
                continue;
            }
            break;
        }
        if (room >= 20 && source_pread(r->src, end - 15, b, 15)) {
            if (std::memcmp(b + 6, "LYRICS200", 9) == 0) {
                int64_t size = 0;
                bool digits = true;
                for (int i = 0; i < 6; ++i) {
                    digits = digits && b[i] >= '0' && b[i] <= '9';
                    size = 10 * size + (b[i] - '0');
                }
                unsigned char mark[11];
                if (digits && size + 15 <= room && source_pread(r->src, end - 15 - size, mark, 11) &&
                    std::memcmp(mark, "LYRICSBEGIN", 11) == 0) {
                    end -= size + 15;
                    continue;
                }
                break;
            }
            if (std::memcmp(b + 6, "LYRICSEND", 9) == 0) {
                // Lyrics3 v1: at most 5100 bytes of text after LYRICSBEGIN.
                const int64_t span = room < 5100 + 20 ? room : 5100 + 20;
                auto *text = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(span)));
                bool found = false;
                if (text && source_pread(r->src, end - span, text, static_cast<size_t>(span))) {
                    for (int64_t i = span - 20; i >= 0; --i)
                        if (std::memcmp(text + i, "LYRICSBEGIN", 11) == 0) {
                            end -= span - i;
                            found = true;
                            break;
                        }
                }
                std::free(text);
                if (found)
                    continue;
                break;
            }
        }
        if (room >= 20 && source_pread(r->src, end - 10, b, 10) && std::memcmp(b, "3DI", 3) == 0 &&
            b[3] != 0xFF && b[4] != 0xFF && !((b[6] | b[7] | b[8] | b[9]) & 0x80)) {
            const int64_t total =
                20 + ((int64_t{b[6]} << 21) | (int64_t{b[7]} << 14) | (int64_t{b[8]} << 7) | b[9]);
            unsigned char h[3];
            if (total <= room && source_pread(r->src, end - total, h, 3) && std::memcmp(h, "ID3", 3) == 0) {
                end -= total;
                continue;
            }
        }
        break;
    }
    r->audio_end = end;
}

void reader_free(lyn_reader *r)
{
    lyn_stream_finish(&r->dec.stream);
    lyn_frame_finish(&r->frame);
    std::free(r->dec.buf);
    std::free(r->index);
    std::free(r->walk_buf);
    std::free(r->walk);
    std::free(r);
}

lyn_reader *fail_open(lyn_reader *r, int code, int *error, bool close_source)
{
    if (error)
        *error = code;
    if (r) {
        if (close_source)
            source_close(r->src);
        reader_free(r);
    }
    return nullptr;
}

// The rest of opening, common to every input: the options checked, the
// tags found, and the stream decoded up to its first audio frame.
lyn_reader *open_reader(const source &src, const lyn_reader_options *options, int *error)
{
    const int format = options && options->sample_format ? options->sample_format : LYN_SAMPLE_S16;
    const int flags = options ? options->flags : 0;
    if (format < LYN_SAMPLE_S16 || format > LYN_SAMPLE_F32 ||
        (flags & ~(LYN_READER_FULL_ACCURACY | LYN_READER_NO_GAPLESS | LYN_READER_MONO)))
        return fail_open(nullptr, LYN_READER_E_BAD_OPTION, error, false);

    auto *r = static_cast<lyn_reader *>(std::calloc(1, sizeof(lyn_reader)));
    if (!r)
        return fail_open(nullptr, LYN_READER_E_NO_MEMORY, error, false);
    r->src = src;
    r->format = format;
    r->flags = flags;
    lyn_frame_init(&r->frame);
    lyn_synth_init(&r->synth);
    tag_init(&r->tag);
    r->tag_offset = -1;
    r->id3v1_offset = -1;
    r->audio_end = -1;
    r->begin = src.pos;
    r->audio_offset = src.pos;
    auto *buf = static_cast<unsigned char *>(std::malloc(INPUT_BYTES + LYN_GUARD_BYTES));
    if (!buf)
        return fail_open(r, LYN_READER_E_NO_MEMORY, error, false);
    pass_init(r->dec, buf, r->begin, (flags & LYN_READER_FULL_ACCURACY) ? LYN_OPT_FULL_ACCURACY : 0);

    // An ID3v2 tag at the start.
    unsigned char head[10];
    if (r->src.seekable) {
        if (source_pread(r->src, r->begin, head, sizeof head)) {
            const long size = id3v2_size(head, sizeof head);
            if (size > 0 && (r->src.size < 0 || size <= r->src.size - r->begin)) {
                r->id3v2_offset = r->begin;
                r->id3v2_size = size;
                r->audio_offset = r->begin + size;
            }
        }
        if (r->src.size >= 0)
            find_end_tags(r);
        if (source_seek(r->src, r->begin) != 0)
            return fail_open(r, LYN_READER_E_SEEK, error, false);
    } else {
        // Seen in the first buffer.
        if (refill(r, r->dec) != 0)
            return fail_open(r, LYN_READER_E_READ, error, false);
        const long size = id3v2_size(r->dec.buf, r->dec.fill);
        if (size > 0) {
            r->id3v2_offset = r->begin;
            r->id3v2_size = size;
            r->audio_offset = r->begin + size;
            lyn_stream_skip(&r->dec.stream, static_cast<unsigned long>(size));
        }
    }
    if (r->src.seekable && r->id3v2_size > 0)
        lyn_stream_skip(&r->dec.stream, static_cast<unsigned long>(r->id3v2_size));

    const step_result first = decode_step(r);
    if (first == STEP_ERROR)
        return fail_open(r, r->error == LYN_READER_E_FORMAT_CHANGED ? LYN_READER_E_NO_AUDIO : r->error, error,
                         false);
    if (first == STEP_END || !r->have_first)
        return fail_open(r, LYN_READER_E_NO_AUDIO, error, false);
    if (error)
        *error = 0;
    return r;
}

enum walk_result { WALK_FRAME, WALK_END, WALK_RATE, WALK_ERROR };

// The next audio frame's header in a pass that reads headers alone: its
// input offset in *offset (the information frame passed over), the end,
// a frame at another sample rate, or an error (r->error).
walk_result walk_next(lyn_reader *r, pass &p, lyn_header *h, int64_t *offset)
{
    for (;;) {
        const step_result found = next_header(r, p, h);
        if (found == STEP_END)
            return WALK_END;
        if (found == STEP_ERROR)
            return WALK_ERROR;
        *offset = frame_offset(p);
        if (*offset == r->tag_offset)
            continue;
        return h->sample_rate != r->first.sample_rate ? WALK_RATE : WALK_FRAME;
    }
}

// Reads every header from the beginning into the index.
int build_index(lyn_reader *r)
{
    if (!r->src.seekable)
        return LYN_READER_E_NOT_SEEKABLE;
    auto *buf = static_cast<unsigned char *>(std::malloc(INPUT_BYTES + LYN_GUARD_BYTES));
    if (!buf)
        return LYN_READER_E_NO_MEMORY;
    const int64_t resume = r->src.pos;
    pass p;
    pass_init(p, buf, r->begin, 0);
    if (r->id3v2_size > 0)
        lyn_stream_skip(&p.stream, static_cast<unsigned long>(r->id3v2_size));
    int result = 0;
    if (source_seek(r->src, r->begin) != 0)
        result = LYN_READER_E_SEEK;

    r->index_len = 0;
    r->index_format_change = false;
    int64_t at = 0, out = 0, frames = 0;
    unsigned long first_rate = r->first.bit_rate;
    bool vbr = false;
    lyn_header h;
    lyn_header_init(&h);
    const int saved_error = r->error;
    while (result == 0) {
        int64_t offset;
        const walk_result found = walk_next(r, p, &h, &offset);
        if (found == WALK_END)
            break;
        if (found == WALK_ERROR) {
            result = r->error;
            break;
        }
        if (found == WALK_RATE) {
            r->index_format_change = true;
            break;
        }
        if (h.bit_rate != first_rate)
            vbr = true;
        const unsigned n = lyn_frame_samples(&h);
        unsigned from, to;
        frame_keep(r, static_cast<uint64_t>(at), n, &from, &to);
        if (frames % INDEX_STEP == 0 && !index_push(r, offset, at, out)) {
            result = LYN_READER_E_NO_MEMORY;
            break;
        }
        frames += 1;
        at += n;
        out += to - from;
    }
    r->error = saved_error;
    std::free(buf);
    lyn_stream_finish(&p.stream);
    if (source_seek(r->src, resume) != 0 && result == 0)
        result = LYN_READER_E_SEEK;
    if (result != 0) {
        r->index_len = 0;
        r->index_complete = false;
        return result;
    }
    r->index_complete = true;
    r->index_total = out;
    r->index_frames = frames;
    r->saw_vbr = vbr;
    return 0;
}

// Finds the frame that holds trimmed sample `sample` (below index_total)
// and the frame `runup` frames before it (or the first), by walking the
// headers from the index entry before them: that frame's number in
// *number and its place in *start. 0, or an error code.
int find_frame(lyn_reader *r, int64_t sample, unsigned runup, int64_t *number, index_entry *start)
{
    // The last entry at or before the sample: the frame that holds it
    // lies from there to the next entry.
    size_t lo = 0, hi = r->index_len;
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        if (r->index[mid].out <= sample)
            lo = mid;
        else
            hi = mid;
    }
    const int64_t block = static_cast<int64_t>(lo) * INDEX_STEP;
    const size_t from = block > runup ? static_cast<size_t>(block - runup) / INDEX_STEP : 0;
    const size_t most = 2 * INDEX_STEP + runup + 1;
    if (!r->walk_buf) {
        r->walk_buf = static_cast<unsigned char *>(std::malloc(INPUT_BYTES + LYN_GUARD_BYTES));
        if (!r->walk_buf)
            return LYN_READER_E_NO_MEMORY;
    }
    auto *walk = static_cast<index_entry *>(std::realloc(r->walk, most * sizeof(index_entry)));
    if (!walk)
        return LYN_READER_E_NO_MEMORY;
    r->walk = walk;

    pass p;
    pass_init(p, r->walk_buf, r->index[from].offset, 0);
    p.stream.free_rate = r->free_rate;
    int64_t at = r->index[from].at, out = r->index[from].out;
    lyn_header h;
    lyn_header_init(&h);
    const int saved_error = r->error;
    int result = LYN_READER_E_DECODE;  // the index and the input disagree
    for (size_t j = 0; j < most; ++j) {
        int64_t offset;
        const walk_result found = walk_next(r, p, &h, &offset);
        if (found == WALK_ERROR)
            result = r->error;
        if (found != WALK_FRAME)
            break;
        walk[j] = index_entry{offset, at, out};
        const unsigned n = lyn_frame_samples(&h);
        unsigned keep_from, keep_to;
        frame_keep(r, static_cast<uint64_t>(at), n, &keep_from, &keep_to);
        if (out + (keep_to - keep_from) > sample) {
            const size_t k = j > runup ? j - runup : 0;
            *number = static_cast<int64_t>(from * INDEX_STEP + k);
            if (j < runup && from > 0)
                break;  // cannot be: the walk began far enough back
            *start = walk[k];
            result = 0;
            break;
        }
        at += n;
        out += keep_to - keep_from;
    }
    r->error = saved_error;
    lyn_stream_finish(&p.stream);
    return result;
}

bool valid(const lyn_reader *r) { return r != nullptr; }

}  // namespace

extern "C" {

lyn_reader *lyn_reader_open_file(const char *path, const lyn_reader_options *options, int *error)
{
    if (!path)
        return fail_open(nullptr, LYN_READER_E_INVALID, error, false);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_open(nullptr, LYN_READER_E_OPEN, error, false);
    source s{};
    s.kind = SOURCE_FILE;
    s.fd = fd;
    s.size = -1;
    struct stat st;
    const off_t here = lseek(fd, 0, SEEK_CUR);
    s.seekable = here >= 0;
    s.pos = here >= 0 ? here : 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        s.size = st.st_size;
    lyn_reader *r = open_reader(s, options, error);
    if (!r)
        ::close(fd);
    return r;
}

lyn_reader *lyn_reader_open_memory(const void *bytes, size_t length, const lyn_reader_options *options,
                                   int *error)
{
    if (!bytes && length > 0)
        return fail_open(nullptr, LYN_READER_E_INVALID, error, false);
    source s{};
    s.kind = SOURCE_MEMORY;
    s.fd = -1;
    s.bytes = static_cast<const unsigned char *>(bytes);
    s.length = length;
    s.seekable = true;
    s.pos = 0;
    s.size = static_cast<int64_t>(length);
    return open_reader(s, options, error);
}

lyn_reader *lyn_reader_open_io(const lyn_reader_io *io, void *handle, const lyn_reader_options *options,
                               int *error)
{
    if (!io || !io->read)
        return fail_open(nullptr, LYN_READER_E_INVALID, error, false);
    source s{};
    s.kind = SOURCE_IO;
    s.fd = -1;
    s.io = *io;
    s.handle = handle;
    s.size = -1;
    s.pos = 0;
    if (io->seek) {
        const int64_t here = io->seek(handle, 0, SEEK_CUR);
        if (here >= 0) {
            const int64_t size = io->seek(handle, 0, SEEK_END);
            if (size >= here && io->seek(handle, here, SEEK_SET) == here) {
                s.seekable = true;
                s.pos = here;
                s.size = size;
            }
        }
    }
    return open_reader(s, options, error);
}

int lyn_reader_get_info(lyn_reader *r, lyn_reader_info *info)
{
    if (!valid(r) || !info)
        return LYN_READER_E_INVALID;
    std::memset(info, 0, sizeof *info);
    const lyn_header &h = r->first;
    const encoder_tag_record &tag = r->tag;
    info->rate = static_cast<long>(r->rate);
    info->channels = static_cast<int>(r->channels);
    info->layer = h.layer_no;
    info->mpeg_version = (h.hdr_flags & LYN_HF_MPEG25) ? 25 : (h.hdr_flags & LYN_HF_LSF) ? 2 : 1;
    info->bitrate = static_cast<long>(h.bit_rate);
    info->vbr = r->index_complete ? r->saw_vbr : (tag.present & TAG_XING_SIGNATURE) != 0;
    if (tag.present & TAG_HAS_LAME) {
        info->encoder_delay = tag.delay_samples;
        info->encoder_padding = tag.padding_samples;
    }
    info->id3v2_offset = r->id3v2_size > 0 ? r->id3v2_offset : 0;
    info->id3v2_size = r->id3v2_size;
    info->id3v1_offset = r->id3v1_offset;
    info->audio_offset = r->audio_offset;
    info->audio_end = r->audio_end;

    const unsigned spf = lyn_frame_samples(&h);
    int64_t frames = -1;  // audio frames, when known
    if (r->index_complete) {
        info->length = r->index_total;
        info->length_exact = 1;
        frames = r->index_frames;
    } else if ((tag.present & TAG_HAS_XING) && (tag.xing_fields & XING_HAS_FRAMES)) {
        const int64_t total = int64_t{tag.xing_frames} * spf;
        const int64_t keep_to = r->tail_to > 0 ? static_cast<int64_t>(r->tail_from) : total;
        const int64_t kept = keep_to - static_cast<int64_t>(r->head);
        info->length = kept > 0 ? kept : 0;
        info->length_exact = 1;
        frames = tag.xing_frames;
    } else if (r->audio_end >= 0 && h.bit_rate > 0 && h.sample_rate > 0) {
        // An estimate from the size at the first frame's bit rate.
        const int64_t start = r->tag_offset >= 0 ? r->tag_offset : r->audio_offset;
        const int64_t bytes = r->audio_end - start;
        const int64_t samples = static_cast<int64_t>(static_cast<double>(bytes) * 8.0 * h.sample_rate /
                                                     static_cast<double>(h.bit_rate));
        const int64_t kept = samples - static_cast<int64_t>(r->head);
        info->length = kept > 0 ? kept : 0;
        info->length_exact = 0;
    } else {
        info->length = -1;
        info->length_exact = 0;
    }
    // The average bit rate of a VBR stream, over its audio bytes.
    if (info->vbr && frames > 0 && h.sample_rate > 0) {
        int64_t bytes = -1;
        if ((tag.present & TAG_HAS_XING) && (tag.xing_fields & XING_HAS_BYTES))
            bytes = tag.xing_bytes;
        else if (r->audio_end >= 0)
            bytes = r->audio_end - r->audio_offset;
        if (bytes > 0)
            info->bitrate = static_cast<long>(static_cast<double>(bytes) * 8.0 * h.sample_rate /
                                              (static_cast<double>(frames) * spf));
    }
    return 0;
}

long lyn_reader_read(lyn_reader *r, void *samples, long frames)
{
    if (!valid(r) || frames < 0 || (!samples && frames > 0))
        return LYN_READER_E_INVALID;
    auto *dest = static_cast<unsigned char *>(samples);
    const size_t stride = sample_bytes(r->format) * r->channels;
    long got = 0;
    while (got < frames) {
        if (r->pend_from < r->pend_to) {
            const unsigned left = r->pend_to - r->pend_from;
            const unsigned take =
                frames - got < static_cast<long>(left) ? static_cast<unsigned>(frames - got) : left;
            convert(r, dest + static_cast<size_t>(got) * stride, r->pend_from, take);
            r->pend_from += take;
            r->position += take;
            got += take;
            continue;
        }
        if (r->error)
            return got > 0 ? got : r->error;
        if (r->at_end)
            break;
        const step_result step = decode_step(r);
        if (step == STEP_END) {
            r->at_end = true;
            break;
        }
        if (step == STEP_ERROR)
            return got > 0 ? got : r->error;
    }
    return got;
}

int lyn_reader_seek(lyn_reader *r, int64_t sample)
{
    if (!valid(r) || sample < 0)
        return LYN_READER_E_INVALID;
    if (!r->src.seekable) {
        // Forward only: the frames before the target's run-up are passed
        // over by their headers, the run-up decoded and dropped.
        if (sample < r->position)
            return LYN_READER_E_NOT_SEEKABLE;
        const int64_t skip = sample - r->position;
        const unsigned pending = r->pend_to - r->pend_from;
        if (skip < pending) {
            r->pend_from += static_cast<unsigned>(skip);
            r->position = sample;
            return 0;
        }
        r->pend_from = r->pend_to = 0;
        r->position = sample;
        const int64_t runup = int64_t{lyn_runup_frames(&r->first)} * lyn_frame_samples(&r->first);
        bool skipped = false;
        while (!r->error && !r->at_end && r->out_count + runup + lyn_frame_samples(&r->first) <= sample) {
            const step_result step = skip_step(r);
            if (step == STEP_END)
                r->at_end = true;
            skipped = true;
        }
        if (skipped) {
            lyn_synth_mute(&r->synth);
            r->bad_frame = false;
        }
        if (r->error == LYN_READER_E_FORMAT_CHANGED || r->at_end)
            return 0;
        return r->error;
    }

    if (!r->index_complete) {
        const int built = build_index(r);
        if (built != 0)
            return built;
    }
    r->position = sample;
    if (sample >= r->index_total) {
        // The end (or where the rate changes): nothing more to read.
        r->pend_from = r->pend_to = 0;
        r->at_end = true;
        r->error = r->index_format_change ? LYN_READER_E_FORMAT_CHANGED : 0;
        return 0;
    }
    // The frame that holds the sample, and the one its run-up starts with.
    int64_t k0 = 0;
    index_entry start{};
    const int found = find_frame(r, sample, lyn_runup_frames(&r->first), &k0, &start);
    if (found != 0) {
        r->error = found;
        return found;
    }
    const int started = k0 == 0 ? start_pass(r, r->begin, true) : start_pass(r, start.offset, false);
    if (started != 0) {
        r->error = started;
        return started;
    }
    r->frame_number = k0;
    r->at = k0 == 0 ? 0 : start.at;
    r->out_count = k0 == 0 ? 0 : start.out;
    return 0;
}

int64_t lyn_reader_tell(const lyn_reader *r) { return valid(r) ? r->position : -1; }

int64_t lyn_reader_damaged_frames(const lyn_reader *r) { return valid(r) ? r->damaged : -1; }

int lyn_reader_scan(lyn_reader *r)
{
    if (!valid(r))
        return LYN_READER_E_INVALID;
    if (r->index_complete)
        return 0;
    return build_index(r);
}

const char *lyn_reader_strerror(int error)
{
    switch (error) {
    case LYN_READER_OK:
        return "no error";
    case LYN_READER_E_INVALID:
        return "invalid argument (a null reader or pointer, or a negative count)";
    case LYN_READER_E_BAD_OPTION:
        return "unknown sample format or option flag";
    case LYN_READER_E_OPEN:
        return "cannot open the file";
    case LYN_READER_E_READ:
        return "reading the input failed";
    case LYN_READER_E_NO_AUDIO:
        return "no MPEG audio frames found";
    case LYN_READER_E_NO_MEMORY:
        return "not enough memory";
    case LYN_READER_E_NOT_SEEKABLE:
        return "the input cannot seek backward";
    case LYN_READER_E_SEEK:
        return "seeking in the input failed";
    case LYN_READER_E_FORMAT_CHANGED:
        return "the sample rate changes in the stream";
    case LYN_READER_E_DECODE:
        return "decoding failed";
    default:
        return "unknown error";
    }
}

void lyn_reader_close(lyn_reader *r)
{
    if (!r)
        return;
    source_close(r->src);
    reader_free(r);
}

}  // extern "C"
