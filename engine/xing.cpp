// Encoder information frame reader: the Xing/Info header (frame and byte
// counts, seek table, quality) and the LAME extension that may follow it,
// read from the ancillary data of the first frame of a file.
#include "engine/xing.h"

#include <cstdio>
#include <cstring>

#include "engine/crc.h"

namespace {

constexpr uint32_t fourcc(const char (&s)[5])
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t SIG_XING = fourcc("Xing");
constexpr uint32_t SIG_INFO = fourcc("Info");
constexpr uint32_t SIG_LAME = fourcc("LAME");

// Length of the LAME extension in bits, and of the part of it that holds
// the encoder text.
constexpr unsigned LAME_BITS = 36 * 8;
constexpr unsigned TEXT_BITS = 20 * 8;
// The tag CRC, the extension's last word, covers the frame from its first
// byte up to that word: 190 bytes where the extension follows a whole Xing
// part after the 32 bytes of side information of a two-channel MPEG-1
// frame, fewer after the shorter side information of one channel or of
// the lower sampling frequencies. Some encoders (those that write "Lavc"
// as their version) always cover the first 190 bytes instead, counting the
// CRC word itself as zero and, in a frame shorter than that, the bytes
// past its end as zero too. Both forms are accepted; they agree where the
// word lies at 190.
constexpr unsigned CRC_OFFSET = 34;
constexpr size_t CRC_FIXED_SPAN = 190;

// The CRC of the fixed 190-byte form for a frame of `length` bytes whose
// CRC word lies at `at`.
uint16_t fixed_span_crc(const unsigned char *frame, size_t length, size_t at)
{
    static const unsigned char zeros[CRC_FIXED_SPAN] = {};
    if (at >= CRC_FIXED_SPAN)
        return crc_compute(frame, CRC_FIXED_SPAN, 0);
    uint16_t crc = crc_compute(frame, at, 0);
    crc = crc_compute(zeros, 2, crc);
    const size_t end = length < CRC_FIXED_SPAN ? length : CRC_FIXED_SPAN;
    if (end > at + 2)
        crc = crc_compute(frame + at + 2, end - at - 2, crc);
    const size_t covered = end > at + 2 ? end : at + 2;
    if (covered < CRC_FIXED_SPAN)
        crc = crc_compute(zeros, CRC_FIXED_SPAN - covered, crc);
    return crc;
}

// Reads the Xing part at the cursor. Returns false, with xing_fields 0, when
// a flagged field does not fit in the n bits left.
bool read_xing(encoder_tag_record *record, lyn_bitptr *cursor, unsigned *n)
{
    record->xing_fields = 0;
    if (*n < 32)
        return false;
    uint32_t fields = lyn_bit_read(cursor, 32);
    *n -= 32;
    record->xing_fields = fields;

    if (fields & XING_HAS_FRAMES) {
        if (*n < 32)
            goto cut_short;
        record->xing_frames = lyn_bit_read(cursor, 32);
        *n -= 32;
    }
    if (fields & XING_HAS_BYTES) {
        if (*n < 32)
            goto cut_short;
        record->xing_bytes = lyn_bit_read(cursor, 32);
        *n -= 32;
    }
    if (fields & XING_HAS_TOC) {
        if (*n < 8 * sizeof record->xing_seek)
            goto cut_short;
        for (unsigned char &entry : record->xing_seek)
            entry = static_cast<unsigned char>(lyn_bit_read(cursor, 8));
        *n -= 8 * sizeof record->xing_seek;
    }
    if (fields & XING_HAS_QUALITY) {
        if (*n < 32)
            goto cut_short;
        record->xing_quality = lyn_bit_read(cursor, 32);
        *n -= 32;
    }
    return true;

cut_short:
    record->xing_fields = 0;
    return false;
}

// Copies up to 20 printable characters at the cursor into encoder_text
// without moving the cursor.
void peek_encoder_text(encoder_tag_record *record, lyn_bitptr cursor)
{
    unsigned i = 0;
    for (; i < sizeof record->encoder_text - 1; ++i) {
        unsigned c = lyn_bit_read(&cursor, 8);
        if (c < 0x20 || c > 0x7E)
            break;
        record->encoder_text[i] = static_cast<char>(c);
    }
    record->encoder_text[i] = 0;
}

// Versions from 3.95.1 on refer their Replay Gain to a level 6 dB higher.
// `version` holds the five characters after "LAME".
bool gain_refers_higher(const char version[6])
{
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(version, "%u.%u.%u", &major, &minor, &patch);
    return major > 3 || (major == 3 && minor > 95) || (major == 3 && minor == 95 && version[4] == '.');
}

// A Replay Gain field of the extension: name (3 bits), originator (3 bits),
// sign (1 bit) and magnitude in tenths of a dB (9 bits), as rgain_parse
// reads it for the program; read here so that the engine's copy of this
// reader needs nothing of the program.
void read_gain(gain_record *record, lyn_bitptr *cursor)
{
    record->name_code = static_cast<int>(lyn_bit_read(cursor, 3));
    record->origin_code = static_cast<int>(lyn_bit_read(cursor, 3));
    const bool negative = lyn_bit_read(cursor, 1) != 0;
    const int magnitude = static_cast<int>(lyn_bit_read(cursor, 9));
    record->tenths_db = static_cast<int16_t>(negative ? -magnitude : magnitude);
}

// Reads the 36-byte LAME extension; true when its CRC matches either form.
bool read_lame(encoder_tag_record *record, lyn_bitptr *cursor, uint16_t crc, uint16_t fixed_crc)
{
    uint32_t sig = lyn_bit_read(cursor, 32);
    char version[6];
    lyn_bitptr text = *cursor;
    for (int i = 0; i < 5; ++i)
        version[i] = static_cast<char>(lyn_bit_read(&text, 8));
    version[5] = 0;
    lyn_bit_skip(cursor, 40);

    record->tag_revision = static_cast<unsigned char>(lyn_bit_read(cursor, 4));
    if (record->tag_revision == 15)
        return false;
    record->method_code = static_cast<int>(lyn_bit_read(cursor, 4));
    record->lowpass_hz = static_cast<uint16_t>(lyn_bit_read(cursor, 8) * 100);
    record->peak_level = static_cast<lyn_fixed_t>(lyn_bit_read(cursor, 32) << 5);
    read_gain(&record->gains[0], cursor);
    read_gain(&record->gains[1], cursor);

    if (sig == SIG_LAME && gain_refers_higher(version)) {
        for (gain_record &gain : record->gains)
            if (gain.name_code != 0)
                gain.tenths_db = static_cast<int16_t>(gain.tenths_db - 60);
    }

    record->lame_flags = static_cast<unsigned char>(lyn_bit_read(cursor, 4));
    record->ath_code = static_cast<unsigned char>(lyn_bit_read(cursor, 4));
    record->bitrate_kbps = static_cast<unsigned char>(lyn_bit_read(cursor, 8));
    record->delay_samples = static_cast<uint16_t>(lyn_bit_read(cursor, 12));
    record->padding_samples = static_cast<uint16_t>(lyn_bit_read(cursor, 12));
    record->source_rate_code = static_cast<int>(lyn_bit_read(cursor, 2));
    if (lyn_bit_read(cursor, 1))
        record->lame_flags |= 0x10;
    record->stereo_code = static_cast<int>(lyn_bit_read(cursor, 3));
    record->shaping_code = static_cast<unsigned char>(lyn_bit_read(cursor, 2));
    record->mp3_gain = static_cast<signed char>(static_cast<uint8_t>(lyn_bit_read(cursor, 8)));
    lyn_bit_skip(cursor, 2);
    record->surround_code = static_cast<int>(lyn_bit_read(cursor, 3));
    record->preset_code = static_cast<int>(lyn_bit_read(cursor, 11));
    record->music_bytes = lyn_bit_read(cursor, 32);
    record->music_check = static_cast<uint16_t>(lyn_bit_read(cursor, 16));

    const uint32_t stored = lyn_bit_read(cursor, 16);
    return stored == crc || stored == fixed_crc;
}

}  // namespace

