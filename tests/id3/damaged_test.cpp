// Damaged tags: each of a corpus of tags written by mutagen has one frame
// damaged; the parser drops what it cannot read and keeps the rest, at
// least every intact frame that mutagen still reads from the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "bytes.h"
#include "support.h"

using namespace id3_test;

namespace {

const std::string corpus = std::string(TREVO_SOURCE_DIR) + "/tests/fixtures/damaged-tags/";

// The frames of a tag as expected.txt shows mutagen's reading: text frames
// as ID=text, texts joined by "/", other frames by their identifier.
std::vector<std::string> shown(const id3_tag *tag)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; tag && i < tag->frame_count; ++i) {
        const id3_frame *frame = tag->frame_list[i];
        std::string id = frame->frame_id;
        if (id[0] != 'T' || id == "TXXX") {
            out.push_back(id);
            continue;
        }
        std::string text;
        const id3_field *list = id3_frame_field(frame, 1);
        for (unsigned k = 0; k < id3_field_getnstrings(list); ++k)
            text += (k ? "/" : "") + narrow(id3_field_getstrings(list, k));
        out.push_back(id + "=" + text);
    }
    return out;
}

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> out;
    if (line == "-")
        return out;
    size_t at = 0;
    for (size_t bar; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3)
        out.push_back(line.substr(at, bar - at));
    out.push_back(line.substr(at));
    return out;
}

bool has(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TEST(DamagedTags, EachDamagedFrameCostsOnlyItself)
{
    std::ifstream in(corpus + "expected.txt");
    ASSERT_TRUE(in) << corpus;
    std::map<std::string, std::vector<std::string>> mutagen;
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        names.push_back(line.substr(0, tab));
        mutagen[names.back()] = split(line.substr(tab + 1));
    }
    ASSERT_GE(names.size(), 40u);

    int recovered_more = 0;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string intact_name = name.substr(0, 3) + "-intact.tag";
        ASSERT_TRUE(mutagen.count(intact_name));
        const std::vector<std::string> &intact = mutagen[intact_name];
        ASSERT_EQ(intact.size(), 7u);

        tag_ptr t(trevo_test::read_file(corpus + name));
        ASSERT_NE(t.tag, nullptr);
        const std::vector<std::string> ours = shown(t.tag);
        if (name == intact_name) {
            EXPECT_EQ(ours, intact);
            EXPECT_EQ(t->damaged_frames, 0u);
            continue;
        }
        // Counted, never silent: the damaged frame or the bytes in its place
        // (unless all could be read all the same). A tag cut short loses
        // what is not there, and its last frame is read up to the cut.
        const bool one_frame = name.find("-cut") == std::string::npos;
        if (one_frame && ours != intact) {
            EXPECT_GE(t->damaged_frames, 1u);
        }
        EXPECT_LE(t->damaged_frames, 2u);
        EXPECT_LT(ours.size(), intact.size() + 1);
        // Every intact frame that mutagen reads is read here too ...
        for (const std::string &frame : mutagen[name]) {
            if (has(intact, frame)) {
                EXPECT_TRUE(has(ours, frame)) << frame;
            }
        }
        // ... and nothing is read that is neither intact nor what mutagen
        // makes of the damaged frame.
        for (const std::string &frame : ours)
            EXPECT_TRUE(has(intact, frame) || has(mutagen[name], frame)) << frame;
        // Where the damage is to one frame only, all the others are kept.
        if (one_frame) {
            EXPECT_GE(ours.size(), intact.size() - 1);
        }
        recovered_more += ours.size() > mutagen[name].size();
    }
    // mutagen stops at a frame whose size it cannot follow; this parser
    // finds the next frame header.
    EXPECT_GT(recovered_more, 0);
}
