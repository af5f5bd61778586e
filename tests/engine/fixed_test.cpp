// Fixed-point multiply rounding, the wide multiply, saturation and division.
#include "engine/fixed.h"

#include "support.h"

namespace {

struct mul_case {
    lyn_fixed_t x, y, want;
};

TEST(Fixed, MulRoundsToNearestTiesUp)
{
    const mul_case cases[] = {
        {0x10000000, 0x12345678, 0x12345678},
        {0x10000000, -7, -7},
        {0x08000000, 1, 1},    // 0.5 ulp rounds up
        {0x08000000, -1, 0},   // -0.5 ulp rounds toward +infinity
        {0x08000000, 3, 2},    // 1.5 ulp -> 2
        {0x08000000, -3, -1},  // -1.5 ulp -> -1
        {0x20000000, 0x20000000, 0x40000000},
        {-0x10000000, 0x10000000, -0x10000000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lyn_f_mul(c.x, c.y), c.want) << std::hex << c.x << " * " << c.y;
}

TEST(Fixed, MacRoundsOnceAtTheEnd)
{
    // Two products of half an ulp each: rounded separately they would give
    // 2, summed exactly and rounded once they give 1.
    int64_t acc = 0;
    acc = lyn_f_mac(acc, 0x08000000, 1);
    acc = lyn_f_mac(acc, 0x08000000, 1);
    EXPECT_EQ(lyn_f_mac_round(acc), 1);
    EXPECT_EQ(lyn_f_mul(0x08000000, 1) + lyn_f_mul(0x08000000, 1), 2);
}

TEST(Fixed, Abs)
{
    EXPECT_EQ(lyn_f_abs(-5), 5);
    EXPECT_EQ(lyn_f_abs(5), 5);
    EXPECT_EQ(lyn_f_abs(static_cast<lyn_fixed_t>(0x80000000u)), static_cast<lyn_fixed_t>(0x80000000u));
}

TEST(Fixed, WideMulRoundsLikeMulAndGoesOnPastTheRange)
{
    // Inside the 32-bit range the wide multiply is lyn_f_mul; beyond it,
    // the exactly rounded product of the 64-bit value.
    uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        auto x = static_cast<int32_t>(next()), c = static_cast<int32_t>(next());
        const __int128 exact = (static_cast<__int128>(x) * c + (1 << 27)) >> 28;
        if (exact >= INT32_MIN && exact <= INT32_MAX) {
            ASSERT_EQ(lyn_f_mul64(x, c), lyn_f_mul(x, c)) << x << " * " << c;
        }
        const int64_t wide = static_cast<int64_t>(x) << 8;  // up to 2^39
        ASSERT_EQ(lyn_f_mul64(wide, c),
                  static_cast<int64_t>((static_cast<__int128>(wide) * c + (1 << 27)) >> 28))
            << wide << " * " << c;
    }
}

TEST(Fixed, TruncatingProductsWrapOrSaturate)
{
    const struct {
        lyn_fixed_t x, y, wrapped, saturated;
    } cases[] = {
        {0x10000000, 0x12345678, 0x12345678, 0x12345678},
        {0x08000000, 1, 0, 0},                    // half an ulp truncates to 0
        {0x08000000, -1, -1, -1},                 // and toward minus infinity
        {0x40000000, 0x40000000, 0, INT32_MAX},   // 4 * 4 = 16: out of range
        {0x40000000, -0x40000000, 0, INT32_MIN},  // -16
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lyn_f_mul_trunc(c.x, c.y), c.wrapped) << std::hex << c.x << " * " << c.y;
        EXPECT_EQ(lyn_f_mul_trunc_sat(c.x, c.y), c.saturated) << std::hex << c.x << " * " << c.y;
    }
    EXPECT_EQ(lyn_sat32(int64_t{INT32_MAX} + 1), INT32_MAX);
    EXPECT_EQ(lyn_sat32(int64_t{INT32_MIN} - 1), INT32_MIN);
    EXPECT_EQ(lyn_sat32(-5), -5);
    EXPECT_EQ(lyn_add_wrap32(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(lyn_sub_wrap32(INT32_MIN, 1), INT32_MAX);
    EXPECT_EQ(lyn_neg_wrap32(INT32_MIN), INT32_MIN);
    EXPECT_EQ(lyn_mul_wrap32(0x40000000, 4u), 0);
}

// The exact quotient times 2^28, halves rounded away from zero.
int64_t exact_div(int64_t x, int64_t y)
{
    __int128 n = static_cast<__int128>(x) * (1 << 28);
    __int128 q = n / y, r = n % y;
    if (2 * (r < 0 ? -r : r) >= (y < 0 ? -y : y))
        q += ((n < 0) != (y < 0)) ? -1 : 1;
    return static_cast<int64_t>(q);
}

TEST(Fixed, DivEdgeCases)
{
    struct {
        uint32_t x, y, want;
    } const cases[] = {
        {0x10000000, 0x30000000, 0x05555555},  // 1/3
        {0x20000000, 0x30000000, 0x0AAAAAAB},  // 2/3 rounds up
        {0x10000000, 0xD0000000, 0xFAAAAAAB},  // 1/-3
        {0xF0000000, 0x30000000, 0xFAAAAAAB},  // -1/3
        {0xF0000000, 0xD0000000, 0x05555555},  // -1/-3
        {0x80000000, 0x10000000, 0x80000000},  // -8.0 / 1.0
        {0x40000000, 0xF8000000, 0x80000000},  // 4.0 / -0.5
        {0x7FFFFFFF, 0x08000000, 0x00000000},  // overflow
        {0x80000000, 0xF0000000, 0x00000000},  // +8.0 overflows
        {0x10000000, 0x20000000, 0x08000000},  // exact: unused bits shifted in
        {0x00000001, 0x20000000, 0x00000001},  // half an ulp rounds away from zero
        {0xFFFFFFFF, 0x20000000, 0xFFFFFFFF}, {0x00000000, 0x12345678, 0x00000000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            static_cast<uint32_t>(lyn_f_div(static_cast<lyn_fixed_t>(c.x), static_cast<lyn_fixed_t>(c.y))),
            c.want)
            << std::hex << c.x << " / " << c.y;
}

TEST(Fixed, DivMatchesExactRoundedQuotient)
{
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        auto x = static_cast<int32_t>(next());
        auto y = static_cast<int32_t>(next()) >> (next() % 31);
        if (y == 0)
            continue;
        int64_t want = exact_div(x, y);
        if (want < INT32_MIN || want > INT32_MAX)
            continue;
        ASSERT_EQ(lyn_f_div(x, y), want) << x << " / " << y;
    }
}

}  // namespace
