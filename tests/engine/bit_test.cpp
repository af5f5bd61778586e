// Bit reader positions, its end-of-data rule and limit, and the CRC-16 of
// protected frames.
#include "engine/bit.h"

#include <cstring>

#include "support.h"

namespace {

TEST(BitReader, ReadsWithinAByte)
{
    const unsigned char b[2 + 32] = {0xA5, 0x3C};  // room behind the end for the reader's positions
    lyn_bitptr bp;
    lyn_bit_init(&bp, b, b + 2);
    EXPECT_EQ(lyn_bit_read(&bp, 3), 5u);
    EXPECT_EQ(lyn_bit_nextbyte(&bp), b + 1);  // inside the first byte
    EXPECT_EQ(lyn_bit_read(&bp, 5), 5u);
    EXPECT_EQ(lyn_bit_nextbyte(&bp), b + 1);
    EXPECT_EQ(lyn_bit_read(&bp, 0), 0u);
    EXPECT_EQ(lyn_bit_read(&bp, 4), 3u);
    EXPECT_EQ(lyn_bit_nextbyte(&bp), b + 2);
}

TEST(BitReader, SkipToEndOfByte)
{
    const unsigned char b[3 + 32] = {0xFF, 0x80, 0x00};
    lyn_bitptr bp;
    lyn_bit_init(&bp, b, b + 3);
    lyn_bit_read(&bp, 5);
    lyn_bitptr before = bp;
    lyn_bit_skip(&bp, 3);
    EXPECT_EQ(lyn_bit_nextbyte(&bp), b + 1);
    EXPECT_EQ(lyn_bit_length(&before, &bp), 3u);
    EXPECT_EQ(lyn_bit_read(&bp, 1), 1u);  // reading goes on at the next byte
}

TEST(BitReader, SkipsAcrossBytes)
{
    const unsigned char b[5 + 32] = {0x00, 0x00, 0x0F, 0xF0, 0x00};
    lyn_bitptr start, bp;
    lyn_bit_init(&start, b, b + 5);
    for (unsigned n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 20u}) {
        bp = start;
        lyn_bit_read(&bp, 2);
        lyn_bit_skip(&bp, n);
        EXPECT_EQ(lyn_bit_length(&start, &bp), n + 2);
        // The 8 one bits start at bit 20: read them back from any offset.
        if (n + 2 <= 20) {
            lyn_bit_skip(&bp, 20 - (n + 2));
            EXPECT_EQ(lyn_bit_read(&bp, 8), 0xFFu) << n;
        }
    }
}

TEST(BitReader, Read32Straddling)
{
    const unsigned char b[6 + 32] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    lyn_bitptr bp;
    lyn_bit_init(&bp, b, b + 6);
    lyn_bit_read(&bp, 4);
    EXPECT_EQ(lyn_bit_read(&bp, 32), 0x23456789u);
    EXPECT_EQ(lyn_bit_read(&bp, 4), 0xAu);
    lyn_bit_init(&bp, b, b + 6);
    EXPECT_EQ(lyn_bit_read(&bp, 32), 0x12345678u);
    EXPECT_EQ(lyn_bit_nextbyte(&bp), b + 4);
}

TEST(BitReader, ReadsEveryWidthAtEveryOffset)
{
    unsigned char b[24];
    for (int i = 0; i < 24; ++i)
        b[i] = static_cast<unsigned char>(i * 37 + 11);
    auto bit_at = [&](unsigned i) { return (b[i / 8] >> (7 - i % 8)) & 1u; };
    // Ends close enough to the bits read that the cache fills byte by byte
    // as well as eight bytes at a time.
    for (unsigned end : {8u, 24u})
        for (unsigned off = 0; off < 16; ++off)
            for (unsigned n = 0; n <= 32; ++n) {
                lyn_bitptr bp;
                lyn_bit_init(&bp, b, b + end);
                lyn_bit_skip(&bp, off);
                uint64_t want = 0;
                for (unsigned i = 0; i < n; ++i)
                    want = (want << 1) | (off + i < 8 * end ? bit_at(off + i) : 0);
                ASSERT_EQ(lyn_bit_read(&bp, n), static_cast<uint32_t>(want))
                    << end << ": " << off << "+" << n;
                lyn_bitptr start;
                lyn_bit_init(&start, b, b + end);
                ASSERT_EQ(lyn_bit_length(&start, &bp), off + n);
            }
}

TEST(BitReader, BytesPastTheEndReadAsZero)
{
    // The reader stops loading at its end, whatever lies behind it, and a
    // read or skip past the end goes on counting.
    unsigned char b[64];
    std::memset(b, 0xFF, sizeof b);  // behind the end: ones, which must not be read
    b[0] = 0xAB;
    b[1] = 0xCD;
    lyn_bitptr bp;
    lyn_bit_init(&bp, b, b + 2);
    EXPECT_EQ(lyn_bit_read(&bp, 24), 0xABCD00u);
    lyn_bit_skip(&bp, 100);
    EXPECT_EQ(lyn_bit_read(&bp, 32), 0u);
    lyn_bitptr start;
    lyn_bit_init(&start, b, b + 2);
    EXPECT_EQ(lyn_bit_length(&start, &bp), 156u);
}

