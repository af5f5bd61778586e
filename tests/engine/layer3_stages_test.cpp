// Layer III stages on their own: requantisation, scale factors, side
// information, stereo, the transforms and overlap, and the frame decoder's
// handling of the reservoir and of damaged data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conformance.h"
#include "engine/dsp.h"
#include "engine/layer3.h"
#include "tests/engine/bit_writer.h"

namespace {

const double pi = std::acos(-1.0);

double real(lyn_fixed_t v) { return v / 268435456.0; }

// Deterministic test input in [-1, 1).
struct lcg {
    uint32_t s = 12345;
    lyn_fixed_t next()
    {
        s = s * 1664525u + 1013904223u;
        return static_cast<lyn_fixed_t>(s) >> 3;
    }
};

lyn_l3_channel blank_channel()
{
    lyn_l3_channel c;
    std::memset(&c, 0, sizeof c);
    return c;
}

}  // namespace

TEST(Layer3Requantize, KnownValuesAndFormula)
{
    EXPECT_EQ(lyn_l3_requantize(1, 0), 0x10000000);
    EXPECT_EQ(lyn_l3_requantize(1, -4), 0x08000000);
    EXPECT_EQ(lyn_l3_requantize(2, 0), 0x285145F0);
    EXPECT_EQ(lyn_l3_requantize(8206, 0), 0x7FFFFFFF);
    EXPECT_EQ(lyn_l3_requantize(1, -200), 0);
    for (unsigned x : {1u, 2u, 3u, 7u, 15u, 16u, 100u, 1000u, 8206u}) {
        for (int exp = -120; exp <= 4; ++exp) {
            double want = std::pow(x, 4.0 / 3.0) * std::pow(2.0, exp / 4.0);
            // Saturation from 2^(5 + f/4) up (f < 0 the fraction of exp/4):
            // beyond the range the transforms can carry anyway.
            if (want >= 4.5)
                continue;
            double got = real(lyn_l3_requantize(x, exp));
            ASSERT_NEAR(got, want, want * 2e-8 + 4e-9) << x << " " << exp;
        }
    }
}

TEST(Layer3ScaleFactors, Mpeg1SelectionInfoCopiesGroups)
{
    lyn_l3_channel gr0 = blank_channel(), gr1 = blank_channel();
    for (int b = 0; b < 21; ++b)
        gr0.scalefac[b] = static_cast<uint8_t>(b % 8);
    gr1.scalefac_compress = 15;  // slen 4, 3
    bit_writer w;
    w.put(0xFFFFFFFF, 32);
    w.put(0xFFFFFFFF, 32);
    lyn_bitptr bp = w.reader();
    lyn_bitptr start = bp;
    EXPECT_EQ(lyn_l3_scalefactors_bits(&gr1, 0xF, 1), 0u);
    EXPECT_EQ(lyn_l3_scalefactors(&bp, &gr1, &gr0, 0xF, 1), 0u);
    EXPECT_EQ(lyn_bit_length(&start, &bp), 0u);
    for (int b = 0; b < 21; ++b)
        EXPECT_EQ(gr1.scalefac[b], gr0.scalefac[b]);

    // Groups 0-5 copied, the rest read: 5*4 + 5*3 + 5*3 bits.
    lyn_l3_channel g = blank_channel();
    g.scalefac_compress = 15;
    bp = w.reader();
    EXPECT_EQ(lyn_l3_scalefactors(&bp, &g, &gr0, 0x8, 1), 50u);
    EXPECT_EQ(g.scalefac[5], gr0.scalefac[5]);
    EXPECT_EQ(g.scalefac[6], 15);
    EXPECT_EQ(g.scalefac[20], 7);
    // In granule 0 the selection info is ignored.
    EXPECT_EQ(lyn_l3_scalefactors_bits(&g, 0xF, 0), 6u * 4 + 5 * 4 + 10 * 3);

    // Mixed short blocks: 17 factors of slen1, 18 of slen2, then zeros.
    g = blank_channel();
    g.block_type = 2;
    g.ch_flags = LYN_L3F_MIXED;
    g.scalefac_compress = 9;  // slen 2, 2
    EXPECT_EQ(lyn_l3_scalefactors_bits(&g, 0, 0), 70u);
}

