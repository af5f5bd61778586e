// Headroom of the Layer III transforms: the magnitude sums below which the
// 32-bit IMDCT cannot wrap, and the 64-bit form taken above them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/layer3.h"

namespace {

const double pi = std::acos(-1.0);

double real(int64_t v) { return static_cast<double>(v) / (1 << 28); }

// The long transform's data flow in exact arithmetic, recording every
// intermediate value the 32-bit form holds (sums, differences, products,
// halvings, outputs).
struct long_model {
    std::vector<double> seen;
    double r(double v)
    {
        seen.push_back(v);
        return v;
    }
    void kernel(const double x[9], double *out)
    {
        const double c5 = -2 * std::cos(5 * pi / 18), c1 = -2 * std::cos(pi / 18),
                     c7 = -2 * std::cos(7 * pi / 18);
        const double c3 = -2 * std::cos(3 * pi / 18), c2 = 2 * std::cos(2 * pi / 18);
        const double c8 = -2 * std::cos(8 * pi / 18), c4 = -2 * std::cos(4 * pi / 18);
        double s08 = r(x[0] + x[8]), d80 = r(x[8] - x[0]), s26 = r(x[2] + x[6]), d62 = r(x[6] - x[2]);
        double s35 = r(x[3] + x[5]), d35 = r(x[3] - x[5]), s17 = r(x[1] + x[7]);
        double a = r(r(s08 + s26) + s35), b = r(r(x[4] + x[4]) - s17);
        double p = r(r(d35 + d62) * c5), q = r(r(d35 - d80) * c1), rr = r(r(d62 + d80) * c7);
        double s = r(r(r(d35 - d62) + d80) * c3), t = r(r(x[1] - x[7]) * c3);
        double u = r(r(s26 - s08) * c2), v = r(r(s35 - s08) * c8), w = r(r(s35 - s26) * c4);
        double x4s17 = r(x[4] + s17);
        out[0] = r(a + x4s17);
        out[2] = r(r(p - q) - t);
        out[4] = r(r(w - u) - b);
        out[6] = s;
        out[8] = r(r(b - u) - v);
        out[10] = r(r(t - rr) - q);
        out[12] = r(a - r(x4s17 + x4s17));
        out[14] = r(r(rr + t) + p);
        out[16] = r(r(w + v) + b);
    }
    void run(const double X[18])
    {
        double t[18], e[9], o[9], u[18], y[18];
        for (int i = 0; i < 18; ++i)
            t[i] = r(X[i] * 2 * std::cos((2 * i + 1) * pi / 72));
        for (int i = 0; i < 9; ++i) {
            e[i] = r(t[i] + t[17 - i]);
            o[i] = r(r(t[i] - t[17 - i]) * 2 * std::cos((2 * i + 1) * pi / 36));
        }
        kernel(e, &u[0]);
        kernel(o, &u[1]);
        for (int i = 3; i < 18; i += 2)
            u[i] = r(u[i] - u[i - 2]);
        y[0] = r(u[0] / 2);
        for (int i = 1; i < 18; ++i)
            y[i] = r(r(u[i] / 2) - y[i - 1]);
    }
};

// Every intermediate is a linear form of the 18 inputs; with input k alone
// at 1.0 each recorded value is that form's coefficient k, and the largest
// coefficient bounds every intermediate by that gain times the inputs'
// magnitude sum. The safe sums leave the 32-bit range a clear margin.
TEST(Layer3Headroom, SafeSumsFromTheTransformGains)
{
    double gain = 0;
    for (int k = 0; k < 18; ++k) {
        double X[18] = {};
        X[k] = 1;
        long_model m;
        m.run(X);
        for (double v : m.seen)
            gain = std::max(gain, std::fabs(v));
    }
    EXPECT_NEAR(gain, 7.841, 0.001);
    EXPECT_LT(gain * real(LYN_L3_IMDCT_L_SAFE_SUM), 8.0 - 0.1);
    // The short transform: matrix entries and windows are at most 1 and each
    // output sums products of distinct inputs.
    double smax = 0;
    for (const auto &row : lyn_imdct_s_matrix)
        for (lyn_fixed_t c : row)
            smax = std::max(smax, std::fabs(real(c)));
    EXPECT_LE(smax, 1.0);
    EXPECT_LT(smax * real(LYN_L3_IMDCT_S_SAFE_SUM), 8.0 - 0.1);
}

struct lcg {
    uint32_t state = 2463534242u;
    int32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>(state);
    }
};

