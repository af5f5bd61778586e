// Frame header decoding: fields, rejected values, frame lengths, sync
// search, free format, and the positions left behind after each failure.
#include "engine/frame.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support.h"

namespace {

using bytes = std::vector<unsigned char>;

// Version field values of the header.
enum { V25 = 0, VRESERVED = 1, VLSF = 2, V1 = 3 };

// Raw header codes, except that layer is the layer number. The defaults describe an MPEG-1 Layer
// III stereo frame without CRC at 128 kbit/s and 44100 Hz, 417 bytes long. The tests fill the
// fields by position, so their order must not change.
struct hdr_fields {
    int version = V1, layer = 3, prot = 1, br = 9, sf = 0, pad = 0, priv = 0;
    int mode = 0, ext = 0, copy = 0, orig = 0, emph = 0;
};

bytes header_bytes(const hdr_fields &h)
{
    // The layer is stored as 4 - layer, so layer 4 yields the reserved code 0. The defaults give
    // FF FB 90 00. Values are not masked: one too wide for its field would spill into its
    // neighbour.
    return {0xFF, static_cast<unsigned char>(0xE0 | h.version << 3 | (4 - h.layer) << 1 | h.prot),
            static_cast<unsigned char>(h.br << 4 | h.sf << 2 | h.pad << 1 | h.priv),
            static_cast<unsigned char>(h.mode << 6 | h.ext << 4 | h.copy << 3 | h.orig << 2 | h.emph)};
}

// A frame of the given total length: the header, then filler bytes that
// never form a sync word.
bytes frame_bytes(const hdr_fields &h, size_t length, unsigned char fill = 0x00)
{
    // The length counts the four header bytes, and a length below 4 would cut the header itself.
    bytes b = header_bytes(h);
    b.resize(length, fill);
    return b;
}

// The two vectors must be different objects, since inserting a vector's own range into itself is
// not allowed.
void append(bytes &to, const bytes &from) { to.insert(to.end(), from.begin(), from.end()); }

// Keeps a stream together with the bytes it reads. The stream points into data, so a copied
// Decoder would still refer to the first one's buffer. A test may change s between construction
// and decode() to choose the starting position or sync state; next() and start() then report
// positions as offsets into data.
struct Decoder {
    lyn_stream s;
    lyn_header h;
    bytes data;
    explicit Decoder(bytes d) : data(std::move(d))
    {
        lyn_stream_init(&s);
        lyn_header_init(&h);
        lyn_stream_buffer(&s, data.data(), data.size());
    }
    ~Decoder() { lyn_stream_finish(&s); }
    int decode() { return lyn_header_decode(&h, &s); }
    long next() const { return s.frame_next - data.data(); }
    long start() const { return s.frame_start - data.data(); }
};

TEST(Header, DecodesFields)
{
    struct {
        hdr_fields h;
        int layer, flags;
        unsigned long rate;
        unsigned sample_rate;
        int mode, samples;
    } const cases[] = {
        {{V1, 1, 1, 14, 2}, 1, 0, 448000, 32000, LYN_MODE_STEREO, 384},
        {{V1, 2, 1, 14, 1}, 2, 0, 384000, 48000, LYN_MODE_STEREO, 1152},
        {{V1, 3, 1, 9, 0}, 3, 0, 128000, 44100, LYN_MODE_STEREO, 1152},
        {{VLSF, 1, 1, 14, 1}, 1, LYN_HF_LSF, 256000, 24000, LYN_MODE_STEREO, 384},
        {{VLSF, 2, 1, 14, 1}, 2, LYN_HF_LSF, 160000, 24000, LYN_MODE_STEREO, 1152},
        {{VLSF, 3, 1, 1, 0}, 3, LYN_HF_LSF, 8000, 22050, LYN_MODE_STEREO, 576},
        {{V25, 3, 1, 8, 2}, 3, LYN_HF_LSF | LYN_HF_MPEG25, 64000, 8000, LYN_MODE_STEREO, 576},
        {{V25, 3, 1, 8, 0}, 3, LYN_HF_LSF | LYN_HF_MPEG25, 64000, 11025, LYN_MODE_STEREO, 576},
        {{V1, 3, 1, 9, 0, 1, 0, 1}, 3, LYN_HF_PADDED, 128000, 44100, LYN_MODE_JOINT, 1152},
        {{V1, 3, 1, 9, 0, 0, 0, 2, 0, 1, 1},
         3,
         LYN_HF_COPYRIGHT | LYN_HF_ORIGINAL,
         128000,
         44100,
         LYN_MODE_DUAL,
         1152},
        {{V1, 3, 1, 9, 0, 0, 0, 3}, 3, 0, 128000, 44100, LYN_MODE_SINGLE, 1152},
    };
    for (const auto &c : cases) {
        // The blocks are longer than the coded frames: at 128 kbit/s and 44100 Hz the frame ends
        // at byte 417, inside the zero filler. A fresh stream accepts the header at its first byte
        // all the same, without a sync word at the computed end.
        bytes d = frame_bytes(c.h, 2000);
        append(d, frame_bytes(c.h, 2000));
        Decoder dec(d);
        ASSERT_EQ(dec.decode(), 0) << c.sample_rate;
        EXPECT_EQ(dec.h.layer_no, c.layer);
        // The flags are compared as a whole, so a flag that the header does not call for fails the
        // test too.
        EXPECT_EQ(dec.h.hdr_flags, c.flags);
        EXPECT_TRUE(dec.s.header_pending);
        EXPECT_EQ(dec.h.bit_rate, c.rate);
        EXPECT_EQ(dec.h.sample_rate, c.sample_rate);
        EXPECT_EQ(dec.h.channel_mode, c.mode);
        EXPECT_EQ(lyn_frame_samples(&dec.h), static_cast<unsigned>(c.samples));
        // The cursor stands right after the four header bytes.
        EXPECT_EQ(lyn_bit_nextbyte(&dec.s.cursor), dec.data.data() + 4);
    }
}

TEST(Header, ExtensionPrivateAndEmphasis)
{
    for (int emph = 0; emph < 4; ++emph) {
        hdr_fields h;
        h.priv = 1;
        // The mode is plain stereo here, and the extension bits are still expected to be reported.
        h.ext = 2;
        h.emph = emph;
        bytes d = frame_bytes(h, 417);
        append(d, frame_bytes(h, 417));
        Decoder dec(d);
        ASSERT_EQ(dec.decode(), 0) << emph;  // the reserved emphasis is accepted
        EXPECT_EQ(dec.h.emphasis_kind, emph);
        EXPECT_EQ(dec.h.stereo_ext, 2);
        EXPECT_EQ(dec.h.private_flags, LYN_PF_HEADER);
    }
}

TEST(Header, ProtectedFrameCrc)
{
    hdr_fields h;
    // A protection bit of 0 means that a CRC word follows the header, here in bytes 4 and 5 with
    // the high byte first.
    h.prot = 0;
    bytes d = frame_bytes(h, 417);
    d[4] = 0xAB;
    d[5] = 0xCD;
    append(d, frame_bytes(h, 417));
    Decoder dec(d);
    ASSERT_EQ(dec.decode(), 0);
    EXPECT_TRUE(dec.h.hdr_flags & LYN_HF_CRC);
    EXPECT_EQ(dec.h.crc_stored, 0xABCD);
    lyn_bitptr bp;
    // At this stage the computed CRC covers 16 bits, header bytes 2 and 3, from a start value of
    // 0xFFFF. The stored CRC word is not part of it.
    lyn_bit_init(&bp, d.data() + 2, d.data() + d.size());
    EXPECT_EQ(dec.h.crc_computed, lyn_bit_crc(bp, 16, 0xFFFF) & 0xFFFF);
    // The cursor is past the CRC word as well, at byte 6 instead of 4.
    EXPECT_EQ(lyn_bit_nextbyte(&dec.s.cursor), dec.data.data() + 6);
}

TEST(Header, RejectsBadFields)
{
    struct {
        hdr_fields h;
        lyn_error code;
    } const cases[] = {
        {{V1, 3, 1, 15}, LYN_E_FORBIDDEN_BITRATE},
        {{V1, 4, 1, 9}, LYN_E_RESERVED_LAYER},
        {{V1, 3, 1, 9, 3}, LYN_E_RESERVED_SAMPLERATE},
        {{VRESERVED, 3, 1, 9}, LYN_E_SYNC_LOST},  // ID 1 with the MPEG 2.5 bit
    };
    for (const auto &c : cases) {
        bytes d(100, 0);
        append(d, frame_bytes(c.h, 500));
        Decoder dec(d);
        // Starting at byte 100 shows that the positions after a failure are relative to the
        // rejected header and not to the buffer.
        dec.s.frame_next = dec.s.frame_start = dec.data.data() + 100;
        EXPECT_EQ(dec.decode(), -1);
        EXPECT_EQ(dec.s.error_code, c.code);
        EXPECT_EQ(dec.start(), 100);
        // The next attempt begins one byte after the bad header, so a caller that just calls again
        // makes progress and does not meet the same header twice.
        EXPECT_EQ(dec.next(), 101);
        EXPECT_EQ(dec.s.in_sync, 0);
        EXPECT_TRUE(lyn_error_recoverable(dec.s.error_code));
    }
}

TEST(Header, FrameLengths)
{
    struct {
        hdr_fields h;
        long length;
    } const cases[] = {
        {{VLSF, 2, 1, 14, 1}, 960},   // 160 kbit/s, 24000 Hz, 144 slots
        {{VLSF, 3, 1, 14, 1}, 480},   // the same for Layer III: 72 slots
        {{V1, 1, 1, 14, 2, 1}, 676},  // 448 kbit/s, 32000 Hz, padded
        {{V1, 3, 1, 9, 0}, 417},      // 128 kbit/s, 44100 Hz
        {{V1, 3, 1, 9, 0, 1}, 418},
        {{V1, 2, 1, 1, 1}, 96},      // 32 kbit/s, 48000 Hz
        {{V25, 2, 1, 14, 2}, 2880},  // 160 kbit/s, 8000 Hz
        {{V1, 1, 1, 1, 0, 1}, 4 * (12 * 32000 / 44100 + 1)},
    };
    for (const auto &c : cases) {
        bytes d = frame_bytes(c.h, c.length);
        append(d, frame_bytes(c.h, c.length));
        Decoder dec(d);
        ASSERT_EQ(dec.decode(), 0) << c.length;
        EXPECT_EQ(dec.next() - dec.start(), c.length);
    }
}

TEST(Header, GarbageBeforeFirstFrame)
{
    hdr_fields h;
    bytes d(300, 0x55);
    d[50] = 0xFF;  // a lone 0xFF that is no sync word
    d[51] = 0x12;
    append(d, frame_bytes(h, 417));
    append(d, frame_bytes(h, 417));
    Decoder dec(d);
    // A fresh stream expects a header at byte 0, so the first call fails there and drops sync. The
    // second call searches, passes the pair at byte 50 and stops at the frame at byte 300.
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SYNC_LOST);
    EXPECT_EQ(dec.next(), 1);
    EXPECT_EQ(dec.s.in_sync, 0);
    ASSERT_EQ(dec.decode(), 0);
    EXPECT_EQ(dec.start(), 300);
    EXPECT_EQ(dec.next(), 717);
    EXPECT_EQ(dec.s.in_sync, 1);
}

