// Layer I and Layer II audio data: bit allocation, scale factor selection
// (Layer II), scale factors and samples, requantised and scaled into the
// frame's subband samples. All working arrays live on the stack for the
// one call; nothing survives between frames.
#include <array>
#include <cstdint>

#include "engine/bit.h"
#include "engine/fixed.h"
#include "engine/fixed_tables.h"
#include "engine/frame.h"
#include "engine/layer12_tables.h"
#include "engine/stream.h"

namespace {

// A code of nb bits as a fraction in [-1, 1): top bit inverted, read as
// two's complement with the binary point after the top bit.
inline lyn_fixed_t code_fraction(uint32_t c, unsigned nb)
{
    const uint32_t top = 1u << (nb - 1);
    const int32_t v = static_cast<int32_t>(c & (top - 1)) - static_cast<int32_t>(~c & top);
    return static_cast<lyn_fixed_t>(static_cast<uint32_t>(v) << (29 - nb));
}

// The reader of a frame body: from the stream's cursor up to the end of the
// frame and its guard bytes. The allocation in a damaged or hostile frame
// can ask for far more bits than the frame holds; past those bytes the
// reader reads zeros, so every read stays inside memory we own.
lyn_bitptr body_reader(const lyn_stream *stream)
{
    const lyn_bitptr &c = stream->cursor;
    const unsigned char *at = lyn_bit_byte(&c);
    const unsigned char *end = at;
    if (stream->frame_next && stream->frame_next + LYN_GUARD_BYTES > at)
        end = stream->frame_next + LYN_GUARD_BYTES;
    lyn_bitptr rd;
    lyn_bit_init_at(&rd, at, lyn_bit_offset(&c), end);
    return rd;
}

// Moves the stream's cursor to where reading stopped, or to the end of the
// frame if reading ran past it.
void body_done(lyn_stream *stream, const lyn_bitptr &rd)
{
    const unsigned char *end = stream->frame_next ? stream->frame_next : rd.end;
    const unsigned char *at = lyn_bit_byte(&rd);
    if (at > end || (at == end && lyn_bit_offset(&rd) != 0))
        lyn_bit_init(&stream->cursor, end, end);
    else
        stream->cursor = rd;
}

// Checks the running CRC, continued over `bits` bits from `from`, against
// the frame's CRC word.
bool crc_fails(lyn_frame *frame, lyn_bitptr from, unsigned bits)
{
    lyn_header &hdr = frame->hdr;
    hdr.crc_computed = static_cast<uint16_t>(lyn_bit_crc(from, bits, hdr.crc_computed));
    return hdr.crc_computed != hdr.crc_stored && !(frame->option_flags & LYN_OPT_NO_CRC_CHECK);
}

inline int fail(lyn_stream *stream, lyn_error code)
{
    stream->error_code = code;
    return -1;
}

}  // namespace