// Random inputs scaled to a given magnitude sum.
void random_block(lcg &rnd, double sum, lyn_fixed_t X[18])
{
    double raw[18], total = 0;
    for (double &v : raw) {
        v = rnd.next() / 2147483648.0;
        total += std::fabs(v);
    }
    for (int k = 0; k < 18; ++k)
        X[k] = static_cast<lyn_fixed_t>(
            std::clamp(std::trunc(raw[k] / total * sum * (1 << 28)), -2147483647.0, 2147483647.0));
}

// Up to the safe sums the automatic choice is the 32-bit form, and the
// 64-bit form gives exactly its values.
TEST(Layer3Headroom, WideFormEqualsNarrowBelowTheSafeSums)
{
    lcg rnd;
    lyn_fixed_t X[18], z[36], w[36];
    for (int n = 0; n < 2000; ++n) {
        const double frac = n % 4 == 0 ? 0.999 : (n % 4 + 1) / 5.0;
        random_block(rnd, frac * real(LYN_L3_IMDCT_L_SAFE_SUM), X);
        for (unsigned bt : {0u, 1u, 3u}) {
            lyn_l3_imdct_l(X, z, bt);
            lyn_l3_imdct_l_wide(X, w, bt);
            for (int i = 0; i < 36; ++i)
                ASSERT_EQ(z[i], w[i]) << "case " << n << " type " << bt << " i " << i;
        }
        random_block(rnd, frac * real(LYN_L3_IMDCT_S_SAFE_SUM), X);
        lyn_l3_imdct_s(X, z);
        lyn_l3_imdct_s_wide(X, w);
        for (int i = 0; i < 36; ++i)
            ASSERT_EQ(z[i], w[i]) << "case " << n << " short i " << i;
    }
}

// Full accuracy's transforms: a block up to 1/16 of the safe sum has four
// guard bits and comes within a unit (2^-28) of exact, a louder one has
// fewer (each doubling the error), and above the safe sum the block takes
// the 64-bit form, as in limited accuracy.
TEST(Layer3Headroom, FullAccuracyGuardBits)
{
    struct guard_case {
        double sum;    // magnitude sum, times the safe sum
        double units;  // largest error allowed
    };
    lcg rnd;
    for (const guard_case c : {guard_case{0.01, 1.5}, guard_case{0.06, 1.5}, guard_case{0.3, 6},
                               guard_case{0.9, 24}, guard_case{3.0, 24}}) {
        double worst_l = 0, worst_s = 0;
        for (int n = 0; n < 300; ++n) {
            lyn_fixed_t X[18], z[36], w[36];
            random_block(rnd, c.sum * real(LYN_L3_IMDCT_L_SAFE_SUM), X);
            for (unsigned bt : {0u, 1u, 3u}) {
                lyn_l3_imdct_l_full(X, z, bt);
                if (c.sum > 1) {
                    lyn_l3_imdct_l_wide(X, w, bt);
                    for (int i = 0; i < 36; ++i)
                        ASSERT_EQ(z[i], w[i]) << "case " << n << " i " << i;
                }
                for (int i = 0; i < 36; ++i) {
                    double exact = 0;
                    for (int k = 0; k < 18; ++k)
                        exact += X[k] * std::cos(pi / 72 * (2 * i + 19) * (2 * k + 1));
                    const double wl = std::sin((2 * i + 1) * pi / 72);
                    double win = wl;
                    if (bt == 1)
                        win = i < 18 ? wl : i < 24 ? 1 : i < 30 ? std::sin((2 * (i - 18) + 1) * pi / 24) : 0;
                    if (bt == 3)
                        win = i < 6 ? 0 : i < 12 ? std::sin((2 * (i - 6) + 1) * pi / 24) : i < 18 ? 1 : wl;
                    worst_l = std::max(worst_l, std::fabs(z[i] - exact * win));
                }
            }
            random_block(rnd, c.sum * real(LYN_L3_IMDCT_S_SAFE_SUM), X);
            lyn_l3_imdct_s_full(X, z);
            for (int i = 0; i < 6; ++i) {
                double y[3][12];
                for (int v = 0; v < 3; ++v)
                    for (int j = 0; j < 12; ++j) {
                        y[v][j] = 0;
                        for (int k = 0; k < 6; ++k)
                            y[v][j] += X[6 * v + k] * std::cos(pi / 24 * (2 * j + 7) * (2 * k + 1));
                        y[v][j] *= std::sin((2 * j + 1) * pi / 24);
                    }
                const double exact[4] = {y[0][i], y[0][6 + i] + y[1][i], y[1][6 + i] + y[2][i], y[2][6 + i]};
                for (int q = 0; q < 4; ++q)
                    worst_s = std::max(worst_s, std::fabs(z[6 + 6 * q + i] - exact[q]));
            }
        }
        std::printf("sum %.2f of the safe sum: largest error %.2f (long), %.2f (short) units\n", c.sum,
                    worst_l, worst_s);
        EXPECT_LE(worst_l, c.units) << "sum " << c.sum;
        EXPECT_LE(worst_s, c.units) << "sum " << c.sum;
    }
}

