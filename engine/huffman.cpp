// Layer III Huffman decoding and requantisation of one granule and channel.
#include "engine/huffman.h"

#include "engine/layer3.h"

const lyn_huff_pair_desc lyn_huff_pair_table[32] = {
    {lyn_huff_entries_0.data(), 0, 0},
    {lyn_huff_entries_1.data(), 0, 3},
    {lyn_huff_entries_2.data(), 0, 3},
    {lyn_huff_entries_3.data(), 0, 3},
    {nullptr, 0, 0},
    {lyn_huff_entries_5.data(), 0, 3},
    {lyn_huff_entries_6.data(), 0, 4},
    {lyn_huff_entries_7.data(), 0, 4},
    {lyn_huff_entries_8.data(), 0, 4},
    {lyn_huff_entries_9.data(), 0, 4},
    {lyn_huff_entries_10.data(), 0, 4},
    {lyn_huff_entries_11.data(), 0, 4},
    {lyn_huff_entries_12.data(), 0, 4},
    {lyn_huff_entries_13.data(), 0, 4},
    {nullptr, 0, 0},
    {lyn_huff_entries_15.data(), 0, 4},
    {lyn_huff_entries_16.data(), 1, 4},
    {lyn_huff_entries_16.data(), 2, 4},
    {lyn_huff_entries_16.data(), 3, 4},
    {lyn_huff_entries_16.data(), 4, 4},
    {lyn_huff_entries_16.data(), 6, 4},
    {lyn_huff_entries_16.data(), 8, 4},
    {lyn_huff_entries_16.data(), 10, 4},
    {lyn_huff_entries_16.data(), 13, 4},
    {lyn_huff_entries_24.data(), 4, 4},
    {lyn_huff_entries_24.data(), 5, 4},
    {lyn_huff_entries_24.data(), 6, 4},
    {lyn_huff_entries_24.data(), 7, 4},
    {lyn_huff_entries_24.data(), 8, 4},
    {lyn_huff_entries_24.data(), 9, 4},
    {lyn_huff_entries_24.data(), 11, 4},
    {lyn_huff_entries_24.data(), 13, 4},
};

const uint16_t *const lyn_huff_quad_table[2] = {lyn_huff_entries_a.data(), lyn_huff_entries_b.data()};

namespace {

// x^(4/3) * 2^(exp/4) from the power table and the quarter-power roots.
[[gnu::always_inline]] inline lyn_fixed_t requantize(unsigned x, int exp)
{
    uint32_t entry = lyn_pow43_table[x];
    uint32_t m = entry & 0x07FFFFFF;
    int e = static_cast<int>(entry >> 27);
    int q = exp / 4, f = exp % 4;
    int shift = e + q;
    lyn_fixed_t r;
    if (shift < 0) {
        r = shift <= -32 ? 0 : static_cast<lyn_fixed_t>((m + (uint32_t{1} << (-shift - 1))) >> -shift);
    } else if (shift >= 5) {
        r = 0x7FFFFFFF;  // beyond the representable range
    } else {
        r = static_cast<lyn_fixed_t>(m << shift);
    }
    if (f != 0)
        r = lyn_f_mul(r, lyn_root4_table[f + 3]);
    return r;
}

}  // namespace

lyn_fixed_t lyn_l3_requantize(unsigned x, int exp) { return requantize(x, exp); }

namespace {

// The spectrum value of a coded magnitude x >= 1: requantised, but never 0.
// Stereo processing finds the intensity bounds from which values are
// nonzero, and a coded value that is too small for 28 fraction bits still
// marks its band as carrying data.
[[gnu::always_inline]] inline lyn_fixed_t coded_value(unsigned x, int exp)
{
    lyn_fixed_t r = requantize(x, exp);
    return r != 0 ? r : 1;
}

// The Huffman decoder reads a granule's data with the engine's bit reader,
// limited to that data: bytes past its end read as zero, so nothing outside
// the main data is touched however damaged the lengths are; those bits only
// ever feed a pair or quadruple that is then rejected as an overrun.

// Applies a sign bit to v when present is 1; reads nothing when it is 0.
// Without branches: the sign bits are as good as random.
inline lyn_fixed_t signed_value(lyn_bitptr &bc, lyn_fixed_t v, unsigned present)
{
    uint32_t s = static_cast<uint32_t>(bc.cache >> 63) & present;
    lyn_bit_consume(&bc, present);
    return static_cast<lyn_fixed_t>((static_cast<uint32_t>(v) ^ (0u - s)) + s);
}

// Table 0 gives 0, 0 from no bits: as a one-bit level of two such final
// entries it needs no zero-width read.
constexpr uint16_t table0_level[2] = {1, 1};

inline unsigned lookup(lyn_bitptr &bc, const uint16_t *table, unsigned width)
{
    unsigned e = table[lyn_bit_peek(&bc, width)];
    while (!(e & 1)) {
        lyn_bit_consume(&bc, width);
        width = (e >> 1) & 7;
        e = table[(e >> 4) + lyn_bit_peek(&bc, width)];
    }
    lyn_bit_consume(&bc, (e >> 1) & 7);
    return e;
}

}  // namespace

