// The long-block IMDCT of Layer III written once for every number type the
// engine computes it in: 32-bit values, eight 32-bit lanes (AVX2) and
// 64-bit values for loud blocks. `Ops` supplies V (the value type), add,
// sub, neg, mul (a rounded product with a constant, like lyn_f_mul) and
// half (halving toward zero). Included inside a namespace by each user, so
// each copy is compiled for its own target.
//
// The loops have fixed counts and are unrolled: the vector copy keeps its
// values in registers only so.
//
// No include guard: the file is meant to be included once per namespace.
// The includer may define LYN_KERNEL_TARGET to the target attribute of the
// instruction set of its copy (such as LYN_AVX2) for every function here.
#ifndef LYN_KERNEL_TARGET
#define LYN_KERNEL_TARGET
#endif

// 9-point kernel of the 36-point IMDCT; writes out[0], out[2], ..., out[16].
template <class Ops>
[[gnu::always_inline]] LYN_KERNEL_TARGET inline void sdct9(const typename Ops::V x[9], typename Ops::V *out)
{
    using V = typename Ops::V;
    V s08 = Ops::add(x[0], x[8]), d80 = Ops::sub(x[8], x[0]);
    V s26 = Ops::add(x[2], x[6]), d62 = Ops::sub(x[6], x[2]);
    V s35 = Ops::add(x[3], x[5]), d35 = Ops::sub(x[3], x[5]);
    V s17 = Ops::add(x[1], x[7]);
    V a = Ops::add(Ops::add(s08, s26), s35);
    V b = Ops::sub(Ops::add(x[4], x[4]), s17);

    V p = Ops::mul(Ops::add(d35, d62), lyn_sdct9_c5);
    V q = Ops::mul(Ops::sub(d35, d80), lyn_sdct9_c1);
    V r = Ops::mul(Ops::add(d62, d80), lyn_sdct9_c7);
    V s = Ops::mul(Ops::add(Ops::sub(d35, d62), d80), lyn_sdct9_c3);
    V t = Ops::mul(Ops::sub(x[1], x[7]), lyn_sdct9_c3);
    V u = Ops::mul(Ops::sub(s26, s08), lyn_sdct9_c2);
    V v = Ops::mul(Ops::sub(s35, s08), lyn_sdct9_c8);
    V w = Ops::mul(Ops::sub(s35, s26), lyn_sdct9_c4);
    V x4s17 = Ops::add(x[4], s17);

    out[0] = Ops::add(a, x4s17);
    out[2] = Ops::sub(Ops::sub(p, q), t);
    out[4] = Ops::sub(Ops::sub(w, u), b);
    out[6] = s;
    out[8] = Ops::sub(Ops::sub(b, u), v);
    out[10] = Ops::sub(Ops::sub(t, r), q);
    out[12] = Ops::sub(a, Ops::add(x4s17, x4s17));
    out[14] = Ops::add(Ops::add(r, t), p);
    out[16] = Ops::add(Ops::add(w, v), b);
}

// The unwindowed 36 outputs as y[0..17]: z[i] = y[9+i] (i < 9),
// z[9+k] = -y[17-k], z[27+i] = -y[i].
template <class Ops>
[[gnu::always_inline]] LYN_KERNEL_TARGET inline void imdct36_y(const typename Ops::V X[18],
                                                               typename Ops::V y[18])
{
    using V = typename Ops::V;
    V t[18], e[9], o[9], u[18];
#pragma GCC unroll 36
    for (unsigned i = 0; i < 18; ++i)
        t[i] = Ops::mul(X[i], lyn_dct4_scale[i]);
#pragma GCC unroll 36
    for (unsigned i = 0; i < 9; ++i) {
        e[i] = Ops::add(t[i], t[17 - i]);
        o[i] = Ops::mul(Ops::sub(t[i], t[17 - i]), lyn_sdct_scale[i]);
    }
    sdct9<Ops>(e, &u[0]);
    sdct9<Ops>(o, &u[1]);
#pragma GCC unroll 36
    for (unsigned i = 3; i < 18; i += 2)
        u[i] = Ops::sub(u[i], u[i - 2]);
    y[0] = Ops::half(u[0]);
#pragma GCC unroll 36
    for (unsigned i = 1; i < 18; ++i)
        y[i] = Ops::sub(Ops::half(u[i]), y[i - 1]);
}

