// Layer I and Layer II audio data: bit allocation, scale factor selection
// (Layer II), scale factors and samples, requantised and scaled into the
// frame's subband samples. All working arrays live on the stack for the
// one call; nothing survives between frames. The requantisation of Layer II
// rows has an AVX2 form (eight subbands at a time), chosen through lyn_dsp.
#include <array>
#include <cstdint>
#include <cstring>

#include "engine/bit.h"
#include "engine/dsp.h"
#include "engine/fixed.h"
#include "engine/fixed_tables.h"
#include "engine/frame.h"
#include "engine/layer12_tables.h"
#include "engine/stream.h"

#if LYN_HAVE_AVX2
#include "engine/fixed_avx2.h"
#endif

namespace {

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

// The codes of a frame's samples are read into its subband samples, each
// where its requantised value goes, and requantised there in place (the
// requantiser reads each value before it writes it). Subbands without
// samples keep whatever the last frame left there: their factor of 0 makes
// any value 0, so they need no clearing.
static_assert(sizeof(lyn_fixed_t) == sizeof(uint32_t));
inline uint32_t *sample_codes(lyn_frame *frame)
{
    return reinterpret_cast<uint32_t *>(&frame->sb_samples[0][0][0]);
}

// Where the codes of a Layer I frame lie and how they are requantised.
struct l1_body {
    struct step {
        uint16_t at;      // the channel's first row and the subband
        uint16_t offset;  // bits after the start of a slot
        uint8_t bits;
        bool both;  // into channel 1's rows too
    };
    // The codes go into the frame's subband samples (channel, slot,
    // subband), where they are requantised in place.
    static constexpr unsigned channel = 36 * 32;

    step steps[64];
    unsigned nsteps = 0;
    unsigned slot_bits = 0;
    uint8_t shift[2][32] = {};
    lyn_fixed_t base[2][32] = {}, factor[2][32] = {};

    void add(unsigned ch, unsigned sb, unsigned nb, bool both)
    {
        if (!nb)
            return;
        steps[nsteps++] = {static_cast<uint16_t>(channel * ch + sb), static_cast<uint16_t>(slot_bits),
                           static_cast<uint8_t>(nb), both};
        slot_bits += nb;
        for (unsigned c = ch; c <= (both ? 1u : ch); ++c) {
            shift[c][sb] = static_cast<uint8_t>(29 - nb);
            base[c][sb] = (lyn_fixed_t{1} << (29 - nb)) - LYN_FIXED_ONE;
            factor[c][sb] = l1_linear_factors[nb];
        }
    }

    template <bool Near, bool Both>
    void read(const lyn_bit_view &bits, const step &st, unsigned long pos, uint32_t *out) const
    {
        const unsigned n = st.bits;
        out += st.at;
        for (unsigned s = 0; s < 12; ++s, pos += slot_bits, out += 32) {
            const unsigned char *p = bits.base + (pos >> 3);
            const uint64_t w = (Near ? lyn_bit_word(p, bits.end) : lyn_bit_load(p)) << (pos & 7);
            const auto c = static_cast<uint32_t>(w >> (64 - n));
            out[0] = c;
            if constexpr (Both)
                out[channel] = c;
        }
    }

    template <bool Near>
    void samples(lyn_bit_view &bits, lyn_frame *frame, const lyn_fixed_t (&scale)[2][32], unsigned nch) const
    {
        uint32_t *const codes = sample_codes(frame);
        const unsigned long start = bits.pos;
        for (unsigned k = 0; k < nsteps; ++k) {
            const step &st = steps[k];
            if (st.both)
                read<Near, true>(bits, st, start + st.offset, codes);
            else
                read<Near, false>(bits, st, start + st.offset, codes);
        }
        bits.pos = static_cast<unsigned>(start + 12ul * slot_bits);
        for (unsigned ch = 0; ch < nch; ++ch)
            lyn_dsp.l2_requant(codes + channel * ch, shift[ch], base[ch], factor[ch], scale[ch],
                               frame->sb_samples[ch][0], 12);
    }
};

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

