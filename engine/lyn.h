// The decoding engine's public face: everything a program uses of it. The
// engine decodes MPEG-1, MPEG-2 (lower sampling frequencies) and MPEG 2.5
// audio, Layers I, II and III, with integer arithmetic only.
//
// A program either runs the decoder driver (lyn_decoder), which asks it for
// input and hands it headers, frames and PCM through callbacks, or works the
// pieces itself: a stream over its bytes, frames decoded from it, and the
// synthesis that turns a frame into PCM.
//
// This header stands alone: it includes no other header of the engine, and
// compiles as C++17 or later. Installed as <trevo/lyn.h>; programs link
// libtrevo-lyn (pkg-config trevo-lyn, or the CMake package trevo-lyn with
// its target trevo::lyn).
//
// Preconditions, for every function here unless its comment says
// otherwise: pointer arguments are not null, and a record argument has been
// set up by its _init function (lyn_stream_init, lyn_frame_init,
// lyn_synth_init, lyn_decoder_init, lyn_bit_init) and not finished; an
// array argument holds at least the count given with it; a divisor is
// nonzero (lyn_f_div's y). Where a null or a zero is allowed the comment
// says what it does (the denominators of lyn_timer_set and
// lyn_timer_fraction, the callbacks of lyn_decoder_init, lyn_pcm_range with
// no samples). The engine does not check these; it checks everything that
// comes from the input.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>

// What the shared library exports: the declarations marked LYN_API. The
// library is built with hidden visibility, so nothing else of it is seen
// from outside.
#if defined(__GNUC__)
#define LYN_API __attribute__((visibility("default")))
#else
#define LYN_API
#endif

// ---- fixed point -----------------------------------------------------------

// Samples and gains: 32-bit values with 28 fraction bits, so the range is
// [-8.0, 8.0); full scale is [-1.0, 1.0).
using lyn_fixed_t = int32_t;

constexpr int LYN_FRAC_BITS = 28;
constexpr lyn_fixed_t LYN_FIXED_ONE = 0x10000000;

// The fixed-point primitives a program shares with the engine (the
// engine's own are in engine/fixed.h). Sums and differences wrap modulo
// 2^32; they are done in unsigned form so that the wrap is defined.
inline int32_t lyn_add_wrap32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t lyn_sub_wrap32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A 64-bit value saturated to the 32-bit range.
inline int32_t lyn_sat32(int64_t x)
{
    return static_cast<int32_t>(x > INT32_MAX ? INT32_MAX : (x < INT32_MIN ? INT32_MIN : x));
}

// The exact 64-bit product of two fixed-point values shifted right by 28,
// which truncates toward minus infinity (the engine's own products round):
// lyn_f_mul_trunc keeps its low 32 bits, so an out-of-range product wraps;
// lyn_f_mul_trunc_sat saturates it.
inline lyn_fixed_t lyn_f_mul_trunc(lyn_fixed_t x, lyn_fixed_t y)
{
    return static_cast<lyn_fixed_t>((static_cast<int64_t>(x) * y) >> LYN_FRAC_BITS);
}

inline lyn_fixed_t lyn_f_mul_trunc_sat(lyn_fixed_t x, lyn_fixed_t y)
{
    return lyn_sat32((static_cast<int64_t>(x) * y) >> LYN_FRAC_BITS);
}

// x / y in fixed point, y nonzero: rounded to nearest, halves away from
// zero. A quotient outside the range gives 0 (-8.0 exactly is kept).
LYN_API lyn_fixed_t lyn_f_div(lyn_fixed_t x, lyn_fixed_t y);

// ---- time values -----------------------------------------------------------

// A time: whole seconds plus ticks of 1/352800000 second, a rate that every
// MPEG sampling frequency and the common frame rates divide. Computed with
// integer arithmetic only, exactly for every 32-bit numerator and
// denominator; the seconds wrap modulo 2^32.
struct lyn_timer_t {
    int32_t secs;    // whole seconds, negative for negative times
    uint32_t ticks;  // 0 <= ticks < LYN_TICKS_PER_SECOND
};

constexpr uint32_t LYN_TICKS_PER_SECOND = 352800000u;

// The time 0.
LYN_API extern const lyn_timer_t lyn_timer_zero;

