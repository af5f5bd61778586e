// The dither of 16-bit stereo written once for every lane type it runs in:
// two 32-bit lanes (left and right) of plain integers, or of a vector
// register. `Ops` supplies V and its operations; the algorithm is the one
// of dither_sample in pcm.cpp, step for step, with both channels' noise
// states in the lanes. Included inside a namespace by pcm.cpp for each
// lane type, so each copy is compiled for its own target.
//
// 32-bit lanes are exact here: the caller only hands over blocks whose
// samples lie within +-2^30 (2^30 is four times full scale), and the
// error fed back stays within a few output steps, so no sum can wrap.
// Where a candidate value leaves full scale, both channels of that frame
// take the one-sample path, which clips them and keeps the statistics.
//
// No include guard: the file is meant to be included once per namespace.
// The includer may define AUDIO_KERNEL_TARGET to the target attribute of
// its copy's instruction set for every function here.
#ifndef AUDIO_KERNEL_TARGET
#define AUDIO_KERNEL_TARGET
#endif

// The lanes' noise states back into nl and nr, their peak into st.
template <class Ops>
[[gnu::always_inline]] AUDIO_KERNEL_TARGET inline void
dither16_save(typename Ops::V f0, typename Ops::V f1, typename Ops::V f2, typename Ops::V lcg,
              typename Ops::V peak, audio_noise_state &nl, audio_noise_state &nr, audio_levels &st)
{
    nl = {{Ops::left(f0), Ops::left(f1), Ops::left(f2)}, static_cast<uint32_t>(Ops::left(lcg))};
    nr = {{Ops::right(f0), Ops::right(f1), Ops::right(f2)}, static_cast<uint32_t>(Ops::right(lcg))};
    const lyn_fixed_t p = Ops::left(peak) > Ops::right(peak) ? Ops::left(peak) : Ops::right(peak);
    st.peak = p > st.peak ? p : st.peak;
}

// Packs count stereo frames of 16-bit samples (little- or big-endian) with
// the noise states nl, nr and the statistics st, all carried on.
template <class Ops, bool BigEndian>
AUDIO_KERNEL_TARGET void dither16_stereo(unsigned char *d, unsigned count, const lyn_fixed_t *left,
                                         const lyn_fixed_t *right, audio_noise_state &nl,
                                         audio_noise_state &nr, audio_levels &st)
{
    using V = typename Ops::V;
    constexpr int32_t mask = (1 << 13) - 1;  // the bits below a 16-bit step
    constexpr int32_t half_step = 1 << 12;
    V f0 = Ops::make(nl.feedback[0], nr.feedback[0]);
    V f1 = Ops::make(nl.feedback[1], nr.feedback[1]);
    V f2 = Ops::make(nl.feedback[2], nr.feedback[2]);
    V lcg = Ops::make(static_cast<int32_t>(nl.lcg), static_cast<int32_t>(nr.lcg));
    V peak = Ops::make(0, 0);
    for (unsigned i = 0; i < count; ++i, d += 4) {
        const V fed = Ops::add(Ops::sub(Ops::add(Ops::make(left[i], right[i]), f0), f1), f2);
        const V next = Ops::lcg(lcg);
        const V v = Ops::add(Ops::add(fed, Ops::make(half_step, half_step)),
                             Ops::sub(Ops::and_(next, mask), Ops::and_(lcg, mask)));
        if (!Ops::within_full_scale(v)) [[unlikely]] {
            dither16_save<Ops>(f0, f1, f2, lcg, peak, nl, nr, st);
            peak = Ops::make(0, 0);
            store_linear<2, BigEndian, false>(d, dither_sample(16, left[i], nl, st), 0);
            store_linear<2, BigEndian, false>(d + 2, dither_sample(16, right[i], nr, st), 0);
            f0 = Ops::make(nl.feedback[0], nr.feedback[0]);
            f1 = Ops::make(nl.feedback[1], nr.feedback[1]);
            f2 = Ops::make(nl.feedback[2], nr.feedback[2]);
            lcg = Ops::make(static_cast<int32_t>(nl.lcg), static_cast<int32_t>(nr.lcg));
            continue;
        }
        peak = Ops::max_abs(peak, v);
        const V q = Ops::and_(v, ~mask);
        f2 = f1;
        f1 = Ops::half(f0);
        f0 = Ops::sub(fed, q);
        lcg = next;
        Ops::template store16<BigEndian>(d, Ops::sar13(q));
    }
    dither16_save<Ops>(f0, f1, f2, lcg, peak, nl, nr, st);
}

#undef AUDIO_KERNEL_TARGET