    // The samples: every slot holds the same fields in the same order, so
    // each subband's codes are read for all twelve slots in one run at
    // positions known from the allocation, into rows per channel and slot,
    // then requantised and scaled a row at a time by Layer II's
    // requantiser (lyn_dsp.l2_requant): the fraction of a code c of nb bits
    // plus 2^(1 - nb) is c * 2^(29 - nb) - 1 + 2^(29 - nb) in fixed point,
    // a shift and a sum, times 2^nb / (2^nb - 1), times the scale factor.
    // The subbands the channels share take the same code into both
    // channels' rows, each scaled by its own channel's factor.
    l1_body body;
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch)
            body.add(ch, sb, nbits[ch][sb], sb >= bound && nch == 2);
    lyn_bit_view bits = lyn_bit_view_of(&rd);
    if (lyn_bit_view_holds(bits, 12ul * body.slot_bits))
        body.samples<false>(bits, frame, scale, nch);
    else
        body.samples<true>(bits, frame, scale, nch);
    lyn_bit_view_reader(bits, &rd);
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

static_assert(3 * 16 + 7 <= 64, "three codes of a subband lie in one word read at their first byte");

// How a subband's three samples of a granule are read: one code of `bits`
// split into three sample values (split not null), or three codes of
// `bits`; `offset` bits after the start of the granule, into the rows of
// codes from index `at` (the channel's first row and the subband), and into
// channel 1's rows too where `both` (a subband the channels share).
struct l2_read_step {
    const std::array<uint8_t, 3> *split;
    uint16_t at;
    uint16_t offset;
    uint8_t bits;
    bool both;
};

// What a step of each quantisation class needs: the split of its grouped
// code (or null), its code width and the bits it takes in a granule, and
// the requantiser's shift, base and factor (see layer_II_body).
struct l2_class_plan {
    const std::array<uint8_t, 3> *split;
    uint8_t bits, advance, shift;
    lyn_fixed_t base, factor;
};

constexpr std::array<l2_class_plan, l2_quant_classes.size()> l2_class_plans = [] {
    std::array<l2_class_plan, l2_quant_classes.size()> t{};
    for (unsigned ci = 0; ci < t.size(); ++ci) {
        const l2_quant_class &qc = l2_quant_classes[ci];
        const std::array<uint8_t, 3> *split = ci == 0   ? l2_ungroup3.data()
                                              : ci == 1 ? l2_ungroup5.data()
                                              : ci == 3 ? l2_ungroup9.data()
                                                        : nullptr;
        const unsigned w = qc.group_bits ? qc.group_bits : qc.code_bits;
        t[ci] = {split,
                 qc.code_bits,
                 static_cast<uint8_t>(split ? qc.code_bits : 3 * qc.code_bits),
                 static_cast<uint8_t>(29 - w),
                 qc.offset_d - LYN_FIXED_ONE,
                 qc.factor_c};
    }
    return t;
}();

// The rows of codes of a frame: channel, slot, subband.
constexpr unsigned L2_ROWS = 36;
constexpr unsigned L2_CHANNEL = L2_ROWS * 32;

// The samples of a Layer II frame once allocation and scale factors are
// known: twelve granules of three slots. The codes are read into rows of
// sample values per channel and slot (the frame's subband samples, see
// sample_codes), then requantised and scaled in place a part of
// the frame (four granules, one scale factor) at a time (lyn_dsp.l2_requant):
// the fraction of each value plus offset_d, times factor_c, times the scale
// factor. The fraction of a value c of w bits (in [-1, 1): top bit
// inverted, read as two's complement with the binary point after it) is
// c * 2^(29 - w) - 1 whatever its top bit (checked in layer12_tables.h), so
// it comes as a shift and a sum with offset_d - 1. Subbands without samples
// have a factor of 0, which gives 0.
//
// Every granule holds the same fields in the same order, so a step's codes
// in granule g lie g granules after its codes in the first: each step is
// read for all twelve granules in one run, its width, table and rows held
// in registers, and no read waits for the position the one before it left.
struct layer_II_body {
    lyn_frame *frame;
    const int8_t (&qclass)[2][32];
    const lyn_fixed_t (&scale)[2][3][32];
    unsigned nch, bound, sblimit;

