// Layer III Huffman decoding and requantisation of one granule and channel.
#include "engine/huffman.h"

#include "engine/layer3.h"

const lyn_huff_pair_desc lyn_huff_pair_table[32] = {
    {lyn_huff_entries_1.data(), 0, 0},  // table 0: no entries read
    {lyn_huff_entries_1.data(), 0, 5},    {lyn_huff_entries_2.data(), 0, 8},
    {lyn_huff_entries_3.data(), 0, 8},    {nullptr, 0, 0},
    {lyn_huff_entries_5.data(), 0, 8},    {lyn_huff_entries_6.data(), 0, 8},
    {lyn_huff_entries_7.data(), 0, 9},    {lyn_huff_entries_8.data(), 0, 9},
    {lyn_huff_entries_9.data(), 0, 9},    {lyn_huff_entries_10.data(), 0, 10},
    {lyn_huff_entries_11.data(), 0, 10},  {lyn_huff_entries_12.data(), 0, 10},
    {lyn_huff_entries_13.data(), 0, 10},  {nullptr, 0, 0},
    {lyn_huff_entries_15.data(), 0, 10},  {lyn_huff_entries_16.data(), 1, 10},
    {lyn_huff_entries_16.data(), 2, 10},  {lyn_huff_entries_16.data(), 3, 10},
    {lyn_huff_entries_16.data(), 4, 10},  {lyn_huff_entries_16.data(), 6, 10},
    {lyn_huff_entries_16.data(), 8, 10},  {lyn_huff_entries_16.data(), 10, 10},
    {lyn_huff_entries_16.data(), 13, 10}, {lyn_huff_entries_24.data(), 4, 10},
    {lyn_huff_entries_24.data(), 5, 10},  {lyn_huff_entries_24.data(), 6, 10},
    {lyn_huff_entries_24.data(), 7, 10},  {lyn_huff_entries_24.data(), 8, 10},
    {lyn_huff_entries_24.data(), 9, 10},  {lyn_huff_entries_24.data(), 11, 10},
    {lyn_huff_entries_24.data(), 13, 10},
};

const lyn_huff_quad_desc lyn_huff_quad_table[2] = {{lyn_huff_entries_a.data(), 10},
                                                   {lyn_huff_entries_b.data(), 8}};

lyn_fixed_t lyn_l3_requantize(unsigned x, int exp) { return lyn_l3_requant(x, exp); }

