// Layer III frame decoding: side information, scale factors and exponents,
// the per-granule sequence of stages, and the frame's sequence around them
// (side information, reservoir restore, granules, reservoir save).
#include "engine/layer3.h"

#include <cstdlib>
#include <cstring>

#include "engine/reservoir.h"

namespace {

// (slen1, slen2) by the 4-bit scalefac_compress of MPEG-1.
constexpr uint8_t lyn_slen_table[16][2] = {
    {0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
    {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3},
};

// LSF band counts per partition: [row][long, short, mixed][partition].
constexpr uint8_t lyn_lsf_nsfb_table[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Added to the scale factor of each long band when the preflag is set, so the upper bands get a
// lower exponent without spending scale factor bits. The 22 entries match the 22 bands that
// lyn_l3_exponents computes for a long block.
constexpr uint8_t lyn_pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// n scale factors of slen bits each (n * slen at most 30), with one fill
// of the cache at most.
inline void read_group(lyn_bitptr *cursor, uint8_t *sf, unsigned n, unsigned slen)
{
    // A width of zero has no bits in the stream: the values are zero and the cursor stays where it
    // is.
    if (slen == 0) {
        for (unsigned k = 0; k < n; ++k)
            sf[k] = 0;
        return;
    }
    // One test covers the whole group because n * slen is at most 30, so the takes below need no
    // test of their own. A larger group has to be split by the caller.
    if (cursor->count < n * slen)
        lyn_bit_fill(cursor);
    for (unsigned k = 0; k < n; ++k)
        sf[k] = static_cast<uint8_t>(lyn_bit_take(cursor, slen));
}

bool lsf_of(const lyn_header *header) { return (header->hdr_flags & LYN_HF_LSF) != 0; }

// LSF slen values and nsfb row for one channel.
struct lsf_layout {
    // Bits per scale factor in each of the four partitions.
    unsigned slen[4];
    // First index into lyn_lsf_nsfb_table, which gives the number of bands per partition.
    unsigned row;
    bool preflag;
};

// Unpacks the 9-bit scalefac_compress of an LSF channel, whose value range selects the row and the
// way the widths are packed. For example 300 is below 400: 300 >> 4 is 18, giving widths 3 and 3,
// and the low four bits give 3 and 0, all with row 0. No width exceeds 5 for a 9-bit value, which
// the reader's limit of six factors per group relies on.
lsf_layout lsf_layout_of(const lyn_l3_channel *channel, bool intensity_ch)
{
    lsf_layout r{};
    unsigned c = channel->scalefac_compress;
    if (intensity_ch) {
        // The lowest bit is left out of the packing here, so i is at most 255. For example 301
        // gives i = 150, which splits as 4 * 36 + 1 * 6 + 0 into widths 4, 1, 0 and 0.
        unsigned i = c >> 1;
        if (i < 180) {
            r = {{i / 36, (i % 36) / 6, (i % 36) % 6, 0}, 3, false};
        } else if (i < 244) {
            unsigned t = i - 180;
            r = {{t >> 4, (t >> 2) & 3, t & 3, 0}, 4, false};
        } else {
            unsigned t = i - 244;
            r = {{t / 3, t % 3, 0, 0}, 5, false};
        }
    } else if (c < 400) {
        r = {{(c >> 4) / 5, (c >> 4) % 5, (c >> 2) & 3, c & 3}, 0, false};
    } else if (c < 500) {
        unsigned t = c - 400;
        r = {{(t >> 2) / 5, (t >> 2) % 5, t & 3, 0}, 1, false};
    } else {
        unsigned t = c - 500;
        r = {{t / 3, t % 3, 0, 0}, 2, true};
    }
    return r;
}

// The result is also the second index of lyn_lsf_nsfb_table: 0 long, 1 short, 2 mixed. The mixed
// flag counts only with block type 2; with any other type the channel uses the long bands.
unsigned block_kind(const lyn_l3_channel *channel)
{
    if (channel->block_type != 2)
        return 0;
    return (channel->ch_flags & LYN_L3F_MIXED) ? 2 : 1;
}

}  // namespace

// Maps the sample rate to a row of lyn_sfb_widths by bit arithmetic instead of a search. For
// 44100, (s >> 7) & 15 is 8 and bit 15 is 1, so the index is 8 + 1 - 8 = 1; 48000 gives 0 and
// 32000 gives 2. MPEG 2.5 rates are doubled first and then moved up by three: 11025 is treated as
// 22050, index 4, and becomes 7.
unsigned lyn_l3_rate_index(const lyn_header *header)
{
    unsigned s = header->sample_rate;
    bool mpeg25 = (header->hdr_flags & LYN_HF_MPEG25) != 0;
    if (mpeg25)
        s *= 2;
    unsigned index = ((s >> 7) & 15) + ((s >> 15) & 1) - 8;
    if (mpeg25)
        index += 3;
    // A sum below 8 wraps to a huge unsigned value, so this one comparison catches results off
    // either end and keeps the table index in range.
    return index < 9 ? index : 8;
}

// The result points into lyn_sfb_widths and owns nothing.
lyn_l3_bands lyn_l3_channel_bands(unsigned rate_index, const lyn_l3_channel *channel)
{
    const lyn_sfb_set &set = lyn_sfb_widths[rate_index];
    switch (block_kind(channel)) {
    case 1:
        return {set.short_w.data(), set.short_count};
    case 2:
        return {set.mixed_w.data(), set.mixed_count};
    default:
        return {set.long_w.data(), set.long_count};
    }
}

// ---- scale factors -------------------------------------------------------

unsigned lyn_l3_scalefactors_bits(const lyn_l3_channel *channel, unsigned scfsi, unsigned granule)
{
    // Must count the same bits as lyn_l3_scalefactors reads, since lyn_l3_decode relies on it to
    // refuse a channel before any read. For scalefac_compress 15 the widths are 4 and 3, so a long
    // block takes 11 * 4 + 10 * 3 = 74 bits.
    unsigned slen1 = lyn_slen_table[channel->scalefac_compress & 15][0];
    unsigned slen2 = lyn_slen_table[channel->scalefac_compress & 15][1];
    if (channel->block_type == 2)
        return ((channel->ch_flags & LYN_L3F_MIXED) ? 17 : 18) * slen1 + 18 * slen2;
    // The first granule has nothing to copy from, so its factors are all in the stream whatever
    // scfsi says.
    if (granule == 0)
        scfsi = 0;
    return ((scfsi & 8) ? 0 : 6 * slen1) + ((scfsi & 4) ? 0 : 5 * slen1) + ((scfsi & 2) ? 0 : 5 * slen2) +
           ((scfsi & 1) ? 0 : 5 * slen2);
}

unsigned lyn_l3_scalefactors(lyn_bitptr *cursor, lyn_l3_channel *channel, const lyn_l3_channel *gr0,
                             unsigned scfsi, unsigned granule)
{
    unsigned slen1 = lyn_slen_table[channel->scalefac_compress & 15][0];
    unsigned slen2 = lyn_slen_table[channel->scalefac_compress & 15][1];
    uint8_t *sf = channel->scalefac;
    unsigned bits = 0;

    static_assert(6 * 4 <= 56, "a group of scale factors takes one fill of the cache at most");
    if (channel->block_type == 2) {
        unsigned n1 = (channel->ch_flags & LYN_L3F_MIXED) ? 17 : 18;
        // In groups of six or fewer: n1 of slen1 bits, then 18 of slen2.
        for (unsigned b = 0; b < n1; b += 6)
            read_group(cursor, &sf[b], n1 - b < 6 ? n1 - b : 6, slen1);
        for (unsigned b = 0; b < 18; b += 6)
            read_group(cursor, &sf[n1 + b], 6, slen2);
        bits = n1 * slen1 + 18 * slen2;
        // Clears the entries no stream bits filled, so that nothing from an earlier use is taken
        // for a scale factor.
        for (unsigned b = n1 + 18; b < 39; ++b)
            sf[b] = 0;
        return bits;
    }

    // Band limits of the four groups that scfsi switches one by one, its highest bit standing for
    // the first group.
    constexpr unsigned group_start[5] = {0, 6, 11, 16, 21};
    for (unsigned g = 0; g < 4; ++g) {
        unsigned slen = g < 2 ? slen1 : slen2;
        const unsigned b = group_start[g], n = group_start[g + 1] - b;
        // A shared group is copied from granule 0 and costs no bits. The copy needs long bands in
        // both granules, which holds because the side information parser reports LYN_E_SCFSI for a
        // short block with a nonzero scfsi.
        if (granule == 1 && (scfsi & (8u >> g))) {
            for (unsigned k = 0; k < n; ++k)
                sf[b + k] = gr0->scalefac[b + k];
        } else {
            read_group(cursor, &sf[b], n, slen);
            bits += n * slen;
        }
    }
    // Band 21 has no transmitted scale factor, yet lyn_l3_exponents reads it for a long block, so
    // it has to be zero.
    for (unsigned b = 21; b < 39; ++b)
        sf[b] = 0;
    return bits;
}

// Must choose the same layout as lyn_l3_scalefactors_lsf; intensity_ch has to be true exactly when
// that call gets flags and an odd mode_ext.
unsigned lyn_l3_scalefactors_lsf_bits(const lyn_l3_channel *channel, int intensity_ch)
{
    lsf_layout lay = lsf_layout_of(channel, intensity_ch != 0);
    const uint8_t *nsfb = lyn_lsf_nsfb_table[lay.row][block_kind(channel)];
    unsigned bits = 0;
    for (unsigned p = 0; p < 4; ++p)
        bits += nsfb[p] * lay.slen[p];
    return bits;
}

unsigned lyn_l3_scalefactors_lsf(lyn_bitptr *cursor, lyn_l3_channel *channel, uint8_t *flags, int mode_ext)
{
    // A null flags pointer marks a channel that is not the intensity channel, whatever mode_ext
    // holds.
    bool intensity_ch = flags != nullptr && (mode_ext & 1);
    lsf_layout lay = lsf_layout_of(channel, intensity_ch);
    // LSF side information has no preflag bit; it follows from scalefac_compress being 500 or
    // more. It has to be set here, before lyn_l3_exponents reads the channel's flags.
    if (lay.preflag)
        channel->ch_flags |= LYN_L3F_PREFLAG;
    const uint8_t *nsfb = lyn_lsf_nsfb_table[lay.row][block_kind(channel)];
    uint8_t *sf = channel->scalefac;
    unsigned b = 0, bits = 0;
    static_assert(6 * 5 <= 56, "a group of six LSF scale factors takes one fill of the cache at most");
    for (unsigned p = 0; p < 4; ++p) {
        const unsigned slen = lay.slen[p], n = nsfb[p];
        for (unsigned k = 0; k < n; k += 6)
            read_group(cursor, &sf[b + k], n - k < 6 ? n - k : 6, slen);
        if (intensity_ch) {
            // A band is flagged when its value is the largest its width can hold, for example 7
            // for 3 bits. With a width of 0 the maximum is 0, so every band of that partition is
            // flagged.
            const unsigned max = (1u << slen) - 1;
            for (unsigned k = 0; k < n; ++k)
                flags[b + k] = sf[b + k] == max;
        }
        b += n;
        bits += n * slen;
    }
    // No layout has more than 36 bands, so this always clears the tail, and with it the flags that
    // an earlier use of the array may have left.
    for (; b < 39; ++b) {
        sf[b] = 0;
        if (intensity_ch)
            flags[b] = 0;
    }
    return bits;
}

// Exponents count in quarter powers of two, so 4 doubles the value. With global_gain 210, a scale
// factor of 3 and no preflag, the result is -6, or -12 when LYN_L3F_SF_SCALE is set. A long block
// fills only the first 22 entries; short and mixed blocks fill all 39.
void lyn_l3_exponents(const lyn_l3_channel *channel, const uint8_t *width, int exponent[39])
{
    int gain = static_cast<int>(channel->global_gain) - 210;
    unsigned shift = (channel->ch_flags & LYN_L3F_SF_SCALE) ? 2 : 1;
    bool preflag = (channel->ch_flags & LYN_L3F_PREFLAG) != 0;
    const uint8_t *sf = channel->scalefac;

    if (channel->block_type != 2) {
        for (unsigned b = 0; b < 22; ++b)
            exponent[b] = gain - static_cast<int>((sf[b] + (preflag ? lyn_pretab[b] : 0)) << shift);
        return;
    }
    unsigned b = 0, l = 0;
    if (channel->ch_flags & LYN_L3F_MIXED) {
        while (l < 36) {
            exponent[b] = gain - static_cast<int>((sf[b] + (preflag ? lyn_pretab[b] : 0)) << shift);
            l += width[b];
            ++b;
        }
    }
    int gain_w[3];
    // One step of subblock_gain is a factor of four in amplitude, which is 8 quarter powers; a
    // value of 2 lowers that window's exponents by 16.
    for (unsigned w = 0; w < 3; ++w)
        gain_w[w] = gain - 8 * static_cast<int>(channel->subblock_gain[w]);
    // Each short band takes three consecutive entries, one per window and all of the same width,
    // hence 3 * width[b] lines a turn. The pretab is not applied here. The test on b keeps the
    // writes within the 39 entries even if the widths fall short of 576.
    while (l < 576 && b + 2 < 39) {
        for (unsigned w = 0; w < 3; ++w)
            exponent[b + w] = gain_w[w] - static_cast<int>(sf[b + w] << shift);
        l += 3u * width[b];
        b += 3;
    }
    for (; b < 39; ++b)
        exponent[b] = gain;
}

// ---- side information ----------------------------------------------------

// Parses the side information at the cursor. Returns 0 or the first
// consistency error; the whole side information is read either way.
int lyn_l3_sideinfo_parse(lyn_bitptr *cursor, const lyn_header *header, lyn_l3_sideinfo *si,
                          unsigned *data_bits)
{
    bool lsf = lsf_of(header);
    unsigned nch = lyn_header_channels(header);
    unsigned ngr = lsf ? 1 : 2;
    int error = 0;
    unsigned total = 0;

    // The field widths must add up to the si_len of lyn_layer_III. MPEG-1 stereo, for instance,
    // takes 9 + 3 + 2 * 4 bits and four channel blocks of 59 bits, which is 256 bits or 32 bytes.
    si->main_data_begin = lyn_bit_read(cursor, lsf ? 8 : 9);
    si->private_bits = lyn_bit_read(cursor, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    si->scfsi[0] = si->scfsi[1] = 0;
    if (!lsf)
        for (unsigned ch = 0; ch < nch; ++ch)
            si->scfsi[ch] = static_cast<uint8_t>(lyn_bit_read(cursor, 4));

    for (unsigned gr = 0; gr < ngr; ++gr) {
        for (unsigned ch = 0; ch < nch; ++ch) {
            lyn_l3_channel *c = &si->gr[gr].ch[ch];
            c->part2_3_length = static_cast<uint16_t>(lyn_bit_read(cursor, 12));
            c->big_values = static_cast<uint16_t>(lyn_bit_read(cursor, 9));
            c->global_gain = static_cast<uint16_t>(lyn_bit_read(cursor, 8));
            c->scalefac_compress = static_cast<uint16_t>(lyn_bit_read(cursor, lsf ? 9 : 4));
            c->ch_flags = 0;
            // Summed over all granules and channels, so that the caller can compare it with the
            // main data available and find where the ancillary data starts.
            total += c->part2_3_length;

            // Both branches read 22 bits, so the fields after them stay in step whichever is
            // taken.
            if (lyn_bit_read(cursor, 1)) {
                c->block_type = static_cast<uint8_t>(lyn_bit_read(cursor, 2));
                // The region sizes are not transmitted with this form. A region1_count of 36 goes
                // beyond the bands left after region 0, so the third region is empty and its table
                // can be 0.
                c->region0_count = 7;
                c->region1_count = 36;
                if (lyn_bit_read(cursor, 1))
                    c->ch_flags |= LYN_L3F_MIXED;
                else if (c->block_type == 2)
                    c->region0_count = 8;
                c->table_select[0] = static_cast<uint8_t>(lyn_bit_read(cursor, 5));
                c->table_select[1] = static_cast<uint8_t>(lyn_bit_read(cursor, 5));
                c->table_select[2] = 0;
                for (unsigned w = 0; w < 3; ++w)
                    c->subblock_gain[w] = static_cast<uint8_t>(lyn_bit_read(cursor, 3));
                // A channel with too many big values is left to the test further down, so
                // LYN_E_BIG_VALUES is reported in preference to the errors found here.
                if (error == 0 && c->big_values <= 288) {
                    if (c->block_type == 0)
                        error = LYN_E_RESERVED_BLOCK_TYPE;
                    else if (!lsf && c->block_type == 2 && si->scfsi[ch] != 0)
                        error = LYN_E_SCFSI;
                }
            } else {
                c->block_type = 0;
                for (unsigned r = 0; r < 3; ++r)
                    c->table_select[r] = static_cast<uint8_t>(lyn_bit_read(cursor, 5));
                c->subblock_gain[0] = c->subblock_gain[1] = c->subblock_gain[2] = 0;
                c->region0_count = static_cast<uint8_t>(lyn_bit_read(cursor, 4));
                c->region1_count = static_cast<uint8_t>(lyn_bit_read(cursor, 3));
            }
            // Big values are coded in pairs, and 288 pairs fill the 576 lines of a granule.
            if (error == 0 && c->big_values > 288)
                error = LYN_E_BIG_VALUES;
            // MPEG-1 has one flag more, the preflag; for LSF lyn_l3_scalefactors_lsf sets it
            // later.
            c->ch_flags |= static_cast<uint8_t>(lyn_bit_read(cursor, lsf ? 2 : 3));
        }
    }
    *data_bits = total;
    return error;
}

// ---- granule sequence ----------------------------------------------------

int lyn_l3_decode(lyn_bitptr *cursor, lyn_frame *frame, lyn_l3_sideinfo *si, unsigned nch)
{
    lyn_header *header = &frame->hdr;
    bool lsf = lsf_of(header);
    unsigned ngr = lsf ? 1 : 2;
    unsigned rate = lyn_l3_rate_index(header);
    // The mode extension means something only in joint stereo; zero keeps the intensity paths off
    // in every other mode.
    int mode_ext = header->channel_mode == LYN_MODE_JOINT ? header->stereo_ext : 0;
    // LSF frames have one granule, so the second granule's scale factor array is free to hold the
    // intensity flags. MPEG-1 uses that array for its own scale factors and passes no flags.
    uint8_t *lsf_flags = si->gr[1].ch[1].scalefac;

    // Both channels' spectra are kept, since the stereo stage works on the pair before either is
    // reconstructed.
    lyn_fixed_t xr[2][576];
    int exponent[39];

    for (unsigned gr = 0; gr < ngr; ++gr) {
        lyn_l3_granule *granule = &si->gr[gr];
        for (unsigned ch = 0; ch < nch; ++ch) {
            lyn_l3_channel *c = &granule->ch[ch];
            lyn_l3_bands bands = lyn_l3_channel_bands(rate, c);

            // The scale factor length follows from the side information
            // alone; refuse before reading past this channel's data.
            unsigned part2 = lsf ? lyn_l3_scalefactors_lsf_bits(c, ch == 1 && (mode_ext & 1))
                                 : lyn_l3_scalefactors_bits(c, si->scfsi[ch], gr);
            if (part2 > c->part2_3_length) {
                // Steps over the whole of this channel's data, so the cursor does not stop in the
                // middle of it.
                lyn_bit_skip(cursor, c->part2_3_length);
                return LYN_E_AUDIO_DATA_LENGTH;
            }
            // The bits used by the scale factors go on to lyn_l3_huffdecode, because
            // part2_3_length covers them together with the Huffman data.
            if (lsf)
                part2 = lyn_l3_scalefactors_lsf(cursor, c, ch == 1 ? lsf_flags : nullptr, mode_ext);
            else
                part2 = lyn_l3_scalefactors(cursor, c, &si->gr[0].ch[ch], si->scfsi[ch], gr);
            lyn_l3_exponents(c, bands.width, exponent);
            int err = lyn_l3_huffdecode(cursor, xr[ch], c, bands.width, exponent, part2);
            if (err != 0)
                return err;
        }

        // Runs only after both channels are decoded and before either is reconstructed, as it
        // changes xr in place. The band layout is taken from channel 0 for the pair.
        if (header->channel_mode == LYN_MODE_JOINT && header->stereo_ext != 0) {
            lyn_l3_bands bands = lyn_l3_channel_bands(rate, &granule->ch[0]);
            int err = lyn_l3_stereo(xr, granule, header, bands, lsf ? lsf_flags : nullptr);
            if (err != 0)
                return err;
        }
        for (unsigned ch = 0; ch < nch; ++ch) {
            const lyn_l3_channel *c = &granule->ch[ch];
            lyn_l3_reconstruct(frame, xr[ch], c, lyn_l3_channel_bands(rate, c), ch, gr);
        }
    }
    return 0;
}

// ---- frame ---------------------------------------------------------------

namespace {

// The frame's overlap, allocated on first use: false when out of memory.
bool overlap_alloc(lyn_frame *frame)
{
    // Zeroed memory makes the first granule overlap with silence. The block belongs to the frame
    // and is kept for later frames, whose first granule continues from it.
    if (!frame->l3_overlap)
        frame->l3_overlap = static_cast<lyn_fixed_t(*)[32][18]>(std::calloc(2, sizeof(lyn_fixed_t[32][18])));
    return frame->l3_overlap != nullptr;
}

// The header's CRC continued over the side information of si_len bytes:
// 0, or LYN_E_CRC_MISMATCH when it differs from the frame's (and the check
// is on).
int check_crc(lyn_stream *stream, lyn_frame *frame, unsigned si_len)
{
    lyn_header *header = &frame->hdr;
    // The running value is updated even when the check is switched off; the option only suppresses
    // the error.
    header->crc_computed =
        static_cast<uint16_t>(lyn_bit_crc(stream->cursor, si_len * 8, header->crc_computed));
    if (header->crc_computed != header->crc_stored && !(frame->option_flags & LYN_OPT_NO_CRC_CHECK))
        return LYN_E_CRC_MISMATCH;
    return 0;
}

// Decodes the granules from the main data; what follows their data is the
// frame's ancillary data. Returns 0 or the first error; *ancillary says
// whether stream->ancillary was set.
int decode_main_data(lyn_stream *stream, lyn_frame *frame, lyn_l3_sideinfo *si, unsigned nch,
                     const lyn_main_data &md, unsigned data_bits, bool *ancillary)
{
    *ancillary = false;
    if (data_bits > md.length * 8)
        return LYN_E_AUDIO_DATA_LENGTH;  // granule lengths that reach past the main data
    lyn_bitptr bits = md.bits;
    const int error = lyn_l3_decode(&bits, frame, si, nch);
    stream->ancillary = bits;
    // Cannot wrap, because data_bits was found above to be no more than the main data holds.
    stream->ancillary_bits = md.length * 8 - data_bits;
    *ancillary = true;
    return error;
}

}  // namespace

int lyn_layer_III(lyn_stream *stream, lyn_frame *frame)
{
    lyn_header *header = &frame->hdr;
    if (!lyn_reservoir_alloc(stream) || !overlap_alloc(frame)) {
        stream->error_code = LYN_E_NO_MEMORY;
        return -1;
    }

    const bool lsf = lsf_of(header);
    const unsigned nch = lyn_header_channels(header);
    const unsigned si_len = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
    const unsigned char *si_start = lyn_bit_nextbyte(&stream->cursor);
    // The order of the two tests matters: a negative distance converted to unsigned would look
    // like a very long frame.
    if (stream->frame_next < si_start || static_cast<unsigned long>(stream->frame_next - si_start) < si_len) {
        stream->error_code = LYN_E_FRAME_LENGTH;
        // This return skips lyn_reservoir_save, so the reservoir has to be dealt with here.
        lyn_reservoir_forget(stream);
        return -1;
    }

    // The first error found is the frame's; the reservoir is kept up to
    // date whatever happens.
    int error = (header->hdr_flags & LYN_HF_CRC) ? check_crc(stream, frame, si_len) : 0;
    auto note = [&error](int e) {
        if (error == 0)
            error = e;
    };

    lyn_l3_sideinfo si;
    // The parser leaves the scale factors alone, and fills neither the second granule of an LSF
    // frame nor the second channel of a mono one, so those start at zero.
    std::memset(&si, 0, sizeof si);
    unsigned data_bits = 0;
    note(lyn_l3_sideinfo_parse(&stream->cursor, header, &si, &data_bits));
    // The masked low bits hold how many private bits the frame has, the same widths as the parser
    // reads for them.
    header->hdr_flags =
        (header->hdr_flags & ~LYN_HF_L3_PRIVATE_MASK) | (lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    header->private_flags |= static_cast<int>(si.private_bits);

    lyn_main_data md;
    // Called even when an error has been noted, because md is needed for the save below.
    note(lyn_reservoir_restore(stream, si.main_data_begin, &md));
    bool ancillary = false;
    // The granules are decoded only if nothing has failed so far, so a direct assignment cannot
    // hide an earlier error.
    if (error == 0 && md.found)
        error = decode_main_data(stream, frame, &si, nch, md, data_bits, &ancillary);
    // Runs for failed frames too, since later frames may refer back to this frame's main data. The
    // ancillary argument says whether stream->ancillary was set for this frame.
    lyn_reservoir_save(stream, &md, ancillary);

    if (error != 0) {
        stream->error_code = error;
        return -1;
    }
    return 0;
}
