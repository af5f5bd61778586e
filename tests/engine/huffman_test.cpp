// Layer III Huffman lookup tables and the spectrum decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/huffman.h"
#include "engine/layer3.h"
#include "tests/engine/bit_writer.h"

namespace {

struct code_table {
    int number;  // table_select that uses it
    const uint32_t *codes;
    unsigned size;
};

const code_table pair_tables[] = {
    {1, lyn_huff_codes_1, lyn_huff_size_1},    {2, lyn_huff_codes_2, lyn_huff_size_2},
    {3, lyn_huff_codes_3, lyn_huff_size_3},    {5, lyn_huff_codes_5, lyn_huff_size_5},
    {6, lyn_huff_codes_6, lyn_huff_size_6},    {7, lyn_huff_codes_7, lyn_huff_size_7},
    {8, lyn_huff_codes_8, lyn_huff_size_8},    {9, lyn_huff_codes_9, lyn_huff_size_9},
    {10, lyn_huff_codes_10, lyn_huff_size_10}, {11, lyn_huff_codes_11, lyn_huff_size_11},
    {12, lyn_huff_codes_12, lyn_huff_size_12}, {13, lyn_huff_codes_13, lyn_huff_size_13},
    {15, lyn_huff_codes_15, lyn_huff_size_15}, {16, lyn_huff_codes_16, lyn_huff_size_16},
    {24, lyn_huff_codes_24, lyn_huff_size_24}, {23, lyn_huff_codes_16, lyn_huff_size_16},
    {31, lyn_huff_codes_24, lyn_huff_size_24},
};

lyn_l3_channel long_channel(int table, unsigned big_values, unsigned length)
{
    lyn_l3_channel c;
    std::memset(&c, 0, sizeof c);
    c.part2_3_length = static_cast<uint16_t>(length);
    c.big_values = static_cast<uint16_t>(big_values);
    c.table_select[0] = c.table_select[1] = c.table_select[2] = static_cast<uint8_t>(table);
    c.region0_count = 15;
    c.region1_count = 7;
    return c;
}

const uint8_t *long_widths() { return lyn_sfb_widths[1].long_w.data(); }

int decode(bit_writer &w, const lyn_l3_channel &c, lyn_fixed_t xr[576], lyn_bitptr *after = nullptr)
{
    int exponent[39] = {};
    lyn_bitptr bp = w.reader();
    int r = lyn_l3_huffdecode(&bp, xr, &c, long_widths(), exponent, 0);
    if (after)
        *after = bp;
    return r;
}

}  // namespace

TEST(Huffman, LookupArraysHaveTheConstructionRuleSizes)
{
    // A first level of 2^first entries, the tables of long codes with
    // later levels below it.
    EXPECT_EQ(lyn_huff_entries_1.size(), 32u);
    EXPECT_EQ(lyn_huff_entries_2.size(), 256u);
    EXPECT_EQ(lyn_huff_entries_3.size(), 256u);
    EXPECT_EQ(lyn_huff_entries_5.size(), 256u);
    EXPECT_EQ(lyn_huff_entries_6.size(), 256u);
    EXPECT_EQ(lyn_huff_entries_7.size(), 528u);
    EXPECT_EQ(lyn_huff_entries_8.size(), 536u);
    EXPECT_EQ(lyn_huff_entries_9.size(), 512u);
    EXPECT_EQ(lyn_huff_entries_10.size(), 1056u);
    EXPECT_EQ(lyn_huff_entries_11.size(), 1032u);
    EXPECT_EQ(lyn_huff_entries_12.size(), 1024u);
    EXPECT_EQ(lyn_huff_entries_13.size(), 1820u);
    EXPECT_EQ(lyn_huff_entries_15.size(), 1484u);
    EXPECT_EQ(lyn_huff_entries_16.size(), 1812u);
    EXPECT_EQ(lyn_huff_entries_24.size(), 1200u);
    EXPECT_EQ(lyn_huff_entries_a.size(), 1024u);
    EXPECT_EQ(lyn_huff_entries_b.size(), 256u);
    EXPECT_EQ(lyn_huff_pair_table[0].first, 0u);
    EXPECT_EQ(lyn_huff_pair_table[4].entries, nullptr);
    EXPECT_EQ(lyn_huff_pair_table[14].entries, nullptr);
    EXPECT_EQ(lyn_huff_pair_table[23].linbits, 13);
    EXPECT_EQ(lyn_huff_pair_table[24].linbits, 4);
}

