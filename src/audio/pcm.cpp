// PCM conversion: fixed-point samples to 8/16/24/32-bit integers (rounded,
// or with noise-shaped triangular dither), to G.711 mu-law and to 32-bit
// float, with the clipping and peak statistics every output keeps.
#include "src/audio/audio.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

// The statistics of a candidate value: within full scale no clipping can
// happen and the peak, which starts at 0 and never falls below it, is the
// larger of itself and the value's magnitude, exactly as clip_value keeps
// it; outside full scale clip_value does the work (and the clipping).
// Returns what clip_value returns.
[[gnu::always_inline]] inline int level_value(int64_t &v, audio_levels &st)
{
    if (static_cast<uint64_t>(v - AUDIO_FULL_SCALE_MIN) <=
        static_cast<uint64_t>(AUDIO_FULL_SCALE_MAX - AUDIO_FULL_SCALE_MIN)) [[likely]] {
        const lyn_fixed_t m = static_cast<lyn_fixed_t>(v < 0 ? -v : v);
        st.peak = m > st.peak ? m : st.peak;
        return 0;
    }
    return clip_value(v, st);
}

inline int32_t round_sample(unsigned bits, lyn_fixed_t sample, audio_levels &st)
{
    int64_t v = int64_t{sample} + (int64_t{1} << (28 - bits));
    level_value(v, st);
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
    if (const int clipped = level_value(v, st); clipped != 0) [[unlikely]] {
        if (clipped > 0 && fed > AUDIO_FULL_SCALE_MAX)
            fed = AUDIO_FULL_SCALE_MAX;
        else if (clipped < 0 && fed < AUDIO_FULL_SCALE_MIN)
            fed = AUDIO_FULL_SCALE_MIN;
    }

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
    } else if constexpr (std::endian::native == std::endian::little) {
        // The low Size bytes in one store (the bytes swapped first for a
        // big-endian layout).
        if constexpr (BigEndian)
            v = __builtin_bswap32(v) >> (8 * (4 - Size));
        std::memcpy(d, &v, Size);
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
    // Signed 16-bit samples: 1 little-endian, -1 big-endian (the two-lane
    // dither of stereo serves them), 0 any other format.
    static constexpr int lanes16 = Bits == 16 && Size == 2 && !Offset ? (BigEndian ? -1 : 1) : 0;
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
    static constexpr int lanes16 = 0;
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
    static constexpr int lanes16 = 0;
    static int32_t round(lyn_fixed_t s, audio_levels &st) { return mulaw_round(s, st); }
    static int32_t dither(lyn_fixed_t s, audio_noise_state &ns, audio_levels &st)
    {
        return mulaw_dither(s, ns, st);
    }
    static void store(unsigned char *d, int32_t value) { d[0] = static_cast<unsigned char>(value); }
};

// ---- the dither of 16-bit stereo in two lanes --------------------------------

// Two plain 32-bit lanes, left and right. Sums wrap as the vector lanes do.
struct pair_ops {
    struct V {
        int32_t l, r;
    };
    static V make(int32_t l, int32_t r) { return {l, r}; }
    static int32_t left(V a) { return a.l; }
    static int32_t right(V a) { return a.r; }
    static int32_t wrap(uint32_t v) { return static_cast<int32_t>(v); }
    static V add(V a, V b)
    {
        return {wrap(static_cast<uint32_t>(a.l) + static_cast<uint32_t>(b.l)),
                wrap(static_cast<uint32_t>(a.r) + static_cast<uint32_t>(b.r))};
    }
    static V sub(V a, V b)
    {
        return {wrap(static_cast<uint32_t>(a.l) - static_cast<uint32_t>(b.l)),
                wrap(static_cast<uint32_t>(a.r) - static_cast<uint32_t>(b.r))};
    }
    static V and_(V a, int32_t m) { return {a.l & m, a.r & m}; }
    static int32_t lcg1(int32_t a) { return wrap(static_cast<uint32_t>(a) * 1664525u + 1013904223u); }
    static V lcg(V a) { return {lcg1(a.l), lcg1(a.r)}; }
    static bool within(int32_t v) { return v >= AUDIO_FULL_SCALE_MIN && v <= AUDIO_FULL_SCALE_MAX; }
    static bool within_full_scale(V v) { return within(v.l) && within(v.r); }
    static int32_t max_abs1(int32_t p, int32_t v)
    {
        const int32_t m = v < 0 ? -v : v;
        return m > p ? m : p;
    }
    static V max_abs(V p, V v) { return {max_abs1(p.l, v.l), max_abs1(p.r, v.r)}; }
    static V half(V a) { return {a.l / 2, a.r / 2}; }
    static V sar13(V a) { return {a.l >> 13, a.r >> 13}; }
    template <bool BigEndian>
    static void store16(unsigned char *d, V o)
    {
        store_linear<2, BigEndian, false>(d, o.l, 0);
        store_linear<2, BigEndian, false>(d + 2, o.r, 0);
    }
};

