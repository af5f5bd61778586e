// Text encodings and the primitive readers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bytes.h"

using namespace id3_test;

namespace {

// Runs text through the ID3 string parsers and serialisers and compares the results as UTF-32, so
// that one character is one element in every encoding. The helpers here turn bytes into text and
// back; the tests feed them valid, damaged and cut-off input. The reader tests also check how far
// the cursor moves, since a caller reads the next value from there. Strings that the library
// returns are released with free.
std::u32string decode(const bytes &b, int encoding, size_t *consumed = nullptr)
{
    const id3_byte_t *cursor = bp(b);
    id3_ucs4_t *s = id3_parse_string(&cursor, uint32_t(b.size()), encoding, 1);
    std::u32string out = wide(s);
    std::free(s);
    if (consumed)
        *consumed = size_t(cursor - bp(b));
    return out;
}

// Serialises twice: a null cursor only yields the size, then the second pass fills a buffer of
// that size and must report the same number. The final 0 leaves out the terminator, and ID3_BO_ANY
// puts a byte order mark in front.
bytes encode_utf16(const std::u32string &s, int byteorder)
{
    auto text = ucs4(s);
    uint32_t size = id3_utf16_serialize(nullptr, text.data(), byteorder, 0);
    bytes out(size, '\0');
    id3_byte_t *cursor = reinterpret_cast<id3_byte_t *>(out.data());
    EXPECT_EQ(id3_utf16_serialize(&cursor, text.data(), byteorder, 0), size);
    return out;
}

// The first call, with a null cursor, measures the text so that the buffer is exactly large enough
// for the second.
bytes encode_utf8(const std::u32string &s)
{
    auto text = ucs4(s);
    bytes out(id3_utf8_serialize(nullptr, text.data(), 0), '\0');
    id3_byte_t *cursor = reinterpret_cast<id3_byte_t *>(out.data());
    id3_utf8_serialize(&cursor, text.data(), 0);
    return out;
}

}  // namespace

TEST(Encoding, RoundTripsThroughEveryEncoding)
{
    const std::u32string samples[] = {U"", U"plain ASCII", U"caf\u00e9 \u00ff", U"\u20ac 1 \u4e2d\u6587",
                                      U"emoji \U0001F600 and \U0010FFFF"};
    for (const auto &s : samples) {
        EXPECT_EQ(decode(encode_utf8(s), ID3_ENC_UTF8), s);
        EXPECT_EQ(decode(encode_utf16(s, ID3_BO_ANY), ID3_ENC_UTF16), s);
        // ID3_BO_LITTLE writes no byte order mark, so it is added by hand; without it the reader
        // would take the units as big-endian.
        EXPECT_EQ(decode(bytes("\xFF\xFE", 2) + encode_utf16(s, ID3_BO_LITTLE), ID3_ENC_UTF16), s);
        EXPECT_EQ(decode(encode_utf16(s, ID3_BO_BIG), ID3_ENC_UTF16BE), s);

        auto text = ucs4(s);
        id3_utf8_t *u8 = id3_ucs4_utf8duplicate(text.data());
        EXPECT_EQ(id3_utf8_size(u8), id3_ucs4_utf8size(text.data()));
        id3_ucs4_t *back = id3_utf8_ucs4duplicate(u8);
        EXPECT_EQ(wide(back), s);
        std::free(back);
        std::free(u8);
        id3_utf16_t *u16 = id3_ucs4_utf16duplicate(text.data());
        EXPECT_EQ(id3_utf16_size(u16), id3_ucs4_utf16size(text.data()));
        // The length counts characters, not units: an emoji takes two UTF-16 units but counts
        // once, as it does in the UTF-32 string.
        EXPECT_EQ(id3_utf16_length(u16), s.size());
        back = id3_utf16_ucs4duplicate(u16);
        EXPECT_EQ(wide(back), s);
        std::free(back);
        std::free(u16);
    }
}

TEST(Encoding, Latin1RoundTripAndReplacement)
{
    bytes all;
    // Starts at 1 because a zero byte would end the string. Index i therefore holds character i +
    // 1, which is why 0xE9 is looked up at 0xE8 below.
    for (int c = 1; c < 256; ++c)
        all += char(c);
    std::u32string wide_all = decode(all, ID3_ENC_LATIN1);
    ASSERT_EQ(wide_all.size(), 255u);
    EXPECT_EQ(wide_all[0xE8], U'\u00e9');

    // The euro sign and the emoji have no Latin-1 code, so each becomes a single 0xB7.
    auto text = ucs4(U"A\u20ac\U0001F600\u00e9");
    id3_latin1_t *latin1 = id3_ucs4_latin1duplicate(text.data());
    EXPECT_STREQ(reinterpret_cast<char *>(latin1), "A\xB7\xB7\xE9");
    std::free(latin1);
}