// Every code of every pair table decodes back to its values: all S*S pairs
// written in order (plus sign bits and zero escape bits), across the three
// regions that all use the same table.
TEST(Huffman, EveryPairCodeDecodes)
{
    for (const code_table &t : pair_tables) {
        SCOPED_TRACE(t.number);
        const unsigned linbits = lyn_huff_pair_table[t.number].linbits;
        const unsigned n = t.size * t.size;
        ASSERT_LE(n, 288u);
        bit_writer w;
        for (unsigned k = 0; k < n; ++k) {
            unsigned x = k / t.size, y = k % t.size;
            w.code(t.codes[k]);
            if (x != 0) {
                if (linbits && x == 15)
                    w.put(0, linbits);
                w.put(k & 1, 1);  // sign
            }
            if (y != 0) {
                if (linbits && y == 15)
                    w.put(0, linbits);
                w.put(0, 1);
            }
        }
        lyn_l3_channel c = long_channel(t.number, n, w.bits);
        lyn_fixed_t xr[576];
        ASSERT_EQ(decode(w, c, xr), 0);
        for (unsigned k = 0; k < n; ++k) {
            unsigned x = k / t.size, y = k % t.size;
            lyn_fixed_t vx = x ? lyn_l3_requantize(x, 0) : 0;
            ASSERT_EQ(xr[2 * k], (k & 1) ? -vx : vx) << "pair " << k;
            ASSERT_EQ(xr[2 * k + 1], y ? lyn_l3_requantize(y, 0) : 0) << "pair " << k;
        }
        for (unsigned i = 2 * n; i < 576; ++i)
            ASSERT_EQ(xr[i], 0);
    }
}

TEST(Huffman, EveryQuadrupleCodeDecodes)
{
    const uint32_t *tables[2] = {lyn_huff_codes_a, lyn_huff_codes_b};
    for (unsigned sel = 0; sel < 2; ++sel) {
        bit_writer w;
        for (unsigned q = 0; q < 16; ++q) {
            w.code(tables[sel][q]);
            for (unsigned b = 0; b < 4; ++b)
                if (q & (8u >> b))
                    w.put(b & 1, 1);
        }
        lyn_l3_channel c = long_channel(1, 0, w.bits);
        c.ch_flags = sel ? LYN_L3F_COUNT1_B : 0;
        lyn_fixed_t xr[576];
        ASSERT_EQ(decode(w, c, xr), 0);
        const lyn_fixed_t one = LYN_FIXED_ONE;
        for (unsigned q = 0; q < 16; ++q)
            for (unsigned b = 0; b < 4; ++b) {
                lyn_fixed_t want = (q & (8u >> b)) ? ((b & 1) ? -one : one) : 0;
                ASSERT_EQ(xr[4 * q + b], want) << "table " << sel << " quad " << q << " value " << b;
            }
    }
}

TEST(Huffman, EscapeUsesLinbitsOnlyWhereTheTableHasThem)
{
    // Table 16 (1 linbit): x = 15 with escape bit 1 is magnitude 16.
    bit_writer w;
    w.code(lyn_huff_codes_16[15 * 16 + 0]);
    w.put(1, 1);  // escape
    w.put(0, 1);  // sign
    lyn_l3_channel c = long_channel(16, 1, w.bits);
    lyn_fixed_t xr[576];
    ASSERT_EQ(decode(w, c, xr), 0);
    EXPECT_EQ(xr[0], lyn_l3_requantize(16, 0));

    // Table 15 has no linbits: 15 is taken as it is.
    bit_writer w15;
    w15.code(lyn_huff_codes_15[15 * 16 + 0]);
    w15.put(0, 1);
    c = long_channel(15, 1, w15.bits);
    ASSERT_EQ(decode(w15, c, xr), 0);
    EXPECT_EQ(xr[0], lyn_l3_requantize(15, 0));
}

TEST(Huffman, TableZeroReadsNothingAndMissingTablesFail)
{
    // Table 0 in the big-values region: zeros, no bits used; the count1
    // region then starts on the first bit.
    bit_writer w;
    w.code(lyn_huff_codes_a[0x8]);  // v = 1
    w.put(0, 1);
    lyn_l3_channel c = long_channel(0, 10, w.bits);
    lyn_fixed_t xr[576];
    ASSERT_EQ(decode(w, c, xr), 0);
    for (unsigned i = 0; i < 20; ++i)
        EXPECT_EQ(xr[i], 0);
    EXPECT_EQ(xr[20], LYN_FIXED_ONE);

    bit_writer w4;
    w4.put(0, 8);
    c = long_channel(4, 0, 8);
    EXPECT_EQ(decode(w4, c, xr), LYN_E_HUFFMAN_TABLE);
    c.table_select[0] = 1;
    c.table_select[1] = 14;
    c.region0_count = 0;  // region 1 from line 4
    c.big_values = 100;
    c.part2_3_length = 200;
    bit_writer w14;
    w14.put(0, 200);
    EXPECT_EQ(decode(w14, c, xr), LYN_E_HUFFMAN_TABLE);
}