namespace pcm_portable {
#include "src/audio/pcm_kernel.h"
}  // namespace pcm_portable

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define AUDIO_HAVE_AVX2 1
#define AUDIO_AVX2 __attribute__((target("avx2")))

// The two lanes in a vector register, left in lane 0 and right in lane 2:
// the 64-bit halves that one unsigned multiply steps both noise
// generators in. Lanes 1 and 3 carry whatever the operations leave there
// and are never read.
struct avx2_ops {
    using V = __m128i;
    [[gnu::always_inline]] AUDIO_AVX2 static V make(int32_t l, int32_t r)
    {
        return _mm_set_epi32(0, r, 0, l);
    }
    [[gnu::always_inline]] AUDIO_AVX2 static int32_t left(V a) { return _mm_cvtsi128_si32(a); }
    [[gnu::always_inline]] AUDIO_AVX2 static int32_t right(V a) { return _mm_extract_epi32(a, 2); }
    [[gnu::always_inline]] AUDIO_AVX2 static V add(V a, V b) { return _mm_add_epi32(a, b); }
    [[gnu::always_inline]] AUDIO_AVX2 static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    [[gnu::always_inline]] AUDIO_AVX2 static V and_(V a, int32_t m)
    {
        return _mm_and_si128(a, _mm_set1_epi32(m));
    }
    [[gnu::always_inline]] AUDIO_AVX2 static V lcg(V a)
    {
        return _mm_add_epi32(_mm_mul_epu32(a, _mm_set1_epi64x(1664525)), _mm_set1_epi32(1013904223));
    }
    [[gnu::always_inline]] AUDIO_AVX2 static bool within_full_scale(V v)
    {
        const V out = _mm_or_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(AUDIO_FULL_SCALE_MAX)),
                                   _mm_cmpgt_epi32(_mm_set1_epi32(AUDIO_FULL_SCALE_MIN), v));
        return (_mm_movemask_ps(_mm_castsi128_ps(out)) & 5) == 0;
    }
    [[gnu::always_inline]] AUDIO_AVX2 static V max_abs(V p, V v)
    {
        return _mm_max_epi32(p, _mm_abs_epi32(v));
    }
    [[gnu::always_inline]] AUDIO_AVX2 static V half(V a)
    {
        return _mm_srai_epi32(_mm_add_epi32(a, _mm_srli_epi32(a, 31)), 1);
    }
    [[gnu::always_inline]] AUDIO_AVX2 static V sar13(V a) { return _mm_srai_epi32(a, 13); }
    template <bool BigEndian>
    [[gnu::always_inline]] AUDIO_AVX2 static void store16(unsigned char *d, V o)
    {
        // Lanes 0 and 2 to 16 bits (within range, so packing saturates nothing).
        V p = _mm_packs_epi32(_mm_shuffle_epi32(o, _MM_SHUFFLE(3, 1, 2, 0)), o);
        if constexpr (BigEndian)
            p = _mm_or_si128(_mm_slli_epi16(p, 8), _mm_srli_epi16(p, 8));
        const int32_t w = _mm_cvtsi128_si32(p);
        std::memcpy(d, &w, 4);
    }
};

namespace pcm_avx2 {
#define AUDIO_KERNEL_TARGET AUDIO_AVX2
#include "src/audio/pcm_kernel.h"
}  // namespace pcm_avx2
#else
#define AUDIO_HAVE_AVX2 0
#endif

using dither16_func = void (*)(unsigned char *, unsigned, const lyn_fixed_t *, const lyn_fixed_t *,
                               audio_noise_state &, audio_noise_state &, audio_levels &);

