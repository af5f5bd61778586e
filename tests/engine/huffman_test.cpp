// Layer III Huffman lookup tables and the spectrum decoder.
#include <gtest/gtest.h>

#include <cstring>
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
    EXPECT_EQ(lyn_huff_entries_0.size(), 1u);
    EXPECT_EQ(lyn_huff_entries_1.size(), 8u);
    EXPECT_EQ(lyn_huff_entries_2.size(), 16u);
    EXPECT_EQ(lyn_huff_entries_3.size(), 16u);
    EXPECT_EQ(lyn_huff_entries_5.size(), 26u);
    EXPECT_EQ(lyn_huff_entries_6.size(), 28u);
    EXPECT_EQ(lyn_huff_entries_7.size(), 64u);
    EXPECT_EQ(lyn_huff_entries_8.size(), 66u);
    EXPECT_EQ(lyn_huff_entries_9.size(), 54u);
    EXPECT_EQ(lyn_huff_entries_10.size(), 102u);
    EXPECT_EQ(lyn_huff_entries_11.size(), 104u);
    EXPECT_EQ(lyn_huff_entries_12.size(), 96u);
    EXPECT_EQ(lyn_huff_entries_13.size(), 398u);
    EXPECT_EQ(lyn_huff_entries_15.size(), 380u);
    EXPECT_EQ(lyn_huff_entries_16.size(), 402u);
    EXPECT_EQ(lyn_huff_entries_24.size(), 386u);
    EXPECT_EQ(lyn_huff_entries_a.size(), 28u);
    EXPECT_EQ(lyn_huff_entries_b.size(), 16u);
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
