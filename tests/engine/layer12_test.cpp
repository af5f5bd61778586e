// Layer I and II decoding on hand-built frame bodies and on the CRC
// protected conformance vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conformance.h"
#include "engine/bit.h"
#include "engine/dsp.h"
#include "engine/fixed.h"
#include "engine/frame.h"
#include "engine/layer12_tables.h"
#include "engine/stream.h"

namespace {

// Writes bits most significant first, padded with zero bytes.
struct bit_writer {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(2048, 0);
    unsigned pos = 0;
    void put(uint32_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0; ++pos)
            if (value >> i & 1)
                bytes[pos / 8] |= static_cast<unsigned char>(0x80 >> (pos % 8));
    }
    bool bit(unsigned at) const { return bytes[at / 8] >> (7 - at % 8) & 1; }
    void flip(unsigned at) { bytes[at / 8] ^= static_cast<unsigned char>(0x80 >> (at % 8)); }
};

// Plain bit-by-bit CRC-16 (polynomial 0x8005) over n bits from bit `from`.
unsigned slow_crc(const bit_writer &w, unsigned from, unsigned n, unsigned crc)
{
    for (unsigned i = 0; i < n; ++i) {
        const unsigned b = w.bit(from + i);
        crc = ((crc >> 15 ^ b) & 1) ? (crc << 1) ^ 0x8005 : crc << 1;
        crc &= 0xFFFF;
    }
    return crc;
}

struct body {
    lyn_stream stream;
    std::unique_ptr<lyn_frame> frame = std::make_unique<lyn_frame>();
    body(int mode, int ext = 0)
    {
        std::memset(&stream, 0, sizeof stream);
        std::memset(frame.get(), 0, sizeof *frame);
        frame->hdr.channel_mode = mode;
        frame->hdr.stereo_ext = ext;
        frame->hdr.sample_rate = 44100;
        frame->hdr.bit_rate = 128000;
    }
    int run(int layer, const bit_writer &w)
    {
        lyn_bit_init(&stream.cursor, w.bytes.data(), w.bytes.data() + w.bytes.size());
        stream.frame_start = w.bytes.data();
        stream.frame_next = w.bytes.data() + w.bytes.size() - LYN_GUARD_BYTES;
        stream.buf_end = w.bytes.data() + w.bytes.size();
        start = stream.cursor;
        return layer == 1 ? lyn_layer_I(&stream, frame.get()) : lyn_layer_II(&stream, frame.get());
    }
    unsigned consumed() const { return lyn_bit_length(&start, &stream.cursor); }
    lyn_bitptr start{};
};

double real(lyn_fixed_t v) { return v / 268435456.0; }

TEST(LayerI, RequantisesAndScales)
{
    // Mono: subband 0 with 2-bit samples, subband 1 with index 63, others empty.
    bit_writer w;
    w.put(1, 4);
    w.put(3, 4);  // 4-bit samples
    for (int sb = 2; sb < 32; ++sb)
        w.put(0, 4);
    w.put(0, 6);   // 2.0
    w.put(63, 6);  // silence
    for (int s = 0; s < 12; ++s) {
        w.put(s % 2 ? 3 : 0, 2);
        w.put(15, 4);
    }
    body b(LYN_MODE_SINGLE);
    for (auto &slot : b.frame->sb_samples[1])
        for (auto &v : slot)
            v = 0x777;
    ASSERT_EQ(b.run(1, w), 0);
    EXPECT_EQ(b.consumed(), 128u + 12 + 12 * 6);
    for (int s = 0; s < 12; ++s) {
        // Code 0 is -1.0, code 3 is +0.5: (f + 0.5) * 4/3, then times 2.0.
        EXPECT_NEAR(real(b.frame->sb_samples[0][s][0]), s % 2 ? 8.0 / 3 : -4.0 / 3, 1e-7);
        EXPECT_EQ(b.frame->sb_samples[0][s][1], 0);
        for (int sb = 2; sb < 32; ++sb)
            EXPECT_EQ(b.frame->sb_samples[0][s][sb], 0);
        for (int sb = 0; sb < 32; ++sb)
            ASSERT_EQ(b.frame->sb_samples[1][s][sb], 0x777);
    }
}