int lyn_layer_I(lyn_stream *stream, lyn_frame *frame)
{
    lyn_header &hdr = frame->hdr;
    lyn_bitptr rd = body_reader(stream);
    const unsigned nch = lyn_header_channels(&hdr);
    unsigned bound = 32;
    if (hdr.channel_mode == LYN_MODE_JOINT) {
        hdr.hdr_flags |= LYN_HF_INTENSITY;
        bound = 4 + 4 * static_cast<unsigned>(hdr.stereo_ext);
    }

    // The CRC covers exactly the allocation fields.
    if ((hdr.hdr_flags & LYN_HF_CRC) && crc_fails(frame, rd, 4 * (nch - 1) * bound + 128))
        return fail(stream, LYN_E_CRC_MISMATCH);

    // Sample width per channel and subband (0: no samples).
    unsigned char nbits[2][32];
    for (unsigned sb = 0; sb < 32; ++sb) {
        for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
            const unsigned v = lyn_bit_get(&rd, 4);
            if (v == 15) {
                body_done(stream, rd);
                return fail(stream, LYN_E_FORBIDDEN_ALLOCATION);
            }
            nbits[ch][sb] = static_cast<unsigned char>(v ? v + 1 : 0);
        }
        if (sb >= bound)
            nbits[1][sb] = nbits[0][sb];
    }

    lyn_fixed_t scale[2][32];
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            scale[ch][sb] = nbits[ch][sb] ? lyn_scale_values[lyn_bit_get(&rd, 6)] : 0;

    for (unsigned s = 0; s < 12; ++s) {
        for (unsigned sb = 0; sb < bound; ++sb)
            for (unsigned ch = 0; ch < nch; ++ch) {
                const unsigned nb = nbits[ch][sb];
                lyn_fixed_t v = 0;
                if (nb) {
                    const lyn_fixed_t f = code_fraction(lyn_bit_get(&rd, nb), nb) + (1 << (29 - nb));
                    v = lyn_f_mul(lyn_f_mul(f, l1_linear_factors[nb]), scale[ch][sb]);
                }
                frame->sb_samples[ch][s][sb] = v;
            }
        for (unsigned sb = bound; sb < 32; ++sb) {
            const unsigned nb = nbits[0][sb];
            if (nb) {
                const lyn_fixed_t f = code_fraction(lyn_bit_get(&rd, nb), nb) + (1 << (29 - nb));
                const lyn_fixed_t r = lyn_f_mul(f, l1_linear_factors[nb]);
                frame->sb_samples[0][s][sb] = lyn_f_mul(r, scale[0][sb]);
                frame->sb_samples[1][s][sb] = lyn_f_mul(r, scale[1][sb]);
            } else {
                frame->sb_samples[0][s][sb] = 0;
                frame->sb_samples[1][s][sb] = 0;
            }
        }
    }
    body_done(stream, rd);
    return 0;
}

namespace {

// Subband layout of a Layer II frame, or null for a bit rate a single
// channel may not use.
const l2_subband_layout *layer_II_layout(const lyn_header &hdr, unsigned nch)
{
    if (hdr.hdr_flags & LYN_HF_LSF)
        return &l2_subband_layouts[LAYOUT_LSF];
    if (hdr.hdr_flags & LYN_HF_FREE_FORMAT)
        return &l2_subband_layouts[hdr.sample_rate == 48000 ? LAYOUT_A : LAYOUT_B];
    if (nch == 1 && hdr.bit_rate > 192000)
        return nullptr;
    const unsigned long per_channel = nch == 1 ? hdr.bit_rate : hdr.bit_rate / 2;
    if (per_channel <= 48000)
        return &l2_subband_layouts[hdr.sample_rate == 32000 ? LAYOUT_D : LAYOUT_C];
    if (per_channel <= 80000)
        return &l2_subband_layouts[LAYOUT_A];
    return &l2_subband_layouts[hdr.sample_rate == 48000 ? LAYOUT_A : LAYOUT_B];
}

// Reads the three consecutive samples of one subband in one granule and
// requantises them (not yet scaled).
template <bool Near, size_t Codes>
[[gnu::always_inline]] inline void
read_grouped(lyn_bit_view &rd, unsigned code_bits, const std::array<std::array<uint8_t, 3>, Codes> &split,
             const lyn_fixed_t *levels, lyn_fixed_t &a, lyn_fixed_t &b, lyn_fixed_t &c)
{
    const auto &v = split[lyn_bit_view_get<Near>(&rd, code_bits)];
    a = levels[v[0]];
    b = levels[v[1]];
    c = levels[v[2]];
}

// The three samples of class `ci` (not yet scaled).
template <bool Near>
[[gnu::always_inline]] inline void read_triple(lyn_bit_view &rd, unsigned ci, lyn_fixed_t &a, lyn_fixed_t &b,
                                               lyn_fixed_t &c)
{
    // Classes without a level table have start -1: form the pointer only
    // for classes that have one.
    const int start = l2_levels.start[ci];
    const lyn_fixed_t *levels = l2_levels.values + (start >= 0 ? start : 0);
    switch (ci) {
    case 0:
        read_grouped<Near>(rd, 5, l2_ungroup3, levels, a, b, c);
        return;
    case 1:
        read_grouped<Near>(rd, 7, l2_ungroup5, levels, a, b, c);
        return;
    case 3:
        read_grouped<Near>(rd, 10, l2_ungroup9, levels, a, b, c);
        return;
    default:
        break;
    }
    const l2_quant_class &qc = l2_quant_classes[ci];
    const unsigned nb = qc.code_bits;
    if (start >= 0) {
        a = levels[lyn_bit_view_get<Near>(&rd, nb)];
        b = levels[lyn_bit_view_get<Near>(&rd, nb)];
        c = levels[lyn_bit_view_get<Near>(&rd, nb)];
    } else {
        a = lyn_f_mul(code_fraction(lyn_bit_view_get<Near>(&rd, nb), nb) + qc.offset_d, qc.factor_c);
        b = lyn_f_mul(code_fraction(lyn_bit_view_get<Near>(&rd, nb), nb) + qc.offset_d, qc.factor_c);
        c = lyn_f_mul(code_fraction(lyn_bit_view_get<Near>(&rd, nb), nb) + qc.offset_d, qc.factor_c);
    }
}

// The samples of a Layer II frame once allocation and scale factors are
// known: twelve granules of three slots.
struct layer_II_body {
    lyn_frame *frame;
    const int8_t (&qclass)[2][32];
    const lyn_fixed_t (&scale)[2][3][32];
    unsigned nch, bound, sblimit;