TEST(Layer3ScaleFactors, LsfLayouts)
{
    bit_writer w;
    w.put(0, 32);
    lyn_bitptr bp = w.reader();

    lyn_l3_channel c = blank_channel();
    c.scalefac_compress = 500;
    EXPECT_EQ(lyn_l3_scalefactors_lsf(&bp, &c, nullptr, 0), 0u);
    EXPECT_TRUE(c.ch_flags & LYN_L3F_PREFLAG);

    c = blank_channel();
    c.scalefac_compress = 400;
    EXPECT_EQ(lyn_l3_scalefactors_lsf(&bp, &c, nullptr, 0), 0u);
    EXPECT_FALSE(c.ch_flags & LYN_L3F_PREFLAG);

    // c < 400: slen from the four fields, row 0 (6 5 5 5 bands).
    c = blank_channel();
    c.scalefac_compress = (3 * 5 + 2) << 4 | 1 << 2 | 0;  // slen 3, 2, 1, 0
    EXPECT_EQ(lyn_l3_scalefactors_lsf_bits(&c, 0), 6u * 3 + 5 * 2 + 5 * 1);

    // Intensity channel, slen all 0: every coded band is at its maximum.
    uint8_t flags[39];
    std::memset(flags, 7, sizeof flags);
    c = blank_channel();
    c.scalefac_compress = 0;
    EXPECT_EQ(lyn_l3_scalefactors_lsf(&bp, &c, flags, 1), 0u);
    for (int b = 0; b < 21; ++b)
        EXPECT_EQ(flags[b], 1) << b;
    for (int b = 21; b < 39; ++b)
        EXPECT_EQ(flags[b], 0) << b;
}

TEST(Layer3ScaleFactors, ExponentsWithPreflagAndSubblockGain)
{
    lyn_l3_channel c = blank_channel();
    c.global_gain = 210;
    c.ch_flags = LYN_L3F_PREFLAG | LYN_L3F_SF_SCALE;
    c.scalefac[17] = 1;
    int exponent[39];
    lyn_l3_exponents(&c, lyn_sfb_widths[1].long_w.data(), exponent);
    EXPECT_EQ(exponent[0], 0);
    EXPECT_EQ(exponent[17], -((1 + 3) << 2));

    c = blank_channel();
    c.global_gain = 220;
    c.block_type = 2;
    c.subblock_gain[1] = 2;
    c.scalefac[4] = 3;
    lyn_l3_exponents(&c, lyn_sfb_widths[1].short_w.data(), exponent);
    EXPECT_EQ(exponent[0], 10);
    EXPECT_EQ(exponent[4], 10 - 16 - (3 << 1));
    EXPECT_EQ(exponent[38], 10);
}

namespace {

// One MPEG-1 stereo granule pair of side information with adjustable fields.
struct side_fields {
    unsigned big_values = 0;
    bool window_switching = false;
    unsigned block_type = 0;
    unsigned scfsi = 0;
};

std::vector<unsigned char> mpeg1_sideinfo(const side_fields &f)
{
    bit_writer w;
    w.put(0, 9);  // main_data_begin
    w.put(0, 3);  // private bits
    w.put(f.scfsi, 4);
    w.put(f.scfsi, 4);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            w.put(0, 12);
            w.put(f.big_values, 9);
            w.put(0, 8);
            w.put(0, 4);
            w.put(f.window_switching, 1);
            if (f.window_switching) {
                w.put(f.block_type, 2);
                w.put(0, 1);
                w.put(0, 10);
                w.put(0, 9);
            } else {
                w.put(0, 15 + 7);
            }
            w.put(0, 3);
        }
    EXPECT_EQ(w.bits, 256u);
    w.data();
    return w.bytes;
}

}  // namespace

TEST(Layer3SideInfo, ConsistencyChecks)
{
    lyn_header h{};
    h.channel_mode = LYN_MODE_STEREO;
    struct {
        side_fields f;
        int error;
    } cases[] = {
        {{288, false, 0, 0}, 0},
        {{289, false, 0, 0}, LYN_E_BIG_VALUES},
        {{0, true, 0, 0}, LYN_E_RESERVED_BLOCK_TYPE},
        {{0, true, 2, 0}, 0},
        {{0, true, 2, 3}, LYN_E_SCFSI},
        {{0, true, 3, 3}, 0},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> bytes = mpeg1_sideinfo(c.f);
        lyn_bitptr bp, start;
        lyn_bit_init(&bp, bytes.data(), bytes.data() + bytes.size());
        start = bp;
        lyn_l3_sideinfo si;
        unsigned bits = 1;
        EXPECT_EQ(lyn_l3_sideinfo_parse(&bp, &h, &si, &bits), c.error)
            << c.f.big_values << " " << c.f.block_type;
        EXPECT_EQ(lyn_bit_length(&start, &bp), 256u);
        EXPECT_EQ(bits, 0u);
    }

    // LSF stereo: 17 bytes, 8-bit main_data_begin and 2 private bits.
    bit_writer w;
    w.put(0xA5, 8);
    w.put(2, 2);
    w.put(0, 126);
    lyn_header lsf{};
    lsf.channel_mode = LYN_MODE_JOINT;
    lsf.hdr_flags = LYN_HF_LSF;
    lyn_bitptr bp, start;
    bp = w.reader();
    start = bp;
    lyn_l3_sideinfo si;
    unsigned bits;
    EXPECT_EQ(lyn_l3_sideinfo_parse(&bp, &lsf, &si, &bits), 0);
    EXPECT_EQ(lyn_bit_length(&start, &bp), 17u * 8);
    EXPECT_EQ(si.main_data_begin, 0xA5u);
    EXPECT_EQ(si.private_bits, 2u);
}