TEST(LayerI, SharedSubbandsUseEachChannelsScale)
{
    // Joint stereo, bound 4: subband 4 carries one code for both channels.
    bit_writer w;
    for (int sb = 0; sb < 4; ++sb)
        w.put(0, 8);
    w.put(1, 4);  // subband 4, shared, 2-bit samples
    for (int sb = 5; sb < 32; ++sb)
        w.put(0, 4);
    w.put(0, 6);  // channel 0: 2.0
    w.put(3, 6);  // channel 1: 1.0
    for (int s = 0; s < 12; ++s)
        w.put(3, 2);
    body b(LYN_MODE_JOINT, 0);
    ASSERT_EQ(b.run(1, w), 0);
    EXPECT_TRUE(b.frame->hdr.hdr_flags & LYN_HF_INTENSITY);
    EXPECT_EQ(b.consumed(), 8 * 4 + 28 * 4 + 12 + 24u);
    for (int s = 0; s < 12; ++s) {
        EXPECT_NEAR(real(b.frame->sb_samples[0][s][4]), 8.0 / 3, 1e-7);
        EXPECT_NEAR(real(b.frame->sb_samples[1][s][4]), 4.0 / 3, 1e-7);
    }
}

TEST(LayerI, ForbiddenAllocation)
{
    bit_writer w;
    w.put(0, 4 * 7);
    w.put(15, 4);
    // A correct CRC does not make the value acceptable.
    body b(LYN_MODE_SINGLE);
    b.frame->hdr.hdr_flags = LYN_HF_CRC;
    b.frame->hdr.crc_computed = 0xFFFF;
    b.frame->hdr.crc_stored = static_cast<uint16_t>(slow_crc(w, 0, 128, 0xFFFF));
    EXPECT_EQ(b.run(1, w), -1);
    EXPECT_EQ(b.stream.error_code, LYN_E_FORBIDDEN_ALLOCATION);
    EXPECT_STREQ(lyn_stream_errorstr(&b.stream), "forbidden bit allocation value");
}

// The CRC covers exactly the allocation fields: a flipped bit inside them
// fails, the first bit after them does not.
TEST(LayerI, CrcCoversAllocationBits)
{
    struct crc_case {
        int mode, ext;
        unsigned bits;
    };
    const crc_case cases[] = {{LYN_MODE_STEREO, 0, 256}, {LYN_MODE_SINGLE, 0, 128}, {LYN_MODE_JOINT, 1, 160}};
    for (const auto &c : cases) {
        for (int flip = -1; flip <= 1; ++flip) {
            bit_writer w;  // all allocations 0: the body is only allocation bits
            const unsigned stored = slow_crc(w, 0, c.bits, 0x1D0F);
            if (flip == 0)
                w.flip(c.bits - 1);
            if (flip == 1)
                w.flip(c.bits);  // outside the protected bits
            body b(c.mode, c.ext);
            b.frame->hdr.hdr_flags = LYN_HF_CRC;
            b.frame->hdr.crc_computed = 0x1D0F;
            b.frame->hdr.crc_stored = static_cast<uint16_t>(stored);
            const int rc = b.run(1, w);
            if (flip == 0) {
                EXPECT_EQ(rc, -1) << c.bits;
                EXPECT_EQ(b.stream.error_code, LYN_E_CRC_MISMATCH) << c.bits;
                EXPECT_EQ(b.consumed(), 0u) << "CRC is checked before the allocation is read";
                body nocheck(c.mode, c.ext);
                nocheck.frame->hdr = b.frame->hdr;
                nocheck.frame->hdr.crc_computed = 0x1D0F;
                nocheck.frame->option_flags = LYN_OPT_NO_CRC_CHECK;
                EXPECT_EQ(nocheck.run(1, w), 0) << c.bits;
            } else if (flip == -1) {
                EXPECT_EQ(rc, 0) << c.bits;
                EXPECT_EQ(b.frame->hdr.crc_computed, stored);
            } else {
                // The flipped bit lands in a later allocation field or past the
                // body; either way the CRC holds.
                EXPECT_NE(b.stream.error_code, LYN_E_CRC_MISMATCH) << c.bits;
            }
        }
    }
}