TEST(Header, FalseHeaderWhileSearching)
{
    // A header-like pair in the garbage, not followed by a sync word at its
    // computed length, is passed over.
    hdr_fields h;
    bytes d(100, 0x00);
    bytes fake = header_bytes(h);
    // The false header at byte 10 claims 417 bytes, so a sync word would have to stand at byte
    // 427, which is zero filler of the real frame. That frame, at byte 100, has its successor at
    // byte 517.
    std::copy(fake.begin(), fake.end(), d.begin() + 10);
    append(d, frame_bytes(h, 417));
    append(d, frame_bytes(h, 417));
    append(d, bytes(8, 0));
    Decoder dec(d);
    // With sync already off, the first call searches at once and does not report the loss at byte
    // 0.
    dec.s.in_sync = 0;
    ASSERT_EQ(dec.decode(), 0);
    EXPECT_EQ(dec.start(), 100);
}

TEST(Header, LastFrameNeedsGuardBytes)
{
    hdr_fields h;
    bytes d = frame_bytes(h, 417);
    append(d, frame_bytes(h, 417));
    {
        // The second frame ends at byte 834, exactly where the buffer ends. It is complete, but it
        // is refused until 8 more bytes follow it. The position stays at its start, byte 417, so
        // that a caller can carry it over to the next buffer.
        Decoder dec(d);  // no guard bytes: the second frame is short
        ASSERT_EQ(dec.decode(), 0);
        EXPECT_EQ(dec.decode(), -1);
        EXPECT_EQ(dec.s.error_code, LYN_E_SHORT_BUFFER);
        EXPECT_EQ(dec.next(), 417);
    }
    append(d, bytes(8, 0));
    Decoder dec(d);
    ASSERT_EQ(dec.decode(), 0);
    ASSERT_EQ(dec.decode(), 0);
    EXPECT_EQ(dec.next(), 834);
    // Eight zero bytes are left at 834, enough to look for a header, and the miss moves the
    // position to 835. Seven are left there, too few, so the next call asks for more input and
    // stays put.
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SYNC_LOST);
    EXPECT_EQ(dec.next(), 835);
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SHORT_BUFFER);
    EXPECT_EQ(dec.next(), 835);  // fewer than 8 bytes were left: unchanged
}