// The windowed 36 outputs of a long block of `block_type` (0 normal,
// 1 start, 3 stop) from the 18 values of imdct36_y.
template <class Ops>
[[gnu::always_inline]] LYN_KERNEL_TARGET inline void window_long(const typename Ops::V y[18],
                                                                 typename Ops::V z[36], unsigned block_type)
{
    auto r = [&y](unsigned i) LYN_KERNEL_TARGET {
        return i < 9 ? y[9 + i] : (i < 27 ? Ops::neg(y[26 - i]) : Ops::neg(y[i - 27]));
    };
    const auto &wl = lyn_window_l;
    const auto &ws = lyn_window_s;
    if (block_type == 1) {  // start window
#pragma GCC unroll 36
        for (unsigned i = 0; i < 18; ++i)
            z[i] = Ops::mul(r(i), wl[i]);
#pragma GCC unroll 36
        for (unsigned i = 18; i < 24; ++i)
            z[i] = r(i);
#pragma GCC unroll 36
        for (unsigned i = 24; i < 30; ++i)
            z[i] = Ops::mul(r(i), ws[i - 18]);
#pragma GCC unroll 36
        for (unsigned i = 30; i < 36; ++i)
            z[i] = Ops::zero();
    } else if (block_type == 3) {  // stop window
#pragma GCC unroll 36
        for (unsigned i = 0; i < 6; ++i)
            z[i] = Ops::zero();
#pragma GCC unroll 36
        for (unsigned i = 6; i < 12; ++i)
            z[i] = Ops::mul(r(i), ws[i - 6]);
#pragma GCC unroll 36
        for (unsigned i = 12; i < 18; ++i)
            z[i] = r(i);
#pragma GCC unroll 36
        for (unsigned i = 18; i < 36; ++i)
            z[i] = Ops::mul(r(i), wl[i]);
    } else {
#pragma GCC unroll 36
        for (unsigned i = 0; i < 36; ++i)
            z[i] = Ops::mul(r(i), wl[i]);
    }
}

// The short-block IMDCT of one subband: three 12-point transforms of the
// windows' six values, windowed and overlapped into 36 outputs. Ops::dot
// is a rounded sum of products formed exactly (lyn_f_mac_round).
template <class Ops>
[[gnu::always_inline]] LYN_KERNEL_TARGET inline void imdct_short(const typename Ops::V X[18],
                                                                 typename Ops::V z[36])
{
    using V = typename Ops::V;
    const auto &m = lyn_imdct_s_matrix;
    V y[3][12];
#pragma GCC unroll 36
    for (unsigned w = 0; w < 3; ++w) {
        const V x[6] = {X[6 * w], X[6 * w + 1], X[6 * w + 2], X[6 * w + 3], X[6 * w + 4], X[6 * w + 5]};
#pragma GCC unroll 36
        for (unsigned j = 0; j < 3; ++j) {
            const lyn_fixed_t cs[6] = {m[2 * j][0], m[2 * j][1], m[2 * j][2],
                                       m[2 * j][3], m[2 * j][4], m[2 * j][5]};
            const lyn_fixed_t ct[6] = {m[2 * j + 1][0], m[2 * j + 1][1], m[2 * j + 1][2],
                                       m[2 * j + 1][3], m[2 * j + 1][4], m[2 * j + 1][5]};
            const V sv = Ops::dot(x, cs), tv = Ops::dot(x, ct);
            y[w][j] = sv;
            y[w][5 - j] = Ops::neg(sv);
            y[w][6 + j] = tv;
            y[w][11 - j] = tv;
        }
    }
    const auto &ws = lyn_window_s;
#pragma GCC unroll 36
    for (unsigned i = 0; i < 6; ++i) {
        z[i] = Ops::zero();
        z[6 + i] = Ops::mul(y[0][i], ws[i]);
        const V a[2] = {y[0][6 + i], y[1][i]}, b[2] = {y[1][6 + i], y[2][i]};
        const lyn_fixed_t c[2] = {ws[6 + i], ws[i]};
        z[12 + i] = Ops::dot(a, c);
        z[18 + i] = Ops::dot(b, c);
        z[24 + i] = Ops::mul(y[2][6 + i], ws[6 + i]);
        z[30 + i] = Ops::zero();
    }
}

#undef LYN_KERNEL_TARGET