// Units for lyn_timer_count and lyn_timer_string: hours, minutes and
// seconds; a positive code n counts 1/n seconds (tenths, frames of a video
// rate, samples of an MPEG rate); a negative frame rate is that rate slowed
// by 1000/1001 (the NTSC rates).
using lyn_timescale = int32_t;

enum : lyn_timescale {
    LYN_TS_HOURS = -2,
    LYN_TS_MINUTES = -1,
    LYN_TS_SECONDS = 0,
    LYN_TS_TENTHS = 10,
    LYN_TS_HUNDREDTHS = 100,
    LYN_TS_THOUSANDTHS = 1000,
    LYN_TS_FPS_24 = 24,
    LYN_TS_FPS_25 = 25,
    LYN_TS_FPS_30 = 30,
    LYN_TS_FPS_48 = 48,
    LYN_TS_FPS_50 = 50,
    LYN_TS_FPS_60 = 60,
    LYN_TS_FPS_75 = 75,
    LYN_TS_RATE_8000 = 8000,
    LYN_TS_RATE_11025 = 11025,
    LYN_TS_RATE_12000 = 12000,
    LYN_TS_RATE_16000 = 16000,
    LYN_TS_RATE_22050 = 22050,
    LYN_TS_RATE_24000 = 24000,
    LYN_TS_RATE_32000 = 32000,
    LYN_TS_RATE_44100 = 44100,
    LYN_TS_RATE_48000 = 48000,
    LYN_TS_FPS_24_NTSC = -24,
    LYN_TS_FPS_25_NTSC = -25,
    LYN_TS_FPS_30_NTSC = -30,
    LYN_TS_FPS_48_NTSC = -48,
    LYN_TS_FPS_50_NTSC = -50,
    LYN_TS_FPS_60_NTSC = -60,
};

// -1, 0 or +1 as a is earlier than, equal to or later than b.
LYN_API int lyn_timer_compare(lyn_timer_t a, lyn_timer_t b);
// *timer = -*timer.
LYN_API void lyn_timer_negate(lyn_timer_t *timer);
// |timer|.
LYN_API lyn_timer_t lyn_timer_abs(lyn_timer_t timer);
// *timer = seconds + numer / denom, the fraction rounded down to ticks;
// denom 0 or 1 sets whole seconds only.
LYN_API void lyn_timer_set(lyn_timer_t *timer, int32_t seconds, uint32_t numer, uint32_t denom);
// *timer += incr.
LYN_API void lyn_timer_add(lyn_timer_t *timer, lyn_timer_t incr);
// *timer *= scalar.
LYN_API void lyn_timer_multiply(lyn_timer_t *timer, int32_t scalar);
// The time in whole hours, minutes or seconds (truncated), or as a count of
// 1/units seconds (rounded down); 0 for an unknown unit code.
LYN_API int32_t lyn_timer_count(lyn_timer_t timer, lyn_timescale units);
// The part of the time below one second in 1/denom units, rounded down (of
// |timer| for negative times); denom 0 gives the ticks' reciprocal
// LYN_TICKS_PER_SECOND / ticks, or LYN_TICKS_PER_SECOND + 1 for none.
LYN_API uint32_t lyn_timer_fraction(lyn_timer_t timer, uint32_t denom);
// Formats |timer| into dest with the printf format, whose conversions take,
// in order: for LYN_TS_HOURS hours (unsigned long), minutes and seconds
// (unsigned); for LYN_TS_MINUTES minutes (unsigned long) and seconds; for
// LYN_TS_SECONDS seconds (unsigned long); for any other unit the count of
// units (long). Then come the whole fracunits below the second and the
// subparts of the next fracunit (unsigned each); with an NTSC fracunits the
// time is shown as a drop-frame time code and subparts is 0. dest must have
// room for the text the format makes.
LYN_API void lyn_timer_string(lyn_timer_t timer, char *dest, const char *format, lyn_timescale units,
                              lyn_timescale fracunits, uint32_t subparts);

// ---- bit reading -------------------------------------------------------------

// A reader of bits, most significant first, over bytes up to an end: bytes
// from the end on read as zero, however far a read goes past it (a damaged
// frame's lengths can point anywhere). The unread bits wait in a 64-bit
// cache, filled from the bytes ahead eight at a time where they lie before
// the end. Copying a reader copies its position. The stream's readers
// (cursor, ancillary) are set up by the engine; a program reads from copies
// of them. Inline: the reader sits on the hottest decoding paths.
struct lyn_bitptr {
    const unsigned char *next;  // the first byte not yet in the cache
    const unsigned char *end;   // bytes from here on read as zero
    uint64_t cache;             // unread bits from bit 63 down; below them zeros or the bits after them
    unsigned count;             // unread bits in the cache
};

