// Quantisers, packers and mu-law against hand-computed values and the
// G.711 tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "audio_helpers.h"
#include "support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One sample quantised with zeroed statistics: the integer expected, the clip count, and how far
// the biased value went past full scale, in fixed-point units.
struct RoundCase {
    unsigned bits;
    lyn_fixed_t sample;
    int32_t expected;
    unsigned long clipped;
    lyn_fixed_t excess;
};

// Samples have 28 fraction bits, so 1.0 is 0x10000000 and a 16-bit step is 0x2000, with a bias of
// half that, 0x1000. Sample 0x10000000 becomes 0x10001000, which is 0x1001 above the top value
// 0x0FFFFFFF. At 4 bits a step is 0x02000000, so 0x09000000 is 4.5 steps and gives 5. The last two
// rows show that the bias must not overflow at the ends of the sample type.
const RoundCase round_cases[] = {
    {16, 0, 0, 0, 0},
    {16, 0x0FFFF000, 32767, 1, 1},  // the half-step bias pushes it over
    {16, 0x0FFFEFFF, 32767, 0, 0},
    {16, 0x10000000, 32767, 1, 0x1001},
    {16, -0x10000000, -32768, 0, 0},  // -1.0 is representable
    {16, -0x10001000, -32768, 0, 0},  // biased back to -1.0
    {16, -0x10001001, -32768, 1, 1},
    {16, 0x1000, 1, 0, 0},  // exactly half a step rounds up
    {16, 0x0FFF, 0, 0, 0},
    {16, -0x1000, 0, 0, 0},
    {16, -0x1001, -1, 0, 0},
    {24, 0x02468AC0, 0x123456, 0, 0},
    {24, -0x02468AC0, -0x123456, 0, 0},
    {8, 0x02468AC0, 0x12, 0, 0},
    {4, 0x09000000, 5, 0, 0},
    {16, INT32_MAX, 32767, 1, INT32_MAX - 0x0FFFFFFF + 0x1000},
    {16, INT32_MIN, -32768, 1, 0x70000000 - 0x1000},
};

TEST(AudioPcm, LinearRoundTable)
{
    for (const auto &c : round_cases) {
        // Zeroed for each row, since the count and the excess build up over calls.
        audio_levels st{};
        EXPECT_EQ(audio_linear_round(c.bits, c.sample, &st), c.expected)
            << c.bits << " bits, sample " << std::hex << c.sample;
        EXPECT_EQ(st.clip_count, c.clipped) << std::hex << c.sample;
        EXPECT_EQ(st.clip_excess, c.excess) << std::hex << c.sample;
    }
}

TEST(AudioPcm, PeakOnlyRises)
{
    audio_levels st{};
    audio_linear_round(16, 0x04000000, &st);
    EXPECT_EQ(st.peak, 0x04001000);           // measured on the biased value
    audio_linear_round(16, 0x04000000, &st);  // exactly at peak: unchanged
    EXPECT_EQ(st.peak, 0x04001000);
    // A negative sample counts by its magnitude after the bias: -0x06000000 + 0x1000 is
    // -0x05FFF000.
    audio_linear_round(16, -0x06000000, &st);
    EXPECT_EQ(st.peak, 0x05FFF000);
    // Clipping below sets the peak to 0x10000000, one more than the largest positive value,
    // because -1.0 itself can be represented.
    audio_linear_round(16, -0x20000000, &st);
    EXPECT_EQ(st.peak, 0x10000000);
    EXPECT_EQ(st.clip_count, 1u);
    audio_linear_round(16, 0x100, &st);
    EXPECT_EQ(st.peak, 0x10000000);
    // The excess is still that of the clipped sample: -0x20000000 + 0x1000 lies 0x0FFFF000 below
    // -1.0. The quiet sample after it changes nothing.
    EXPECT_EQ(st.clip_excess, 0x10000000 - 0x1000);
}

// Each packer's layout of the same pair of samples.
struct PackCase {
    audio_packfunc_t pack;
    const char *name;
    Bytes stereo;  // left 0x02468AC0, right -0x02468AC0
};