    l2_read_step steps[64];
    unsigned nsteps = 0;
    unsigned long granule = 0;  // bits of one granule's samples
    uint8_t shift[2][32];
    lyn_fixed_t base[2][32], factor[2][32];

    layer_II_body(lyn_frame *f, const int8_t (&q)[2][32], const lyn_fixed_t (&sc)[2][3][32],
                  unsigned channels, unsigned bnd, unsigned limit)
        : frame(f), qclass(q), scale(sc), nch(channels), bound(bnd), sblimit(limit)
    {
        std::memset(shift, 0, sizeof shift);
        std::memset(base, 0, sizeof base);
        std::memset(factor, 0, sizeof factor);
        for (unsigned sb = 0; sb < bound; ++sb)
            for (unsigned ch = 0; ch < nch; ++ch)
                if (qclass[ch][sb] >= 0)
                    add(ch, sb, static_cast<unsigned>(qclass[ch][sb]), false);
        for (unsigned sb = bound; sb < sblimit; ++sb)
            if (qclass[0][sb] >= 0)
                add(0, sb, static_cast<unsigned>(qclass[0][sb]), nch == 2);
    }

    // The step of channel ch's subband sb, of class ci (into channel 1's
    // rows too where both).
    void add(unsigned ch, unsigned sb, unsigned ci, bool both)
    {
        const l2_class_plan &cp = l2_class_plans[ci];
        steps[nsteps++] = {cp.split, static_cast<uint16_t>(L2_CHANNEL * ch + sb),
                           static_cast<uint16_t>(granule), cp.bits, both};
        granule += cp.advance;
        shift[ch][sb] = cp.shift;
        base[ch][sb] = cp.base;
        factor[ch][sb] = cp.factor;
        if (both) {
            shift[1][sb] = cp.shift;
            base[1][sb] = cp.base;
            factor[1][sb] = cp.factor;
        }
    }

    // One step's codes in the twelve granules.
    template <bool Near, bool Split, bool Both>
    void read_step(const lyn_bit_view &bits, const l2_read_step &st, unsigned long pos, uint32_t *out) const
    {
        const unsigned n = st.bits;
        const std::array<uint8_t, 3> *const split = st.split;
        out += st.at;
        for (unsigned g = 0; g < 12; ++g, pos += granule, out += 3 * 32) {
            const unsigned char *p = bits.base + (pos >> 3);
            // A grouped code, or three codes of at most 16 bits, from one word.
            const uint64_t w = (Near ? lyn_bit_word(p, bits.end) : lyn_bit_load(p)) << (pos & 7);
            uint32_t a, b, c;
            if constexpr (Split) {
                const auto &v = split[w >> (64 - n)];
                a = v[0];
                b = v[1];
                c = v[2];
            } else {
                a = static_cast<uint32_t>(w >> (64 - n));
                b = static_cast<uint32_t>((w << n) >> (64 - n));
                c = static_cast<uint32_t>((w << 2 * n) >> (64 - n));
            }
            out[0] = a;
            out[32] = b;
            out[64] = c;
            if constexpr (Both) {
                out[L2_CHANNEL] = a;
                out[L2_CHANNEL + 32] = b;
                out[L2_CHANNEL + 64] = c;
            }
        }
    }