// With every allocation 0 the body is just the allocation fields, whose
// total width identifies the subband layout and bound chosen.
TEST(LayerII, LayoutSelection)
{
    struct layout_case {
        int mode, ext, flags;
        unsigned long rate;
        unsigned sample_rate;
        unsigned bits;  // A 88, B 94, C 26, D 38, LSF 75 per channel
    };
    const layout_case cases[] = {
        {LYN_MODE_SINGLE, 0, 0, 192000, 48000, 88},
        {LYN_MODE_SINGLE, 0, 0, 192000, 44100, 94},
        {LYN_MODE_SINGLE, 0, 0, 192000, 32000, 94},
        {LYN_MODE_SINGLE, 0, 0, 48000, 48000, 26},
        {LYN_MODE_SINGLE, 0, 0, 56000, 32000, 88},
        {LYN_MODE_STEREO, 0, 0, 32000, 44100, 2 * 26},
        {LYN_MODE_STEREO, 0, 0, 32000, 32000, 2 * 38},
        {LYN_MODE_DUAL, 0, 0, 96000, 48000, 2 * 26},
        {LYN_MODE_STEREO, 0, 0, 112000, 44100, 2 * 88},
        {LYN_MODE_STEREO, 0, 0, 160000, 32000, 2 * 88},
        {LYN_MODE_STEREO, 0, 0, 192000, 44100, 2 * 94},
        {LYN_MODE_STEREO, 0, 0, 192000, 48000, 2 * 88},
        {LYN_MODE_STEREO, 0, LYN_HF_LSF, 160000, 24000, 2 * 75},
        {LYN_MODE_SINGLE, 0, LYN_HF_LSF, 8000, 8000, 75},
        {LYN_MODE_SINGLE, 0, LYN_HF_FREE_FORMAT, 320000, 44100, 94},
        {LYN_MODE_SINGLE, 0, LYN_HF_FREE_FORMAT, 320000, 48000, 88},
        // Joint stereo: 3 in layout C keeps bound 8 (the subband limit);
        // 0 in layout A shares subbands 4..26 (16 + 16 + 72 bits).
        {LYN_MODE_JOINT, 3, 0, 32000, 44100, 2 * 26},
        {LYN_MODE_JOINT, 0, 0, 128000, 44100, 104},
    };
    for (const auto &c : cases) {
        bit_writer w;
        body b(c.mode, c.ext);
        b.frame->hdr.hdr_flags = c.flags;
        b.frame->hdr.bit_rate = c.rate;
        b.frame->hdr.sample_rate = c.sample_rate;
        for (auto &slot : b.frame->sb_samples[0])
            for (auto &v : slot)
                v = 1;
        ASSERT_EQ(b.run(2, w), 0) << c.rate << " " << c.sample_rate;
        EXPECT_EQ(b.consumed(), c.bits) << c.rate << " " << c.sample_rate << " mode " << c.mode;
        EXPECT_EQ(!!(b.frame->hdr.hdr_flags & LYN_HF_INTENSITY), c.mode == LYN_MODE_JOINT);
        for (auto &slot : b.frame->sb_samples[0])
            for (auto v : slot)
                ASSERT_EQ(v, 0);
    }
}

TEST(LayerII, BadBitrateModeCombination)
{
    bit_writer w;
    body b(LYN_MODE_SINGLE);
    b.frame->hdr.bit_rate = 224000;
    b.frame->hdr.sample_rate = 48000;
    EXPECT_EQ(b.run(2, w), -1);
    EXPECT_EQ(b.stream.error_code, LYN_E_BITRATE_MODE);
    EXPECT_STREQ(lyn_stream_errorstr(&b.stream), "bad bitrate/mode combination");
}