// A reader at the first bit of bytes, reading up to end (its limit).
inline void lyn_bit_init(lyn_bitptr *bp, const unsigned char *bytes, const unsigned char *end)
{
    bp->next = bytes;
    bp->end = end;
    bp->cache = 0;
    bp->count = 0;
}

// The eight bytes from p on as one number, first byte on top.
inline uint64_t lyn_bit_load(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The same, with the bytes from end on read as zero: the reader's one rule
// for the end of its data.
inline uint64_t lyn_bit_word(const unsigned char *p, const unsigned char *end)
{
    const auto avail = end - p;
    if (__builtin_expect(avail >= 8, 1))
        return lyn_bit_load(p);
    uint64_t v = 0;
    for (long k = 0; k < avail; ++k)
        v |= static_cast<uint64_t>(p[k]) << (56 - 8 * k);
    return v;
}

// Fills the cache to 56 to 63 bits; returns the number of bits added.
inline unsigned lyn_bit_fill(lyn_bitptr *bp)
{
    // The bits below the counted bytes repeat what the next fill puts
    // there, so OR keeps the cache consistent.
    bp->cache |= lyn_bit_word(bp->next, bp->end) >> bp->count;
    const unsigned bytes = (63 - bp->count) >> 3;
    bp->next += bytes;
    bp->count += 8 * bytes;
    return 8 * bytes;
}

// The number of bits from begin to end (two positions of readers over the
// same bytes).
inline unsigned lyn_bit_length(const lyn_bitptr *begin, const lyn_bitptr *end)
{
    return static_cast<unsigned>(8 * (end->next - begin->next) + begin->count - end->count);
}

// The first byte from which no bit has been read.
inline const unsigned char *lyn_bit_nextbyte(const lyn_bitptr *bp) { return bp->next - (bp->count >> 3); }

// The next n bits (0 to 32) as a number, first bit most significant; the
// position moves past them.
inline uint32_t lyn_bit_read(lyn_bitptr *bp, unsigned n)
{
    if (bp->count < n)
        lyn_bit_fill(bp);
    const auto v = static_cast<uint32_t>((bp->cache >> 32) >> (32 - n));
    bp->cache <<= n;
    bp->count -= n;
    return v;
}

// Moves the position n bits on.
inline void lyn_bit_skip(lyn_bitptr *bp, unsigned n)
{
    if (n < bp->count) {
        bp->cache <<= n;
        bp->count -= n;
        return;
    }
    n -= bp->count;
    bp->cache = 0;
    bp->count = 0;
    bp->next += n / 8;
    if (n % 8) {
        lyn_bit_fill(bp);
        bp->cache <<= n % 8;
        bp->count -= n % 8;
    }
}

// ---- the stream ------------------------------------------------------------

// Error codes, kept in lyn_stream::error_code; lyn_stream_errorstr gives
// each one's message. Codes with a nonzero high byte are recoverable:
// decoding goes on with the next frame (see lyn_error_recoverable).
// LYN_E_SHORT_BUFFER asks for more input.
using lyn_error = int;

enum : lyn_error {
    LYN_E_OK = 0x0000,
    LYN_E_SHORT_BUFFER = 0x0001,
    LYN_E_NULL_BUFFER = 0x0002,
    LYN_E_NO_MEMORY = 0x0031,
    LYN_E_SYNC_LOST = 0x0101,
    LYN_E_RESERVED_LAYER = 0x0102,
    LYN_E_FORBIDDEN_BITRATE = 0x0103,
    LYN_E_RESERVED_SAMPLERATE = 0x0104,
    LYN_E_RESERVED_EMPHASIS = 0x0105,
    LYN_E_CRC_MISMATCH = 0x0201,
    LYN_E_FORBIDDEN_ALLOCATION = 0x0211,
    LYN_E_SCALEFACTOR_INDEX = 0x0221,
    LYN_E_BITRATE_MODE = 0x0222,
    LYN_E_FRAME_LENGTH = 0x0231,
    LYN_E_BIG_VALUES = 0x0232,
    LYN_E_RESERVED_BLOCK_TYPE = 0x0233,
    LYN_E_SCFSI = 0x0234,
    LYN_E_MAIN_DATA_BEGIN = 0x0235,
    LYN_E_AUDIO_DATA_LENGTH = 0x0236,
    LYN_E_HUFFMAN_TABLE = 0x0237,
    LYN_E_HUFFMAN_OVERRUN = 0x0238,
    LYN_E_JS_BLOCK_TYPE = 0x0239,
};

// Whether decoding can go on with the next frame after this error.
inline bool lyn_error_recoverable(lyn_error code) { return (code & 0xFF00) != 0; }

// Whether the error lies in the audio data of a frame whose header was
// read (codes 0x02xx): the frame has its place and its duration in the
// stream, so an error handler can conceal it (lyn_crc_conceal) rather than
// drop it, and the output keeps the stream's length. The other recoverable
// errors (0x01xx) are found before any header, in bytes that are not a
// frame.
inline bool lyn_error_in_frame(lyn_error code) { return (code & 0xFF00) == 0x0200; }

// Option bits of the stream, copied into every decoded frame:
// LYN_OPT_NO_CRC_CHECK decodes frames whose CRC check fails as if it had
// passed; LYN_OPT_HALF_RATE makes the synthesis give every second sample
// only (half the sampling frequency); LYN_OPT_FULL_ACCURACY decodes to ISO
// full accuracy: the synthesis with the window's exact coefficients and
// filter memory at 28 fraction bits in 64-bit sums, the synthesis DCT and
// the Layer III transforms with guard bits, samples rounded to 24 bits.
// Without it the synthesis runs in 32 bits with a 14-bit window and 16-bit
// memory (ISO limited accuracy), faster.
enum : int {
    LYN_OPT_NO_CRC_CHECK = 0x0001,
    LYN_OPT_HALF_RATE = 0x0002,
    LYN_OPT_FULL_ACCURACY = 0x0004,
};

// Readable bytes that must follow every frame that is decoded: the buffer
// handed to the stream ends with at least these after its last frame
// (zeros after the end of the input).
constexpr unsigned LYN_GUARD_BYTES = 8;

// The engine's view of its input: a caller-owned byte buffer, the current
// and next frame positions, sync state, the Layer III reservoir and the
// last error. The fields are the engine's to write; a program reads them.
struct lyn_stream {
    const unsigned char *buf_start;  // the buffer of lyn_stream_buffer
    const unsigned char *buf_end;
    unsigned long skip_bytes;          // bytes still to pass over (lyn_stream_skip)
    int in_sync;                       // 0 after a bad header, until a header is confirmed by the next one
    unsigned long free_rate;           // bit rate of a free-format stream once found, bit/s
    const unsigned char *frame_start;  // the current frame's header
    const unsigned char *frame_next;   // where the next frame begins: the bytes before it are consumed
    int header_pending;                // lyn_header_decode found a frame not decoded or skipped yet
    lyn_bitptr cursor;                 // read position in the current frame
    lyn_bitptr ancillary;              // the current frame's ancillary data ...
    unsigned int ancillary_bits;       // ... and its length in bits
    unsigned char *reservoir;          // owned, Layer III main data
    unsigned int reservoir_len;
    int option_flags;  // LYN_OPT_*
    lyn_error error_code;
};

// A stream with no buffer and no error.
LYN_API void lyn_stream_init(lyn_stream *stream);
// Frees what the stream owns (the Layer III reservoir).
LYN_API void lyn_stream_finish(lyn_stream *stream);
// Hands the stream its input: length bytes from bytes, which stay the
// caller's and must stay valid while frames are decoded from them. Input
// left unconsumed (from frame_next on) is handed over again, at the start
// of the next buffer.
LYN_API void lyn_stream_buffer(lyn_stream *stream, const unsigned char *bytes, unsigned long length);
// Passes over the next length bytes before looking for a header (a tag in
// the input, say), across buffers if need be.
LYN_API void lyn_stream_skip(lyn_stream *stream, unsigned long length);
// The message of the stream's error_code, or null for an unknown code.
LYN_API const char *lyn_stream_errorstr(const lyn_stream *stream);

// ---- headers and frames -----------------------------------------------------

enum : int {
    LYN_LAYER_1 = 1,
    LYN_LAYER_2 = 2,
    LYN_LAYER_3 = 3,
};

// channel_mode
enum : int {
    LYN_MODE_SINGLE = 0,
    LYN_MODE_DUAL = 1,
    LYN_MODE_JOINT = 2,
    LYN_MODE_STEREO = 3,
};

// emphasis_kind
enum : int {
    LYN_EMPH_NONE = 0,
    LYN_EMPH_50_15 = 1,
    LYN_EMPH_RESERVED = 2,
    LYN_EMPH_CCITT = 3,
};

// hdr_flags: LYN_HF_L3_PRIVATE_MASK holds the number of private bits of a
// Layer III frame's side information; LYN_HF_INTENSITY and LYN_HF_MID_SIDE
// are set by the layer decoders when a frame uses that stereo coding; the
// others come from the header: CRC protection, copyright, original,
// padding, free format, a lower sampling frequency (MPEG-2 or 2.5) and
// MPEG 2.5.
enum : int {
    LYN_HF_L3_PRIVATE_MASK = 0x0007,
    LYN_HF_CRC = 0x0010,
    LYN_HF_COPYRIGHT = 0x0020,
    LYN_HF_ORIGINAL = 0x0040,
    LYN_HF_PADDED = 0x0080,
    LYN_HF_INTENSITY = 0x0100,
    LYN_HF_MID_SIDE = 0x0200,
    LYN_HF_FREE_FORMAT = 0x0400,
    LYN_HF_LSF = 0x1000,
    LYN_HF_MPEG25 = 0x4000,
};

// private_flags: the private bits of a Layer III frame's side information
// (LYN_PF_L3_MASK) and the header's private bit.
enum : int {
    LYN_PF_L3_MASK = 0x001F,
    LYN_PF_HEADER = 0x0100,
};

// A frame header.
struct lyn_header {
    int layer_no;              // LYN_LAYER_*
    int channel_mode;          // LYN_MODE_*
    int stereo_ext;            // mode extension bits of joint stereo
    int emphasis_kind;         // LYN_EMPH_*
    unsigned long bit_rate;    // bit/s (the measured rate for free format)
    unsigned int sample_rate;  // Hz
    uint16_t crc_computed;     // CRC over the protected bits, when LYN_HF_CRC
    uint16_t crc_stored;       // CRC word of the frame, when LYN_HF_CRC
    int hdr_flags;             // LYN_HF_*
    int private_flags;         // LYN_PF_*
    lyn_timer_t frame_time;    // duration of the frame
};

// A decoded frame: its header and subband samples.
struct lyn_frame {
    lyn_header hdr;
    int option_flags;                   // the stream's LYN_OPT_* when decoded
    lyn_fixed_t sb_samples[2][36][32];  // channel, time slot, subband
    lyn_fixed_t (*l3_overlap)[32][18];  // owned, [2][32][18]; null until Layer III
};

// A header of nothing (all fields 0).
LYN_API void lyn_header_init(lyn_header *header);
// Finds and parses the next frame header at the stream's position: 0 with
// the header filled and frame_start/frame_next set, or -1 with the error in
// stream->error_code. After a recoverable error a later call searches on;
// LYN_E_SHORT_BUFFER asks for more input (hand over from frame_next on).
LYN_API int lyn_header_decode(lyn_header *header, lyn_stream *stream);
// The part of lyn_frame::sb_samples that the layer decoders fill for a
// frame with this header: its channels (1 or 2) and its time slots of 32
// subband samples (12, 18 or 36). Inline, so that the stages' loops know
// their counts.
inline unsigned lyn_header_channels(const lyn_header *header)
{
    return header->channel_mode == LYN_MODE_SINGLE ? 1 : 2;
}

inline unsigned lyn_frame_slots(const lyn_header *header)
{
    switch (header->layer_no) {
    case LYN_LAYER_1:
        return 12;
    case LYN_LAYER_2:
        return 36;
    default:
        return (header->hdr_flags & LYN_HF_LSF) ? 18 : 36;
    }
}

// PCM samples per channel of a frame with this header (384, 576 or 1152).
inline unsigned lyn_frame_samples(const lyn_header *header) { return 32 * lyn_frame_slots(header); }

// Frames to decode and drop before a frame so that it decodes as in a run
// from the start (a start time's or a seek's run-up): the two before it,
// which the Layer III overlap and the synthesis window reach back over,
// and for Layer III as many as the bit reservoir can reach back into when
// every frame has the smallest bit rate. main_data_begin reaches back at
// most 511 bytes (255 at the lower sampling frequencies); the smallest frame
// (32 kbit/s, 8 kbit/s) holds this much of it beside its header, CRC and the
// side information of two channels.
inline unsigned lyn_runup_frames(const lyn_header *header)
{
    if (header->layer_no != LYN_LAYER_3 || header->sample_rate == 0)
        return 2;
    const bool lsf = header->hdr_flags & LYN_HF_LSF;
    const unsigned reach = lsf ? 255 : 511;
    const unsigned smallest = lsf ? 72u * 8000 / header->sample_rate : 144u * 32000 / header->sample_rate;
    const unsigned overhead = 4 + 2 + (lsf ? 17 : 32);
    const unsigned room = smallest > overhead ? smallest - overhead : 1;
    return 2 + (reach + room - 1) / room;
}

// A silent frame with no header.
LYN_API void lyn_frame_init(lyn_frame *frame);
// Frees what the frame owns (the Layer III overlap).
LYN_API void lyn_frame_finish(lyn_frame *frame);
// Silences the frame: all subband samples, and the Layer III overlap that
// the next frame would add in, become 0.
LYN_API void lyn_frame_mute(lyn_frame *frame);
// Decodes the next frame of the stream (its header too, unless
// lyn_header_decode into frame->hdr has just found it): 0, or -1 with the
// error in stream->error_code. A frame with a recoverable error may still
// hold samples worth playing (a CRC mismatch: all of them).
LYN_API int lyn_frame_decode(lyn_frame *frame, lyn_stream *stream);
// Passes over the frame whose header lyn_header_decode has just found,
// without decoding it, and forgets the Layer III state that decoding the
// next one would otherwise start from: the overlap of the frames before
// (the next decoded frame starts from silence rather than from an earlier
// frame's tail) and the main data kept for this one (a later frame that
// refers back fails with LYN_E_MAIN_DATA_BEGIN instead of decoding stale
// data).
LYN_API void lyn_frame_skip(lyn_frame *frame, lyn_stream *stream);

// ---- synthesis ---------------------------------------------------------------

// PCM of one frame: pcm_length samples per channel at pcm_rate, 28 fraction
// bits, full scale [-1.0, 1.0) (louder samples are kept, not clipped).
struct lyn_pcm {
    unsigned int pcm_rate;
    uint16_t pcm_channels;
    uint16_t pcm_length;  // samples per channel
    lyn_fixed_t pcm_samples[2][1152];
};

// The polyphase synthesis filterbank, subband samples to PCM, with its
// memory of earlier frames.
struct lyn_synth {
    // Channel, half, parity, row, slot: 16 fraction bits, or 28 in full
    // accuracy.
    int32_t fbank[2][2][2][16][8];
    unsigned int slot_phase;
    lyn_pcm out_pcm;  // the PCM of the last frame
    // Per channel, bit p set: the filter memory slot at phase p holds DCT
    // outputs too large for the 32-bit window sums, which take their
    // 64-bit form while any bit is set.
    uint16_t loud_slots[2];
    // Whether fbank holds full-accuracy values (28 fraction bits).
    bool fbank_full;
};

// A synthesis with silent memory.
LYN_API void lyn_synth_init(lyn_synth *synth);
// Silences the synthesis memory (after a seek, say).
LYN_API void lyn_synth_mute(lyn_synth *synth);
// Turns the frame's subband samples into synth->out_pcm.
LYN_API void lyn_synth_frame(lyn_synth *synth, const lyn_frame *frame);

// The smallest and largest of count PCM samples in *lo and *hi (INT32_MAX
// and INT32_MIN for none), by the vector path where the CPU has one: for
// level meters.
LYN_API void lyn_pcm_range(const lyn_fixed_t *samples, unsigned count, lyn_fixed_t *lo, lyn_fixed_t *hi);

// ---- the decoder driver -------------------------------------------------------

// What a callback tells the driver: go on; end the run successfully; end
// it with failure; or skip (what is skipped depends on the callback).
using lyn_flow = int;

enum : lyn_flow {
    LYN_FLOW_PROCEED = 0x0000,
    LYN_FLOW_FINISH = 0x0010,
    LYN_FLOW_ABORT = 0x0011,
    LYN_FLOW_SKIP = 0x0020,
};

// lyn_decoder_run modes: decode in this process, or in a child process that
// this one sends messages to (lyn_decoder_message).
enum : int {
    LYN_RUN_SYNC = 0,
    LYN_RUN_ASYNC = 1,
};

// The callbacks. on_input hands the stream its next buffer (lyn_stream_buffer);
// SKIP asks again at once, FINISH ends the input. on_header sees each
// header before its frame is decoded; SKIP passes the frame over undecoded.
// on_filter may change a decoded frame's subband samples; SKIP drops the
// frame (no synthesis, no output). on_output gets each frame's PCM. on_error
// is told of each recoverable error (the code is in stream->error_code):
// SKIP plays the frame as the layer decoder left it, PROCEED drops it; with
// no on_error the driver's own policy applies: lyn_crc_conceal for every
// frame whose audio data failed to decode (lyn_error_in_frame: a CRC
// mismatch, a forbidden allocation, a Huffman overrun, main data that is
// not there), each bad frame following the last frame decoded without
// error, so that a damaged frame costs its sound but never its time. on_message answers a message
// of the controlling process in asynchronous mode, in place in bytes, its
// reply length in *length (at most the message's); SKIP or ABORT send an
// empty reply.
using lyn_input_func = lyn_flow (*)(void *user_data, lyn_stream *stream);
using lyn_header_func = lyn_flow (*)(void *user_data, const lyn_header *header);
using lyn_filter_func = lyn_flow (*)(void *user_data, const lyn_stream *stream, lyn_frame *frame);
using lyn_output_func = lyn_flow (*)(void *user_data, const lyn_header *header, lyn_pcm *pcm);
using lyn_error_func = lyn_flow (*)(void *error_data, lyn_stream *stream, lyn_frame *frame);
using lyn_message_func = lyn_flow (*)(void *user_data, void *bytes, unsigned int *length);

// The driver: its callbacks with their user_data, and the state of a run.
struct lyn_decoder {
    int run_mode;      // LYN_RUN_*, -1 when not running
    int option_flags;  // LYN_OPT_* for the stream of a run
    pid_t child_pid;   // asynchronous mode: the child
    int pipe_in;       // asynchronous mode: the pipes to the other process
    int pipe_out;
    void *work;  // stream, frame and synthesis state of one run
    void *user_data;
    lyn_input_func on_input;
    lyn_header_func on_header;
    lyn_filter_func on_filter;
    lyn_output_func on_output;
    lyn_error_func on_error;
    lyn_message_func on_message;
};

// A driver with these callbacks (any may be null but on_input, without
// which a run does nothing).
LYN_API void lyn_decoder_init(lyn_decoder *decoder, void *user_data, lyn_input_func on_input,
                              lyn_header_func on_header, lyn_filter_func on_filter, lyn_output_func on_output,
                              lyn_error_func on_error, lyn_message_func on_message);
// Runs the decoding loop until the input or a callback ends it: 0 on
// success, -1 on ABORT or an unrecoverable error. In LYN_RUN_ASYNC the
// loop runs in a child and this returns 0 at once (-1 if the child could not
// be started); lyn_decoder_finish then waits for it.
LYN_API int lyn_decoder_run(lyn_decoder *decoder, int mode);
// Asynchronous mode: ends the child's run and waits for it; 0 when it
// succeeded. Does nothing (0) in synchronous mode.
LYN_API int lyn_decoder_finish(lyn_decoder *decoder);
// Asynchronous mode: sends *length bytes to the child's on_message and
// waits for the reply, which replaces them (at most the original length is
// kept); *length becomes the reply's length. 0, or -1 when not running
// asynchronously or the pipes fail.
LYN_API int lyn_decoder_message(lyn_decoder *decoder, void *bytes, unsigned int *length);

// The rule for a frame whose CRC check failed (LYN_E_CRC_MISMATCH) or
// whose audio data could not be decoded (lyn_error_in_frame), for error
// handlers: it is played as the layer decoder left it (a Layer III frame
// whose main data was not decoded repeats the subband samples of the frame
// before; the first frame of a run is silent), unless the frame before it
// failed too (follows_bad): then it is muted. Returns LYN_FLOW_SKIP, the
// error handler's answer that plays the frame, so that it keeps its time.
LYN_API lyn_flow lyn_crc_conceal(lyn_frame *frame, bool follows_bad);

// ---- version -----------------------------------------------------------------

// The engine's name and version, copyright, and build options.
LYN_API extern const char lyn_version[];
LYN_API extern const char lyn_copyright[];
LYN_API extern const char lyn_build[];
