// Reading tags from the input: APEv2 items, the tags at the end of a file
// (sizes that lie never cut audio nor reach outside the file), and the one
// Replay Gain rule over every source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "id3/id3.h"
#include "src/player.h"
#include "src/tags/read.h"
#include "src/tags/rgain.h"
#include "support.h"

using namespace trevo_test;

namespace {

// Returns v as four bytes, lowest first, whatever the host's byte order: le32(2000) gives D0 07 00
// 00. The lengths, counts and flags of the APE data below are all written through it.
std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

// One APEv2 item: value length, flags, key, a NUL, then the value. The length counts the value
// alone, and the value has no terminator, so "Title" with "A" takes 4 + 4 + 5 + 1 + 1 = 15 bytes.
std::string ape_item_bytes(const std::string &key, const std::string &value, uint32_t flags = 0)
{
    return le32(uint32_t(value.size())) + le32(flags) + key + std::string(1, '\0') + value;
}

// The 32-byte block that serves as both header and footer. The size sits at offset 12, the count
// at 16 and the flags at 20. The tests below patch these fields by offset, so a change of layout
// here must be followed there.
std::string ape_frame_bytes(uint32_t size, uint32_t count, uint32_t flags)
{
    return "APETAGEX" + le32(2000) + le32(size) + le32(count) + le32(flags) + std::string(8, '\0');
}

// An APE tag of the given items: header (optional) and footer.
std::string ape_tag(const std::string &items, uint32_t count, bool header)
{
    // The size covers the items and the footer but not the header. With 52 bytes of items it is
    // 84, though a tag with a header takes 116 bytes in the file.
    const uint32_t size = uint32_t(items.size() + 32);
    const uint32_t has_header = header ? 0x80000000u : 0;
    std::string out;
    // Bit 31 in both blocks says that the tag has a header; bit 29 is set in the header alone and
    // tells it from the footer.
    if (header)
        out += ape_frame_bytes(size, count, has_header | 0x20000000u);
    return out + items + ape_frame_bytes(size, count, has_header);
}

// Writes data to a file and returns what read_trailing_tags finds, with the whole file length
// given as the end. Each call reuses the same name in dir, so a result must not depend on the file
// of an earlier call.
trailing_tags trailing(const TempDir &dir, const std::string &data)
{
    const std::string path = dir.file("f");
    write_file(path, data);
    int fd = open(path.c_str(), O_RDONLY);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_GE(fd, 0);
    trailing_tags found;
    read_trailing_tags(fd, data.size(), &found);
    close(fd);
    return found;
}

}  // namespace

// A parse succeeds only if exactly the given number of items uses up exactly the given bytes.
// Flags of 2 mark the second item as binary, hence text is false for it.
TEST(ApeItems, ParseExactlyOrNotAtAll)
{
    const std::string items = ape_item_bytes("Title", "A") + ape_item_bytes("Cover", "\xFF\xD8", 2);
    std::vector<ape_item> got;
    ASSERT_TRUE(
        ape_parse_items(reinterpret_cast<const unsigned char *>(items.data()), items.size(), 2, &got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].key, "Title");
    EXPECT_EQ(got[0].value, "A");
    EXPECT_TRUE(got[0].text);
    EXPECT_FALSE(got[1].text);

    struct Case {
        const char *what;
        std::string data;
        uint32_t count;
    } bad[] = {
        {"count too high", items, 3},
        {"count too low", items, 1},
        {"bytes left over", items + "x", 2},
        {"value past the end", le32(1000) + le32(0) + "Key" + std::string(1, '\0') + "v", 1},
        {"key of one character", ape_item_bytes("K", "v"), 1},
        {"key with a control character", ape_item_bytes("K\x01y", "v"), 1},
        {"key without its NUL", le32(0) + le32(0) + "Key", 1},
    };
    // On entry got still holds the two items of the successful parse, so the first case also shows
    // that a failure clears older results. The later ones show that no partly parsed list is left
    // behind.
    for (const Case &c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ape_parse_items(reinterpret_cast<const unsigned char *>(c.data.data()), c.data.size(),
                                     c.count, &got));
        EXPECT_TRUE(got.empty());
    }
}