bool tag_has_info_header(const lyn_stream *stream)
{
    if (stream->ancillary_bits < 32)
        return false;
    lyn_bitptr cursor = stream->ancillary;
    const uint32_t sig = lyn_bit_read(&cursor, 32);
    // Also the form that begins two bytes into the signature ("ng" or "fo"
    // and the two zero bytes that start the flags), as tag_parse takes it.
    return sig == SIG_XING || sig == SIG_INFO ||
           ((sig & 0xFFFF) == 0 && ((sig >> 16) == 0x6E67 || (sig >> 16) == 0x666F));
}

void tag_init(encoder_tag_record *record)
{
    record->present = 0;
    record->encoder_text[0] = 0;
}

int tag_parse(encoder_tag_record *record, const lyn_stream *stream)
{
    lyn_bitptr cursor = stream->ancillary;
    const lyn_bitptr start = cursor;
    const unsigned total = stream->ancillary_bits;
    unsigned n = total;

    if (n < 32)
        return -1;
    uint32_t sig = lyn_bit_read(&cursor, 32);
    n -= 32;

    bool xing = true;
    if (sig == SIG_XING || sig == SIG_INFO) {
        if (sig == SIG_XING)
            record->present |= TAG_XING_SIGNATURE;
    } else if (sig == SIG_LAME) {
        // The signature is the start of the version text.
        cursor = start;
        n = total;
        xing = false;
    } else if ((sig & 0xFFFF) == 0 && ((sig >> 16) == 0x6E67 || (sig >> 16) == 0x666F)) {
        // "ng" or "fo" and the first two (zero) bytes of the flags: the data
        // began two bytes into the signature.
        cursor = start;
        lyn_bit_skip(&cursor, 16);
        n = total - 16;
        if ((sig >> 16) == 0x6E67)
            record->present |= TAG_XING_SIGNATURE;
    } else {
        return -1;
    }

    if (xing && read_xing(record, &cursor, &n))
        record->present |= TAG_HAS_XING;

    if (n >= TEXT_BITS)
        peek_encoder_text(record, cursor);
    record->encoder_text[sizeof record->encoder_text - 1] = 0;

    const unsigned char *extension = lyn_bit_nextbyte(&cursor);
    const long span = extension - stream->frame_start + CRC_OFFSET;
    if (extension >= stream->frame_start && extension < stream->frame_next &&
        stream->frame_next - stream->frame_start >= span + 2) {
        const size_t at = static_cast<size_t>(span);
        const uint16_t crc = crc_compute(stream->frame_start, at, 0);
        const uint16_t fixed_crc = fixed_span_crc(
            stream->frame_start, static_cast<size_t>(stream->frame_next - stream->frame_start), at);
        if (n >= LAME_BITS && read_lame(record, &cursor, crc, fixed_crc)) {
            record->present |= TAG_HAS_LAME;
            record->encoder_text[9] = 0;
            return 0;
        }
    }

    // No valid extension: whatever follows the version is padding ("U").
    if (char *pad = std::strchr(record->encoder_text, 'U'))
        *pad = 0;
    return 0;
}
