// What a hostile tag may cost: compressed frames with lying and true sizes,
// frames over the inflate limits, frame floods and string-list floods, and
// inflating in bounded steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz/id3_compressed_input.h"

using namespace id3_test;

namespace {

// A compressed text frame stating `stated` bytes inflated; its text
// inflates to `text_size` bytes.
bytes compressed(int major, const std::string &id, uint32_t text_size, uint32_t stated)
{
    bytes packed = zlib(text(std::string(text_size - 1, 'x')));
    if (major == 3)
        return frame(3, id, be(stated, 4) + packed, 0x0080);
    return frame(4, id, syncsafe(stated) + packed, ID3_FF_COMPRESSED | ID3_FF_DATA_LENGTH);
}

}  // namespace

TEST(TagLimits, CompressedFramesWithLyingAndTrueSizes)
{
    // Small limits, so that the cases stay small: a frame may inflate to
    // 1000 bytes, a tag's frames to 1500 together.
    const id3_limits limits = {1000, 1500, 1u << 20};
    const bytes album = frame(4, "TALB", text("kept"));
    struct {
        std::vector<std::pair<uint32_t, uint32_t>> frames;  // inflated size, stated size
        std::vector<std::string> ids;                       // frames kept, in order
        uint32_t dropped, damaged;
    } cases[] = {
        {{{800, 800}}, {"TIT2", "TALB"}, 0, 0},
        {{{1000, 1000}}, {"TIT2", "TALB"}, 0, 0},
        // Over the frame limit: dropped before it is inflated, the rest kept.
        {{{1001, 1001}}, {"TALB"}, 1, 0},
        {{{20, 0x0FFFFFFF}}, {"TALB"}, 1, 0},
        // Over the tag's total: the frame that passes it is dropped.
        {{{800, 800}, {800, 800}, {600, 600}}, {"TIT2", "TIT2", "TALB"}, 1, 0},
        // Lies within the limits make the frame unreadable, as damaged data
        // does (more than stated, or less): it alone is dropped.
        {{{800, 500}}, {"TALB"}, 0, 1},
        {{{800, 900}}, {"TALB"}, 0, 1},
        {{{1200, 900}}, {"TALB"}, 0, 1},
        {{{800, 0}}, {"TALB"}, 0, 1},
    };
    for (int major : {3, 4}) {
        for (const auto &c : cases) {
            bytes body;
            for (const auto &[size, stated] : c.frames)
                body += compressed(major, "TIT2", size, stated);
            body += major == 3 ? frame(3, "TALB", text("kept")) : album;
            tag_ptr t(tag(major, body), limits);
            std::string name = "v2." + std::to_string(major) + " " + std::to_string(c.frames[0].first) + "/" +
                               std::to_string(c.frames[0].second);
            ASSERT_NE(t.tag, nullptr) << name;
            EXPECT_EQ(frame_ids(t.tag), c.ids) << name;
            EXPECT_EQ(t.tag->dropped_frames, c.dropped) << name;
            EXPECT_STREQ(t.tag->dropped_id, c.dropped ? "TIT2" : "") << name;
            EXPECT_EQ(t.tag->damaged_frames, c.damaged) << name;
            EXPECT_STREQ(t.tag->damaged_id, c.damaged ? "TIT2" : "") << name;
        }
    }
}

TEST(TagLimits, FrameFlood)
{
    // 200000 tiny frames in 2.6 MB: their records would take twenty times
    // the tag. What fits in the tag's bytes and the slack is kept, in order;
    // the rest is dropped and counted.
    const uint32_t count = 200000;
    bytes one = frame(3, "TXXX", bytes("\0\0a", 3));
    bytes body;
    body.reserve(one.size() * count);
    for (uint32_t i = 0; i < count; ++i)
        body += one;
    const id3_limits limits = {ID3_FRAME_INFLATE_MAX, ID3_TAG_INFLATE_MAX, 1u << 20};
    tag_ptr t(tag(3, body), limits);
    ASSERT_NE(t.tag, nullptr);
    EXPECT_GT(t.tag->frame_count, 1000u);
    EXPECT_LT(t.tag->frame_count, count / 4);
    EXPECT_EQ(t.tag->frame_count + t.tag->dropped_frames, count);
    EXPECT_STREQ(t.tag->dropped_id, "TXXX");
    const id3_frame *last = t.tag->frame_list[t.tag->frame_count - 1];
    EXPECT_EQ(narrow(id3_field_getstring(id3_frame_field(last, 2))), "a");
}