TEST(TrailingTags, FoundInAnyOrderAndLyingSizesCutNothing)
{
    TempDir dir;
    const std::string audio(3000, '\x55');
    const std::string items =
        ape_item_bytes("Title", "End") + ape_item_bytes("REPLAYGAIN_TRACK_GAIN", "-1 dB");
    const std::string v1 = "TAG" + std::string(125, '\0');
    // The Lyrics3v2 size counts from LYRICSBEGIN up to the size digits, without those digits or
    // the end mark: 11 + 10 = 21, written as "000021".
    const std::string body = "LYRICSBEGIN" + std::string("IND0000210");
    // Six digits, the nine characters of "LYRICS200" and the terminating NUL fill the 16 bytes
    // exactly.
    char end[16];
    std::snprintf(end, sizeof end, "%06zuLYRICS200", body.size());
    const std::string lyrics = body + end;

    struct Case {
        const char *what;
        std::string tags;
        size_t kept;  // bytes of audio kept, of the 3000 and what follows
        bool ape;
    } cases[] = {
        {"APE with header", ape_tag(items, 2, true), 3000, true},
        {"APE without header", ape_tag(items, 2, false), 3000, true},
        {"APE then ID3v1", ape_tag(items, 2, true) + v1, 3000, true},
        {"ID3v1 then APE", v1 + ape_tag(items, 2, false), 3000, true},
        {"Lyrics3v2 then ID3v1", lyrics + v1, 3000, false},
        {"APE, Lyrics3v2, ID3v1", ape_tag(items, 2, true) + lyrics + v1, 3000, true},
        {"ID3v1 alone", v1, 3000, false},
        {"nothing", "", 3000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        trailing_tags found = trailing(dir, audio + c.tags);
        EXPECT_EQ(found.audio_end, c.kept);
        EXPECT_EQ(found.has_ape, c.ape);
        if (c.ape) {
            // Fatal on a mismatch, because the next line indexes the second item.
            ASSERT_EQ(found.ape.size(), 2u);
            EXPECT_EQ(found.ape[1].value, "-1 dB");
        }
    }
    // Sizes that do not hold together: the tag is not taken, nothing of
    // the audio is cut, and nothing is read before the file's start.
    const std::string footer_only = ape_tag(items, 2, false);
    // Each copy gets one false field, so that a failure points to a single check. Counted from the
    // end of the 32-byte footer, the size starts 20 bytes back and the count 16.
    std::string too_big = footer_only, into_audio = footer_only, wrong_count = footer_only;
    too_big.replace(too_big.size() - 20, 4, le32(0x00FFFFFF));
    // The true size is 84; 584 puts the start of the items 500 bytes inside the audio. That is
    // still within the file, so a check against the file's start alone would not catch it.
    into_audio.replace(into_audio.size() - 20, 4, le32(uint32_t(footer_only.size() + 500)));
    wrong_count.replace(wrong_count.size() - 16, 4, le32(3));
    std::string header_disagrees = ape_tag(items, 2, true);
    // Offset 16 from the front is the header's count: it now says 3 while the footer still says 2.
    header_disagrees.replace(16, 4, le32(3));
    std::string lying_lyrics = lyrics;
    // The size digits begin 15 bytes before the end, ahead of the nine-character end mark. 99999
    // is far more than the file holds.
    lying_lyrics.replace(lyrics.size() - 15, 6, "099999");
    struct Lie {
        const char *what;
        std::string tags;
    } lies[] = {
        {"APE size past the file's start", too_big},
        {"APE size reaching into the audio", into_audio},
        {"APE item count", wrong_count},
        {"APE header and footer disagree", header_disagrees},
        {"Lyrics3v2 size", lying_lyrics},
    };
    for (const Lie &l : lies) {
        SCOPED_TRACE(l.what);
        trailing_tags found = trailing(dir, audio + l.tags);
        // A refused tag counts as audio: the end stays at the full file length.
        EXPECT_EQ(found.audio_end, audio.size() + l.tags.size());
        EXPECT_FALSE(found.has_ape);
    }
}

namespace {

// A player with Replay Gain enabled plus the given profile flags. With 0 the track value is
// wanted; RG_AUDIOPHILE prefers the album value.
player gain_player(int rg_flags)
{
    player p;
    player_init(&p);
    p.message_level = -1;
    p.rg_flags = RG_ENABLED | rg_flags;
    return p;
}

// Fills a player's record from one source, as its reader does.
void fill(player *p, int source, bool album, double gain_db, double peak)
{
    char gain_text[32], peak_text[32];
    std::snprintf(gain_text, sizeof gain_text, "%+.2f dB", gain_db);
    std::snprintf(peak_text, sizeof peak_text, "%.6f", peak);
    const char *gain_key = album ? "REPLAYGAIN_ALBUM_GAIN" : "REPLAYGAIN_TRACK_GAIN";
    const char *peak_key = album ? "REPLAYGAIN_ALBUM_PEAK" : "REPLAYGAIN_TRACK_PEAK";
    // The records of "RGAD" and the encoder tag refer to 83 dB SPL, 6 dB
    // below what is applied.
    const gain_record record{album ? 2 : 1, 3, int16_t(std::lround((gain_db - 6) * 10))};
    // Track first, album second. The slot not asked for stays a zeroed record, which the RGAD case
    // writes as two zero bytes.
    const gain_record pair[2] = {album ? gain_record{} : record, album ? record : gain_record{}};
    switch (source) {
    case RGAIN_USER_TEXT: {
        id3_tag *tag = id3_tag_new();
        // std::pair takes the arrays as pointers here, so both pairs have the same type, as the
        // braced list requires.
        for (const auto &[key, value] : {std::pair{gain_key, gain_text}, std::pair{peak_key, peak_text}}) {
            id3_frame *frame = id3_frame_new("TXXX");
            // Widening char by char is enough because keys and values are plain ASCII. The zeros
            // pushed below terminate the strings.
            std::vector<id3_ucs4_t> k(key, key + std::strlen(key)), v(value, value + std::strlen(value));
            k.push_back(0);
            v.push_back(0);
            // In a TXXX frame field 0 is the text encoding, field 1 the description and field 2
            // the value.
            id3_field_setstring(id3_frame_field(frame, 1), k.data());
            id3_field_setstring(id3_frame_field(frame, 2), v.data());
            id3_tag_attachframe(tag, frame);
        }
        read_id3_replay_gain(tag, &p->replay_gain);
        id3_tag_delete(tag);
        break;
    }
    case RGAIN_APE:
        read_ape_replay_gain({{gain_key, gain_text, true}, {peak_key, peak_text, true}}, &p->replay_gain);
        break;
    case RGAIN_RGAD: {
        // A 32-bit float peak, big-endian, then the two records.
        const float f = float(peak);
        // Copying the bits and then shifting them out gives big-endian bytes on any host: a peak
        // of 0.5 becomes 3F 00 00 00.
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        unsigned char data[8] = {uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
        for (int i = 0; i < 2; ++i) {
            const gain_record &r = pair[i];
            const unsigned magnitude = unsigned(std::abs(r.tenths_db));
            // Three bits of name, three of origin, a sign bit and nine bits of magnitude. A track
            // gain of +3 dB, stored as -30, gives 0x2000 + 0x0C00 + 0x0200 + 0x1E = 0x2E1E. The
            // magnitude must stay at or below 511, or it would spill into the sign bit.
            const unsigned field = unsigned(r.name_code) << 13 | unsigned(r.origin_code) << 10 |
                                   (r.tenths_db < 0 ? 1u << 9 : 0u) | magnitude;
            data[4 + 2 * i] = uint8_t(field >> 8);
            data[5 + 2 * i] = uint8_t(field);
        }
        id3_tag *tag = id3_tag_new();
        id3_frame *frame = id3_frame_new("RGAD");
        id3_field_setbinarydata(id3_frame_field(frame, 0), data, 8);
        id3_tag_attachframe(tag, frame);
        read_id3_replay_gain(tag, &p->replay_gain);
        id3_tag_delete(tag);
        break;
    }
    case RGAIN_ENCODER:
        rgain_set_records(&p->replay_gain, RGAIN_ENCODER, pair, peak);
        break;
    }
}

}  // namespace

TEST(ReplayGainRule, EverySourceTrackAndAlbumLimitedByItsPeak)
{
    // +3 dB stated: a peak of 0.5 (-6.02 dB) allows it, a peak of 0.9
    // (-0.92 dB) lowers it to +0.92 dB, so that the peak reaches full
    // scale and no further.
    struct Peak {
        double peak, applied;
    } peaks[] = {{0.5, 3.0}, {0.9, -20 * std::log10(0.9)}};
    for (int source : {RGAIN_USER_TEXT, RGAIN_APE, RGAIN_RGAD, RGAIN_ENCODER}) {
        for (bool album : {false, true}) {
            for (const Peak &k : peaks) {
                SCOPED_TRACE(testing::Message()
                             << "source " << source << (album ? " album" : " track") << " peak " << k.peak);
                // An album value is only taken under the audiophile profile, so the profile
                // follows the kind of value being filled.
                player p = gain_player(album ? RG_AUDIOPHILE : 0);
                fill(&p, source, album, 3.0, k.peak);
                player_replay_gain(&p);
                EXPECT_TRUE(p.rg_flags & RG_APPLIED);
                // The tolerance leaves room for what the encodings round: the peak passes through
                // six decimals or a 32-bit float.
                EXPECT_NEAR(p.file_adjust_db, k.applied, 0.01);
                EXPECT_EQ(p.replay_gain.applied_source, source);
                EXPECT_EQ(p.replay_gain.applied_album, album);
                player_finish(&p);
            }
        }
    }
}

TEST(ReplayGainRule, SourcesInOrderAndProfiles)
{
    // Each source is preferred to the ones after it, whatever the order in
    // which they are read; the audiophile profile falls back to the track
    // value, the radio profile never takes the album value.
    player p = gain_player(0);
    // Each source gets its own gain, so the result tells which one won. The preferred text is read
    // third: keeping the first value read would give -8, keeping the last -3. A peak of 0.1 leaves
    // 20 dB of room and so never limits these gains.
    fill(&p, RGAIN_ENCODER, false, -8.0, 0.1);
    fill(&p, RGAIN_RGAD, false, -5.0, 0.1);
    fill(&p, RGAIN_USER_TEXT, false, -2.0, 0.1);
    fill(&p, RGAIN_APE, false, -3.0, 0.1);
    player_replay_gain(&p);
    EXPECT_NEAR(p.file_adjust_db, -2.0, 1e-9);
    EXPECT_EQ(p.replay_gain.applied_source, RGAIN_USER_TEXT);

    player album = gain_player(RG_AUDIOPHILE);
    fill(&album, RGAIN_APE, false, -3.0, 0.1);
    player_replay_gain(&album);
    EXPECT_NEAR(album.file_adjust_db, -3.0, 1e-9);

    player radio = gain_player(0);
    fill(&radio, RGAIN_APE, true, -3.0, 0.1);
    player_replay_gain(&radio);
    // With only an album value present, the radio profile applies nothing and the adjustment stays
    // at zero.
    EXPECT_FALSE(radio.rg_flags & RG_APPLIED);
    EXPECT_EQ(radio.file_adjust_db, 0.0);
}

// Works on the record directly, without a player or tags, so that peaks such as NaN reach the rule
// unchanged. A peak that is not finite and positive sets no limit, which leaves only the bounds of
// -18 and +18 dB.
TEST(ReplayGainRule, BoundedToTheGainRangeAndPeaksThatAreNoNumbersIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double stated, peak, applied;
        bool warned;
    } cases[] = {
        {51.1, nan, 18.0, true},
        {51.1, inf, 18.0, true},
        {51.1, -0.5, 18.0, true},
        {51.1, 0.0, 18.0, true},
        {-30.0, 0.5, -18.0, true},
        {17.9, nan, 17.9, false},
        {-17.9, 0.0, -17.9, false},
        // The peak's limit comes first: +51.1 with a peak of 0.5 is +6.02.
        {51.1, 0.5, 6.02, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stated << " peak " << c.peak);
        replay_gain_record record;
        rgain_init(&record);
        rgain_set(&record, false, RGAIN_ENCODER, c.stated, c.peak, "automatic");
        const rgain_choice choice = rgain_choose(&record, false);
        ASSERT_TRUE(choice.found);
        EXPECT_NEAR(choice.gain_db, c.applied, 0.01);
        // The flag is set only if the bound itself changed the gain: +51.1 brought down to +6.02
        // by its peak is already in range. The stated value is kept as given in either case.
        EXPECT_EQ(choice.out_of_range, c.warned);
        EXPECT_EQ(choice.stated_db, c.stated);
    }
}