TEST(LayerII, GroupedCodesAndScaleSelection)
{
    // Layout C, mono (32000 bit/s at 44100 Hz): subband 0 (alloc class 5)
    // with value 1 = 3-level grouped; subband 2 (class 2) with value 5 =
    // 5-bit codes (class 5). Everything else empty.
    bit_writer w;
    w.put(1, 4);
    w.put(0, 4);
    w.put(5, 3);
    for (int sb = 3; sb < 8; ++sb)
        w.put(0, 3);
    w.put(3, 2);   // subband 0: parts 0 | 1, 2
    w.put(1, 2);   // subband 2: parts 0, 1 | 2
    w.put(3, 6);   // subband 0 part 0: 1.0
    w.put(6, 6);   //           parts 1, 2: 0.5
    w.put(0, 6);   // subband 2 parts 0, 1: 2.0
    w.put(63, 6);  //           part 2: silence
    for (int g = 0; g < 12; ++g) {
        w.put(g % 2 ? 5 : 26, 5);  // 2,1,0 or 2,2,2
        for (int i = 0; i < 3; ++i)
            w.put(31, 5);  // the largest 5-bit code: (15/16 + 1/16) * 32/31
    }
    body b(LYN_MODE_SINGLE);
    b.frame->hdr.bit_rate = 32000;
    ASSERT_EQ(b.run(2, w), 0);
    EXPECT_EQ(b.consumed(), 26 + 4 + 24 + 12 * 20u);
    for (int g = 0; g < 12; ++g) {
        const double scale0 = g < 4 ? 1.0 : 0.5, scale2 = g < 8 ? 2.0 : 0.0;
        const double levels[3] = {-2.0 / 3, 0.0, 2.0 / 3};
        for (int i = 0; i < 3; ++i) {
            const int code = g % 2 ? (5 / (i == 0 ? 1 : i == 1 ? 3 : 9)) % 3 : 2;
            EXPECT_NEAR(real(b.frame->sb_samples[0][3 * g + i][0]), levels[code] * scale0, 1e-7)
                << "granule " << g << " sample " << i;
            EXPECT_NEAR(real(b.frame->sb_samples[0][3 * g + i][2]), 32.0 / 31 * scale2, 1e-7);
            for (int sb : {1, 3, 8, 20, 31})
                EXPECT_EQ(b.frame->sb_samples[0][3 * g + i][sb], 0);
        }
    }
}

// A protected stream decodes without CRC errors; a flipped bit in the
// protected allocation data of the first frame is caught unless the check
// is off, and one in the samples is not a CRC matter.
TEST(LayerCrc, ConformanceStreams)
{
    struct crc_case {
        const char *name;
        size_t byte;  // offset of the flipped byte in the file
        unsigned crc_errors;
    };
    const crc_case cases[] = {
        {"l1-fl1", 0, 0},  {"l1-fl1", 6, 1},    {"l1-fl1", 37, 1}, {"l1-fl1", 38, 0}, {"l2-fl10", 0, 0},
        {"l2-fl10", 7, 1}, {"l2-fl10", 500, 0}, {"l2-fl12", 0, 0}, {"l2-fl12", 8, 1},
    };
    for (const auto &c : cases) {
        const std::string path = trevo_test::vector_path(std::string(c.name) + ".bit");
        REQUIRE_TEST_DATA(path);
        std::string bytes = trevo_test::read_file(path);
        if (c.byte)
            bytes[c.byte] = static_cast<char>(bytes[c.byte] ^ 0x04);
        const auto checked = trevo_test::decode_bytes(bytes);
        EXPECT_EQ(checked.crc_errors, c.crc_errors) << c.name << " byte " << c.byte;
        EXPECT_EQ(checked.frames, 49u - c.crc_errors) << c.name << " byte " << c.byte;
        const auto unchecked = trevo_test::decode_bytes(bytes, LYN_OPT_NO_CRC_CHECK);
        EXPECT_EQ(unchecked.crc_errors, 0u) << c.name << " byte " << c.byte;
        EXPECT_EQ(unchecked.frames, 49u) << c.name << " byte " << c.byte;
    }
}

}  // namespace

