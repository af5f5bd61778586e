// Float samples: the packers' values and statistics, and each module's
// answer to a float set-up, with the header bytes that name the format.
#include <bit>
#include <cmath>
#include <cstring>

#include "audio_helpers.h"
#include "support.h"

namespace {

using namespace audio_test;
using trevo_test::read_file;
using trevo_test::TempDir;

// Checks float output at two levels: the packers called directly on fixed-point samples, and whole
// files written through the output modules and read back. The small readers rebuild 32-bit words
// from bytes in a stated order, so the expected values do not depend on the host's byte order, and
// bit_cast then turns a word into a float. The file tests open, set up, write and close in that
// order, and read the file only after the close. A module is a plain function that remembers its
// output and format between calls, so the tests close what they open.
uint32_t le32_of(const unsigned char *d) { return d[0] | d[1] << 8 | d[2] << 16 | uint32_t{d[3]} << 24; }
uint32_t be32_of(const unsigned char *d) { return uint32_t{d[0]} << 24 | d[1] << 16 | d[2] << 8 | d[3]; }

// The value over 2^28 as the nearest float, beyond full scale as well, in
// both byte orders and whatever the quantiser.
TEST(AudioFloat, PackersGiveTheSampleOverTwoToThe28)
{
    const std::vector<lyn_fixed_t> left = {0,           1,           -1,         0x10000000,
                                           -0x10000000, 0x0FFFFFFF,  0x7FFFFFFF, INT32_MIN,
                                           0x12345678,  -0x0ABCDEF1, 0x20000000, 3};
    // Reversing the list gives the two channels different values in all twelve frames, so swapped
    // channels or a wrong stride would show.
    std::vector<lyn_fixed_t> right(left.rbegin(), left.rend());
    for (audio_quantize q : {AUDIO_QUANT_ROUND, AUDIO_QUANT_DITHER}) {
        unsigned char le[8 * 12], be[8 * 12];
        audio_levels a{}, b{};
        // Twelve frames of two 4-byte floats make the 96 bytes that the packer returns.
        ASSERT_EQ(audio_pcm_f32le(le, 12, left.data(), right.data(), q, &a), 96u);
        ASSERT_EQ(audio_pcm_f32be(be, 12, left.data(), right.data(), q, &b), 96u);
        for (unsigned i = 0; i < 12; ++i) {
            for (unsigned c = 0; c < 2; ++c) {
                const lyn_fixed_t s = c ? right[i] : left[i];
                // A double holds a 32-bit integer exactly and dividing by a power of two adds no
                // error, so the cast to float is the only rounding.
                const float want = static_cast<float>(static_cast<double>(s) / 268435456.0);
                EXPECT_EQ(std::bit_cast<float>(le32_of(le + 8 * i + 4 * c)), want) << s;
                EXPECT_EQ(std::bit_cast<float>(be32_of(be + 8 * i + 4 * c)), want) << s;
                EXPECT_EQ(audio_float_sample(s), want);
            }
        }
        EXPECT_EQ(a.clip_count, b.clip_count);
        EXPECT_EQ(a.peak, b.peak);
    }
    EXPECT_EQ(audio_float_sample(0x10000000), 1.0f);
    EXPECT_EQ(audio_float_sample(-0x10000000), -1.0f);
    EXPECT_EQ(audio_float_sample(0x20000000), 2.0f);
    EXPECT_EQ(audio_float_sample(1), 0x1p-28f);
    // 2^28 - 1 needs 28 bits: the nearest float is 1.0.
    EXPECT_EQ(audio_float_sample(0x0FFFFFFF), 1.0f);
}

// The statistics are those of the unclipped samples as integer output
// counts them: samples outside the full-scale range, the largest excess,
// and the peak held at full scale.
TEST(AudioFloat, StatisticsCountWhatIntegersWouldClip)
{
    const std::vector<lyn_fixed_t> quiet = {100, -2000, 0x08000000, -0x04000000};
    audio_levels st{};
    unsigned char out[8 * 8];
    audio_pcm_f32le(out, 4, quiet.data(), nullptr, AUDIO_QUANT_DITHER, &st);
    EXPECT_EQ(st.clip_count, 0u);
    EXPECT_EQ(st.peak, 0x08000000);
    EXPECT_EQ(st.clip_excess, 0);

    const std::vector<lyn_fixed_t> loud = {0x10000000, -0x10000000, 0x18000000, -0x14000000, 0x0FFFFFFF};
    // A null right channel packs mono, so five samples take 20 bytes. The record is carried over
    // from the quiet block, whose zero count and excess leave the totals below to this block
    // alone.
    audio_pcm_f32be(out, 5, loud.data(), nullptr, AUDIO_QUANT_ROUND, &st);
    EXPECT_EQ(st.clip_count, 3u);  // 2^28, 1.5 and -1.25 (-1.0 is representable)
    // The largest excess comes from 0x18000000, which lies 0x08000001 above the top value
    // 0x0FFFFFFF. -0x14000000 is only 0x04000000 below its end of the range.
    EXPECT_EQ(st.clip_excess, 0x08000001);
    EXPECT_EQ(st.peak, LYN_FIXED_ONE);
    // The values themselves are kept.
    EXPECT_EQ(std::bit_cast<float>(be32_of(out + 8)), 1.5f);
    EXPECT_EQ(std::bit_cast<float>(be32_of(out + 12)), -1.25f);
}

// A set-up asking for float samples.
int setup_float(audio_ctlfunc_t module, Format &s, audio_encoding &encoding)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_SETUP);
    c.setup.channels = s.channels;
    c.setup.rate = s.rate;
    c.setup.bits = s.bits;
    c.setup.encoding = AUDIO_ENC_FLOAT;
    int r = module(&c);
    // The values are copied back whatever the module returned, so check the result before relying
    // on them.
    s = {c.setup.channels, c.setup.rate, c.setup.bits};
    encoding = c.setup.encoding;
    return r;
}