TEST(Layer3Stereo, MidSideIntensityAndBlockTypes)
{
    lyn_header h{};
    h.channel_mode = LYN_MODE_JOINT;
    lyn_l3_granule g;
    std::memset(&g, 0, sizeof g);
    const lyn_l3_bands bands{lyn_sfb_widths[1].long_w.data(), 22};
    static lyn_fixed_t xr[2][576];

    // Mid/side only.
    std::memset(xr, 0, sizeof xr);
    xr[0][0] = 0x08000000;
    xr[1][0] = 0x04000000;
    h.stereo_ext = 2;
    ASSERT_EQ(lyn_l3_stereo(xr, &g, &h, bands, nullptr), 0);
    EXPECT_EQ(xr[0][0], lyn_f_mul(0x0C000000, LYN_L3_INV_SQRT2));
    EXPECT_EQ(xr[1][0], lyn_f_mul(0x04000000, LYN_L3_INV_SQRT2));
    EXPECT_TRUE(h.hdr_flags & LYN_HF_MID_SIDE);

    // Intensity and mid/side: the right channel has data in band 0 only, so
    // band 0 gets mid/side, band 1 intensity (is_pos 2), band 2 (is_pos 7)
    // falls back to mid/side.
    std::memset(xr, 0, sizeof xr);
    xr[0][0] = xr[1][0] = 0x01000000;
    xr[0][4] = 0x02000000;
    xr[0][8] = 0x03000000;
    g.ch[1].scalefac[1] = 2;
    g.ch[1].scalefac[2] = 7;
    h.stereo_ext = 3;
    h.hdr_flags = 0;
    ASSERT_EQ(lyn_l3_stereo(xr, &g, &h, bands, nullptr), 0);
    EXPECT_EQ(xr[0][0], lyn_f_mul(0x02000000, LYN_L3_INV_SQRT2));
    EXPECT_EQ(xr[1][0], 0);
    EXPECT_EQ(xr[0][4], lyn_f_mul(0x02000000, lyn_is_table[2]));
    EXPECT_EQ(xr[1][4], lyn_f_mul(0x02000000, lyn_is_table[4]));
    EXPECT_EQ(xr[0][8], lyn_f_mul(0x03000000, LYN_L3_INV_SQRT2));
    EXPECT_EQ(xr[1][8], lyn_f_mul(0x03000000, LYN_L3_INV_SQRT2));
    EXPECT_TRUE(h.hdr_flags & LYN_HF_INTENSITY);

    // LSF intensity: is_pos 1 scales the left by 2^(-1/4), the right gets
    // the unscaled left; is_pos 0 copies; flagged bands are left alone.
    std::memset(xr, 0, sizeof xr);
    std::memset(&g, 0, sizeof g);
    xr[0][0] = xr[0][6] = xr[0][12] = 0x01000000;
    g.ch[1].scalefac[0] = 1;
    g.ch[1].scalefac[2] = 5;
    uint8_t flags[39] = {};
    flags[2] = 1;
    h.stereo_ext = 1;
    h.hdr_flags = LYN_HF_LSF;
    const lyn_l3_bands lsf_bands{lyn_sfb_widths[4].long_w.data(), 22};
    ASSERT_EQ(lyn_l3_stereo(xr, &g, &h, lsf_bands, flags), 0);
    EXPECT_EQ(xr[0][0], lyn_f_mul(0x01000000, lyn_is_lsf_table[0][0]));
    EXPECT_EQ(xr[1][0], 0x01000000);
    EXPECT_EQ(xr[1][6], 0x01000000);
    EXPECT_EQ(xr[0][12], 0x01000000);
    EXPECT_EQ(xr[1][12], 0);

    // Differing block types: refused with a mode extension.
    g.ch[0].block_type = 2;
    EXPECT_EQ(lyn_l3_stereo(xr, &g, &h, bands, flags), LYN_E_JS_BLOCK_TYPE);
}