namespace {

// Frames whose allocation asks for far more bits than they hold, at the very
// end of an exactly sized buffer: decoding reads nothing past it (the
// sanitizer build checks that) and leaves no ancillary data.
TEST(LayerBounds, OversizedAllocationStaysInBuffer)
{
    struct bounds_case {
        unsigned char header[4];
        size_t length;
        unsigned char fill;
    };
    const bounds_case cases[] = {
        {{0xFF, 0xFF, 0x14, 0x00}, 32, 0xEE},  // Layer I, 32 kbit/s, 48 kHz, stereo
        {{0xFF, 0xFD, 0x14, 0xC0}, 96, 0xFF},  // Layer II, 32 kbit/s, 48 kHz, mono
        {{0xFF, 0xFD, 0x14, 0x40}, 96, 0xFF},  // Layer II, joint stereo
    };
    for (const auto &c : cases) {
        auto bytes = std::make_unique<unsigned char[]>(c.length + LYN_GUARD_BYTES);
        std::memset(bytes.get(), c.fill, c.length);
        std::memcpy(bytes.get(), c.header, 4);
        std::memset(bytes.get() + c.length, 0, LYN_GUARD_BYTES);
        lyn_stream stream;
        auto frame = std::make_unique<lyn_frame>();
        lyn_stream_init(&stream);
        lyn_frame_init(frame.get());
        lyn_stream_buffer(&stream, bytes.get(), c.length + LYN_GUARD_BYTES);
        const int rc = lyn_frame_decode(frame.get(), &stream);
        if (rc != 0) {
            EXPECT_NE(stream.error_code, LYN_E_SHORT_BUFFER) << "layer " << (c.header[1] >> 1 & 3);
        } else {
            EXPECT_EQ(stream.ancillary_bits, 0u);
            EXPECT_LE(lyn_bit_nextbyte(&stream.cursor), bytes.get() + c.length);
        }
        lyn_frame_finish(frame.get());
        lyn_stream_finish(&stream);
    }
}

}  // namespace

namespace {

// Streams made by twolame in layouts the conformance vectors do not cover
// (lower sampling frequencies, joint stereo, mono): the engine agrees with
// mpg123 within the precision of its 14-bit window and 16-bit filter
// memory, which costs up to about 1 LSB RMS on loud signals.
TEST(PeerLayerII, EncodedStreamsMatchMpg123)
{
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("twolame");
    SKIP_WITHOUT_TOOL("mpg123");
    struct peer_case {
        const char *signal;  // sox output options and synth effect
        const char *encode;  // twolame options
    };
    const peer_case cases[] = {
        {"-r 24000 -c 1 -b 16 %s synth 3 sine 300-3000 vol 0.5", "-b 64"},
        {"-r 22050 -c 2 -b 16 %s synth 3 sine 200-2000 sine 250-5000 vol 0.5", "-m j -b 96"},
        {"-r 16000 -c 2 -b 16 %s synth 3 pinknoise vol 0.3", "-m s -b 128"},
        {"-r 48000 -c 1 -b 16 %s synth 3 sine 100-12000 vol 0.7", "-b 192"},
        {"-r 32000 -c 2 -b 16 %s synth 3 sine 500 sine 700 vol 0.5", "-m j -b 64"},
    };
    for (const auto &c : cases) {
        trevo_test::TempDir dir;
        const std::string wav = dir.file("in.wav"), mp2 = dir.file("in.mp2"), raw = dir.file("peer.raw");
        char signal[256];
        std::snprintf(signal, sizeof signal, c.signal, trevo_test::shell_quote(wav).c_str());
        const auto made = trevo_test::run_shell(
            std::string("sox -n ") + signal + " && twolame --quiet " + c.encode + " " +
            trevo_test::shell_quote(wav) + " " + trevo_test::shell_quote(mp2) + " && mpg123 -q -s " +
            trevo_test::shell_quote(mp2) + " > " + trevo_test::shell_quote(raw));
        ASSERT_EQ(made.status, 0) << made.err;
        const auto ours = trevo_test::decode_file(mp2);
        const std::string peer = trevo_test::read_file(raw);
        EXPECT_EQ(ours.errors, 0u) << c.signal;
        const size_t count = std::min(ours.samples.size(), peer.size() / 2);
        ASSERT_GT(count, 40000u) << c.signal;
        const auto d = trevo_test::compare_pcm(ours.samples, peer, count);
        std::printf("%-60.60s RMS %.3f LSB  max %d LSB\n", c.signal, d.rms, d.max);
        EXPECT_LT(d.rms, 1.2) << c.signal;
        EXPECT_LE(d.max, 4) << c.signal;
    }
}

}  // namespace

