// Layer III conformance vectors decoded through the engine and compared with
// the reference decoder's output.
#include <gtest/gtest.h>

#include "conformance.h"

namespace {

struct l3_vector {
    const char *name;
    double max_rms;
    int max_abs;
};

class Layer3Conformance : public testing::TestWithParam<l3_vector> {};

TEST_P(Layer3Conformance, MatchesReference)
{
    const l3_vector &v = GetParam();
    trevo_test::check_vector(v.name, v.max_rms, v.max_abs);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Layer3Conformance,
                         testing::Values(l3_vector{"l3-compl", 0.6, 2}, l3_vector{"l3-he_32khz", 0.6, 2},
                                         l3_vector{"l3-he_44khz", 0.6, 2}, l3_vector{"l3-hecommon", 0.6, 2},
                                         l3_vector{"l3-si", 0.6, 2},
                                         // Frames 4-7 run about +18 dB over full scale, where
                                         // the transforms take their 64-bit forms; the
                                         // differences grow with the level there, to about 20
                                         // where the reference does not clip.
                                         l3_vector{"l3-si_huff", 1.0, 24}, l3_vector{"M2L3_compl24", 0.6, 2},
                                         l3_vector{"M2L3_noise", 0.6, 2}),
                         [](const testing::TestParamInfo<l3_vector> &info) {
                             std::string n = info.param.name;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

}  // namespace