// At 24 bits the left sample is 0x123456, at 16 bits 0x1234 and at 8 bits 0x12. The unsigned form
// adds 0x80, giving 0x92 and, for -0x12, 0x6E. The 32-bit forms hold the 24-bit value above a zero
// low byte.
const PackCase pack_cases[] = {
    {audio_pcm_u8, "u8", {0x92, 0x6E}},
    {audio_pcm_s8, "s8", {0x12, 0xEE}},
    {audio_pcm_s16le, "s16le", {0x34, 0x12, 0xCC, 0xED}},
    {audio_pcm_s16be, "s16be", {0x12, 0x34, 0xED, 0xCC}},
    {audio_pcm_s24le, "s24le", {0x56, 0x34, 0x12, 0xAA, 0xCB, 0xED}},
    {audio_pcm_s24be, "s24be", {0x12, 0x34, 0x56, 0xED, 0xCB, 0xAA}},
    {audio_pcm_s32le, "s32le", {0x00, 0x56, 0x34, 0x12, 0x00, 0xAA, 0xCB, 0xED}},
    {audio_pcm_s32be, "s32be", {0x12, 0x34, 0x56, 0x00, 0xED, 0xCB, 0xAA, 0x00}},
};

TEST(AudioPcm, PackerLayouts)
{
    const lyn_fixed_t left[] = {0x02468AC0};
    const lyn_fixed_t right[] = {-0x02468AC0};
    for (const auto &c : pack_cases) {
        // The largest pair takes 8 bytes, so 16 leave a filled byte after the output that shows an
        // overrun.
        Bytes out(16, 0xA5);
        audio_levels st{};
        unsigned n = c.pack(out.data(), 1, left, right, AUDIO_QUANT_ROUND, &st);
        ASSERT_EQ(n, c.stereo.size()) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.stereo) << c.name;
        EXPECT_EQ(out[n], 0xA5) << c.name << ": wrote past its bytes";

        // Mono writes the first channel only.
        Bytes mono(16, 0xA5);
        // A null right channel selects mono, so the bytes must equal the left half of the stereo
        // frame.
        unsigned m = c.pack(mono.data(), 1, left, nullptr, AUDIO_QUANT_ROUND, &st);
        ASSERT_EQ(m, n / 2) << c.name;
        EXPECT_EQ(Bytes(mono.begin(), mono.begin() + m), Bytes(c.stereo.begin(), c.stereo.begin() + m))
            << c.name;

        // An unknown mode writes nothing.
        Bytes none(16, 0xA5);
        EXPECT_EQ(c.pack(none.data(), 1, left, right, static_cast<audio_quantize>(5), &st), 0u);
        EXPECT_EQ(none, Bytes(16, 0xA5));
    }
}