// The requantisation of rows of Layer II samples gives the same on either
// path, and is the decoder's formula: the code's fraction plus offset_d,
// times factor_c, times the scale factor, for every class and code width;
// lanes without samples (one, or a whole group of eight) give 0 whatever
// their codes, and the rows may be requantised in place.
TEST(LayerII, VectorRequantisationMatchesTheFormula)
{
    const bool vector = lyn_dsp_select(LYN_DSP_BEST);
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (unsigned ci = 0; ci < l2_quant_classes.size(); ++ci) {
        const l2_quant_class &qc = l2_quant_classes[ci];
        const unsigned w = qc.group_bits ? qc.group_bits : qc.code_bits;
        const unsigned values = qc.group_bits ? qc.step_count : 1u << w;
        for (unsigned round = 0; round < 8; ++round) {
            uint32_t codes[3][32];
            uint8_t shift[32];
            lyn_fixed_t base[32], factor[32], scale[32], want[3][32], out[2][3][32];
            for (unsigned i = 0; i < 32; ++i) {
                shift[i] = static_cast<uint8_t>(29 - w);
                base[i] = qc.offset_d - LYN_FIXED_ONE;
                // A lane without samples, in odd rounds the whole last group.
                const bool none = i == 31 || (round % 2 == 1 && i >= 24);
                factor[i] = none ? 0 : qc.factor_c;
                scale[i] = static_cast<lyn_fixed_t>(next() >> (round & 3));
            }
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned i = 0; i < 32; ++i) {
                    // The smallest and largest values, then any.
                    const uint32_t c = i == 0 ? 0 : (i == 1 ? values - 1 : next() % values);
                    codes[r][i] = c;
                    const uint32_t top = 1u << (w - 1);
                    const auto f = static_cast<lyn_fixed_t>(
                        (static_cast<int32_t>(c & (top - 1)) - static_cast<int32_t>(~c & top)) *
                        (int32_t{1} << (29 - w)));
                    want[r][i] =
                        factor[i] == 0 ? 0 : lyn_f_mul(lyn_f_mul(f + qc.offset_d, factor[i]), scale[i]);
                }
            lyn_dsp_select(LYN_DSP_PORTABLE);
            lyn_dsp.l2_requant(codes[0], shift, base, factor, scale, out[0][0], 3);
            lyn_dsp_select(LYN_DSP_BEST);
            lyn_dsp.l2_requant(codes[0], shift, base, factor, scale, out[1][0], 3);
            ASSERT_EQ(std::memcmp(out[0], want, sizeof want), 0) << "class " << ci;
            if (vector) {
                ASSERT_EQ(std::memcmp(out[1], out[0], sizeof want), 0) << "class " << ci;
            }
            for (const auto path : {LYN_DSP_PORTABLE, LYN_DSP_BEST}) {
                lyn_fixed_t rows[3][32];
                std::memcpy(rows, codes, sizeof rows);
                lyn_dsp_select(path);
                lyn_dsp.l2_requant(reinterpret_cast<const uint32_t *>(rows[0]), shift, base, factor, scale,
                                   rows[0], 3);
                ASSERT_EQ(std::memcmp(rows, want, sizeof want), 0) << "class " << ci << " in place";
            }
            lyn_dsp_select(LYN_DSP_BEST);
        }
    }
}