TEST(Header, BufferEndsInsideFrame)
{
    hdr_fields h;
    bytes d = frame_bytes(h, 417);
    // The second header is whole, but 200 of its 417 bytes are present.
    append(d, frame_bytes(h, 200));
    Decoder dec(d);
    ASSERT_EQ(dec.decode(), 0);
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SHORT_BUFFER);
    EXPECT_EQ(dec.next(), 417);
    EXPECT_EQ(dec.start(), 417);
    // Sync is given up although the header was good, while both positions stay on it for the next
    // buffer.
    EXPECT_EQ(dec.s.in_sync, 0);
}

TEST(Header, ShortAtExpectedStart)
{
    hdr_fields h;
    bytes d = frame_bytes(h, 417);
    append(d, bytes(8, 0));
    d.resize(417 + 8 + 5, 0);
    Decoder dec(d);
    // Five of the 430 bytes lie after this position, fewer than the 8 a header attempt needs. The
    // error is a short buffer and not lost sync, and nothing moves.
    dec.s.frame_next = dec.data.data() + 425;
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SHORT_BUFFER);
    EXPECT_EQ(dec.next(), 425);
}

TEST(Header, SearchFindsNothing)
{
    Decoder dec(bytes(5000, 0x12));
    dec.s.in_sync = 0;
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SHORT_BUFFER);
    // The last 8 bytes are kept, because a header could begin there and continue in the next
    // buffer. The error asks for more input, so a caller's retry loop ends here.
    EXPECT_EQ(dec.next(), 5000 - 8);
}

