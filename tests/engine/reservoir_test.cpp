// The Layer III reservoir's look at the next header: whether one follows,
// and how many bytes at the end of a frame the next frame refers back to.
#include <gtest/gtest.h>

#include <vector>

#include "engine/reservoir.h"

namespace {

TEST(Reservoir, NextMainDataBeginFromTheHeader)
{
    const struct {
        std::vector<unsigned char> bytes;  // a header and what follows it
        unsigned want;
        bool follows;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00, 0x96, 0x00}, 300, true},              // MPEG-1: 9 bits
        {{0xFF, 0xFA, 0x90, 0x00, 0xCC, 0xCC, 0x96, 0x00}, 300, true},  // after the CRC word
        {{0xFF, 0xF3, 0x90, 0x00, 0xAB, 0xFF}, 171, true},              // MPEG-2: 8 bits
        {{0xFF, 0xE3, 0x90, 0x00, 0x12, 0xFF}, 18, true},               // MPEG 2.5
        {{0xFF, 0xFB, 0x90, 0x00, 0x00, 0x00}, 0, true},                // 0 from a header
        {{0xFF, 0xFD, 0x90, 0x00, 0x96, 0x00}, 0, false},               // Layer II
        {{0xFF, 0xFF, 0x90, 0x00, 0x96, 0x00}, 0, false},               // Layer I
        {{0x00, 0xFB, 0x90, 0x00, 0x96, 0x00}, 0, false},               // no sync word
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> b = c.bytes;
        b.resize(b.size() + LYN_GUARD_BYTES, 0);
        EXPECT_EQ(lyn_l3_next_main_data_begin(b.data()), c.want) << std::hex << unsigned(c.bytes[1]);
        EXPECT_EQ(lyn_l3_header_follows(b.data()), c.follows) << std::hex << unsigned(c.bytes[1]);
    }
}

}  // namespace