TEST(Encoding, InvalidSequencesAreSkipped)
{
    // Damaged sequences vanish without a replacement character and decoding goes on behind them.
    // The five-byte form is still accepted: F8 88 80 80 80 gives 8 << 18 = 0x200000. Inputs with
    // zero bytes need an explicit length, or the literal would be cut at the first one.
    struct {
        bytes in;
        int encoding;
        std::u32string out;
    } cases[] = {
        {bytes("\xC0\x80", 2), ID3_ENC_UTF8, U""},  // overlong
        {"\xE2\x82\xAC", ID3_ENC_UTF8, U"\u20ac"},
        {"\xF0\x9F\x98\x80", ID3_ENC_UTF8, U"\U0001F600"},
        {"A\xFF"
         "B",
         ID3_ENC_UTF8, U"AB"},
        {"\x80\xBF"
         "x\xE2\x82",
         ID3_ENC_UTF8, U"x"},  // stray continuations, truncated sequence
        {"\xF8\x88\x80\x80\x80", ID3_ENC_UTF8, std::u32string(1, char32_t(0x200000))},
        {bytes("\xD8\x00\x00\x41", 4), ID3_ENC_UTF16BE, U"A"},          // lone high surrogate
        {bytes("\xDC\x00\x00\x42\xD8\x00", 6), ID3_ENC_UTF16BE, U"B"},  // lone low, high at the end
        {bytes("\xD8\x3D\xDE\x00", 4), ID3_ENC_UTF16BE, U"\U0001F600"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.in, c.encoding), c.out) << c.in;

    // The length skips what the decoder skips: only 'a' and the euro sign count here.
    id3_utf8_t bad[] = {0xC0, 0x80, 'a', 0xE2, 0x82, 0xAC, 0};
    EXPECT_EQ(id3_utf8_length(bad), 2u);
    id3_utf16_t lone[] = {0xD800, 'a', 0xDC00, 0};
    EXPECT_EQ(id3_utf16_length(lone), 1u);
}

TEST(Encoding, Utf16ByteOrderAndLength)
{
    size_t consumed;
    EXPECT_EQ(decode(bytes("\xFF\xFE\x41\x00\x00\x00", 6), ID3_ENC_UTF16, &consumed), U"A");
    // The six bytes are the mark, one character and the terminator, all of them consumed.
    EXPECT_EQ(consumed, 6u);
    EXPECT_EQ(decode(bytes("\x00\x41\x00\x42", 4), ID3_ENC_UTF16), U"AB");
    EXPECT_EQ(decode(bytes("\x00\x41\x00\x42\x00", 5), ID3_ENC_UTF16, &consumed), U"AB");
    // Half a unit at the end is left unread, so the cursor stops after 4 of the 5 bytes.
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(decode(bytes("\x41", 1), ID3_ENC_UTF16, &consumed), U"");
    EXPECT_EQ(consumed, 0u);
}

TEST(Encoding, Encoders)
{
    id3_utf16_t units[2];
    EXPECT_EQ(id3_utf16_encodechar(units, 0x20AC), 1u);
    EXPECT_EQ(units[0], 0x20AC);
    // 0x1F600 - 0x10000 is 0xF600; its upper ten bits, 0x3D, go into 0xD83D and its lower ten,
    // 0x200, into 0xDE00.
    EXPECT_EQ(id3_utf16_encodechar(units, 0x1F600), 2u);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    // Values past the range of the encoding turn into U+00B7: one unit here, the two bytes C2 B7
    // in UTF-8 below.
    EXPECT_EQ(id3_utf16_encodechar(units, 0x110000), 1u);
    EXPECT_EQ(units[0], 0x00B7);

    id3_utf8_t out[6];
    EXPECT_EQ(id3_utf8_encodechar(out, 0x80000000u), 2u);
    EXPECT_EQ(out[0], 0xC2);
    EXPECT_EQ(out[1], 0xB7);
    EXPECT_EQ(id3_utf8_encodechar(out, 0x7FFFFFFF), 6u);
    EXPECT_EQ(out[0], 0xFD);

    auto text = ucs4(U"\u00e9");
    bytes le = encode_utf16(U"\u00e9", ID3_BO_LITTLE);
    EXPECT_EQ(le, bytes("\xE9\x00", 2));
    EXPECT_EQ(encode_utf16(U"\u00e9", ID3_BO_ANY), bytes("\xFE\xFF\x00\xE9", 4));
}