TEST(Huffman, LengthErrorsAndCount1Boundary)
{
    lyn_fixed_t xr[576];
    int exponent[39] = {};
    bit_writer w;
    w.put(0, 64);
    lyn_l3_channel c = long_channel(1, 0, 10);
    lyn_bitptr bp = w.reader();
    EXPECT_EQ(lyn_l3_huffdecode(&bp, xr, &c, long_widths(), exponent, 11), LYN_E_AUDIO_DATA_LENGTH);

    // Big values that need more bits than the granule has: overrun.
    bit_writer wo;
    for (int i = 0; i < 4; ++i)
        wo.code(lyn_huff_codes_1[3]), wo.put(0, 2);  // (1,1) with two signs
    c = long_channel(1, 4, wo.bits - 1);
    EXPECT_EQ(decode(wo, c, xr), LYN_E_HUFFMAN_OVERRUN);

    // A quadruple ending exactly at the end of the data stays; one bit short
    // drops it. The caller's cursor always moves by the granule's length.
    for (int shortfall = 0; shortfall < 2; ++shortfall) {
        bit_writer wq;
        wq.code(lyn_huff_codes_a[0xF]);
        wq.put(0, 4);
        wq.code(lyn_huff_codes_a[0xF]);
        wq.put(0xF, 4);
        c = long_channel(1, 0, wq.bits - shortfall);
        lyn_bitptr after;
        ASSERT_EQ(decode(wq, c, xr, &after), 0);
        EXPECT_EQ(xr[0], LYN_FIXED_ONE);
        EXPECT_EQ(xr[4], shortfall ? 0 : -LYN_FIXED_ONE);
        lyn_bitptr start;
        lyn_bit_init(&start, wq.bytes.data(), wq.bytes.data() + wq.bytes.size());
        EXPECT_EQ(lyn_bit_length(&start, &after), wq.bits - shortfall);
    }
}