TEST(Layer3Imdct, LongAgainstDirectFormula)
{
    lcg rnd;
    for (unsigned block_type : {0u, 1u, 3u}) {
        lyn_fixed_t X[18], z[36];
        for (auto &v : X)
            v = rnd.next() >> 2;
        lyn_l3_imdct_l(X, z, block_type);
        for (int i = 0; i < 36; ++i) {
            double sum = 0;
            for (int k = 0; k < 18; ++k)
                sum += real(X[k]) * std::cos(pi / 72 * (2 * i + 19) * (2 * k + 1));
            double win = std::sin((2 * i + 1) * pi / 72);
            if (block_type == 1)
                win = i < 18 ? win : i < 24 ? 1 : i < 30 ? std::sin((2 * (i - 18) + 1) * pi / 24) : 0;
            if (block_type == 3)
                win = i < 6 ? 0 : i < 12 ? std::sin((2 * (i - 6) + 1) * pi / 24) : i < 18 ? 1 : win;
            ASSERT_NEAR(real(z[i]), sum * win, 2e-7) << "type " << block_type << " i " << i;
        }
    }
}

TEST(Layer3Imdct, ShortAgainstDirectFormula)
{
    lcg rnd;
    lyn_fixed_t X[18], z[36];
    for (auto &v : X)
        v = rnd.next() >> 1;
    lyn_l3_imdct_s(X, z);
    double y[3][12];
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 12; ++i) {
            y[w][i] = 0;
            for (int k = 0; k < 6; ++k)
                y[w][i] += real(X[6 * w + k]) * std::cos(pi / 24 * (2 * i + 7) * (2 * k + 1));
            y[w][i] *= std::sin((2 * i + 1) * pi / 24);
        }
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(z[i], 0);
        EXPECT_NEAR(real(z[6 + i]), y[0][i], 1e-7);
        EXPECT_NEAR(real(z[12 + i]), y[0][6 + i] + y[1][i], 1e-7);
        EXPECT_NEAR(real(z[18 + i]), y[1][6 + i] + y[2][i], 1e-7);
        EXPECT_NEAR(real(z[24 + i]), y[2][6 + i], 1e-7);
        EXPECT_EQ(z[30 + i], 0);
    }
}

TEST(Layer3Reconstruct, SilentGranuleReleasesTheOverlap)
{
    auto frame = std::make_unique<lyn_frame>();
    lyn_frame_init(frame.get());
    frame->l3_overlap = static_cast<lyn_fixed_t(*)[32][18]>(std::calloc(2, sizeof(lyn_fixed_t[32][18])));
    for (int sb = 0; sb < 32; ++sb)
        for (int i = 0; i < 18; ++i)
            frame->l3_overlap[0][sb][i] = sb * 100 + i + 1;
    lyn_fixed_t xr[576] = {};
    lyn_l3_channel c = blank_channel();
    lyn_l3_reconstruct(frame.get(), xr, &c, {lyn_sfb_widths[1].long_w.data(), 22}, 0, 1);
    for (int sb = 0; sb < 32; ++sb)
        for (int i = 0; i < 18; ++i) {
            lyn_fixed_t want = sb * 100 + i + 1;
            if ((sb & 1) && (i & 1))
                want = -want;
            ASSERT_EQ(frame->sb_samples[0][18 + i][sb], want) << sb << " " << i;
            ASSERT_EQ(frame->l3_overlap[0][sb][i], 0);
        }
    lyn_frame_finish(frame.get());
}

