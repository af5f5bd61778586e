// Layer I and II conformance vectors decoded through the engine and judged
// against the reference output.
#include <gtest/gtest.h>

#include <ostream>

#include "conformance.h"

namespace {

struct vector_case {
    const char *name;
    // These limits are looser than 1/sqrt(12), about 0.29 LSB, which the full accuracy test
    // demands, because the vectors here run without LYN_OPT_FULL_ACCURACY.
    double max_rms;  // LSB
    int max_abs;     // LSB
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// vector_case; without it a failing parameter would print as raw bytes.
void PrintTo(const vector_case &c, std::ostream *os) { *os << c.name; }

class LayerConformance : public ::testing::TestWithParam<vector_case> {};

TEST_P(LayerConformance, MatchesReference)
{
    const vector_case &c = GetParam();
    trevo_test::check_vector(c.name, c.max_rms, c.max_abs);
}

INSTANTIATE_TEST_SUITE_P(Vectors, LayerConformance,
                         ::testing::Values(vector_case{"l1-fl1", 0.7, 2}, vector_case{"l1-fl2", 0.7, 2},
                                           vector_case{"l1-fl3", 0.7, 2}, vector_case{"l1-fl4", 0.7, 2},
                                           vector_case{"l2-fl10", 0.7, 2}, vector_case{"l2-fl11", 0.7, 2},
                                           vector_case{"l2-fl12", 0.7, 2}, vector_case{"l2-fl13", 0.7, 2}),
                         [](const ::testing::TestParamInfo<vector_case> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "l1-fl1" becomes "l1_fl1" in this copy; check_vector still gets the
                             // hyphenated name.
                             std::string n = info.param.name;
                             for (auto &ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

}  // namespace