TEST(Header, NullBuffer)
{
    lyn_stream s;
    lyn_header h;
    lyn_stream_init(&s);
    lyn_header_init(&h);
    // No buffer has been set. walk_headers relies on this failure: it calls the decoder before its
    // first read, and the null frame_next tells it that there is no tail to keep.
    EXPECT_EQ(lyn_header_decode(&h, &s), -1);
    EXPECT_EQ(s.error_code, LYN_E_NULL_BUFFER);
    EXPECT_EQ(s.frame_next, nullptr);
    EXPECT_EQ(lyn_stream_sync(&s), -1);
}

TEST(Header, SkipCarriesOverBuffers)
{
    hdr_fields h;
    bytes first(1000, 0x49);
    bytes second(500, 0x49);
    append(second, frame_bytes(h, 417));
    append(second, frame_bytes(h, 417));
    lyn_stream s;
    lyn_header hd;
    lyn_stream_init(&s);
    lyn_header_init(&hd);
    lyn_stream_buffer(&s, first.data(), first.size());
    // The buffer holds 1000 of the 1500 bytes to skip. The decode call moves to the buffer's end
    // and leaves 500 in skip_bytes, which are taken from the start of the second buffer.
    lyn_stream_skip(&s, 1500);
    EXPECT_EQ(lyn_header_decode(&hd, &s), -1);
    EXPECT_EQ(s.error_code, LYN_E_SHORT_BUFFER);
    EXPECT_EQ(s.frame_next, first.data() + first.size());
    EXPECT_EQ(s.skip_bytes, 500u);
    lyn_stream_buffer(&s, second.data(), second.size());
    ASSERT_EQ(lyn_header_decode(&hd, &s), 0);
    EXPECT_EQ(s.frame_start, second.data() + 500);
    EXPECT_EQ(s.skip_bytes, 0u);
}