namespace {

// The Huffman decoder reads a granule's data with the engine's bit reader,
// limited to that data: bytes past its end read as zero, so nothing outside
// the main data is touched however damaged the lengths are; those bits only
// ever feed a pair or quadruple that is then rejected as an overrun.

// The bits a pair can take at most: a 19-bit code and two escapes of 13
// bits with their signs.
constexpr unsigned MAX_PAIR_BITS = 47;
static_assert(MAX_PAIR_BITS <= 56, "one fill of the bit cache covers a pair");
static_assert(lyn_huff_build::MAX_FIRST <= 16, "the cache is refilled below 16 bits");

// v negated when sign is 1 (wrapping, as 32-bit values do).
inline lyn_fixed_t with_sign(lyn_fixed_t v, unsigned sign)
{
    return static_cast<lyn_fixed_t>((static_cast<uint32_t>(v) ^ (0u - sign)) + sign);
}

// The sign bit of a nonzero value (read, and applied), or nothing for 0.
inline lyn_fixed_t read_sign(lyn_bitptr &bc, lyn_fixed_t v, unsigned present)
{
    const unsigned s = static_cast<unsigned>(bc.cache >> 63) & present;
    lyn_bit_consume(&bc, present);
    return with_sign(v, s);
}

// A complete entry's two values.
[[gnu::always_inline]] inline void complete_pair(unsigned e, const lyn_fixed_t *row, lyn_fixed_t *out)
{
    out[0] = row[(e >> 5) & 31];
    out[1] = row[(e >> 10) & 31];
}

// A pair whose first-level entry e is not complete: the later levels, then
// escapes and signs from the bits of cache (at least MAX_PAIR_BITS of
// them). Returns the cache moved past the pair and the bits it took; out
// of line, with the reader's state passed in registers, so that the pair
// loop keeps its own in registers too.
struct pair_bits {
    uint64_t cache;
    unsigned taken;
};

[[gnu::noinline]] pair_bits other_pair(uint64_t cache, unsigned e, const lyn_huff_pair_desc *table, int exp,
                                       const lyn_fixed_t *row, lyn_fixed_t *out)
{
    lyn_bitptr bc = {nullptr, nullptr, cache, 64};
    const uint16_t *next = table->entries + (1u << table->first);
    unsigned width = table->first;
    while (e & 0x8000) {
        lyn_bit_consume(&bc, width);
        width = e & 15;
        e = next[((e >> 5) & 1023) + lyn_bit_peek(&bc, width)];
    }
    lyn_bit_consume(&bc, e & 15);
    if (e & 16) {
        complete_pair(e, row, out);
    } else {
        const unsigned linbits = table->linbits;
        const unsigned x = (e >> 5) & 15, y = (e >> 10) & 15;
        lyn_fixed_t v =
            linbits != 0 && x == 15 ? lyn_l3_coded_value(15 + lyn_bit_take(&bc, linbits), exp) : row[x];
        out[0] = read_sign(bc, v, x != 0);
        v = linbits != 0 && y == 15 ? lyn_l3_coded_value(15 + lyn_bit_take(&bc, linbits), exp) : row[y];
        out[1] = read_sign(bc, v, y != 0);
    }
    return {bc.cache, 64 - bc.count};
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
    // The granule's bits left are the cache's count less `floor` (negative
    // once reading has gone past them); a fill raises both alike.
    int floor = static_cast<int>(bc.count) - bits;
    auto fill = [&bc, &floor] { floor += static_cast<int>(lyn_bit_fill(&bc)); };
    auto remaining = [&bc, &floor] { return static_cast<int>(bc.count) - floor; };
    fill();

    unsigned i = 0;

    // Big values: pairs, band by band, each band's magnitudes from its
    // exponent's row. The band holding line i ends at band_end; a pair at
    // band_end starts the next band, which may start the next region.
    const lyn_huff_pair_desc *table = &lyn_huff_pair_table[channel->table_select[0]];
    if (!table->entries)
        return LYN_E_HUFFMAN_TABLE;
    unsigned band = 0;
    unsigned band_end = width[0];

    if (channel->big_values > 0 && bits > 0) {
        const unsigned big_end = 2 * (channel->big_values <= 288 ? channel->big_values : 288u);
        const unsigned region1 = channel->region0_count + 1u;
        const unsigned region2 = region1 + channel->region1_count + 1u;
        for (;;) {
            const unsigned end = band_end < big_end ? band_end : big_end;
            if (table->first == 0) {
                // Table 0 reads nothing: zeros up to the band's end.
                for (; i < end; ++i)
                    xr[i] = 0;
            } else {
                const int exp = exponent[band];
                const lyn_fixed_t *row = lyn_requant_row_of(exp);
                const uint16_t *entries = table->entries;
                const unsigned first = table->first;
                const unsigned shift = 64 - first;
                for (; i < end; i += 2) {
                    if (static_cast<int>(bc.count) <= floor)
                        break;  // no data left
                    if (bc.count < 16)
                        fill();
                    const unsigned e = entries[bc.cache >> shift];
                    if (e & 16) [[likely]] {
                        lyn_bit_consume(&bc, e & 15);
                        complete_pair(e, row, &xr[i]);
                    } else [[unlikely]] {
                        if (bc.count < MAX_PAIR_BITS)
                            fill();
                        const pair_bits p = other_pair(bc.cache, e, table, exp, row, &xr[i]);
                        bc.cache = p.cache;
                        bc.count -= p.taken;
                    }
                }
            }
            if (i < end || i == big_end || remaining() <= 0)
                break;
            ++band;
            band_end += width[band];
            if (band == region1 || band == region2) {
                table = &lyn_huff_pair_table[channel->table_select[band == region1 ? 1 : 2]];
                if (!table->entries)
                    return LYN_E_HUFFMAN_TABLE;
            }
        }
        if (remaining() < 0)
            return LYN_E_HUFFMAN_OVERRUN;
    }

    // Count1: quadruples of magnitudes 0 and 1, each value one of three.
    const lyn_huff_quad_desc quad = lyn_huff_quad_table[channel->ch_flags & LYN_L3F_COUNT1_B];
    int exp = exponent[band];
    lyn_fixed_t one = lyn_requant_row_of(exp)[1];
    lyn_fixed_t three[3] = {0, one, with_sign(one, 1)};
    auto next_band = [&] {
        ++band;
        band_end += width[band];
        if (exponent[band] != exp) {
            exp = exponent[band];
            one = lyn_requant_row_of(exp)[1];
            three[1] = one;
            three[2] = with_sign(one, 1);
        }
    };
    while (remaining() > 0 && i <= 572) {
        if (bc.count < 16)
            fill();
        const unsigned e = quad.entries[lyn_bit_peek(&bc, quad.first)];
        lyn_bit_consume(&bc, e & 15);
        if (i == band_end)
            next_band();
        const lyn_fixed_t q0 = three[(e >> 4) & 3], q1 = three[(e >> 6) & 3];
        if (i + 2 == band_end)
            next_band();
        const lyn_fixed_t q2 = three[(e >> 8) & 3], q3 = three[(e >> 10) & 3];
        const int rem = remaining();
        if (rem < 0)
            break;  // the quadruple ran past the data: dropped
        xr[i] = q0;
        xr[i + 1] = q1;
        xr[i + 2] = q2;
        xr[i + 3] = q3;
        i += 4;
        if (rem == 0)
            break;
    }

    for (; i < 576; ++i)
        xr[i] = 0;
    return 0;
}