struct pcm_kernels {
    dither16_func dither16_le, dither16_be;
};

pcm_kernels kernels_for(bool avx2)
{
#if AUDIO_HAVE_AVX2
    if (avx2)
        return {pcm_avx2::dither16_stereo<avx2_ops, false>, pcm_avx2::dither16_stereo<avx2_ops, true>};
#endif
    (void)avx2;
    return {pcm_portable::dither16_stereo<pair_ops, false>, pcm_portable::dither16_stereo<pair_ops, true>};
}

bool cpu_has_avx2()
{
#if AUDIO_HAVE_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// Chosen once at load time (audio_pcm_select changes it for the tests).
pcm_kernels pcm_kernel = kernels_for(cpu_has_avx2());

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
            if constexpr (Format::lanes16 != 0) {
                (Format::lanes16 > 0 ? pcm_kernel.dither16_le : pcm_kernel.dither16_be)(d, count, left, right,
                                                                                        nl, nr, st);
            } else {
                for (unsigned i = 0; i < count; ++i, d += 2 * size) {
                    format.store(d, format.dither(left[i], nl, st));
                    format.store(d + size, format.dither(right[i], nr, st));
                }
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

audio_noise_state *audio_pcm_noise_state(unsigned int channel) { return &pcm_noise[channel & 1]; }

bool audio_pcm_select(audio_pcm_path path)
{
    const bool avx2 = path == AUDIO_PCM_BEST && cpu_has_avx2();
    pcm_kernel = kernels_for(avx2);
    return avx2;
}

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

namespace {

// Stores one float in 4 bytes of the given order.
template <bool BigEndian>
inline void store_float(unsigned char *d, lyn_fixed_t sample)
{
    uint32_t v = std::bit_cast<uint32_t>(audio_float_sample(sample));
    if constexpr (BigEndian != (std::endian::native == std::endian::big))
        v = __builtin_bswap32(v);
    std::memcpy(d, &v, 4);
}

// The statistics integer output keeps, on a copy of the sample: the value
// written is the unclipped one.
inline void float_levels(lyn_fixed_t sample, audio_levels &st)
{
    int64_t v = sample;
    level_value(v, st);
}

// The statistics of a block: where it lies within full scale (as nearly
// every block does) its range gives the peak exactly as the sample by
// sample path keeps it; otherwise every sample goes through that path.
void float_block_levels(const lyn_fixed_t *samples, unsigned count, audio_levels &st)
{
    lyn_fixed_t lo, hi;
    lyn_pcm_range(samples, count, &lo, &hi);
    if (lo >= AUDIO_FULL_SCALE_MIN && hi <= AUDIO_FULL_SCALE_MAX) {
        const lyn_fixed_t m = hi > -lo ? hi : -lo;
        st.peak = m > st.peak ? m : st.peak;
        return;
    }
    for (unsigned i = 0; i < count; ++i)
        float_levels(samples[i], st);
}

template <bool BigEndian>
unsigned int pack_float(unsigned char *dest, unsigned int count, const lyn_fixed_t *left,
                        const lyn_fixed_t *right, audio_levels *stats)
{
    if (stats) {
        audio_levels st = *stats;
        float_block_levels(left, count, st);
        if (right)
            float_block_levels(right, count, st);
        *stats = st;
    }
    unsigned char *d = dest;
    if (right) {
        for (unsigned i = 0; i < count; ++i, d += 8) {
            store_float<BigEndian>(d, left[i]);
            store_float<BigEndian>(d + 4, right[i]);
        }
    } else {
        for (unsigned i = 0; i < count; ++i, d += 4)
            store_float<BigEndian>(d, left[i]);
    }
    return count * 4 * (right ? 2 : 1);
}

}  // namespace

unsigned int audio_pcm_f32le(unsigned char *dest, unsigned int count, const lyn_fixed_t *left,
                             const lyn_fixed_t *right, audio_quantize, audio_levels *stats)
{
    return pack_float<false>(dest, count, left, right, stats);
}

unsigned int audio_pcm_f32be(unsigned char *dest, unsigned int count, const lyn_fixed_t *left,
                             const lyn_fixed_t *right, audio_quantize, audio_levels *stats)
{
    return pack_float<true>(dest, count, left, right, stats);
}