// Hides audio_test::le32 inside this unnamed namespace: the using directive makes that one visible
// only as if at global scope, so the calls are not ambiguous. There is no bounds check; the tests
// assert the file size before reading.
uint32_t le32(const std::string &f, size_t at)
{
    return le32_of(reinterpret_cast<const unsigned char *>(&f[at]));
}
uint32_t be32(const std::string &f, size_t at)
{
    return be32_of(reinterpret_cast<const unsigned char *>(&f[at]));
}

TEST(AudioFloat, WaveHeaderIsIeeeFloatWithFact)
{
    TempDir tmp;
    const std::string path = tmp.file("f.wav");
    ASSERT_EQ(open_module(audio_wave, path.c_str()), 0);
    Format s{1, 48000, 0};
    audio_encoding e;
    ASSERT_EQ(setup_float(audio_wave, s, e), 0);
    EXPECT_EQ(e, AUDIO_ENC_FLOAT);
    EXPECT_EQ(s.bits, 32u);
    // A later set-up answers with the format fixed by the first.
    Format again{2, 44100, 16};
    ASSERT_EQ(setup_module(audio_wave, again), 0);
    EXPECT_EQ(again.bits, 32u);
    EXPECT_EQ(again.channels, 1u);
    audio_levels st{};
    ASSERT_EQ(write_module(audio_wave, {0x08000000, -0x10000000, 0x20000000}, nullptr, st), 0);
    ASSERT_EQ(close_module(audio_wave), 0);
    const std::string f = read_file(path);
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end. It counts 8 bytes of chunk header and 18 of body.
    const std::string fmt =
        std::string("fmt \x12\0\0\0\x03\0\x01\0\x80\xBB\0\0\0\xEE\x02\0\x04\0\x20\0\0\0", 26);
    // RIFF header 12, JUNK 36, fmt 26, fact 12, data header 8 and three 4-byte samples make 106
    // bytes. The offsets below are running sums of these, such as 12 + 36 = 48 for fmt.
    ASSERT_EQ(f.size(), 12 + 36 + 26 + 12 + 8 + 12u);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(f, 4), f.size() - 8);
    EXPECT_EQ(f.substr(12, 4), "JUNK");
    EXPECT_EQ(f.substr(48, 26), fmt);
    EXPECT_EQ(f.substr(74, 8), std::string("fact\x04\0\0\0", 8));
    // The fact chunk counts frames, 3 here, while the data chunk counts bytes, 3 * 4 = 12.
    EXPECT_EQ(le32(f, 82), 3u);
    EXPECT_EQ(f.substr(86, 4), "data");
    EXPECT_EQ(le32(f, 90), 12u);
    EXPECT_EQ(std::bit_cast<float>(le32(f, 94)), 0.5f);
    EXPECT_EQ(std::bit_cast<float>(le32(f, 98)), -1.0f);
    EXPECT_EQ(std::bit_cast<float>(le32(f, 102)), 2.0f);
}