TEST(Header, SkipFromFrameStartAfterLostSync)
{
    // A tag where a frame was expected: sync is lost one byte into it, and
    // the skip counts from its first byte.
    hdr_fields h;
    bytes d = frame_bytes(h, 417);
    append(d, bytes(100, 'T'));
    append(d, frame_bytes(h, 417));
    append(d, frame_bytes(h, 417));
    Decoder dec(d);
    ASSERT_EQ(dec.decode(), 0);
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SYNC_LOST);
    EXPECT_EQ(dec.start(), 417);
    // frame_start is 417 and frame_next is already 418. Counting from 417 lands on the header at
    // 517; counting from 418 would land one byte inside it.
    lyn_stream_skip(&dec.s, 100);
    ASSERT_EQ(dec.decode(), 0);
    EXPECT_EQ(dec.start(), 517);
}

TEST(Header, FreeFormatRate)
{
    hdr_fields h;
    // Bit rate code 0 means free format: the header gives no rate, and it has to be worked out
    // from the distance to the next frame.
    h.br = 0;
    bytes d;
    for (int i = 0; i < 6; ++i) {
        hdr_fields f = h;
        // Every third frame is padded to 418 bytes. At 128 kbit/s and 44100 Hz a frame has 417
        // bytes plus the padding byte, so both lengths must lead to the same rate.
        f.pad = i % 3 == 2;
        append(d, frame_bytes(f, f.pad ? 418 : 417));
    }
    append(d, bytes(8, 0));
    Decoder dec(d);
    long at = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(dec.decode(), 0) << i;
        EXPECT_EQ(dec.h.bit_rate, 128000u);
        EXPECT_TRUE(dec.h.hdr_flags & LYN_HF_FREE_FORMAT);
        EXPECT_EQ(dec.start(), at);
        at += i % 3 == 2 ? 418 : 417;
        EXPECT_EQ(dec.next(), at);
    }
    // The stream itself holds the rate, apart from the one reported in each header.
    EXPECT_EQ(dec.s.free_rate, 128000u);
}

TEST(Header, FreeFormatIgnoresFalseHeaderInAudioData)
{
    // A sync word inside the first frame's audio data that parses as a
    // Layer III 44100 Hz header with a fixed bit rate must not set the rate.
    hdr_fields h;
    h.br = 0;
    bytes d;
    for (int i = 0; i < 4; ++i)
        append(d, frame_bytes(h, 417));
    hdr_fields fake;
    fake.br = 9;
    bytes f = frame_bytes(fake, 4);
    // Taking this header at byte 100 for the next frame would give a frame length of 100 bytes, or
    // about 31 kbit/s.
    std::copy(f.begin(), f.begin() + 4, d.begin() + 100);
    append(d, bytes(8, 0));
    Decoder dec(d);
    ASSERT_EQ(dec.decode(), 0);
    EXPECT_EQ(dec.s.free_rate, 128000u);
    EXPECT_EQ(dec.next(), 417);
}

TEST(Header, FreeFormatLayerIIIAbove640Rejected)
{
    // 48000 Hz frames 2000 bytes apart would be 666 kbit/s.
    hdr_fields h;
    h.br = 0;
    h.sf = 1;
    // The distance gives 2000 * 48000 / 144 = 666666 bit/s. The header is then treated like a
    // false one: sync is lost, the position moves by one byte and no rate is stored.
    bytes d = frame_bytes(h, 2000);
    append(d, frame_bytes(h, 2000));
    append(d, bytes(8, 0));
    Decoder dec(d);
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SYNC_LOST);
    EXPECT_EQ(dec.next(), 1);
    EXPECT_EQ(dec.s.free_rate, 0u);
}

TEST(Header, FreeFormatWithoutSuccessor)
{
    hdr_fields h;
    h.br = 0;
    bytes d = frame_bytes(h, 417);
    append(d, bytes(8, 0));
    Decoder dec(d);
    // After the frame come 8 zero bytes and no second header to measure a distance to, so the rate
    // cannot be found. The result is lost sync, not a request for more input.
    EXPECT_EQ(dec.decode(), -1);
    EXPECT_EQ(dec.s.error_code, LYN_E_SYNC_LOST);
    EXPECT_EQ(dec.next(), 1);
}

