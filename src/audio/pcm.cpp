// PCM conversion: fixed-point samples to 8/16/24/32-bit integers (rounded,
// or with noise-shaped triangular dither) and to G.711 mu-law, with the
// clipping and peak statistics every output keeps.
#include "src/audio/audio.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

// One noise state per output channel, shared by every packer and kept for
// the whole run so dither never restarts at a block or file boundary.
audio_noise_state pcm_noise[2];

// Statistics and clipping of one candidate value. Works in 64 bits so that
// a sample near the 32-bit limit plus its bias still clips the right way.
// Returns +1 when clipped above, -1 when clipped below, else 0.
inline int clip_value(int64_t &v, audio_levels &st)
{
    if (v >= st.peak) {
        int clipped = 0;
        if (v > AUDIO_FULL_SCALE_MAX) {
            ++st.clip_count;
            int64_t excess = v - AUDIO_FULL_SCALE_MAX;
            if (excess > st.clip_excess)
                st.clip_excess = static_cast<lyn_fixed_t>(excess);
            v = AUDIO_FULL_SCALE_MAX;
            clipped = 1;
        }
        st.peak = static_cast<lyn_fixed_t>(v);
        return clipped;
    }
    if (v < -static_cast<int64_t>(st.peak)) {
        if (v < AUDIO_FULL_SCALE_MIN) {
            ++st.clip_count;
            int64_t excess = int64_t{AUDIO_FULL_SCALE_MIN} - v;
            if (excess > st.clip_excess)
                st.clip_excess = static_cast<lyn_fixed_t>(excess);
            v = AUDIO_FULL_SCALE_MIN;
            st.peak = LYN_FIXED_ONE;
            return -1;
        }
        st.peak = static_cast<lyn_fixed_t>(-v);
    }
    return 0;
}

inline int32_t round_sample(unsigned bits, lyn_fixed_t sample, audio_levels &st)
{
    int64_t v = int64_t{sample} + (int64_t{1} << (28 - bits));
    clip_value(v, st);
    return static_cast<int32_t>(v >> (29 - bits));
}

inline int32_t dither_sample(unsigned bits, lyn_fixed_t sample, audio_noise_state &ns, audio_levels &st)
{
    const int64_t mask = (int64_t{1} << (29 - bits)) - 1;

    int64_t fed = int64_t{sample} + ns.feedback[0] - ns.feedback[1] + ns.feedback[2];
    ns.feedback[2] = ns.feedback[1];
    ns.feedback[1] = ns.feedback[0] / 2;

    uint32_t r_old = ns.lcg;
    uint32_t r_new = r_old * 1664525u + 1013904223u;
    ns.lcg = r_new;

    // The difference of two successive uniform values is triangular noise
    // of plus or minus one output step.
    int64_t v = fed + (int64_t{1} << (28 - bits)) + (r_new & mask) - (r_old & mask);
    int clipped = clip_value(v, st);
    if (clipped > 0 && fed > AUDIO_FULL_SCALE_MAX)
        fed = AUDIO_FULL_SCALE_MAX;
    else if (clipped < 0 && fed < AUDIO_FULL_SCALE_MIN)
        fed = AUDIO_FULL_SCALE_MIN;

    int64_t q = v & ~mask;
    ns.feedback[0] = static_cast<lyn_fixed_t>(fed - q);
    return static_cast<int32_t>(q >> (29 - bits));
}

// G.711 mu-law of a value within full scale; the 14-bit magnitude unit is
// 2^15 fixed-point units, so the bias of 33 is 0x108000.
inline unsigned char mulaw_encode(int64_t s)
{
    constexpr int64_t bias = 33 << 15;
    int64_t m;
    unsigned mask;
    if (s >= 0) {
        m = s + bias;
        mask = 0xFF;
    } else {
        m = bias - s;
        mask = 0x7F;
    }
    unsigned code;
    if (m > AUDIO_FULL_SCALE_MAX) {
        code = 0x7F;
    } else {
        int top = 63 - __builtin_clzll(static_cast<uint64_t>(m));
        unsigned segment = static_cast<unsigned>(top - 20);
        unsigned mantissa = static_cast<unsigned>(m >> (segment + 16)) & 0x0F;
        code = segment * 16 + mantissa;
    }
    return static_cast<unsigned char>(code ^ mask);
}