    template <bool Near>
    void samples(lyn_bit_view &bits) const
    {
        uint32_t *const flat = sample_codes(frame);
        const unsigned long start = bits.pos;
        for (unsigned k = 0; k < nsteps; ++k) {
            const l2_read_step &st = steps[k];
            const unsigned long from = start + st.offset;
            if (st.split) {
                if (st.both)
                    read_step<Near, true, true>(bits, st, from, flat);
                else
                    read_step<Near, true, false>(bits, st, from, flat);
            } else if (st.both) {
                read_step<Near, false, true>(bits, st, from, flat);
            } else {
                read_step<Near, false, false>(bits, st, from, flat);
            }
        }
        bits.pos = static_cast<unsigned>(start + 12 * granule);
        for (unsigned ch = 0; ch < nch; ++ch)
            for (unsigned part = 0; part < 3; ++part)
                lyn_dsp.l2_requant(flat + L2_CHANNEL * ch + 12 * 32 * part, shift[ch], base[ch], factor[ch],
                                   scale[ch][part], frame->sb_samples[ch][12 * part], 12);
    }
};

// The portable requantisation of rows of 32; the AVX2 form gives the same
// lane by lane.
void requant_portable(const uint32_t *codes, const uint8_t *shift, const lyn_fixed_t *base,
                      const lyn_fixed_t *factor, const lyn_fixed_t *scale, lyn_fixed_t *out, unsigned rows)
{
    for (unsigned r = 0; r < rows; ++r, codes += 32, out += 32)
        for (unsigned i = 0; i < 32; ++i)
            out[i] = lyn_f_mul(lyn_f_mul(static_cast<lyn_fixed_t>(codes[i] << shift[i]) + base[i], factor[i]),
                               scale[i]);
}

#if LYN_HAVE_AVX2
// Eight subbands at a time, each group's constants loaded once for all rows.
LYN_AVX2 void requant_avx2(const uint32_t *codes, const uint8_t *shift, const lyn_fixed_t *base,
                           const lyn_fixed_t *factor, const lyn_fixed_t *scale, lyn_fixed_t *out,
                           unsigned rows)
{
    using V = __m256i;
    for (unsigned i = 0; i < 32; i += 8) {
        const V w = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(shift + i)));
        const V b = _mm256_loadu_si256(reinterpret_cast<const V *>(base + i));
        const V f = _mm256_loadu_si256(reinterpret_cast<const V *>(factor + i));
        const V s = _mm256_loadu_si256(reinterpret_cast<const V *>(scale + i));
        if (_mm256_testz_si256(f, f)) {
            // No subband of the eight has samples: all give 0.
            for (unsigned r = 0; r < rows; ++r)
                _mm256_storeu_si256(reinterpret_cast<V *>(out + 32 * r + i), _mm256_setzero_si256());
            continue;
        }
        for (unsigned r = 0; r < rows; ++r) {
            const V c = _mm256_loadu_si256(reinterpret_cast<const V *>(codes + 32 * r + i));
            const V x = _mm256_add_epi32(_mm256_sllv_epi32(c, w), b);
            _mm256_storeu_si256(reinterpret_cast<V *>(out + 32 * r + i),
                                lyn_avx2::mul(lyn_avx2::mul(x, f), s));
        }
    }
}
#endif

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
    auto alloc = [&](unsigned sb) {
        const l2_alloc_class &ac = l2_alloc_classes[layout->alloc_class[sb]];
        const unsigned v = lyn_bit_read(&rd, ac.field_bits);
        return static_cast<int8_t>(v ? l2_class_index[ac.index_row][v - 1] : -1);
    };
    for (unsigned sb = 0; sb < bound; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            qclass[ch][sb] = alloc(sb);
    for (unsigned sb = bound; sb < sblimit; ++sb)
        qclass[0][sb] = qclass[1][sb] = alloc(sb);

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
    lyn_fixed_t scale[2][3][32] = {};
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
    const layer_II_body body(frame, qclass, scale, nch, bound, sblimit);
    if (lyn_bit_view_holds(bits, 12ul * body.granule))
        body.samples<false>(bits);
    else
        body.samples<true>(bits);
    lyn_bit_view_reader(bits, &rd);
    body_done(stream, rd);
    return 0;
}

void lyn_l12_dsp_init(lyn_dsp_table *table, bool avx2)
{
    table->l2_requant = requant_portable;
#if LYN_HAVE_AVX2
    if (avx2)
        table->l2_requant = requant_avx2;
#else
    (void)avx2;
#endif
}