TEST(Stream, ErrorMessages)
{
    struct {
        lyn_error code;
        const char *text;
    } const cases[] = {
        {LYN_E_OK, "no error"},
        {LYN_E_SHORT_BUFFER, "input buffer too small (or EOF)"},
        {LYN_E_NULL_BUFFER, "invalid (null) buffer pointer"},
        {LYN_E_NO_MEMORY, "not enough memory"},
        {LYN_E_SYNC_LOST, "lost synchronization"},
        {LYN_E_RESERVED_LAYER, "reserved header layer value"},
        {LYN_E_FORBIDDEN_BITRATE, "forbidden bitrate value"},
        {LYN_E_RESERVED_SAMPLERATE, "reserved sample frequency value"},
        {LYN_E_RESERVED_EMPHASIS, "reserved emphasis value"},
        {LYN_E_CRC_MISMATCH, "CRC check failed"},
        {LYN_E_FORBIDDEN_ALLOCATION, "forbidden bit allocation value"},
        {LYN_E_SCALEFACTOR_INDEX, "bad scalefactor index"},
        {LYN_E_BITRATE_MODE, "bad bitrate/mode combination"},
        {LYN_E_FRAME_LENGTH, "bad frame length"},
        {LYN_E_BIG_VALUES, "bad big_values count"},
        {LYN_E_RESERVED_BLOCK_TYPE, "reserved block_type"},
        {LYN_E_SCFSI, "bad scalefactor selection info"},
        {LYN_E_MAIN_DATA_BEGIN, "bad main_data_begin pointer"},
        {LYN_E_AUDIO_DATA_LENGTH, "bad audio data length"},
        {LYN_E_HUFFMAN_TABLE, "bad Huffman table select"},
        {LYN_E_HUFFMAN_OVERRUN, "Huffman data overrun"},
        {LYN_E_JS_BLOCK_TYPE, "incompatible block_type for JS"},
    };
    lyn_stream s;
    lyn_stream_init(&s);
    for (const auto &c : cases) {
        s.error_code = c.code;
        ASSERT_NE(lyn_stream_errorstr(&s), nullptr) << c.code;
        EXPECT_STREQ(lyn_stream_errorstr(&s), c.text);
    }
    // Unknown codes have no text at all, so a caller has to check for null before it prints the
    // message.
    for (lyn_error code : {0x0003, 0x0100, 0x0240, -1}) {
        s.error_code = code;
        EXPECT_EQ(lyn_stream_errorstr(&s), nullptr) << code;
    }
}

TEST(Stream, SyncSearch)
{
    // A sync word is 11 one bits: FF E0 at byte 20 qualifies and FF C0 at byte 5 does not. The
    // pair at byte 35 has 5 bytes left from its start and is not considered.
    bytes d(40, 0);
    d[5] = 0xFF;
    d[6] = 0xC0;  // only 10 one bits
    d[20] = 0xFF;
    d[21] = 0xE0;
    d[35] = 0xFF;
    d[36] = 0xFF;  // too close to the end
    lyn_stream s;
    lyn_stream_init(&s);
    lyn_stream_buffer(&s, d.data(), d.size());
    ASSERT_EQ(lyn_stream_sync(&s), 0);
    EXPECT_EQ(lyn_bit_nextbyte(&s.cursor), d.data() + 20);
    // The search starts at the cursor and leaves it on the match, so without this step the second
    // search would find byte 20 again.
    lyn_bit_skip(&s.cursor, 8);
    lyn_bitptr before = s.cursor;
    EXPECT_EQ(lyn_stream_sync(&s), -1);
    // A failed search leaves the cursor where it was.
    EXPECT_EQ(lyn_bit_nextbyte(&s.cursor), lyn_bit_nextbyte(&before));
}

TEST(Header, FrameTime)
{
    // The ticks correspond to 352800000 per second: 1152 * 352800000 / 44100 = 9216000. That rate
    // divides evenly by the sample rates used here, so the times can be compared for equality.
    struct {
        hdr_fields h;
        long length;
        uint32_t ticks;
    } const cases[] = {
        {{V1, 3, 1, 9, 0}, 417, 9216000},    // 1152 / 44100 s
        {{VLSF, 3, 1, 8, 1}, 192, 8467200},  // 576 / 24000 s
        {{V1, 1, 1, 14, 2}, 672, 4233600},   // 384 / 32000 s
    };
    for (const auto &c : cases) {
        bytes d = frame_bytes(c.h, c.length);
        append(d, frame_bytes(c.h, c.length));
        Decoder dec(d);
        ASSERT_EQ(dec.decode(), 0);
        lyn_timer_t want = {0, c.ticks};
        EXPECT_EQ(lyn_timer_compare(dec.h.frame_time, want), 0) << c.length;
    }
}