TEST(BitReader, LimitZeroesTheBytesAfterTheLastBit)
{
    const unsigned char b[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (unsigned off : {0u, 3u, 8u})
        for (unsigned bits : {0u, 1u, 5u, 13u, 40u}) {
            lyn_bitptr bp;
            lyn_bit_init(&bp, b, b + sizeof b);
            lyn_bit_read(&bp, off);  // the cache holds bytes past the limit now
            lyn_bit_limit(&bp, bits);
            // The byte holding the last bit is read whole; the ones after it
            // are zeros.
            const unsigned whole = (off + bits + 7) / 8 * 8 - off;
            unsigned ones = 0;
            for (unsigned i = 0; i < whole + 16; ++i)
                ones += lyn_bit_read(&bp, 1);
            EXPECT_EQ(ones, whole) << off << "+" << bits;
        }
}

TEST(BitReader, ViewReadsWhatTheCacheReads)
{
    // A view reads at offsets what the reader reads through its cache, the
    // zeros past the end included, and the form without the end test reads
    // the same wherever the view holds the bits.
    unsigned char b[96];
    for (int i = 0; i < 96; ++i)
        b[i] = static_cast<unsigned char>(i * 73 + 5);
    const unsigned widths[] = {1, 7, 16, 3, 32, 9, 12, 5, 15, 2, 16, 16, 11};
    for (unsigned end : {4u, 20u, 64u})
        for (unsigned off = 0; off < 8; ++off) {
            lyn_bitptr bp;
            lyn_bit_init(&bp, b, b + end);
            lyn_bit_skip(&bp, off);
            lyn_bit_view view = lyn_bit_view_of(&bp), fast = view;
            const bool holds = lyn_bit_view_holds(view, 180);
            for (unsigned n : widths) {
                const unsigned want = lyn_bit_read(&bp, n);
                ASSERT_EQ(lyn_bit_view_get(&view, n), want) << end << ": " << off << " " << n;
                if (holds) {
                    ASSERT_EQ(lyn_bit_view_get<false>(&fast, n), want) << end << ": " << off << " " << n;
                }
            }
            EXPECT_EQ(holds, end == 64u) << end;
            lyn_bitptr back, start;
            lyn_bit_view_reader(view, &back);
            lyn_bit_init(&start, b, b + end);
            EXPECT_EQ(lyn_bit_length(&start, &back), lyn_bit_length(&start, &bp));
        }
}

// Bit-serial CRC-16, generator 0x8005, one bit at a time.
unsigned serial_crc(const unsigned char *b, unsigned off, unsigned n, unsigned crc)
{
    for (unsigned i = off; i < off + n; ++i) {
        unsigned bit = (b[i / 8] >> (7 - i % 8)) & 1u;
        crc = (((crc >> 15) ^ bit) & 1) ? (crc << 1) ^ 0x8005 : crc << 1;
        crc &= 0xFFFF;
    }
    return crc;
}

TEST(BitCrc, MatchesBitSerialCrc)
{
    unsigned char b[64];
    for (int i = 0; i < 64; ++i)
        b[i] = static_cast<unsigned char>(i * 91 + 7);
    lyn_bitptr bp;
    lyn_bit_init(&bp, b, b + sizeof b);
    EXPECT_EQ(lyn_bit_crc(bp, 0, 0xFFFF), 0xFFFFu);
    for (unsigned off : {0u, 3u, 8u})
        for (unsigned n : {1u, 7u, 8u, 16u, 24u, 31u, 32u, 40u, 45u, 64u, 100u, 272u}) {
            lyn_bitptr c = bp;
            lyn_bit_skip(&c, off);
            lyn_bitptr copy = c;
            EXPECT_EQ(lyn_bit_crc(c, n, 0xFFFF) & 0xFFFF, serial_crc(b, off, n, 0xFFFF)) << off << "+" << n;
            EXPECT_EQ(lyn_bit_length(&copy, &c), 0u);  // caller's cursor does not move
        }
    // A register can be carried on from one run to the next.
    unsigned first = lyn_bit_crc(bp, 16, 0xFFFF);
    lyn_bitptr rest = bp;
    lyn_bit_skip(&rest, 16);
    EXPECT_EQ(lyn_bit_crc(rest, 37, first) & 0xFFFF, serial_crc(b, 0, 53, 0xFFFF));
}

TEST(BitCrc, ProtectedLayerIFrame)
{
    // First frame of a stereo Layer I conformance stream: the CRC word
    // covers header bytes 2-3 and the 256 bits of allocation after it.
    REQUIRE_TEST_DATA(trevo_test::vector_path("l1-fl1.bit"));
    std::string d = trevo_test::read_file(trevo_test::vector_path("l1-fl1.bit"));
    ASSERT_GE(d.size(), 64u);
    auto *u = reinterpret_cast<const unsigned char *>(d.data());
    lyn_bitptr bp;
    lyn_bit_init(&bp, u + 2, u + d.size());
    unsigned crc = lyn_bit_crc(bp, 16, 0xFFFF);
    lyn_bit_init(&bp, u + 6, u + d.size());
    crc = lyn_bit_crc(bp, 256, crc) & 0xFFFF;
    EXPECT_EQ(crc, (unsigned{u[4]} << 8) | u[5]);
}

}  // namespace