// Statistics and clipping shared by both mu-law quantisers. Returns true
// with the clip code in `code` when the value was out of range.
inline bool mulaw_clip(int64_t &s, audio_levels &st, unsigned char &code)
{
    if (s >= st.peak) {
        if (s > AUDIO_FULL_SCALE_MAX) {
            ++st.clip_count;
            if (s - AUDIO_FULL_SCALE_MAX > st.clip_excess)
                st.clip_excess = static_cast<lyn_fixed_t>(s - AUDIO_FULL_SCALE_MAX);
            st.peak = AUDIO_FULL_SCALE_MAX;
            s = AUDIO_FULL_SCALE_MAX;
            code = 0x80;
            return true;
        }
        st.peak = static_cast<lyn_fixed_t>(s);
    } else if (s < -static_cast<int64_t>(st.peak)) {
        if (s < AUDIO_FULL_SCALE_MIN) {
            ++st.clip_count;
            if (int64_t{AUDIO_FULL_SCALE_MIN} - s > st.clip_excess)
                st.clip_excess = static_cast<lyn_fixed_t>(int64_t{AUDIO_FULL_SCALE_MIN} - s);
            st.peak = LYN_FIXED_ONE;
            s = AUDIO_FULL_SCALE_MIN;
            code = 0x00;
            return true;
        }
        st.peak = static_cast<lyn_fixed_t>(-s);
    }
    return false;
}

inline unsigned char mulaw_round(lyn_fixed_t sample, audio_levels &st)
{
    int64_t s = sample;
    unsigned char code;
    if (mulaw_clip(s, st, code))
        return code;
    return mulaw_encode(s);
}

// First-order error feedback: the decoded value of each code is compared
// with what was asked for and the difference goes into the next sample.
inline unsigned char mulaw_dither(lyn_fixed_t sample, audio_noise_state &ns, audio_levels &st)
{
    int64_t s = int64_t{sample} + ns.feedback[0];
    unsigned char code;
    if (!mulaw_clip(s, st, code))
        code = mulaw_encode(s);

    unsigned c = ~code & 0xFFu;
    unsigned mantissa = c & 0x0F;
    unsigned segment = (c >> 4) & 7;
    int32_t t = static_cast<int32_t>(((mantissa * 2) | 0x21) << segment);
    int32_t decoded = code >= 0x80 ? t - 0x21 : 0x21 - t;
    ns.feedback[0] = static_cast<lyn_fixed_t>(s - int64_t{decoded} * (1 << 15));
    return code;
}

// Stores a quantised value in Size bytes. A value narrower than its
// container is left-justified (shifted up by `pad`), the bits below it
// zero, so that it reads at its true level as a sample of the full size.
template <unsigned Size, bool BigEndian, bool Offset>
inline void store_linear(unsigned char *d, int32_t value, unsigned pad)
{
    uint32_t v = static_cast<uint32_t>(value) << pad;
    if constexpr (Size == 1) {
        d[0] = static_cast<unsigned char>(Offset ? v + 128 : v);
    } else {
        for (unsigned i = 0; i < Size; ++i) {
            unsigned shift = BigEndian ? 8 * (Size - 1 - i) : 8 * i;
            d[i] = static_cast<unsigned char>(v >> shift);
        }
    }
}

// Sample formats: the quantiser width, the stored size and the byte layout.
template <unsigned Bits, unsigned Size, bool BigEndian, bool Offset = false>
struct linear_format {
    static_assert(Bits >= 1 && Bits <= AUDIO_MAX_SIGNIFICANT_BITS, "the quantisers take 1 to 28 bits");
    static_assert(Size >= 1 && Size <= 4 && Bits <= 8 * Size, "the value must fit its container");
    static constexpr unsigned size = Size;
    static constexpr unsigned pad = 8 * Size - Bits;
    static int32_t round(lyn_fixed_t s, audio_levels &st) { return round_sample(Bits, s, st); }
    static int32_t dither(lyn_fixed_t s, audio_noise_state &ns, audio_levels &st)
    {
        return dither_sample(Bits, s, ns, st);
    }
    static void store(unsigned char *d, int32_t value)
    {
        store_linear<Size, BigEndian, Offset>(d, value, pad);
    }
};