namespace {

// A plain decoder to compare with: one bit at a time, each code found by
// matching the code words of the table in turn, the values requantised one
// by one. It reads the data as the engine's reader does: the bits from
// `start` on, whole bytes after the one holding the last data bit (and
// bytes past the buffer) as zero.
struct plain_reader {
    const std::vector<unsigned char> &bytes;
    size_t start, pos = 0;
    size_t end_byte;
    plain_reader(const std::vector<unsigned char> &b, size_t start_bit, size_t nbits)
        : bytes(b), start(start_bit), end_byte((start_bit + nbits + 7) / 8)
    {
    }
    unsigned bit()
    {
        const size_t a = start + pos++;
        const size_t byte = a / 8;
        if (byte >= end_byte || byte >= bytes.size())
            return 0;
        return (bytes[byte] >> (7 - a % 8)) & 1;
    }
    unsigned bits(unsigned n)
    {
        unsigned v = 0;
        while (n-- > 0)
            v = v << 1 | bit();
        return v;
    }
};

// The index of the code word that the next bits spell (codes are prefix-free).
unsigned plain_code(plain_reader &r, const uint32_t *codes, unsigned ncodes)
{
    if (lyn_huff_build::code_len(codes[0]) == 0)
        return 0;  // table 0: no bits
    uint32_t v = 0;
    for (unsigned len = 1; len <= 19; ++len) {
        v = v << 1 | r.bit();
        for (unsigned c = 0; c < ncodes; ++c)
            if (lyn_huff_build::code_len(codes[c]) == len && lyn_huff_build::code_bits(codes[c]) == v)
                return c;
    }
    ADD_FAILURE() << "no code matches";
    return 0;
}

struct plain_table {
    const uint32_t *codes;
    unsigned ncodes, size, linbits;
};

plain_table plain_pair_table(unsigned t)
{
    static const unsigned linbits[32] = {0, 0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,
                                         1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
#define PLAIN(n)                                                                                             \
    {                                                                                                        \
        lyn_huff_codes_##n, sizeof lyn_huff_codes_##n / sizeof(uint32_t), lyn_huff_size_##n, linbits[t]      \
    }
    switch (t) {
    case 0:
        return PLAIN(0);
    case 1:
        return PLAIN(1);
    case 2:
        return PLAIN(2);
    case 3:
        return PLAIN(3);
    case 5:
        return PLAIN(5);
    case 6:
        return PLAIN(6);
    case 7:
        return PLAIN(7);
    case 8:
        return PLAIN(8);
    case 9:
        return PLAIN(9);
    case 10:
        return PLAIN(10);
    case 11:
        return PLAIN(11);
    case 12:
        return PLAIN(12);
    case 13:
        return PLAIN(13);
    case 15:
        return PLAIN(15);
    case 4:
    case 14:
        return {nullptr, 0, 0, 0};
    default:
        return t < 24 ? plain_table PLAIN(16) : plain_table PLAIN(24);
    }
#undef PLAIN
}

lyn_fixed_t plain_value(plain_reader &r, unsigned x, int exp, unsigned linbits)
{
    if (x == 15 && linbits)
        x += r.bits(linbits);
    if (x == 0)
        return 0;
    lyn_fixed_t v = lyn_l3_requantize(x, exp);
    if (v == 0)
        v = 1;  // a coded value never requantises to 0
    return r.bit() ? static_cast<lyn_fixed_t>(0u - static_cast<uint32_t>(v)) : v;
}

// The decoding rules: pairs up to big_values (at most 288) while data is
// left, the table switching at the region bounds (in bands); an overrun of
// the pairs fails; quadruples while data is left up to line 576, one that
// runs past the data dropped; the rest zero. Returns the error or 0.
int plain_decode(const std::vector<unsigned char> &bytes, size_t start_bit, const lyn_l3_channel &c,
                 const uint8_t *width, const int exponent[39], unsigned part2, lyn_fixed_t xr[576])
{
    const int bits = static_cast<int>(c.part2_3_length) - static_cast<int>(part2);
    if (bits < 0)
        return LYN_E_AUDIO_DATA_LENGTH;
    plain_reader r(bytes, start_bit, static_cast<size_t>(bits));
    auto remaining = [&] { return bits - static_cast<int>(r.pos); };
    for (unsigned i = 0; i < 576; ++i)
        xr[i] = 0;
    plain_table t = plain_pair_table(c.table_select[0]);
    if (!t.codes)
        return LYN_E_HUFFMAN_TABLE;
    // band_of[i]: the band holding line i
    unsigned band_of[576], b = 0, end = width[0];
    for (unsigned i = 0; i < 576; ++i) {
        while (i >= end)
            end += width[++b];
        band_of[i] = b;
    }
    const unsigned r1 = c.region0_count + 1u, r2 = r1 + c.region1_count + 1u;
    unsigned i = 0;
    if (c.big_values > 0 && bits > 0) {
        const unsigned pairs = c.big_values < 288 ? c.big_values : 288;
        for (unsigned p = 0; p < pairs && remaining() > 0; ++p, i += 2) {
            const unsigned band = band_of[i];
            t = plain_pair_table(c.table_select[band < r1 ? 0 : band < r2 ? 1 : 2]);
            if (!t.codes)
                return LYN_E_HUFFMAN_TABLE;
            const unsigned k = plain_code(r, t.codes, t.ncodes);
            xr[i] = plain_value(r, k / t.size, exponent[band], t.linbits);
            xr[i + 1] = plain_value(r, k % t.size, exponent[band], t.linbits);
        }
        if (remaining() < 0)
            return LYN_E_HUFFMAN_OVERRUN;
        for (unsigned k = i; k < 576; ++k)
            xr[k] = 0;
    }
    const uint32_t *quad = (c.ch_flags & LYN_L3F_COUNT1_B) ? lyn_huff_codes_b : lyn_huff_codes_a;
    while (remaining() > 0 && i <= 572) {
        const unsigned q = plain_code(r, quad, 16);
        lyn_fixed_t v[4];
        for (unsigned k = 0; k < 4; ++k)
            v[k] = plain_value(r, (q >> (3 - k)) & 1, exponent[band_of[i + k]], 0);
        if (remaining() < 0)
            break;
        for (unsigned k = 0; k < 4; ++k)
            xr[i + k] = v[k];
        i += 4;
    }
    return 0;
}

// Bits that a plausible encoder would write for random values: pairs from
// each region's table with escapes and signs, then quadruples.
void encode_random(bit_writer &w, const lyn_l3_channel &c, const uint8_t *width, std::mt19937 &rng,
                   unsigned max_value)
{
    const unsigned r1 = c.region0_count + 1u, r2 = r1 + c.region1_count + 1u;
    unsigned band = 0, end = width[0];
    for (unsigned i = 0; i < 2u * c.big_values && i < 576; i += 2) {
        while (i >= end)
            end += width[++band];
        const plain_table t = plain_pair_table(c.table_select[band < r1 ? 0 : band < r2 ? 1 : 2]);
        if (!t.codes)
            return;
        const unsigned limit = std::min(max_value, t.size - 1);
        const unsigned x = rng() % (limit + 1), y = rng() % (limit + 1);
        w.code(t.codes[x * t.size + y]);
        for (unsigned v : {x, y}) {
            if (v == 15 && t.linbits)
                w.put(rng(), t.linbits);
            if (v != 0)
                w.put(rng() & 1, 1);
        }
    }
    const uint32_t *quad = (c.ch_flags & LYN_L3F_COUNT1_B) ? lyn_huff_codes_b : lyn_huff_codes_a;
    for (unsigned n = rng() % 40; n > 0; --n) {
        const unsigned q = rng() % 16;
        w.code(quad[q]);
        for (unsigned k = 0; k < 4; ++k)
            if (q & (8u >> k))
                w.put(rng() & 1, 1);
    }
}

}  // namespace

// The decoder against the plain one over random side information and
// data: random bits (mostly running out or over) and random values coded
// as an encoder would, cut at random lengths, from random bit offsets, in
// long, short and mixed blocks of every sample rate. The results, the error
// and the cursor after the granule agree.
TEST(Huffman, MatchesAPlainDecoder)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 20000; ++round) {
        SCOPED_TRACE(round);
        lyn_l3_channel c;
        std::memset(&c, 0, sizeof c);
        const unsigned rate = rng() % 9;
        const unsigned kind = rng() % 3;
        const lyn_sfb_set &set = lyn_sfb_widths[rate];
        const uint8_t *width = kind == 0   ? set.long_w.data()
                               : kind == 1 ? set.short_w.data()
                                           : set.mixed_w.data();
        for (auto &t : c.table_select) {
            const unsigned pick = rng() % 20;
            t = static_cast<uint8_t>(pick == 0 ? (rng() % 2 ? 4 : 14) : pick < 4 ? rng() % 4 : rng() % 32);
            if (t == 4 || t == 14)
                t = pick == 0 ? t : 1;
        }
        c.region0_count = static_cast<uint8_t>(rng() % 16);
        c.region1_count = static_cast<uint8_t>(rng() % 8);
        c.big_values = static_cast<uint16_t>(rng() % 8 == 0 ? rng() % 512 : rng() % 289);
        c.ch_flags = static_cast<uint8_t>(rng() % 2 ? LYN_L3F_COUNT1_B : 0);
        int exponent[39];
        for (int &e : exponent)
            e = static_cast<int>(rng() % 400) - 330;

        bit_writer w;
        const unsigned offset = rng() % 8;
        w.put(rng(), offset);
        if (round % 2 == 0) {
            for (unsigned n = rng() % 600; n > 0; --n)
                w.put(rng(), 8);
        } else {
            const unsigned max_value = rng() % 3 == 0 ? 1 : rng() % 3 == 0 ? 3 : 15;
            encode_random(w, c, width, rng, max_value);
        }
        const unsigned written = w.bits - offset;
        const unsigned part2 = rng() % 4 == 0 ? rng() % 20 : 0;
        const unsigned cut = rng() % 3 == 0 ? rng() % 16 : 0;
        unsigned length = written + part2 > cut ? written + part2 - cut : 0;
        if (rng() % 8 == 0)
            length = rng() % 4096;
        c.part2_3_length = static_cast<uint16_t>(length);
        for (unsigned n = rng() % 4; n > 0; --n)
            w.put(rng(), 8);  // what follows the granule
        const unsigned char *data = w.data();

        lyn_fixed_t want[576], got[576];
        const int want_r = plain_decode(w.bytes, offset, c, width, exponent, part2, want);
        lyn_bitptr bp;
        lyn_bit_init_at(&bp, data, offset, data + w.bytes.size());
        const lyn_bitptr before = bp;
        const int got_r = lyn_l3_huffdecode(&bp, got, &c, width, exponent, part2);
        ASSERT_EQ(got_r, want_r);
        if (got_r == LYN_E_AUDIO_DATA_LENGTH)
            continue;
        EXPECT_EQ(lyn_bit_length(&before, &bp), c.part2_3_length - part2);
        if (got_r != 0)
            continue;
        for (unsigned i = 0; i < 576; ++i)
            ASSERT_EQ(got[i], want[i]) << "line " << i;
    }
}