    // The bits of one granule's samples.
    unsigned long granule_bits() const
    {
        unsigned long n = 0;
        for (unsigned sb = 0; sb < sblimit; ++sb)
            for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                if (const int ci = qclass[ch][sb]; ci >= 0) {
                    const l2_quant_class &qc = l2_quant_classes[static_cast<unsigned>(ci)];
                    n += qc.group_bits ? qc.code_bits : 3u * qc.code_bits;
                }
        return n;
    }

    template <bool Near>
    void samples(lyn_bit_view &bits) const
    {
        for (unsigned g = 0; g < 12; ++g) {
            const unsigned part = g >> 2;
            auto &slot0 = frame->sb_samples[0], &slot1 = frame->sb_samples[1];
            lyn_fixed_t(*const t0)[32] = &slot0[3 * g];  // channel 0, first slot of the granule
            lyn_fixed_t(*const t1)[32] = &slot1[3 * g];
            for (unsigned sb = 0; sb < bound; ++sb)
                for (unsigned ch = 0; ch < nch; ++ch) {
                    lyn_fixed_t(*const t)[32] = ch ? t1 : t0;
                    if (const int ci = qclass[ch][sb]; ci >= 0) {
                        lyn_fixed_t a, b, c;
                        read_triple<Near>(bits, static_cast<unsigned>(ci), a, b, c);
                        const lyn_fixed_t sf = scale[ch][part][sb];
                        t[0][sb] = lyn_f_mul(a, sf);
                        t[1][sb] = lyn_f_mul(b, sf);
                        t[2][sb] = lyn_f_mul(c, sf);
                    } else {
                        t[0][sb] = t[1][sb] = t[2][sb] = 0;
                    }
                }
            for (unsigned sb = bound; sb < sblimit; ++sb) {
                if (const int ci = qclass[0][sb]; ci >= 0) {
                    lyn_fixed_t a, b, c;
                    read_triple<Near>(bits, static_cast<unsigned>(ci), a, b, c);
                    const lyn_fixed_t sf0 = scale[0][part][sb], sf1 = scale[1][part][sb];
                    t0[0][sb] = lyn_f_mul(a, sf0);
                    t0[1][sb] = lyn_f_mul(b, sf0);
                    t0[2][sb] = lyn_f_mul(c, sf0);
                    t1[0][sb] = lyn_f_mul(a, sf1);
                    t1[1][sb] = lyn_f_mul(b, sf1);
                    t1[2][sb] = lyn_f_mul(c, sf1);
                } else {
                    t0[0][sb] = t0[1][sb] = t0[2][sb] = 0;
                    t1[0][sb] = t1[1][sb] = t1[2][sb] = 0;
                }
            }
            for (unsigned ch = 0; ch < nch; ++ch)
                for (unsigned i = 0; i < 3; ++i)
                    for (unsigned sb = sblimit; sb < 32; ++sb)
                        (ch ? t1 : t0)[i][sb] = 0;
        }
    }
};

}  // namespace