// The same with the width as a value, for the depths that are not a whole
// number of bytes: one loop per container serves every width in it.
template <unsigned Size, bool BigEndian, bool Offset>
struct width_format {
    static constexpr unsigned size = Size;
    unsigned bits;  // 1 to 28, at most 8 * Size
    int32_t round(lyn_fixed_t s, audio_levels &st) const { return round_sample(bits, s, st); }
    int32_t dither(lyn_fixed_t s, audio_noise_state &ns, audio_levels &st) const
    {
        return dither_sample(bits, s, ns, st);
    }
    void store(unsigned char *d, int32_t value) const
    {
        store_linear<Size, BigEndian, Offset>(d, value, 8 * Size - bits);
    }
};

struct mulaw_format {
    static constexpr unsigned size = 1;
    static int32_t round(lyn_fixed_t s, audio_levels &st) { return mulaw_round(s, st); }
    static int32_t dither(lyn_fixed_t s, audio_noise_state &ns, audio_levels &st)
    {
        return mulaw_dither(s, ns, st);
    }
    static void store(unsigned char *d, int32_t value) { d[0] = static_cast<unsigned char>(value); }
};

// The packer loop. Mono or stereo and round or dither are chosen once per
// block; the statistics and noise states live in locals during the loop
// because stores through the byte pointer could otherwise alias them.
template <class Format>
unsigned int pack(const Format &format, unsigned char *dest, unsigned int count, const lyn_fixed_t *left,
                  const lyn_fixed_t *right, audio_quantize quantize, audio_levels *stats)
{
    constexpr unsigned size = Format::size;
    audio_levels st = stats ? *stats : audio_levels{};
    unsigned char *d = dest;

    if (quantize == AUDIO_QUANT_ROUND) {
        if (right) {
            for (unsigned i = 0; i < count; ++i, d += 2 * size) {
                format.store(d, format.round(left[i], st));
                format.store(d + size, format.round(right[i], st));
            }
        } else {
            for (unsigned i = 0; i < count; ++i, d += size)
                format.store(d, format.round(left[i], st));
        }
    } else if (quantize == AUDIO_QUANT_DITHER) {
        audio_noise_state nl = pcm_noise[0];
        if (right) {
            audio_noise_state nr = pcm_noise[1];
            for (unsigned i = 0; i < count; ++i, d += 2 * size) {
                format.store(d, format.dither(left[i], nl, st));
                format.store(d + size, format.dither(right[i], nr, st));
            }
            pcm_noise[1] = nr;
        } else {
            for (unsigned i = 0; i < count; ++i, d += size)
                format.store(d, format.dither(left[i], nl, st));
        }
        pcm_noise[0] = nl;
    } else {
        return 0;
    }

    if (stats)
        *stats = st;
    return count * size * (right ? 2 : 1);
}

}  // namespace

int32_t audio_linear_round(unsigned int bits, lyn_fixed_t sample, audio_levels *stats)
{
    return round_sample(bits, sample, *stats);
}

int32_t audio_linear_dither(unsigned int bits, lyn_fixed_t sample, audio_noise_state *state,
                            audio_levels *stats)
{
    return dither_sample(bits, sample, *state, *stats);
}

unsigned char audio_mulaw_round(lyn_fixed_t sample, audio_levels *stats)
{
    return mulaw_round(sample, *stats);
}

unsigned char audio_mulaw_dither(lyn_fixed_t sample, audio_noise_state *state, audio_levels *stats)
{
    return mulaw_dither(sample, *state, *stats);
}