namespace {

// Decodes a whole file frame by frame and collects the error codes.
std::vector<int> frame_errors(std::string bytes, unsigned *decoded = nullptr)
{
    bytes.append(LYN_GUARD_BYTES, '\0');
    auto stream = std::make_unique<lyn_stream>();
    auto frame = std::make_unique<lyn_frame>();
    lyn_stream_init(stream.get());
    lyn_frame_init(frame.get());
    lyn_stream_buffer(stream.get(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    std::vector<int> errors;
    unsigned ok = 0;
    for (size_t guard = 0; guard < bytes.size() + 16; ++guard) {
        if (lyn_frame_decode(frame.get(), stream.get()) == 0) {
            ++ok;
            errors.push_back(0);
            continue;
        }
        if (!lyn_error_recoverable(stream->error_code))
            break;
        if (stream->error_code != LYN_E_SYNC_LOST)
            errors.push_back(stream->error_code);
    }
    lyn_frame_finish(frame.get());
    lyn_stream_finish(stream.get());
    if (decoded)
        *decoded = ok;
    return errors;
}

const std::string demo_path = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";

}  // namespace

TEST(Layer3Frames, StartInsideTheStreamWaitsForTheReservoir)
{
    std::string bytes = trevo_test::read_file(demo_path);
    ASSERT_GT(bytes.size(), 20000u);
    // Frame 10 of the 128 kbit/s demo: it and the next frames point back
    // into data this decoder never saw.
    std::vector<int> errors = frame_errors(bytes.substr(417 * 10 + 1));
    ASSERT_GT(errors.size(), 50u);
    EXPECT_EQ(errors[0], LYN_E_MAIN_DATA_BEGIN);
    size_t first_ok = 0;
    while (first_ok < errors.size() && errors[first_ok] != 0)
        ++first_ok;
    ASSERT_LT(first_ok, 4u);
    for (size_t i = first_ok; i < errors.size(); ++i)
        EXPECT_EQ(errors[i], 0) << "frame " << i;
}

TEST(Layer3Frames, DamagedDataCostsFramesNeverMemory)
{
    std::string clean = trevo_test::read_file(demo_path);
    ASSERT_GT(clean.size(), 0u);
    lcg rnd;
    for (int round = 0; round < 20; ++round) {
        std::string bytes = clean;
        // Scatter bit flips over the file, some in headers and side info.
        for (int k = 0; k < 200; ++k) {
            uint32_t r = static_cast<uint32_t>(rnd.next());
            bytes[r % bytes.size()] ^= static_cast<char>(1 << (r >> 29));
        }
        unsigned decoded = 0;
        std::vector<int> errors = frame_errors(bytes, &decoded);
        EXPECT_GT(decoded, 0u);
    }
    // Side information with the largest lengths everywhere.
    std::string bytes = clean;
    for (size_t f = 0; f + 417 < bytes.size(); f += 417)
        for (size_t i = 4; i < 36; ++i)
            bytes[f + i] = static_cast<char>(0xFF);
    std::vector<int> errors = frame_errors(bytes);
    EXPECT_FALSE(errors.empty());
}

// A 640 kbit/s free-format frame at 32000 Hz holds 2848 bytes of main data:
// appended to retained reservoir bytes it would not fit the reservoir, so
// such a frame is refused, and the stream goes on.
TEST(Layer3Frames, OverlongFreeFormatFrameIsAFrameError)
{
    // Pink noise by lame in free format at 640 kbit/s, 32000 Hz stereo.
    const std::string path = trevo_test::fixture_path("l3-free640.mp3");
    REQUIRE_TEST_DATA(path);
    std::string bytes = trevo_test::read_file(path);
    const size_t len = 2880;
    ASSERT_GT(bytes.size(), 4 * len);
    ASSERT_EQ(static_cast<unsigned char>(bytes[len]), 0xFF);
    ASSERT_EQ(static_cast<unsigned char>(bytes[len + 1]) & 0x01, 1);  // no CRC
    // Frame 1 now claims 100 bytes of main data from frame 0.
    bytes[len + 4] = static_cast<char>(100 >> 1);
    bytes[len + 5] = static_cast<char>((bytes[len + 5] & 0x7F) | (100 & 1) << 7);
    unsigned decoded = 0;
    std::vector<int> errors = frame_errors(bytes, &decoded);
    ASSERT_GE(errors.size(), 4u);
    EXPECT_EQ(errors[1], LYN_E_FRAME_LENGTH);
    EXPECT_EQ(errors[2], 0);
}

// The ancillary data of a frame is the tail of its main data, which may lie
// in bytes of earlier frames. The reservoir is rewritten at the end of
// every frame, so the ancillary cursor must still show those bits: they are
// compared with the stream of all main data bytes built here.
TEST(Layer3Frames, AncillaryDataSurvivesTheReservoirUpdate)
{
    std::string bytes = trevo_test::read_file(demo_path);
    ASSERT_GT(bytes.size(), 0u);
    bytes.append(LYN_GUARD_BYTES, '\0');
    auto stream = std::make_unique<lyn_stream>();
    auto frame = std::make_unique<lyn_frame>();
    lyn_stream_init(stream.get());
    lyn_frame_init(frame.get());
    lyn_stream_buffer(stream.get(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    std::string main_data;  // every frame's bytes after its side information
    unsigned checked = 0;
    for (int k = 0; k < 120; ++k) {
        if (lyn_frame_decode(frame.get(), stream.get()) != 0)
            break;
        const unsigned char *start = stream->frame_start;
        const unsigned char *next = stream->frame_next;
        const unsigned header = (start[1] & 1) ? 4 : 6;
        const unsigned si_len = frame->hdr.channel_mode == LYN_MODE_SINGLE ? 17 : 32;
        main_data.append(reinterpret_cast<const char *>(start + header + si_len),
                         next - start - header - si_len);
        unsigned next_begin = 0;
        if (next[0] == 0xFF && (next[1] & 0xE6) == 0xE2) {
            const unsigned char *si = next + ((next[1] & 1) ? 4 : 6);
            next_begin = (si[0] << 1 | si[1] >> 7) & 0x1FF;
        }
        const size_t end_bit = (main_data.size() - next_begin) * 8;
        const unsigned n = stream->ancillary_bits;
        ASSERT_LE(n, end_bit);
        lyn_bitptr want, got = stream->ancillary;
        const auto *md = reinterpret_cast<const unsigned char *>(main_data.data());
        lyn_bit_init(&want, md, md + main_data.size());
        lyn_bit_skip(&want, static_cast<unsigned>(end_bit - n));
        for (unsigned b = 0; b < n; ++b)
            ASSERT_EQ(lyn_bit_read(&got, 1), lyn_bit_read(&want, 1)) << "frame " << k << " bit " << b;
        checked += n > 0;
    }
    EXPECT_GT(checked, 10u);
    lyn_frame_finish(frame.get());
    lyn_stream_finish(stream.get());
}

// Short blocks are reordered from band-window order into subbands of
// window 0, 1, 2 values; mixed blocks keep their first 36 lines. A spectrum
// that ends early comes out the same, and zero from the line returned.
TEST(Layer3Reorder, ShortAndMixedAgainstTheBandLayout)
{
    for (unsigned rate : {1u, 2u, 4u}) {
        for (bool mixed : {false, true}) {
            const lyn_sfb_set &set = lyn_sfb_widths[rate];
            unsigned start[14] = {0};
            for (unsigned b = 0; b < 13; ++b)
                start[b + 1] = start[b] + set.short_w[3 * b];
            // Mixed: long bands up to line 36, then short bands from the one
            // that starts at 36 / 3 = 12 lines per window.
            const unsigned first = mixed ? 3 : 0;
            // Lines from `top` on are zero: all of them (576), or the
            // spectrum ends inside a band, at a band's end, or very low.
            for (unsigned top : {576u, 301u, 3 * start[7], 40u, 1u}) {
                lyn_fixed_t xr[576], want[576];
                for (unsigned l = 0; l < 576; ++l)
                    xr[l] = want[l] = l < top ? static_cast<lyn_fixed_t>(l + 1) : 0;
                for (unsigned b = first; b < 13; ++b) {
                    unsigned width = start[b + 1] - start[b];
                    for (unsigned w = 0; w < 3; ++w)
                        for (unsigned j = 0; j < width; ++j) {
                            unsigned f = start[b] + j;
                            unsigned src = 3 * start[b] + w * width + j;
                            want[18 * (f / 6) + 6 * w + f % 6] = xr[src];
                        }
                }
                lyn_l3_bands bands = mixed ? lyn_l3_bands{set.mixed_w.data(), set.mixed_count}
                                           : lyn_l3_bands{set.short_w.data(), set.short_count};
                const unsigned end = lyn_l3_reorder(xr, bands, mixed);
                ASSERT_LE(end, 576u);
                for (unsigned l = 0; l < 576; ++l) {
                    ASSERT_EQ(xr[l], want[l])
                        << "rate " << rate << " mixed " << mixed << " top " << top << " line " << l;
                    ASSERT_TRUE(l < end || xr[l] == 0) << "rate " << rate << " top " << top << " line " << l;
                }
            }
        }
    }
}

// Short blocks keep one intensity bound per window: right-channel data in
// window 0 of band 3 leaves windows 1 and 2 of the bands below it
// intensity-coded.
TEST(Layer3Stereo, ShortBlockBoundsPerWindow)
{
    lyn_header h{};
    h.channel_mode = LYN_MODE_JOINT;
    h.stereo_ext = 1;
    lyn_l3_granule g;
    std::memset(&g, 0, sizeof g);
    g.ch[0].block_type = g.ch[1].block_type = 2;
    const lyn_sfb_set &set = lyn_sfb_widths[1];
    const lyn_l3_bands bands{set.short_w.data(), set.short_count};
    static lyn_fixed_t xr[2][576];
    for (unsigned l = 0; l < 576; ++l) {
        xr[0][l] = 0x01000000;
        xr[1][l] = 0;
    }
    xr[1][36] = 0x00100000;  // entry 9: band 3, window 0 (entries 0-11 are 4 lines)
    ASSERT_EQ(lyn_l3_stereo(xr, &g, &h, bands, nullptr), 0);
    for (unsigned j = 0; j < 12; ++j) {
        bool coded = j >= 10 || j % 3 != 0;
        // is_pos 0: all of the signal goes right.
        EXPECT_EQ(xr[0][4 * j], coded ? 0 : 0x01000000) << "entry " << j;
        EXPECT_EQ(xr[1][4 * j], coded ? 0x01000000 : (j == 9 ? 0x00100000 : 0)) << "entry " << j;
    }
}

// lame -p protects every frame: the CRC runs on over the side information.
// A damaged CRC word loses that frame only, unless CRC checks are off.
TEST(Layer3Frames, CrcOverTheSideInformation)
{
    // 1 s of pink noise by lame at 128 kbit/s with CRC, 44100 Hz stereo.
    const std::string path = trevo_test::fixture_path("l3-crc.mp3");
    REQUIRE_TEST_DATA(path);
    std::string bytes = trevo_test::read_file(path);
    ASSERT_EQ(static_cast<unsigned char>(bytes[1]) & 1, 0);  // protected
    std::vector<int> errors = frame_errors(bytes);
    ASSERT_GT(errors.size(), 30u);
    for (int e : errors)
        ASSERT_EQ(e, 0);

    // Frame 3 (417 or 418 bytes each): find its header and spoil the CRC word.
    size_t pos = 0;
    for (int f = 0; f < 3; ++f) {
        pos += 417 + ((static_cast<unsigned char>(bytes[pos + 2]) >> 1) & 1);
        ASSERT_EQ(static_cast<unsigned char>(bytes[pos]), 0xFF);
    }
    bytes[pos + 4] = static_cast<char>(bytes[pos + 4] ^ 0x5A);
    errors = frame_errors(bytes);
    ASSERT_GT(errors.size(), 4u);
    EXPECT_EQ(errors[3], LYN_E_CRC_MISMATCH);
    EXPECT_EQ(errors[4], 0);

    // With the check off, every frame decodes.
    std::string padded = bytes + std::string(LYN_GUARD_BYTES, '\0');
    auto stream = std::make_unique<lyn_stream>();
    auto frame = std::make_unique<lyn_frame>();
    lyn_stream_init(stream.get());
    lyn_frame_init(frame.get());
    stream->option_flags = LYN_OPT_NO_CRC_CHECK;
    lyn_stream_buffer(stream.get(), reinterpret_cast<const unsigned char *>(padded.data()), padded.size());
    for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(lyn_frame_decode(frame.get(), stream.get()), 0) << "frame " << k;
        if (k == 3) {
            EXPECT_NE(frame->hdr.crc_computed, frame->hdr.crc_stored);
        }
    }
    lyn_frame_finish(frame.get());
    lyn_stream_finish(stream.get());
}

// The vector reconstruction (where the CPU has one) gives exactly the
// portable output: every block type, sparse and full spectra, values
// up to the full range, over consecutive granules so that the overlap
// counts; in limited and in full accuracy.
TEST(Layer3Reconstruct, VectorPathMatchesPortable)
{
    if (!lyn_dsp_select(LYN_DSP_BEST))
        GTEST_SKIP() << "no vector path on this CPU";
    for (const int accuracy : {0, static_cast<int>(LYN_OPT_FULL_ACCURACY)}) {
        SCOPED_TRACE(accuracy);
        auto base = std::make_unique<lyn_frame>();
        auto simd = std::make_unique<lyn_frame>();
        lyn_frame_init(base.get());
        lyn_frame_init(simd.get());
        base->l3_overlap = static_cast<lyn_fixed_t(*)[32][18]>(std::calloc(2, sizeof(lyn_fixed_t[32][18])));
        simd->l3_overlap = static_cast<lyn_fixed_t(*)[32][18]>(std::calloc(2, sizeof(lyn_fixed_t[32][18])));
        base->option_flags = simd->option_flags = accuracy;
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed;
        };
        const lyn_sfb_set &set = lyn_sfb_widths[1];
        const lyn_l3_bands long_bands = {set.long_w.data(), 22};
        const lyn_l3_bands short_bands = {set.short_w.data(), set.short_count};
        const lyn_l3_bands mixed_bands = {set.mixed_w.data(), set.mixed_count};
        // Block types; 4 stands for a mixed short block.
        const unsigned types[] = {0, 1, 3, 2, 0, 1, 3, 2, 4, 2, 0};
        for (unsigned n = 0; n < 11 * 4; ++n) {
            lyn_fixed_t xr[576] = {};
            unsigned lines = n % 4 == 0 ? 576 : (n % 4 == 1 ? 37 + next() % 500 : (n % 4 == 2 ? 30 : 150));
            unsigned shift = n % 3 == 0 ? 0 : (n % 3 == 1 ? 4 : 12);
            for (unsigned i = 0; i < lines; ++i)
                xr[i] = static_cast<lyn_fixed_t>(next()) >> shift;
            lyn_fixed_t xr2[576];
            std::memcpy(xr2, xr, sizeof xr);
            lyn_l3_channel c = blank_channel();
            unsigned type = types[n % 11];
            c.block_type = static_cast<uint8_t>(type < 4 ? type : 2);
            if (type == 4)
                c.ch_flags |= LYN_L3F_MIXED;
            const lyn_l3_bands bands = type == 4 ? mixed_bands : (type == 2 ? short_bands : long_bands);
            unsigned ch = n & 1, gr = (n >> 1) & 1;
            lyn_dsp_select(LYN_DSP_PORTABLE);
            lyn_l3_reconstruct(base.get(), xr, &c, bands, ch, gr);
            lyn_dsp_select(LYN_DSP_BEST);
            lyn_l3_reconstruct(simd.get(), xr2, &c, bands, ch, gr);
            for (unsigned t = 0; t < 18; ++t)
                for (unsigned sb = 0; sb < 32; ++sb)
                    ASSERT_EQ(base->sb_samples[ch][18 * gr + t][sb], simd->sb_samples[ch][18 * gr + t][sb])
                        << "case " << n << " slot " << t << " subband " << sb;
            ASSERT_EQ(std::memcmp(base->l3_overlap, simd->l3_overlap, sizeof(lyn_fixed_t[2][32][18])), 0)
                << "case " << n;
        }
        lyn_frame_finish(base.get());
        lyn_frame_finish(simd.get());
    }
}

// Alias reduction gives the same lines on either path, full-range values
// included.
TEST(Layer3Reconstruct, VectorAliasReductionMatchesPortable)
{
    if (!lyn_dsp_select(LYN_DSP_BEST))
        GTEST_SKIP() << "no vector path on this CPU";
    uint32_t seed = 777;
    for (unsigned n = 0; n < 12; ++n) {
        lyn_fixed_t a[576], b[576];
        for (auto &v : a) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<lyn_fixed_t>(seed) >> (n % 4 * 6);
        }
        std::memcpy(b, a, sizeof a);
        unsigned lines = n % 3 == 0 ? 576 : (n % 3 == 1 ? 36 : 300);
        lyn_dsp_select(LYN_DSP_PORTABLE);
        lyn_dsp.l3_aliasreduce(a, lines);
        lyn_dsp_select(LYN_DSP_BEST);
        lyn_dsp.l3_aliasreduce(b, lines);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "case " << n;
    }
}

// Mid/side gives the same lines on either path, for any length (whole
// vectors and the rest) and full-range values whose sums wrap, and the
// portable form is the rounded product of sum and difference.
TEST(Layer3Stereo, VectorMidSideMatchesPortable)
{
    const bool vector = lyn_dsp_select(LYN_DSP_BEST);
    uint32_t seed = 4242;
    for (const unsigned n : {0u, 2u, 8u, 14u, 36u, 418u, 576u}) {
        for (const unsigned shift : {0u, 3u, 12u}) {
            lyn_fixed_t l[2][576], r[2][576];
            for (unsigned i = 0; i < 576; ++i) {
                seed = seed * 1664525u + 1013904223u;
                l[0][i] = l[1][i] = static_cast<lyn_fixed_t>(seed) >> shift;
                seed = seed * 1664525u + 1013904223u;
                r[0][i] = r[1][i] = static_cast<lyn_fixed_t>(seed) >> shift;
            }
            lyn_fixed_t m0 = l[0][0], s0 = r[0][0];
            lyn_dsp_select(LYN_DSP_PORTABLE);
            lyn_dsp.l3_midside(l[0], r[0], n);
            lyn_dsp_select(LYN_DSP_BEST);
            lyn_dsp.l3_midside(l[1], r[1], n);
            if (n > 0) {
                EXPECT_EQ(l[0][0], lyn_f_mul(lyn_add_wrap32(m0, s0), LYN_L3_INV_SQRT2));
                EXPECT_EQ(r[0][0], lyn_f_mul(lyn_sub_wrap32(m0, s0), LYN_L3_INV_SQRT2));
            }
            if (vector) {
                ASSERT_EQ(std::memcmp(l[0], l[1], sizeof l[0]), 0) << "n " << n << " shift " << shift;
                ASSERT_EQ(std::memcmp(r[0], r[1], sizeof r[0]), 0) << "n " << n << " shift " << shift;
            }
        }
    }
}