int lyn_l3_huffdecode(lyn_bitptr *cursor, lyn_fixed_t xr[576], const lyn_l3_channel *channel,
                      const uint8_t *width, const int exponent[39], unsigned part2_length)
{
    int bits = static_cast<int>(channel->part2_3_length) - static_cast<int>(part2_length);
    if (bits < 0)
        return LYN_E_AUDIO_DATA_LENGTH;

    lyn_bitptr bc = *cursor;
    lyn_bit_limit(&bc, static_cast<unsigned>(bits));
    lyn_bit_skip(cursor, static_cast<unsigned>(bits));
    // The granule's bits not in the cache yet (negative once reading has
    // gone past them); with the cache's, the bits left.
    int left = bits - static_cast<int>(bc.count);
    auto fill = [&bc, &left] { left -= static_cast<int>(lyn_bit_fill(&bc)); };
    auto remaining = [&bc, &left] { return left + static_cast<int>(bc.count); };
    fill();

    unsigned i = 0;

    // Big values: pairs, with per-band requantised magnitudes 0..15 cached.
    const lyn_huff_pair_desc *table = &lyn_huff_pair_table[channel->table_select[0]];
    if (!table->entries)
        return LYN_E_HUFFMAN_TABLE;
    int exp = exponent[0];
    unsigned band = 0;
    unsigned band_end = width[0];
    unsigned region_left = channel->region0_count + 1u;
    unsigned region = 0;
    uint32_t cache_mask = 1;
    lyn_fixed_t cached[16];
    cached[0] = 0;

    if (channel->big_values > 0 && bits > 0) {
        unsigned pairs = channel->big_values <= 288 ? channel->big_values : 288u;
        const uint16_t *entries = table->entries;
        unsigned linbits = table->linbits;
        unsigned start = table->start;
        if (start == 0) {
            entries = table0_level;
            start = 1;
        }
        while (pairs-- > 0 && remaining() > 0) {
            if (i == band_end) {
                ++band;
                band_end += width[band];
                if (--region_left == 0) {
                    if (region == 0)
                        region_left = channel->region1_count + 1u;
                    ++region;
                    table = &lyn_huff_pair_table[channel->table_select[region < 3 ? region : 2]];
                    if (!table->entries)
                        return LYN_E_HUFFMAN_TABLE;
                    entries = table->entries;
                    linbits = table->linbits;
                    start = table->start;
                    if (start == 0) {
                        entries = table0_level;
                        start = 1;
                    }
                }
                if (exponent[band] != exp) {
                    exp = exponent[band];
                    cache_mask = 1;
                }
            }
            // 47 bits cover the longest pair: a 19-bit code and two
            // escapes of 13 bits with their signs.
            if (bc.count < 47)
                fill();
            unsigned e = lookup(bc, entries, start);
            unsigned x = (e >> 4) & 15, y = (e >> 8) & 15;
            lyn_fixed_t v;

            // Magnitude 0 is always cached (as 0) and takes no sign bit.
            if (linbits != 0 && x == 15) {
                v = coded_value(15 + lyn_bit_take(&bc, linbits), exp);
            } else {
                if (!(cache_mask & (1u << x))) {
                    cached[x] = coded_value(x, exp);
                    cache_mask |= 1u << x;
                }
                v = cached[x];
            }
            xr[i] = signed_value(bc, v, x != 0);

            if (linbits != 0 && y == 15) {
                v = coded_value(15 + lyn_bit_take(&bc, linbits), exp);
            } else {
                if (!(cache_mask & (1u << y))) {
                    cached[y] = coded_value(y, exp);
                    cache_mask |= 1u << y;
                }
                v = cached[y];
            }
            xr[i + 1] = signed_value(bc, v, y != 0);
            i += 2;
        }
        if (remaining() < 0)
            return LYN_E_HUFFMAN_OVERRUN;
    }

    // Count1: quadruples of magnitudes 0 and 1.
    const uint16_t *quad = lyn_huff_quad_table[channel->ch_flags & LYN_L3F_COUNT1_B];
    lyn_fixed_t one = coded_value(1, exp);
    while (remaining() > 0 && i <= 572) {
        if (bc.count < 10)
            fill();
        unsigned e = lookup(bc, quad, 4);
        if (i == band_end) {
            ++band;
            band_end += width[band];
            if (exponent[band] != exp) {
                exp = exponent[band];
                one = coded_value(1, exp);
            }
        }
        lyn_fixed_t q[4];
        q[0] = signed_value(bc, one & -static_cast<lyn_fixed_t>((e >> 4) & 1), (e >> 4) & 1);
        q[1] = signed_value(bc, one & -static_cast<lyn_fixed_t>((e >> 5) & 1), (e >> 5) & 1);
        if (i + 2 == band_end) {
            ++band;
            band_end += width[band];
            if (exponent[band] != exp) {
                exp = exponent[band];
                one = coded_value(1, exp);
            }
        }
        q[2] = signed_value(bc, one & -static_cast<lyn_fixed_t>((e >> 6) & 1), (e >> 6) & 1);
        q[3] = signed_value(bc, one & -static_cast<lyn_fixed_t>((e >> 7) & 1), (e >> 7) & 1);
        const int rem = remaining();
        if (rem < 0)
            break;  // the quadruple ran past the data: dropped
        xr[i] = q[0];
        xr[i + 1] = q[1];
        xr[i + 2] = q[2];
        xr[i + 3] = q[3];
        i += 4;
        if (rem == 0)
            break;
    }

    for (; i < 576; ++i)
        xr[i] = 0;
    return 0;
}