namespace {
using u8_format = linear_format<8, 1, false, true>;
using s8_format = linear_format<8, 1, false>;
using s16le_format = linear_format<16, 2, false>;
using s16be_format = linear_format<16, 2, true>;
using s24le_format = linear_format<24, 3, false>;
using s24be_format = linear_format<24, 3, true>;
using s32le_format = linear_format<24, 4, false>;
using s32be_format = linear_format<24, 4, true>;
}  // namespace

#define AUDIO_PACKER(name, format)                                                                           \
    unsigned int name(unsigned char *dest, unsigned int count, const lyn_fixed_t *left,                      \
                      const lyn_fixed_t *right, audio_quantize quantize, audio_levels *stats)                \
    {                                                                                                        \
        return pack(format{}, dest, count, left, right, quantize, stats);                                    \
    }

AUDIO_PACKER(audio_pcm_u8, u8_format)
AUDIO_PACKER(audio_pcm_s8, s8_format)
AUDIO_PACKER(audio_pcm_s16le, s16le_format)
AUDIO_PACKER(audio_pcm_s16be, s16be_format)
AUDIO_PACKER(audio_pcm_s24le, s24le_format)
AUDIO_PACKER(audio_pcm_s24be, s24be_format)
AUDIO_PACKER(audio_pcm_s32le, s32le_format)
AUDIO_PACKER(audio_pcm_s32be, s32be_format)
AUDIO_PACKER(audio_pcm_mulaw, mulaw_format)

namespace {

// Packers for the widths without a name of their own: each stores in the
// smallest whole-byte container that holds it (1 to 8 bits in one byte, 9
// to 16 in two, 17 to 24 in three, 25 to 28 in four). The loop is shared
// per container; each width only fixes its argument.
template <unsigned Size, bool BigEndian, bool Offset>
[[gnu::noinline]] unsigned int pack_width(unsigned bits, unsigned char *dest, unsigned int count,
                                          const lyn_fixed_t *left, const lyn_fixed_t *right,
                                          audio_quantize quantize, audio_levels *stats)
{
    return pack(width_format<Size, BigEndian, Offset>{bits}, dest, count, left, right, quantize, stats);
}

template <unsigned Bits, bool BigEndian, bool UnsignedByte>
unsigned int width_packer(unsigned char *dest, unsigned int count, const lyn_fixed_t *left,
                          const lyn_fixed_t *right, audio_quantize quantize, audio_levels *stats)
{
    constexpr unsigned size = audio_container_bytes(Bits);
    constexpr bool offset = UnsignedByte && size == 1;  // only one byte has two encodings
    return pack_width<size, BigEndian, offset>(Bits, dest, count, left, right, quantize, stats);
}

template <bool BigEndian, bool UnsignedByte, size_t... I>
constexpr std::array<audio_packfunc_t, sizeof...(I)> width_packers(std::index_sequence<I...>)
{
    return {width_packer<I + 1, BigEndian, UnsignedByte>...};
}

template <bool BigEndian, bool UnsignedByte>
constexpr auto width_table =
    width_packers<BigEndian, UnsignedByte>(std::make_index_sequence<AUDIO_MAX_SIGNIFICANT_BITS>());

}  // namespace

audio_packfunc_t audio_pcm_packer(unsigned int bits, bool big_endian, bool unsigned_byte)
{
    // The whole-byte widths keep their own loops.
    switch (bits) {
    case 8:
        return unsigned_byte ? audio_pcm_u8 : audio_pcm_s8;
    case 16:
        return big_endian ? audio_pcm_s16be : audio_pcm_s16le;
    case 24:
        return big_endian ? audio_pcm_s24be : audio_pcm_s24le;
    case 32:
        return big_endian ? audio_pcm_s32be : audio_pcm_s32le;
    default:
        break;
    }
    if (bits == 0 || bits > AUDIO_MAX_SIGNIFICANT_BITS)
        return nullptr;
    if (big_endian)
        return unsigned_byte ? width_table<true, true>[bits - 1] : width_table<true, false>[bits - 1];
    return unsigned_byte ? width_table<false, true>[bits - 1] : width_table<false, false>[bits - 1];
}