int lyn_layer_II(lyn_stream *stream, lyn_frame *frame)
{
    lyn_header &hdr = frame->hdr;
    const unsigned nch = lyn_header_channels(&hdr);

    const l2_subband_layout *layout = layer_II_layout(hdr, nch);
    if (!layout)
        return fail(stream, LYN_E_BITRATE_MODE);
    const unsigned sblimit = layout->sb_limit;
    unsigned bound = sblimit;
    if (hdr.channel_mode == LYN_MODE_JOINT) {
        hdr.hdr_flags |= LYN_HF_INTENSITY;
        const unsigned js = 4 + 4 * static_cast<unsigned>(hdr.stereo_ext);
        if (js < bound)
            bound = js;
    }

    lyn_bitptr rd = body_reader(stream);
    const lyn_bitptr protected_start = rd;

    // Quantisation class per channel and subband, or -1 for no samples.
    int8_t qclass[2][32];
    for (unsigned sb = 0; sb < sblimit; ++sb) {
        const l2_alloc_class &ac = l2_alloc_classes[layout->alloc_class[sb]];
        for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
            const unsigned v = lyn_bit_read(&rd, ac.field_bits);
            qclass[ch][sb] = static_cast<int8_t>(v ? l2_class_index[ac.index_row][v - 1] : -1);
        }
        if (sb >= bound)
            qclass[1][sb] = qclass[0][sb];
    }

    unsigned char scfsi[2][32];
    for (unsigned sb = 0; sb < sblimit; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (qclass[ch][sb] >= 0)
                scfsi[ch][sb] = static_cast<unsigned char>(lyn_bit_get(&rd, 2));

    if (hdr.hdr_flags & LYN_HF_CRC) {
        if (crc_fails(frame, protected_start, lyn_bit_length(&protected_start, &rd))) {
            body_done(stream, rd);
            return fail(stream, LYN_E_CRC_MISMATCH);
        }
    }

    // Scale factors of the three parts of the frame, through a view too.
    lyn_fixed_t scale[2][3][32];
    lyn_bit_view sf = lyn_bit_view_of(&rd);
    for (unsigned sb = 0; sb < sblimit; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch) {
            if (qclass[ch][sb] < 0)
                continue;
            unsigned i0, i1, i2;
            switch (scfsi[ch][sb]) {
            case 0:
                i0 = lyn_bit_view_get(&sf, 6);
                i1 = lyn_bit_view_get(&sf, 6);
                i2 = lyn_bit_view_get(&sf, 6);
                break;
            case 1:
                i0 = i1 = lyn_bit_view_get(&sf, 6);
                i2 = lyn_bit_view_get(&sf, 6);
                break;
            case 2:
                i0 = i1 = i2 = lyn_bit_view_get(&sf, 6);
                break;
            default:
                i0 = lyn_bit_view_get(&sf, 6);
                i1 = i2 = lyn_bit_view_get(&sf, 6);
                break;
            }
            scale[ch][0][sb] = lyn_scale_values[i0];
            scale[ch][1][sb] = lyn_scale_values[i1];
            scale[ch][2][sb] = lyn_scale_values[i2];
        }

    // The samples through a view of the reader: reads at their own offsets,
    // which do not wait for each other, are faster here than reads through
    // the cache. Where all of them lie before the end, as in any frame that
    // is not damaged, the reads need no test of it.
    lyn_bit_view bits = sf;
    const layer_II_body body{frame, qclass, scale, nch, bound, sblimit};
    if (lyn_bit_view_holds(bits, 12ul * body.granule_bits()))
        body.samples<false>(bits);
    else
        body.samples<true>(bits);
    lyn_bit_view_reader(bits, &rd);
    body_done(stream, rd);
    return 0;
}