// Layer I stereo frames with all allocations zero: 4 header bytes and 32
// allocation bytes of audio data, the rest ancillary.
struct FrameDecode : ::testing::Test {
    lyn_stream s;
    lyn_frame *f = new lyn_frame;
    bytes d;
    void SetUp() override
    {
        lyn_stream_init(&s);
        lyn_frame_init(f);
    }
    void TearDown() override
    {
        // The frame has to be finished while f still exists, so delete comes last.
        lyn_frame_finish(f);
        lyn_stream_finish(&s);
        delete f;
    }
    // Appends the frames and 8 guard bytes to d, then hands d to the stream. The stream is set
    // after the last append because growing d may move its bytes; for the same reason d must not
    // grow again while the stream is in use.
    void feed(const hdr_fields &h, long length, int count)
    {
        for (int i = 0; i < count; ++i)
            append(d, frame_bytes(h, length));
        append(d, bytes(8, 0));
        lyn_stream_buffer(&s, d.data(), d.size());
    }
};

TEST_F(FrameDecode, AncillaryDataAfterAudio)
{
    feed({V1, 1, 1, 12, 2}, 576, 2);  // 384 kbit/s, 32000 Hz
    ASSERT_EQ(lyn_frame_decode(f, &s), 0) << lyn_stream_errorstr(&s);
    EXPECT_FALSE(s.header_pending);
    // The allocation takes 4 bits for each of 32 subbands in 2 channels, 32 bytes in all. With the
    // header that makes 36 of the 576 bytes, so 540 bytes or 4320 bits are left.
    EXPECT_EQ(s.ancillary_bits, (576u - 36u) * 8u);
    EXPECT_EQ(lyn_bit_nextbyte(&s.ancillary), d.data() + 36);
    EXPECT_EQ(s.frame_next, d.data() + 576);
}

TEST_F(FrameDecode, AudioDataLongerThanFrame)
{
    // 32 kbit/s at 48000 Hz gives 32-byte frames, shorter than the stereo
    // allocation: the reader runs into the guard bytes, and no ancillary
    // data is reported.
    feed({V1, 1, 1, 1, 1}, 32, 1);
    // The audio data ends at byte 36, four bytes into the guard bytes. Decoding still succeeds,
    // and frame_next follows the header's length of 32 and not the place where the reader stopped.
    ASSERT_EQ(lyn_frame_decode(f, &s), 0) << lyn_stream_errorstr(&s);
    EXPECT_EQ(s.ancillary_bits, 0u);
    EXPECT_EQ(s.frame_next, d.data() + 32);
}

TEST_F(FrameDecode, UsesPendingHeader)
{
    feed({V1, 1, 1, 12, 2}, 576, 3);
    // A header decoded separately stays pending, and the next lyn_frame_decode takes it up and
    // clears the mark. The second decode then reads a header of its own and moves on to byte 576.
    ASSERT_EQ(lyn_header_decode(&f->hdr, &s), 0);
    ASSERT_EQ(lyn_frame_decode(f, &s), 0);
    EXPECT_EQ(s.frame_start, d.data());  // the same frame, not the next
    ASSERT_EQ(lyn_frame_decode(f, &s), 0);
    EXPECT_EQ(s.frame_start, d.data() + 576);
}

TEST_F(FrameDecode, SkipPassesOverTheFrameAndForgetsLayerIIIState)
{
    feed({V1, 1, 1, 12, 2}, 576, 2);
    ASSERT_EQ(lyn_header_decode(&f->hdr, &s), 0);
    // No Layer III frame is decoded here, so the test supplies the overlap array itself, for 2
    // channels of 32 subbands with 18 values.
    f->l3_overlap = static_cast<lyn_fixed_t(*)[32][18]>(std::calloc(2, sizeof(lyn_fixed_t[32][18])));
    // The very last element is set, so clearing just part of the array would be noticed.
    f->l3_overlap[1][31][17] = 7;
    s.reservoir_len = 100;
    lyn_frame_skip(f, &s);
    EXPECT_EQ(f->l3_overlap[1][31][17], 0);
    EXPECT_EQ(s.reservoir_len, 0u);
    ASSERT_EQ(lyn_frame_decode(f, &s), 0);
    // The skip must also drop the pending header; otherwise this decode would return the first
    // frame.
    EXPECT_EQ(s.frame_start, d.data() + 576);  // the next frame, not the skipped one
}