TEST(TagLimits, StringListFlood)
{
    // A text frame of a million empty strings would be a million heap
    // blocks: it is dropped before one is made; a real list is kept.
    bytes body = frame(4, "TPE1", text(bytes(1000000, '\0'))) + frame(4, "TPE2", text(bytes("a\0b\0c", 5)));
    tag_ptr t(tag(4, body), id3_default_limits);
    ASSERT_NE(t.tag, nullptr);
    EXPECT_EQ(frame_ids(t.tag), std::vector<std::string>{"TPE2"});
    EXPECT_EQ(strings(t.tag, "TPE2"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(t.tag->dropped_frames, 1u);
    EXPECT_STREQ(t.tag->dropped_id, "TPE1");

    // The old content-type frame is split by its parentheses: a flood of
    // them is dropped as well.
    bytes old = frame(3, "TCON", text(bytes(600000, '(') + "1)")) + frame(3, "TALB", text("kept"));
    tag_ptr v23(tag(3, old), id3_default_limits);
    ASSERT_NE(v23.tag, nullptr);
    EXPECT_EQ(frame_ids(v23.tag), std::vector<std::string>{"TALB"});
    EXPECT_STREQ(v23.tag->dropped_id, "TCON");
}

TEST(TagLimits, InflatesInBoundedSteps)
{
    bytes plain(300000, 'y');
    bytes packed = zlib(plain);
    auto inflate = [&](const bytes &data, uint32_t stated) {
        id3_byte_t *out = id3_util_decompress(bp(data), uint32_t(data.size()), stated);
        bool ok = out && bytes(reinterpret_cast<char *>(out), stated) == plain.substr(0, stated);
        std::free(out);
        return out != nullptr && ok;
    };
    EXPECT_TRUE(inflate(packed, uint32_t(plain.size())));
    // A statement far above what the data holds costs what the data holds
    // (the buffer grows with the output) and fails; one below fails as
    // soon as the output passes it.
    EXPECT_FALSE(inflate(packed, ID3_FRAME_INFLATE_MAX));
    EXPECT_FALSE(inflate(packed, uint32_t(plain.size() - 1)));
    EXPECT_FALSE(inflate(packed, uint32_t(plain.size() + 1)));
    EXPECT_FALSE(inflate(packed, ID3_FRAME_INFLATE_MAX + 1));
    // Cut short, damaged, empty.
    EXPECT_FALSE(inflate(packed.substr(0, packed.size() / 2), uint32_t(plain.size())));
    bytes damaged = packed;
    damaged[damaged.size() / 2] ^= 0x55;
    EXPECT_FALSE(inflate(damaged, uint32_t(plain.size())));
    bytes nothing = zlib("");
    id3_byte_t *empty = id3_util_decompress(bp(nothing), uint32_t(nothing.size()), 0);
    EXPECT_NE(empty, nullptr);
    std::free(empty);
    EXPECT_EQ(id3_util_decompress(bp(packed), uint32_t(packed.size()), 0), nullptr);
}

TEST(TagLimits, CompressedFramesHostileInputs)
{
    // The compressed-frame fuzz target's rules over inputs made here: every
    // mode, stated sizes true, near the truth, far off and past the
    // limits, texts with and without terminators, and random bytes as
    // compressed data.
    std::mt19937 rng(16);
    for (unsigned mode = 0; mode < 8; ++mode) {
        for (uint32_t number : {0u, 1u, 0x000000FFu, 0x00000080u, 4096u, 4097u, 0x04000000u, 0x04000001u,
                                0x0FFFFFFFu, 0xFFFFFFFFu}) {
            for (size_t length : {0u, 1u, 50u, 5000u}) {
                bytes input;
                input += char(mode);
                input += be(number, 4);
                for (size_t i = 0; i < length; ++i)
                    input += char(rng() % 4 == 0 ? 0 : 'a' + rng() % 26);
                EXPECT_TRUE(trevo_fuzz::run_id3_compressed(reinterpret_cast<const uint8_t *>(input.data()),
                                                           input.size()))
                    << "mode " << mode << " number " << number << " length " << length;
            }
        }
    }
}