TEST(AudioPcm, EightBitUnsignedExtremes)
{
    // Half an 8-bit step is 0x100000. It pushes 0x0FFFFFFF over full scale, to 127 and so 0xFF,
    // while -1.0 moves inwards and gives -128, stored as 0x00, without a clip.
    const lyn_fixed_t s[] = {0, 0x0FFFFFFF, -0x10000000, 0x30000000};
    Bytes out(4);
    audio_levels st{};
    audio_pcm_u8(out.data(), 4, s, nullptr, AUDIO_QUANT_ROUND, &st);
    EXPECT_EQ(out, (Bytes{0x80, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(st.clip_count, 2u);  // 0x0FFFFFFF plus half a step, and 3.0
}

TEST(AudioPcm, ThirtyTwoBitIsTwentyFourTimes256)
{
    auto v = audio_test::signal(2000, 7);
    Bytes b24(v.size() * 3), b32(v.size() * 4);
    audio_levels s24{}, s32{};
    audio_pcm_s24le(b24.data(), 2000, v.data(), nullptr, AUDIO_QUANT_ROUND, &s24);
    audio_pcm_s32le(b32.data(), 2000, v.data(), nullptr, AUDIO_QUANT_ROUND, &s32);
    // Both are little-endian, so the extra byte of the 32-bit form comes first and the three after
    // it are the 24-bit sample.
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(b32[4 * i], 0);
        EXPECT_EQ(0, std::memcmp(&b32[4 * i + 1], &b24[3 * i], 3)) << i;
    }
    EXPECT_EQ(s24.clip_count, s32.clip_count);
    EXPECT_EQ(s24.peak, s32.peak);
}

// Depths between whole bytes: the value quantised to its own width, stored
// left-justified in the smallest container that holds it, with the same
// rounding, dither and statistics as the named packers.
TEST(AudioPcm, WidthPackersLeftJustifyInTheirContainer)
{
    // The arguments are the width, big-endian order and offset form. The offset flag matters for
    // one-byte output only: 16 bits with it still gives audio_pcm_s16le. Width 32 selects the
    // packer that holds 24 significant bits, while 0 and 29 have none.
    EXPECT_EQ(audio_pcm_packer(8, false, true), audio_pcm_u8);
    EXPECT_EQ(audio_pcm_packer(8, true, false), audio_pcm_s8);
    EXPECT_EQ(audio_pcm_packer(16, false, true), audio_pcm_s16le);
    EXPECT_EQ(audio_pcm_packer(24, true, false), audio_pcm_s24be);
    EXPECT_EQ(audio_pcm_packer(32, false, false), audio_pcm_s32le);
    EXPECT_EQ(audio_pcm_packer(0, false, false), nullptr);
    EXPECT_EQ(audio_pcm_packer(29, false, false), nullptr);

    auto v = audio_test::signal(500, 5);
    v.push_back(0x30000000);  // clipped above
    v.push_back(-0x30000000);
    const unsigned n = static_cast<unsigned>(v.size());
    for (unsigned bits = 1; bits <= AUDIO_MAX_SIGNIFICANT_BITS; ++bits) {
        SCOPED_TRACE(bits);
        const unsigned size = audio_container_bytes(bits);
        // The unused low bits of the container: a 20-bit value in three bytes is shifted up by 4.
        const unsigned pad = 8 * size - bits;
        for (bool big : {false, true}) {
            for (bool offset : {false, true}) {
                audio_packfunc_t pack = audio_pcm_packer(bits, big, offset);
                ASSERT_NE(pack, nullptr);
                Bytes out(n * 4 + 1, 0xA5);
                audio_levels st{}, expected_st{};
                ASSERT_EQ(pack(out.data(), n, v.data(), nullptr, AUDIO_QUANT_ROUND, &st), n * size);
                EXPECT_EQ(out[n * size], 0xA5);
                for (unsigned i = 0; i < n; ++i) {
                    // The reference quantiser sees the same samples in the same order, so
                    // expected_st can be compared with the packer's statistics after the loop. The
                    // cast comes before the shift because shifting a negative value left is
                    // undefined before C++20.
                    uint32_t want = static_cast<uint32_t>(audio_linear_round(bits, v[i], &expected_st))
                                    << pad;
                    if (size == 1 && offset)
                        want += 128;
                    // Puts the stored bytes back into one number: in big-endian order the first
                    // byte is the highest, in little-endian the lowest.
                    uint32_t got = 0;
                    for (unsigned k = 0; k < size; ++k)
                        got |= static_cast<uint32_t>(out[i * size + k]) << 8 * (big ? size - 1 - k : k);
                    // The mask drops the sign bits above the container. Four bytes are a case of
                    // their own because shifting a 32-bit value by 32 is undefined.
                    ASSERT_EQ(got, want & (size == 4 ? 0xFFFFFFFFu : (1u << 8 * size) - 1)) << i;
                }
                EXPECT_EQ(st.clip_count, expected_st.clip_count);
                EXPECT_EQ(st.peak, expected_st.peak);

                // Dithered output keeps the bits below the width zero too.
                Bytes d(n * 8);
                pack(d.data(), n, v.data(), v.data(), AUDIO_QUANT_DITHER, &st);
                for (unsigned i = 0; i < 2 * n; ++i) {
                    // The padding is at most 7 bits, so it lies wholly in the lowest byte, which
                    // is the last one in big-endian order and the first in little-endian.
                    unsigned low = d[i * size + (big ? size - 1 : 0)];
                    ASSERT_EQ((low - (size == 1 && offset ? 128u : 0u)) & ((1u << pad) - 1), 0u) << i;
                }
            }
        }
    }
}

// The two bytes are joined as an int, and the cast brings back the sign: 0xCC, 0xED become 0xEDCC,
// which is -0x1234.
int16_t s16(const Bytes &b, size_t i) { return static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8); }

TEST(AudioPcm, DitherOfSilenceIsSmallNoise)
{
    std::vector<lyn_fixed_t> zero(4096, 0);
    Bytes out(zero.size() * 4);
    audio_levels st{};
    // The packer's noise state outlives the call, so the exact output depends on what ran before;
    // the checks below are therefore bounds and not fixed values.
    audio_pcm_s16le(out.data(), 4096, zero.data(), zero.data(), AUDIO_QUANT_DITHER, &st);
    int nonzero = 0, sum = 0;
    for (size_t i = 0; i < 2 * zero.size(); ++i) {
        int v = s16(out, i);
        EXPECT_LE(std::abs(v), 3) << i;
        nonzero += v != 0;
        sum += v;
    }
    // Of 8192 samples more than 1000 must differ from zero, which shows that noise is added at
    // all. A sum below 200 keeps the mean offset under 0.025 of a step.
    EXPECT_GT(nonzero, 1000);
    EXPECT_LT(std::abs(sum), 200);  // no offset
    EXPECT_EQ(st.clip_count, 0u);

    // The noise goes on from where it stopped: the same block differs.
    Bytes again(out.size());
    audio_pcm_s16le(again.data(), 4096, zero.data(), zero.data(), AUDIO_QUANT_DITHER, &st);
    EXPECT_NE(out, again);
}

TEST(AudioPcm, DitherKeepsTheSignalLevel)
{
    // A constant a quarter of a step above 100 averages to 100.25: the fed-back
    // error carries what one sample cannot show into the next.
    const lyn_fixed_t x = 100 * 0x2000 + 0x800;
    // Plain rounding would give 100 for each of these samples, and the mean would miss 100.25 by
    // far more than the 0.01 allowed. The 69120 samples in ten blocks also need the error to carry
    // over from one call to the next.
    std::vector<lyn_fixed_t> in(6912, x);
    Bytes out(in.size() * 2);
    audio_levels st{};
    long sum = 0;
    for (int block = 0; block < 10; ++block) {
        audio_pcm_s16le(out.data(), 6912, in.data(), nullptr, AUDIO_QUANT_DITHER, &st);
        for (size_t i = 0; i < in.size(); ++i) {
            int v = s16(out, i);
            EXPECT_LE(std::abs(v - 100), 4);
            sum += v;
        }
    }
    double mean = static_cast<double>(sum) / (10.0 * 6912);
    EXPECT_NEAR(mean, 100.25, 0.01);
}

TEST(AudioPcm, DitherClipsAtFullScale)
{
    audio_noise_state ns{};
    audio_levels st{};
    for (int i = 0; i < 100; ++i) {
        // An input of 2.0 must not leave its whole overshoot in the feedback. Cut to 0x0FFFFFFF,
        // it is output as 32767, which stands for 0x0FFFE000, so the error left is 0x1FFF.
        int32_t v = audio_linear_dither(16, 0x20000000, &ns, &st);
        EXPECT_EQ(v, 32767);
    }
    EXPECT_EQ(st.clip_count, 100u);
    EXPECT_EQ(st.peak, 0x0FFFFFFF);
    // The error stays bounded: the clipped value limits what is fed back.
    EXPECT_LT(std::abs(ns.feedback[0]), 0x4000);
}

// Standard G.711 decoding of a mu-law byte to a 14-bit magnitude.
int g711_decode14(unsigned char code)
{
    // Mu-law bytes are stored inverted. Once inverted back, the low four bits are the mantissa,
    // the next three the segment and the top bit the sign; 0x21 is the bias that encoding added.
    // Code 0x80 gives mantissa 15 and segment 7: (30 + 33) << 7 is 8064, less 33 is 8031. The
    // result carries the sign.
    unsigned u = ~code & 0xFFu;
    int t = ((static_cast<int>(u & 0x0F) << 1) + 0x21) << ((u >> 4) & 7);
    return (u & 0x80) ? 0x21 - t : t - 0x21;
}

// Standard G.711 encoding of a 14-bit linear value.
unsigned char g711_encode14(int pcm)
{
    // The upper ends of the eight segments, compared after the bias of 33 is added. Input 1000
    // becomes 1033, past 0x3FF, so it is in segment 5 with mantissa 0: 0x50 ^ 0xFF gives 0xAF.
    static const int seg_end[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
    int mask;
    if (pcm < 0) {
        pcm = -pcm;
        mask = 0x7F;
    } else {
        // The mask inverts the code and sets the sign at once: 0xFF leaves the top bit set for
        // positive values, 0x7F leaves it clear for negative ones.
        mask = 0xFF;
    }
    if (pcm > 8159)
        pcm = 8159;
    pcm += 33;
    int seg = 0;
    while (seg < 8 && pcm > seg_end[seg])
        ++seg;
    // Reached by 8159 alone, whose biased 8192 is past the last segment. It gets the outermost
    // code of its sign, 0x80 or 0x00.
    if (seg >= 8)
        return static_cast<unsigned char>(0x7F ^ mask);
    return static_cast<unsigned char>(((seg << 4) | ((pcm >> (seg + 1)) & 0x0F)) ^ mask);
}

TEST(AudioMulaw, AgreesWithG711OnFourteenBitValues)
{
    // One 14-bit unit is 1 << 15 in fixed point, so the loop runs from -1.0 to one unit below 1.0,
    // and nothing may clip. Multiplying avoids a left shift of negative values.
    for (int k = -8192; k < 8192; ++k) {
        audio_levels st{};
        EXPECT_EQ(audio_mulaw_round(k * (1 << 15), &st), g711_encode14(k)) << k;
        EXPECT_EQ(st.clip_count, 0u);
    }
}

TEST(AudioMulaw, EveryCodeDecodesAndEncodesBack)
{
    for (int code = 0; code < 256; ++code) {
        if (code == 0x7F)
            continue;  // negative zero; zero encodes as 0xFF
        audio_levels st{};
        // A decoded value lies inside the interval of its own code, so it must encode back to it:
        // 0xAF decodes to 1023, and 991 to 1054 encode as 0xAF.
        lyn_fixed_t s = g711_decode14(static_cast<unsigned char>(code)) * (1 << 15);
        EXPECT_EQ(audio_mulaw_round(s, &st), code) << std::hex << code;
    }
}

TEST(AudioMulaw, EdgeValues)
{
    struct Case {
        lyn_fixed_t s;
        unsigned char code;
        unsigned long clipped;
    };
    // The smallest negative sample keeps its sign and gives 0x7F, the code skipped in the test
    // above. 1.0 counts as clipped while -1.0 does not, since the range ends at 0x0FFFFFFF above
    // and at -0x10000000 below.
    const Case cases[] = {
        {0, 0xFF, 0},           {-1, 0x7F, 0},         {1, 0xFF, 0},
        {0x10000000, 0x80, 1},  {0x0FFFFFFF, 0x80, 0}, {-0x10000000, 0x00, 0},
        {-0x10000001, 0x00, 1}, {INT32_MIN, 0x00, 1},  {INT32_MAX, 0x80, 1},
    };
    for (const auto &c : cases) {
        audio_levels st{};
        EXPECT_EQ(audio_mulaw_round(c.s, &st), c.code) << std::hex << c.s;
        EXPECT_EQ(st.clip_count, c.clipped) << std::hex << c.s;
    }
}

TEST(AudioMulaw, ErrorFeedback)
{
    audio_noise_state ns{};
    ns.lcg = 1234;
    audio_levels st{};
    // About 1000.38 units. It encodes as 0xAF, which decodes to 1023, so an error of about -22.6
    // units is left for the next sample.
    const lyn_fixed_t x = 1000 * (1 << 15) + 12345;
    unsigned char code = audio_mulaw_dither(x, &ns, &st);
    EXPECT_EQ(code, g711_encode14(1000));
    EXPECT_EQ(ns.feedback[0], x - g711_decode14(code) * (1 << 15));
    // The generator has not moved: this mode shapes the error but draws no random noise.
    EXPECT_EQ(ns.lcg, 1234u);

    // Over many samples the decoded mean follows the input.
    long long sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        sum += g711_decode14(audio_mulaw_dither(x, &ns, &st));
    // The input lies between 975 and 1023, the values of two neighbouring codes, so the mean can
    // come this close only if the error is carried along.
    EXPECT_NEAR(static_cast<double>(sum) / n, x / 32768.0, 0.05);

    // The clip codes decode to 8031 units.
    audio_noise_state clip{};
    EXPECT_EQ(audio_mulaw_dither(0x20000000, &clip, &st), 0x80);
    // The error is taken from the clipped input, not from 2.0, which leaves about 161 units.
    EXPECT_EQ(clip.feedback[0], 0x0FFFFFFF - 8031 * (1 << 15));
}

TEST(AudioMulaw, PackerInterleavesAndUsesBothModes)
{
    const lyn_fixed_t left[] = {0, 0x10000000};
    const lyn_fixed_t right[] = {-1, -0x20000000};
    Bytes out(4);
    audio_levels st{};
    EXPECT_EQ(audio_pcm_mulaw(out.data(), 2, left, right, AUDIO_QUANT_ROUND, &st), 4u);
    // Left and right alternate: 0 and -1 give 0xFF and 0x7F, then 1.0 and -2.0 both clip, to 0x80
    // and 0x00.
    EXPECT_EQ(out, (Bytes{0xFF, 0x7F, 0x80, 0x00}));
    EXPECT_EQ(st.clip_count, 2u);
    EXPECT_EQ(audio_pcm_mulaw(out.data(), 2, left, nullptr, AUDIO_QUANT_DITHER, &st), 2u);
    EXPECT_EQ(audio_pcm_mulaw(out.data(), 2, left, nullptr, static_cast<audio_quantize>(9), &st), 0u);
}

}  // namespace

namespace {

// The quantisers written out plainly, one sample at a time, for the packers
// to agree with: the statistics of each candidate value (clipping it), the
// half-step bias, and for dither the noise-shaped error feedback with
// triangular noise from two successive values of the generator.
int plain_clip(int64_t &v, audio_levels &st)
{
    // A value short of the peak needs no clip test. The peak never exceeds 0x10000000, so whatever
    // is beyond full scale also reaches this branch or the negative one below. The result is 1 for
    // a clip above, -1 for one below and 0 otherwise, and v is changed in place.
    if (v >= st.peak) {
        int clipped = 0;
        if (v > AUDIO_FULL_SCALE_MAX) {
            ++st.clip_count;
            if (v - AUDIO_FULL_SCALE_MAX > st.clip_excess)
                st.clip_excess = static_cast<lyn_fixed_t>(v - AUDIO_FULL_SCALE_MAX);
            v = AUDIO_FULL_SCALE_MAX;
            clipped = 1;
        }
        st.peak = static_cast<lyn_fixed_t>(v);
        return clipped;
    }
    if (v < -static_cast<int64_t>(st.peak)) {
        if (v < AUDIO_FULL_SCALE_MIN) {
            ++st.clip_count;
            if (int64_t{AUDIO_FULL_SCALE_MIN} - v > st.clip_excess)
                st.clip_excess = static_cast<lyn_fixed_t>(int64_t{AUDIO_FULL_SCALE_MIN} - v);
            v = AUDIO_FULL_SCALE_MIN;
            // Set as a constant because the magnitude of the negative limit is one more than
            // AUDIO_FULL_SCALE_MAX.
            st.peak = LYN_FIXED_ONE;
            return -1;
        }
        st.peak = static_cast<lyn_fixed_t>(-v);
    }
    return 0;
}

int32_t plain_round(unsigned bits, lyn_fixed_t s, audio_levels &st)
{
    // Added in 64 bits, so that INT32_MAX plus the bias does not overflow before plain_clip cuts
    // it.
    int64_t v = int64_t{s} + (int64_t{1} << (28 - bits));
    plain_clip(v, st);
    // The shift rounds down for negative values too: at 16 bits -0x1001 is biased to -1 and gives
    // -1, while -0x1000 is biased to 0 and gives 0.
    return static_cast<int32_t>(v >> (29 - bits));
}

int32_t plain_dither(unsigned bits, lyn_fixed_t s, audio_noise_state &ns, audio_levels &st)
{
    const int64_t mask = (int64_t{1} << (29 - bits)) - 1;
    // The last error is added, half of the one before is subtracted and half of the third is
    // added; the halving is done below, when an error moves to the second place.
    int64_t fed = int64_t{s} + ns.feedback[0] - ns.feedback[1] + ns.feedback[2];
    // The older errors move along before feedback[0] is replaced at the end; in another order one
    // of them would be lost.
    ns.feedback[2] = ns.feedback[1];
    ns.feedback[1] = ns.feedback[0] / 2;
    // Unsigned arithmetic, so the generator wraps at 32 bits. The difference of the masked old and
    // new values is centred on zero and stays below one step either way.
    const uint32_t r_old = ns.lcg, r_new = r_old * 1664525u + 1013904223u;
    ns.lcg = r_new;
    int64_t v = fed + (int64_t{1} << (28 - bits)) + (r_new & mask) - (r_old & mask);
    const int clipped = plain_clip(v, st);
    // The fed value is cut only if it was beyond full scale itself. If just the bias or the noise
    // pushed v over, the error is still measured from the uncut value.
    if (clipped > 0 && fed > AUDIO_FULL_SCALE_MAX)
        fed = AUDIO_FULL_SCALE_MAX;
    else if (clipped < 0 && fed < AUDIO_FULL_SCALE_MIN)
        fed = AUDIO_FULL_SCALE_MIN;
    const int64_t q = v & ~mask;
    // The error is measured from the input with its feedback, before bias and noise, so the noise
    // added here is itself made up for in later samples.
    ns.feedback[0] = static_cast<lyn_fixed_t>(fed - q);
    return static_cast<int32_t>(q >> (29 - bits));
}

// A loud signal that clips now and then, with stretches of quiet and the
// extreme values of the sample type.
std::vector<lyn_fixed_t> clipping_signal(size_t n, std::mt19937 &rng)
{
    std::vector<lyn_fixed_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        // Runs of 300 samples: one quiet at 0.01 of full scale, then two at 1.02, whose crests
        // clip.
        const double loud = (i / 300) % 3 == 0 ? 0.01 : 1.02;
        v[i] = static_cast<lyn_fixed_t>(loud * 0x10000000 * std::sin(0.05 * static_cast<double>(i)));
        if (rng() % 97 == 0)
            v[i] = static_cast<lyn_fixed_t>(rng());
    }
    // Placed by hand so that both extremes occur whatever the generator gives. This needs n to be
    // at least 3.
    v[n / 2] = INT32_MAX;
    v[n / 2 + 1] = INT32_MIN;
    return v;
}

}  // namespace