// Loud blocks: correct values where they fit (the 32-bit form would wrap
// inside), saturated ones where they do not, never wrapped.
TEST(Layer3Headroom, LoudBlocksDoNotWrap)
{
    lcg rnd;
    for (double sum : {3.0, 10.4, 40.0, 100.0}) {
        for (int n = 0; n < 50; ++n) {
            lyn_fixed_t X[18], z[36];
            random_block(rnd, sum, X);
            lyn_l3_imdct_l(X, z, 0);
            for (int i = 0; i < 36; ++i) {
                double exact = 0;
                for (int k = 0; k < 18; ++k)
                    exact += real(X[k]) * std::cos(pi / 72 * (2 * i + 19) * (2 * k + 1));
                exact *= std::sin((2 * i + 1) * pi / 72);
                const double clipped = std::min(std::max(exact, -8.0), 8.0);
                ASSERT_NEAR(real(z[i]), clipped, 1e-6) << "sum " << sum << " i " << i;
            }
            lyn_l3_imdct_s(X, z);
            for (int i = 0; i < 6; ++i) {
                double y[3][12];
                for (int w = 0; w < 3; ++w)
                    for (int j = 0; j < 12; ++j) {
                        y[w][j] = 0;
                        for (int k = 0; k < 6; ++k)
                            y[w][j] += real(X[6 * w + k]) * std::cos(pi / 24 * (2 * j + 7) * (2 * k + 1));
                        y[w][j] *= std::sin((2 * j + 1) * pi / 24);
                    }
                const double exact[4] = {y[0][i], y[0][6 + i] + y[1][i], y[1][6 + i] + y[2][i], y[2][6 + i]};
                for (int q = 0; q < 4; ++q)
                    ASSERT_NEAR(real(z[6 + 6 * q + i]), std::min(std::max(exact[q], -8.0), 8.0), 1e-6)
                        << "sum " << sum << " short " << q << " " << i;
            }
        }
    }
    // Overlap-add saturates too.
    lyn_fixed_t z[36] = {}, overlap[18], out[18][32] = {};
    for (int i = 0; i < 18; ++i) {
        z[i] = i & 1 ? INT32_MIN + 5 : INT32_MAX - 5;
        overlap[i] = i & 1 ? -100 : 100;
    }
    lyn_l3_overlap(z, overlap, out, 3);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(out[i][3], i & 1 ? INT32_MIN : INT32_MAX) << i;
}

}  // namespace
