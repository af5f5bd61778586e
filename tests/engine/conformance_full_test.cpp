// Full accuracy on every conformance vector: each within ISO full accuracy
// (RMS below 1/sqrt(12) LSB) with no sample more than 1 LSB off the
// reference, and the RMS over all of them on average well below that.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "conformance.h"

namespace {

struct full_case {
    const char *name;
    double max_rms;  // LSB
};

// Measured 0.000 to 0.052; l3-si_huff's reference clips negative peaks at
// -32767 where 16-bit output (ours) reaches -32768, one LSB in 952 samples.
const full_case full_cases[] = {
    {"l1-fl1", 0.03},   {"l1-fl2", 0.03},      {"l1-fl3", 0.03},       {"l1-fl4", 0.03},
    {"l2-fl10", 0.03},  {"l2-fl11", 0.03},     {"l2-fl12", 0.03},      {"l2-fl13", 0.03},
    {"l3-compl", 0.06}, {"l3-he_32khz", 0.06}, {"l3-he_44khz", 0.06},  {"l3-hecommon", 0.06},
    {"l3-si", 0.07},    {"l3-si_huff", 0.12},  {"M2L3_compl24", 0.06}, {"M2L3_noise", 0.06},
};

TEST(FullAccuracyConformance, EveryVectorWithinOneLsb)
{
    double total = 0;
    for (const full_case &c : full_cases) {
        SCOPED_TRACE(c.name);
        const trevo_test::pcm_difference d =
            trevo_test::check_vector(c.name, c.max_rms, 1, LYN_OPT_FULL_ACCURACY);
        EXPECT_LT(d.rms, 1 / std::sqrt(12.0)) << c.name;
        total += d.rms;
    }
    const double mean = total / (sizeof full_cases / sizeof full_cases[0]);
    std::printf("mean RMS %.4f LSB\n", mean);
    EXPECT_LT(mean, 0.034);
}

}  // namespace