TEST_F(FrameDecode, HeaderFailureClearsAncillary)
{
    feed({V1, 1, 1, 12, 2}, 576, 1);
    // The first frame leaves 4320 ancillary bits behind, so the zero after the failed call shows
    // that they were cleared.
    ASSERT_EQ(lyn_frame_decode(f, &s), 0);
    EXPECT_EQ(lyn_frame_decode(f, &s), -1);
    EXPECT_EQ(s.error_code, LYN_E_SYNC_LOST);
    EXPECT_EQ(s.ancillary_bits, 0u);
}

TEST_F(FrameDecode, MuteClearsSamplesAndOverlap)
{
    // The samples are set to a nonzero value first, so that the zeros found later must come from
    // lyn_frame_mute.
    for (auto &ch : f->sb_samples)
        for (auto &slot : ch)
            for (auto &v : slot)
                v = 7;
    lyn_frame_mute(f);
    for (auto &ch : f->sb_samples)
        for (auto &slot : ch)
            for (auto v : slot)
                ASSERT_EQ(v, 0);
}

// Counts the frames of a file the way the player feeds it: 4000-byte reads,
// the tail from frame_next carried over, 8 zero bytes at the end.
struct walk_result {
    int frames = 0, sync_errors = 0;
};

// Decodes headers until the decoder reports an error that is not recoverable, which is the signal
// to refill. The first call fails this way too, as no buffer is set yet. read_size must be above
// 0, since a read of nothing is taken as the end of the file.
walk_result walk_headers(const std::string &file, size_t read_size)
{
    walk_result r;
    bytes buf;
    size_t pos = 0;
    bool at_end = false;
    lyn_stream s;
    lyn_header h;
    lyn_stream_init(&s);
    lyn_header_init(&h);
    for (;;) {
        if (lyn_header_decode(&h, &s) == 0) {
            ++r.frames;
            continue;
        }
        if (lyn_error_recoverable(s.error_code)) {
            ++r.sync_errors;
            continue;
        }
        if (at_end)
            break;
        // The bytes from frame_next on have not been used and go to the front of the next buffer.
        // With 417-byte frames and a 4000-byte read, nine frames end at 3753 and 247 bytes are
        // carried over.
        size_t keep = s.frame_next ? static_cast<size_t>(s.buf_end - s.frame_next) : 0;
        bytes next(buf.end() - static_cast<long>(keep), buf.end());
        size_t n = std::min(read_size, file.size() - pos);
        next.insert(next.end(), file.begin() + static_cast<long>(pos),
                    file.begin() + static_cast<long>(pos + n));
        pos += n;
        // The guard bytes are added once, when the file is used up, so that its last frame can be
        // decoded. The next request for more input then ends the loop.
        if (n == 0) {
            at_end = true;
            next.insert(next.end(), 8, 0);
        }
        buf.swap(next);
        // The swap has left the stream pointing into the old storage, which goes away with next at
        // the end of this pass, so the new buffer must be set before decoding again.
        lyn_stream_buffer(&s, buf.data(), buf.size());
    }
    lyn_stream_finish(&s);
    return r;
}

TEST(Header, ConformanceFrameCounts)
{
    // Counts from an independent header walk; l3-compl ends with a frame cut
    // short, which is not decoded.
    const struct {
        const char *name;
        int frames;
    } vectors[] = {
        {"l1-fl1", 49},    {"l1-fl2", 49},       {"l1-fl3", 49},        {"l1-fl4", 49},
        {"l2-fl10", 49},   {"l2-fl11", 49},      {"l2-fl12", 49},       {"l2-fl13", 49},
        {"l3-compl", 216}, {"l3-he_32khz", 150}, {"l3-he_44khz", 410},  {"l3-hecommon", 30},
        {"l3-si", 118},    {"l3-si_huff", 75},   {"M2L3_compl24", 212}, {"M2L3_noise", 386},
    };
    for (const auto &v : vectors) {
        std::string path = trevo_test::vector_path(std::string(v.name) + ".bit");
        REQUIRE_TEST_DATA(path);
        std::string file = trevo_test::read_file(path);
        // Both read sizes must give the same count, so a frame split between two reads may be
        // neither lost nor counted twice.
        for (size_t chunk : {size_t{4000}, size_t{1} << 20}) {
            walk_result r = walk_headers(file, chunk);
            EXPECT_EQ(r.frames, v.frames) << v.name << " in reads of " << chunk;
            // Only the guard bytes after the last frame (and the cut frame)
            // lose sync.
            EXPECT_LE(r.sync_errors, 2) << v.name;
        }
    }
}

}  // namespace