TEST(Encoding, Numbers)
{
    // The largest 32-bit number needs ten digits and a terminator, which fits in 12.
    id3_ucs4_t buffer[12];
    id3_ucs4_t *end = id3_ucs4_putnumber(buffer, 0);
    EXPECT_EQ(narrow(buffer), "0");
    EXPECT_EQ(end, buffer + 1);
    id3_ucs4_putnumber(buffer, 4294967295u);
    EXPECT_EQ(narrow(buffer), "4294967295");
    // Reading stops at the first character that is not a digit, so a leading bracket gives 0.
    EXPECT_EQ(id3_ucs4_getnumber(ucs4(U"12ab").data()), 12u);
    EXPECT_EQ(id3_ucs4_getnumber(ucs4(U"(17)").data()), 0u);
}

TEST(Readers, IntegersAndSyncsafe)
{
    // Each byte carries seven bits: 02 01 is 2 * 128 + 1 = 257. Five bytes reach 32 bits only with
    // 0x0F in front, 4 + 28 bits.
    struct {
        bytes in;
        unsigned n;
        uint32_t value;
    } syncsafe_cases[] = {
        {bytes("\x00\x00\x02\x01", 4), 4, 257},
        {"\x7F\x7F\x7F\x7F", 4, 268435455},
        {"\x0F\x7F\x7F\x7F\x7F", 5, 4294967295u},
    };
    for (const auto &c : syncsafe_cases) {
        const id3_byte_t *cursor = bp(c.in);
        EXPECT_EQ(id3_parse_syncsafe(&cursor, c.n), c.value);
        EXPECT_EQ(cursor, bp(c.in) + c.n);
    }
    bytes b("\xFF\xFE\x80\x00\x12\x34", 6);
    const id3_byte_t *cursor = bp(b);
    // These reads share one cursor, so their order matters: FF FE, then 80, then 00 12 34.
    EXPECT_EQ(id3_parse_int(&cursor, 2), -2);
    EXPECT_EQ(id3_parse_int(&cursor, 1), -128);
    EXPECT_EQ(id3_parse_uint(&cursor, 3), 0x1234u);
    cursor = bp(b);
    // An unsupported width gives 0 and leaves the cursor where it was.
    EXPECT_EQ(id3_parse_uint(&cursor, 5), 0u);
    EXPECT_EQ(cursor, bp(b));
}

TEST(Readers, Latin1AndBinary)
{
    bytes b("ab\ncd\0zz", 8);
    const id3_byte_t *cursor = bp(b);
    // With a last argument of 0 the newline becomes a space; with 1, as below, it is kept. The
    // cursor ends behind the zero byte, at 6.
    id3_latin1_t *s = id3_parse_latin1(&cursor, uint32_t(b.size()), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(s), "ab cd");
    EXPECT_EQ(cursor, bp(b) + 6);
    std::free(s);

    cursor = bp(b);
    s = id3_parse_latin1(&cursor, 3, 1);
    EXPECT_STREQ(reinterpret_cast<char *>(s), "ab\n");
    EXPECT_EQ(cursor, bp(b) + 3);
    std::free(s);

    cursor = bp(b);
    id3_byte_t *blob = id3_parse_binary(&cursor, 0);
    // An empty block still yields a pointer, so null can be kept for failure.
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(cursor, bp(b));
    std::free(blob);

    cursor = bp(b);
    EXPECT_EQ(id3_parse_string(&cursor, 4, 4, 0), nullptr);
    EXPECT_EQ(cursor, bp(b));
}

TEST(Util, DeunsynchroniseAndCrc)
{
    struct {
        bytes in, out;
    } cases[] = {
        {bytes("\xFF\x00\x00", 3), bytes("\xFF\x00", 2)},
        {bytes("\xFF\x00", 2), "\xFF"},
        {bytes("\xFF\x00\x41", 3), "\xFF\x41"},
        {bytes("\xFF\x00\xFF\x00\xE0", 5), "\xFF\xFF\xE0"},
        {"", ""},
    };
    // Each row is copied because the bytes are rewritten in place; the return value is the new
    // length. Only a zero directly after FF is dropped, so FF 00 00 keeps its second zero.
    for (auto c : cases) {
        uint32_t n =
            id3_util_deunsynchronise(reinterpret_cast<id3_byte_t *>(c.in.data()), uint32_t(c.in.size()));
        EXPECT_EQ(c.in.substr(0, n), c.out);
    }
    EXPECT_EQ(id3_crc_calculate(reinterpret_cast<const id3_byte_t *>("123456789"), 9), 0xCBF43926u);
}