TEST(AudioFloat, AiffIsAifcFl32WithItsVersion)
{
    TempDir tmp;
    const std::string path = tmp.file("f.aiff");
    ASSERT_EQ(open_module(audio_aiff, path.c_str()), 0);
    Format s{2, 44100, 24};
    audio_encoding e;
    ASSERT_EQ(setup_float(audio_aiff, s, e), 0);
    EXPECT_EQ(e, AUDIO_ENC_FLOAT);
    EXPECT_EQ(s.bits, 32u);
    audio_levels st{};
    const std::vector<lyn_fixed_t> l = {0x04000000}, r = {-0x04000000};
    ASSERT_EQ(write_module(audio_aiff, l, &r, st), 0);
    ASSERT_EQ(close_module(audio_aiff), 0);
    const std::string f = read_file(path);
    // FORM header 12, FVER 12, COMM 52, SSND header 16 and one stereo frame of 8 bytes, which puts
    // the samples at 92.
    ASSERT_EQ(f.size(), 12 + 12 + 52 + 16 + 8u);
    EXPECT_EQ(f.substr(0, 4), "FORM");
    EXPECT_EQ(be32(f, 4), f.size() - 8);
    EXPECT_EQ(f.substr(8, 16), std::string("AIFCFVER\0\0\0\x04\xA2\x80\x51\x40", 16));
    EXPECT_EQ(f.substr(24, 8), std::string("COMM\0\0\0\x2C", 8));
    EXPECT_EQ(f.substr(32, 8), std::string("\0\x02\0\0\0\x01\0\x20", 8));
    // The rate is an 80-bit extended float: exponent 0x400E less the bias 0x3FFF is 15, which
    // scales the leading 0xAC44 to 44100.
    EXPECT_EQ(f.substr(40, 10), std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10));
    // The literal is split after \x15 because a hex escape takes in all the hex digits that
    // follow, and the text begins with "32". 0x15 is the 21 characters of that text.
    EXPECT_EQ(f.substr(50, 26), std::string("fl32\x15"
                                            "32-bit floating point",
                                            26));
    EXPECT_EQ(f.substr(76, 16), std::string("SSND\0\0\0\x10\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(std::bit_cast<float>(be32(f, 92)), 0.25f);
    EXPECT_EQ(std::bit_cast<float>(be32(f, 96)), -0.25f);
}

TEST(AudioFloat, SunAudioIsEncodingSix)
{
    TempDir tmp;
    const std::string path = tmp.file("f.au");
    ASSERT_EQ(open_module(audio_snd, path.c_str()), 0);
    Format s{1, 8000, 0};
    audio_encoding e;
    ASSERT_EQ(setup_float(audio_snd, s, e), 0);
    EXPECT_EQ(e, AUDIO_ENC_FLOAT);
    EXPECT_EQ(s.bits, 32u);
    audio_levels st{};
    ASSERT_EQ(write_module(audio_snd, {0x10000000, -0x08000000}, nullptr, st), 0);
    ASSERT_EQ(close_module(audio_snd), 0);
    const std::string f = read_file(path);
    ASSERT_EQ(f.size(), 32u);
    EXPECT_EQ(f.substr(0, 24), std::string(".snd\0\0\0\x18\0\0\0\x08\0\0\0\x06\0\0\x1F\x40\0\0\0\x01", 24));
    EXPECT_EQ(std::bit_cast<float>(be32(f, 24)), 1.0f);
    EXPECT_EQ(std::bit_cast<float>(be32(f, 28)), -0.5f);
}

TEST(AudioFloat, RawIsHostOrderAndRefusalsAreSetUpFailures)
{
    TempDir tmp;
    const std::string path = tmp.file("f.raw");
    ASSERT_EQ(open_module(audio_raw, path.c_str()), 0);
    Format s{2, 44100, 0};
    audio_encoding e;
    ASSERT_EQ(setup_float(audio_raw, s, e), 0);
    EXPECT_EQ(e, AUDIO_ENC_FLOAT);
    EXPECT_EQ(s.bits, 32u);
    audio_levels st{};
    const std::vector<lyn_fixed_t> l = {0x02000000}, r = {0x30000000};
    ASSERT_EQ(write_module(audio_raw, l, &r, st), 0);
    ASSERT_EQ(close_module(audio_raw), 0);
    const std::string f = read_file(path);
    ASSERT_EQ(f.size(), 8u);
    float v[2];
    // Copying the bytes straight into floats, with no swap, is what tests for host order.
    std::memcpy(v, f.data(), 8);
    EXPECT_EQ(v[0], 0.125f);
    EXPECT_EQ(v[1], 3.0f);
    EXPECT_EQ(st.clip_count, 1u);

    // The null output takes float samples too (it only keeps statistics).
    Format n{2, 44100, 0};
    EXPECT_EQ(setup_float(audio_null, n, e), 0);
    EXPECT_EQ(e, AUDIO_ENC_FLOAT);

    for (audio_ctlfunc_t module : {audio_cdda, audio_hex}) {
        // The destination can be opened, so the failure below can only come from the set-up.
        ASSERT_EQ(open_module(module, tmp.file("x").c_str()), 0);
        Format x{2, 44100, 0};
        EXPECT_EQ(setup_float(module, x, e), -1);
        // Must stop the test on null, since building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(audio_error, nullptr);
        EXPECT_NE(std::string(audio_error).find("no float samples"), std::string::npos);
        EXPECT_FALSE(audio_takes_float(module));
        close_module(module);
    }
    EXPECT_TRUE(audio_takes_float(audio_wave));
}

}  // namespace