// Every whole-byte packer, mono and stereo, rounded and dithered, in the
// portable and in the vector forms, against the plain quantisers: bytes,
// statistics and the noise states they leave, over blocks of many sizes
// from random noise states, on a signal that clips.
TEST(AudioPcm, PackersMatchThePlainQuantisers)
{
    // Here bits is the width quantised to and size the bytes stored; they differ for the 32-bit
    // packers, which keep 24 bits in 4 bytes.
    struct packer {
        audio_packfunc_t pack;
        unsigned bits, size;
        bool big, offset;
    };
    const packer packers[] = {
        {audio_pcm_u8, 8, 1, false, true},      {audio_pcm_s8, 8, 1, false, false},
        {audio_pcm_s16le, 16, 2, false, false}, {audio_pcm_s16be, 16, 2, true, false},
        {audio_pcm_s24le, 24, 3, false, false}, {audio_pcm_s24be, 24, 3, true, false},
        {audio_pcm_s32le, 24, 4, false, false}, {audio_pcm_s32be, 24, 4, true, false},
    };
    // A fixed seed, so a failure comes back with the same signals, block sizes and noise states.
    std::mt19937 rng(99);
    const std::vector<lyn_fixed_t> left = clipping_signal(5000, rng), right = clipping_signal(5000, rng);
    for (audio_pcm_path path : {AUDIO_PCM_PORTABLE, AUDIO_PCM_BEST}) {
        // The choice holds for later calls too, which is why the test ends by selecting
        // AUDIO_PCM_BEST again.
        audio_pcm_select(path);
        for (const packer &p : packers) {
            for (audio_quantize quantize : {AUDIO_QUANT_ROUND, AUDIO_QUANT_DITHER}) {
                for (unsigned channels = 1; channels <= 2; ++channels) {
                    SCOPED_TRACE(testing::Message() << "path " << path << ", " << p.bits << " bits in "
                                                    << p.size << (p.big ? " BE" : "") << ", quantize "
                                                    << quantize << ", channels " << channels);
                    audio_noise_state want_ns[2];
                    for (unsigned ch = 0; ch < 2; ++ch) {
                        // The packer's own state and the reference copy start out equal. The cast
                        // to the signed sample type comes before the subtraction, so the errors
                        // run from -2048 to 2047 and do not wrap.
                        want_ns[ch] = {{static_cast<lyn_fixed_t>(rng() % 4096) - 2048,
                                        static_cast<lyn_fixed_t>(rng() % 4096) - 2048,
                                        static_cast<lyn_fixed_t>(rng() % 4096) - 2048},
                                       static_cast<uint32_t>(rng())};
                        *audio_pcm_noise_state(ch) = want_ns[ch];
                    }
                    audio_levels st{}, want_st{};
                    for (size_t at = 0; at < left.size();) {
                        // Blocks of 1 to 1200 samples, cut to what is left, so that state and
                        // statistics must carry over at arbitrary places in the signal.
                        const unsigned count =
                            std::min<unsigned>(static_cast<unsigned>(left.size() - at), 1 + rng() % 1200);
                        const lyn_fixed_t *l = &left[at], *r = channels == 2 ? &right[at] : nullptr;
                        Bytes out(count * 8 + 1, 0xA5);
                        ASSERT_EQ(p.pack(out.data(), count, l, r, quantize, &st), count * channels * p.size);
                        ASSERT_EQ(out[count * channels * p.size], 0xA5);
                        // Follows the output order, channels alternating, because the peak that
                        // plain_clip compares with is shared by both channels, while each has its
                        // own noise state.
                        for (unsigned i = 0; i < count * channels; ++i) {
                            const unsigned ch = i % channels;
                            // The channel's array first: g++ 12 with the undefined-
                            // behaviour sanitizer miscompiles a division inside the
                            // subscript of a conditional (the quotient is used unset).
                            const lyn_fixed_t *from = ch ? r : l;
                            const lyn_fixed_t s = from[i / channels];
                            const int32_t q = quantize == AUDIO_QUANT_ROUND
                                                  ? plain_round(p.bits, s, want_st)
                                                  : plain_dither(p.bits, s, want_ns[ch], want_st);
                            uint32_t want = static_cast<uint32_t>(q) << (8 * p.size - p.bits);
                            if (p.offset)
                                want += 128;
                            uint32_t got = 0;
                            for (unsigned k = 0; k < p.size; ++k)
                                got |= static_cast<uint32_t>(out[i * p.size + k])
                                       << 8 * (p.big ? p.size - 1 - k : k);
                            ASSERT_EQ(got, want & (p.size == 4 ? 0xFFFFFFFFu : (1u << 8 * p.size) - 1))
                                << "sample " << at * channels + i;
                        }
                        ASSERT_EQ(st.clip_count, want_st.clip_count);
                        ASSERT_EQ(st.clip_excess, want_st.clip_excess);
                        ASSERT_EQ(st.peak, want_st.peak);
                        at += count;
                    }
                    // Makes sure that the signal did clip; otherwise the comparisons above would
                    // say nothing about clipping.
                    EXPECT_GT(st.clip_count, 0u);
                    for (unsigned ch = 0; ch < channels; ++ch) {
                        const audio_noise_state &got = *audio_pcm_noise_state(ch);
                        // Compares the whole state, errors and generator. With rounding it must
                        // still be the state set at the start; in mono the second channel is not
                        // looked at.
                        EXPECT_EQ(0, std::memcmp(&got, &want_ns[ch], sizeof got)) << "channel " << ch;
                    }
                }
            }
        }
    }
    audio_pcm_select(AUDIO_PCM_BEST);
}
