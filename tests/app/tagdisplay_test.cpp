// Tag display: the lines shown for tags written by mutagen (committed
// fixtures) and for tags built here, and the encoder tag details.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "id3/id3.h"
#include "locales.h"
#include "src/player.h"
#include "src/tags/display.h"
#include "src/tags/read.h"
#include "support.h"

using trevo_test::TempDir;

namespace {

// Captures what a piece of code writes to standard error.
template <typename F>
std::string capture_stderr(F &&body)
{
    // The folder is a local, so it still exists when the return statement reads the file, and it
    // goes only after the result has been built.
    TempDir dir;
    std::string path = dir.file("err");
    // Flushes before the switch, so that text still buffered from earlier goes to the real
    // standard error and not into the capture file.
    std::fflush(stderr);
    // Keeps a second descriptor for the real standard error. The dup2 below makes descriptor 2
    // refer to the file, and without this copy there would be no way back.
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now keeps the file open by itself, so the first descriptor can go.
    close(fd);
    body();
    // Pushes out what the body left in the stdio buffer while descriptor 2 still points at the
    // file. After the switch back it would miss the capture.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return trevo_test::read_file(path);
}

// Zeroes the whole record, which gives message level 0 and no flags. In spite of the name, tags
// are still listed at that level; a test that wants silence sets the level to -1.
player quiet_player()
{
    player p;
    std::memset(&p, 0, sizeof p);
    return p;
}

// Opens, lists and closes the file inside the capture, so messages from any of these steps end up
// in the returned text. A failed ASSERT_NE leaves only the lambda, and capture_stderr still puts
// standard error back.
std::string show_file(const std::string &path, player *p)
{
    return capture_stderr([&] {
        id3_file *file = id3_file_open(path.c_str(), ID3_FM_READ);
        ASSERT_NE(file, nullptr) << path;
        list_id3_tag(id3_file_tag(file), p);
        id3_file_close(file);
    });
}

// Files with the tags the fixture script wrote with mutagen, put together
// in a temporary folder.
class MutagenTags : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test compares listings of files
    // that were not made. Each test has its own fixture object and with it its own folder.
    void SetUp() override { ASSERT_TRUE(trevo_test::make_tag_files(dir.path())); }
    std::string file(const char *name) const { return dir.file(name); }
    TempDir dir;
};

}  // namespace

// Rows hold up to 60 characters after a 17-column margin (15 for the label, then a colon and a
// space). The first row is exactly 60 long; the second stops at 59, since "inside" would take it
// to 66.
const char *const comment_lines =
    "        Comment: This comment is long enough to be wrapped over more than one\n"
    "                 line of the display, at the spaces between its words, never\n"
    "                 inside one.\n";

// Builds the listing shared by the ID3v2 fixtures. The title is bare text, while artists and
// genres come as finished rows with label and newline, because their number of rows differs
// between tag versions. The result is compared as a whole, so the order of rows counts too.
std::string full_listing(const std::string &title, const std::string &artists, const std::string &genres)
{
    return "          Title: " + title + "\n" +
           "                 The subtitle\n"
           "                 Copyright (C) 2004 Someone\n"
           "                 Produced (P) 2005 Someone Else\n" +
           artists +
           "      Orchestra: The Orchestra\n"
           "          Album: The Album\n"
           "          Track: 3/12\n"
           "           Year: 2004-12-31\n" +
           genres + "        Encoder: An Encoder\n" + comment_lines;
}

const std::string two_artists = "         Artist: First Artist\n                 Second Artist\n";
const std::string two_genres = "          Genre: Rock\n                 Jazz\n";

TEST_F(MutagenTags, Version24Utf8WithPictureAndVolume)
{
    // The expected title holds UTF-8 bytes, so the comparison makes sense only while a UTF-8
    // locale is in force.
    UTF8_LOCALE_OR_SKIP(utf8);
    player p = quiet_player();
    EXPECT_EQ(show_file(file("v24-utf8.mp3"), &p),
              full_listing("Caf\xC3\xA9 \xE2\x82\xAC title", two_artists, two_genres) +
                  "Relative Volume: -3.5 dB adjustment (album)\n");

    // The listing above has no row for the picture at this message level, so its frame is read
    // field by field: 1 is the MIME type, 2 the picture type (3 is the front cover) and 4 the
    // data.
    id3_file *f = id3_file_open(file("v24-utf8.mp3").c_str(), ID3_FM_READ);
    ASSERT_NE(f, nullptr);
    const id3_frame *apic = id3_tag_findframe(id3_file_tag(f), "APIC", 0);
    ASSERT_NE(apic, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(id3_field_getlatin1(id3_frame_field(apic, 1))), "image/png");
    EXPECT_EQ(id3_field_getint(id3_frame_field(apic, 2)), 3);
    uint32_t length = 0;
    const id3_byte_t *data = id3_field_getbinarydata(id3_frame_field(apic, 4), &length);
    // Must stop the test on a wrong length, because the next line reads byte 257 and needs the
    // data to reach that far.
    ASSERT_EQ(length, 102400u);
    EXPECT_EQ(data[257], 1);
    id3_file_close(f);
}

TEST_F(MutagenTags, Version24Latin1)
{
    UTF8_LOCALE_OR_SKIP(utf8);
    player p = quiet_player();
    // Latin-1 has no euro sign, hence the shorter title. Its single-byte e-acute must come out as
    // the two bytes C3 A9. This file yields no volume row after the listing.
    EXPECT_EQ(show_file(file("v24-latin1.mp3"), &p),
              full_listing("Caf\xC3\xA9 title", two_artists, two_genres));
}

TEST_F(MutagenTags, Version23Utf16)
{
    // ID3v2.3 joins several texts with a slash; year and date come from
    // the old year and date frames.
    UTF8_LOCALE_OR_SKIP(utf8);
    player p = quiet_player();
    // Only the artists come out joined in one row. The two genres are still separated, so the same
    // genre rows serve here as for version 2.4.
    EXPECT_EQ(show_file(file("v23-utf16.mp3"), &p),
              full_listing("Caf\xC3\xA9 \xE2\x82\xAC title", "         Artist: First Artist/Second Artist\n",
                           two_genres));
}

TEST_F(MutagenTags, Version1)
{
    player p = quiet_player();
    const std::string v1_rest = "         Artist: Old Artist\n"
                                "          Album: Old Album\n"
                                "          Track: 7\n"
                                "           Year: 1999\n"
                                "          Genre: Rock\n";
    EXPECT_EQ(show_file(file("v11.mp3"), &p),
              "          Title: Old Title\n" + v1_rest + "        Comment: v1 comment\n");
    // The ID3v2.3 tag at the start replaces the ID3v1.1 tag at the end.
    std::string both = show_file(file("v23-and-v11.mp3"), &p);
    // The first row is 27 characters: 17 for the label column, 9 for "New Title" and the newline.
    // The search below covers the rest, so the old tag may not be appended further down either.
    EXPECT_EQ(both.substr(0, 27), "          Title: New Title\n");
    EXPECT_EQ(both.find("Old Title"), std::string::npos);
}

TEST_F(MutagenTags, QuietShowsNothingButStillTakesTheLength)
{
    player p = quiet_player();
    // Level -1 silences the listing, but the playing time must still be taken from the tag: 123
    // seconds and 456 thousandths. The timers are compared byte for byte, so both must hold the
    // same representation of that time.
    p.message_level = -1;
    EXPECT_EQ(show_file(file("v24-latin1.mp3"), &p), "");
    lyn_timer_t expected;
    lyn_timer_set(&expected, 123, 456, 1000);
    EXPECT_EQ(std::memcmp(&p.play_stats.file_length, &expected, sizeof expected), 0);

    // The level is still -1 here, so any output shows that PLAY_TAGS_ONLY overrides the quiet
    // setting.
    p.play_flags = PLAY_TAGS_ONLY;
    EXPECT_NE(show_file(file("v24-latin1.mp3"), &p), "");
}

namespace {

// A tag with the given frames, each built by `fill`.
struct built_tag {
    // Owned by this struct and deleted in the destructor. Tests keep a built_tag as a local and
    // don't copy it, since two copies would delete the same tag.
    id3_tag *tag = id3_tag_new();
    ~built_tag() { id3_tag_delete(tag); }
    // Attaches the frame while it is still empty and returns it for filling. The tag holds it from
    // then on, so callers must not delete it.
    id3_frame *add(const char *id)
    {
        id3_frame *frame = id3_frame_new(id);
        id3_tag_attachframe(tag, frame);
        return frame;
    }
    // Puts all the strings into one frame, whose field 1 is the string list (field 0 is the text
    // encoding). Each string is converted to UCS-4 in allocated memory and freed after it is
    // added, which relies on the field keeping its own copy.
    void text(const char *id, std::initializer_list<const char *> texts)
    {
        id3_frame *frame = add(id);
        for (const char *t : texts) {
            id3_ucs4_t *s = id3_latin1_ucs4duplicate(reinterpret_cast<const id3_latin1_t *>(t));
            id3_field_addstring(id3_frame_field(frame, 1), s);
            std::free(s);
        }
    }
    // The field number is a parameter because the binary part sits at a different place in each
    // kind of frame: 0 in RGAD, 1 in RVA2, 4 in APIC. Each call adds a new frame, and never fills
    // one added before.
    void binary(const char *id, unsigned field, const std::string &data)
    {
        id3_frame *frame = add(id);
        id3_field_setbinarydata(id3_frame_field(frame, field),
                                reinterpret_cast<const id3_byte_t *>(data.data()), uint32_t(data.size()));
        // RVA2 carries an identification string ahead of its binary data; the display prints it in
        // parentheses, as in "(mix)".
        if (std::strcmp(id, "RVA2") == 0)
            id3_field_setlatin1(id3_frame_field(frame, 0), reinterpret_cast<const id3_latin1_t *>("mix"));
    }
    // Fills description (field 1) and value (field 2) of a TXXX frame. UTF-32 arguments let a test
    // use characters outside Latin-1, such as the minus sign U+2212.
    void user_text(const std::u32string &description, const std::u32string &value)
    {
        id3_frame *frame = add("TXXX");
        // The setters take no length, so the characters are copied into vectors that can be given
        // a closing zero.
        std::vector<id3_ucs4_t> d(description.begin(), description.end()), v(value.begin(), value.end());
        d.push_back(0);
        v.push_back(0);
        id3_field_setstring(id3_frame_field(frame, 1), d.data());
        id3_field_setstring(id3_frame_field(frame, 2), v.data());
    }
    // The order matters: player_replay_gain gets only the player, so what it needs from the tag
    // must have been stored there by list_id3_tag first.
    std::string show(player *p) const
    {
        return capture_stderr([&] {
            list_id3_tag(tag, p);
            player_replay_gain(p);
        });
    }
};

}  // namespace

TEST(TagDisplay, RelativeVolume)
{
    // Channel 2 first (with 16 peak bits), then the master volume at +6 dB.
    const std::string two_entries("\x02\x01\x00\x10\x12\x34\x01\x0C\x00\x00", 10);
    // The first entry is channel 02, gain 0100, 16 peak bits and two peak bytes, six bytes to step
    // over. Then channel 01 has gain 0C00, which is 3072 / 512 = +6.0 dB. The three-byte case is
    // too short for an entry, and the last one announces 255 peak bits (32 bytes) with one byte
    // left.
    struct {
        std::string data;
        int flags;
        std::string shown;
    } cases[] = {
        {two_entries, 0, "Relative Volume: +6.0 dB adjustment (mix)\n"},
        {two_entries, PLAY_FIXED_ADJUST, ""},
        {two_entries, PLAY_FIXED_ADJUST | PLAY_TAGS_ONLY, "Relative Volume: +6.0 dB adjustment (mix)\n"},
        {std::string("\x01\xFF\x00", 3), 0, ""},
        {std::string("\x02\x01\x00\xFF\x01", 5), 0, ""},  // peak runs past the end
    };
    for (const auto &c : cases) {
        built_tag t;
        t.binary("RVA2", 1, c.data);
        player p = quiet_player();
        p.play_flags = c.flags;
        EXPECT_EQ(t.show(&p), c.shown);
    }
}

TEST(TagDisplay, TextRows)
{
    built_tag t;
    // Frames are added in another order than the expected rows, as the display follows its own
    // order: the encoder comes first here but near the end there.
    t.text("TENC", {"enc"});
    // Covers the three forms of a genre: the code "RX" becomes Remix, the number "147" becomes
    // Synthpop, and other text is shown as it stands.
    t.text("TCON", {"RX", "147", "Custom"});
    t.text("TIT2", {"Title", "Second title"});
    t.text("TXXX", {"not shown"});
    t.text("TCOM", {"Composer"});
    id3_frame *comm = t.add("COMM");
    // An empty comment still gets its row, with the label and nothing after it.
    id3_field_setfullstring(id3_frame_field(comm, 3), id3_ucs4_empty);
    player p = quiet_player();
    EXPECT_EQ(t.show(&p), "          Title: Title\n"
                          "                 Second title\n"
                          "       Composer: Composer\n"
                          "          Genre: Remix\n"
                          "                 Synthpop\n"
                          "                 Custom\n"
                          "        Encoder: enc\n"
                          "        Comment: \n");
}

TEST(TagDisplay, PrintLabelledWrapping)
{
    const std::string word(70, 'x');
    // The limit is 60 characters of text. With 58 letters " b" just fits; with 59 or 60 the row
    // breaks at the space, which is dropped. The 70-letter word has no space within reach, so its
    // row runs on and keeps " tail". Long labels are not cut, and a null label leaves 17 blanks.
    struct {
        const char *label;
        std::string text;
        std::string shown;
    } cases[] = {
        {"Label", "short", "          Label: short\n"},
        {"A label longer than fifteen", "x", "A label longer than fifteen: x\n"},
        {"L", word + " tail", "              L: " + word + " tail\n"},  // no space to break at
        {"L", "one\ntwo", "              L: one\n                 two\n"},
        {nullptr, "cont", "                 cont\n"},
        {"L", std::string(58, 'a') + " b\nc",
         "              L: " + std::string(58, 'a') + " b\n                 c\n"},
        {"L", std::string(59, 'a') + " b\nc",
         "              L: " + std::string(59, 'a') + "\n                 b\n                 c\n"},
        {"L", std::string(60, 'a') + " b\nc",
         "              L: " + std::string(60, 'a') + "\n                 b\n                 c\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(capture_stderr([&] { print_labelled(c.label, nullptr, c.text.c_str()); }), c.shown);
    // With a format the arguments are formatted as by printf. The cases above pass a null format,
    // and then the text is printed as it is.
    EXPECT_EQ(capture_stderr([] { print_labelled("Num", "%d-%s", 7, "x"); }), "            Num: 7-x\n");
}

TEST(TagDisplay, EncoderTag)
{
    player p = quiet_player();
    // A reference into the player, so the assignments below change the very record that
    // show_encoder_tag reads. Fields not set stay zero and give rows such as "Surround: none".
    encoder_tag_record &tag = p.encoder_tag;
    tag.present = TAG_HAS_LAME | TAG_HAS_XING | TAG_XING_SIGNATURE;
    std::strcpy(tag.encoder_text, "LAME3.90");
    tag.method_code = 3;
    // The largest value a byte can hold, so the display adds a plus sign: the real rate may be
    // higher.
    tag.bitrate_kbps = 255;
    tag.stereo_code = 3;
    tag.preset_code = 1001;
    // 0x1 gives --nspsytune; 0x8 gives --nogap and the "preceding" in the row after it.
    tag.lame_flags = 0x1 | 0x8;
    tag.lowpass_hz = 19000;
    tag.ath_code = 4;
    tag.shaping_code = 1;
    tag.delay_samples = 576;
    tag.padding_samples = 1200;
    tag.source_rate_code = 1;
    // Counted in steps of 1.5 dB, so -2 is shown as -3.0 dB.
    tag.mp3_gain = -2;
    // The value has 28 fraction bits: 0x08000000 is 2^27, half of 2^28. In decibels that is 20 *
    // log10(0.5), about -6.0.
    tag.peak_level = 0x08000000;  // 0.5
    tag.music_bytes = 4000;
    tag.xing_fields = XING_HAS_FRAMES | XING_HAS_BYTES | XING_HAS_QUALITY;
    tag.xing_frames = 100;
    tag.xing_bytes = 4000;
    tag.xing_quality = 78;
    EXPECT_EQ(capture_stderr([&] { show_encoder_tag(&p); }), "Encoder Version: LAME 3.90\n"
                                                             "     VBR Method: 1 (old/rh)\n"
                                                             "Minimum Bitrate: 255+ kbps\n"
                                                             "    Stereo Mode: joint\n"
                                                             "         Preset: standard\n"
                                                             "Unwise Settings: no\n"
                                                             " Encoding Flags: --nspsytune --nogap\n"
                                                             "         No Gap: preceding\n"
                                                             " Lowpass Filter: 19000 Hz\n"
                                                             "       ATH Type: 4\n"
                                                             "  Noise Shaping: 1\n"
                                                             "       Surround: none\n"
                                                             "    Start Delay: 576 samples\n"
                                                             "    End Padding: 1200 samples\n"
                                                             "    Source Rate: 44.1 kHz\n"
                                                             "           Gain: -3.0 dB\n"
                                                             " Peak Amplitude: 0.50000000 (-6.0 dB)\n"
                                                             "   Music Length: 4000 bytes\n"
                                                             "   Audio Frames: 100\n"
                                                             "      VBR Scale: 22/100\n");

    // Only "LAME" directly followed by the version gets a space put in, as above. These texts must
    // come out unchanged, and as the record has no presence bits set, the version is the only row.
    for (const char *text : {"LAME v3.90", "LAME 3.90", "3.90"}) {
        encoder_tag_record plain{};
        std::strcpy(plain.encoder_text, text);
        p.encoder_tag = plain;
        EXPECT_EQ(capture_stderr([&] { show_encoder_tag(&p); }),
                  std::string("Encoder Version: ") + text + "\n");
    }
}

TEST(TagDisplay, ReplayGainFrame)
{
    // Peak, then radio -3.5 dB (automatic) and audiophile +2.0 dB (user).
    const std::string rgad("\x00\x00\x00\x00\x2E\x23\x48\x14", 8);
    // The first four bytes are the peak. 2E23 splits into name 1 (radio), originator 3
    // (automatic), a set sign bit and 35 tenths: -3.5 dB, shown as +2.5. 4814 is name 2
    // (audiophile), originator 2 (user) and +20 tenths: +2.0 dB, shown as +8.0.
    struct {
        int play_flags, rg_flags;
        std::string shown;
    } cases[] = {
        // Shown as applied: 6 dB above the records' 83 dB SPL.
        {0, RG_ENABLED, "    Replay Gain: +2.5 dB radio adjustment (automatic)\n"},
        {0, RG_ENABLED | RG_AUDIOPHILE, "    Replay Gain: +8.0 dB audiophile adjustment (user)\n"},
        {0, 0, ""},
        {PLAY_TAGS_ONLY, 0, "    Replay Gain: +2.5 dB radio adjustment (automatic)\n"},
    };
    for (const auto &c : cases) {
        built_tag t;
        t.binary("RGAD", 0, rgad);
        player p = quiet_player();
        p.play_flags = c.play_flags;
        p.rg_flags = c.rg_flags;
        EXPECT_EQ(t.show(&p), c.shown);
        // A row that is shown must go with a gain that is applied, also where only PLAY_TAGS_ONLY
        // caused it.
        if (!c.shown.empty()) {
            EXPECT_TRUE(p.rg_flags & RG_APPLIED);
        }
    }
    // One byte short: the radio record is still complete, but the frame is ignored as a whole.
    built_tag short_frame;
    short_frame.binary("RGAD", 0, rgad.substr(0, 7));
    player p = quiet_player();
    p.rg_flags = RG_ENABLED;
    EXPECT_EQ(short_frame.show(&p), "");
}

TEST(TagDisplay, LongFieldsAreCut)
{
    // One field shows at most TERM_TEXT_MAX characters and then an
    // ellipsis ("..." in the C locale); a frame's many strings share that.
    built_tag t;
    const std::string huge(100000, 'x');
    t.text("TIT2", {huge.c_str()});
    std::vector<const char *> many(5000, "ab");
    id3_frame *artists = t.add("TPE1");
    for (const char *a : many) {
        // The two letters are widened by hand into a terminated UCS-4 string on the stack, so the
        // 5000 rounds need no allocation and nothing has to be freed.
        id3_ucs4_t s[] = {id3_ucs4_t(a[0]), id3_ucs4_t(a[1]), 0};
        id3_field_addstring(id3_frame_field(artists, 1), s);
    }
    std::u32string words;
    for (int i = 0; i < 20000; ++i)
        words += U"word ";
    std::vector<id3_ucs4_t> comment(words.begin(), words.end());
    comment.push_back(0);
    id3_frame *comm = t.add("COMM");
    id3_field_setfullstring(id3_frame_field(comm, 3), comment.data());
    player p = quiet_player();
    const std::string shown = t.show(&p);

    // 17 columns of label, the characters that are let through, then three dots and the newline.
    EXPECT_EQ(shown.substr(0, 17 + TERM_TEXT_MAX + 4),
              "          Title: " + std::string(TERM_TEXT_MAX, 'x') + "...\n");
    // Each string counts one character more than its length: 1365 fit,
    // the next is cut.
    const std::string artist_lines = shown.substr(shown.find("         Artist: "));
    // Moving one position past each match keeps the same row from being found twice.
    size_t lines = 0;
    for (size_t at = 0; (at = artist_lines.find("                 ab\n", at)) != std::string::npos; ++at)
        ++lines;
    // One less than the strings that fit, because the first artist stands behind the label and
    // doesn't match the pattern with 17 blanks.
    EXPECT_EQ(lines, TERM_TEXT_MAX / 3 - 1);
    EXPECT_NE(artist_lines.find("                 ab\n                 a...\n        Comment: "),
              std::string::npos);
    // The comment is wrapped up to the cut, which ends its last line.
    const std::string comment_lines = shown.substr(shown.find("        Comment: "));
    // Twelve "word " groups of five characters fill a row of 60, so the number of rows is the
    // limit divided by 60, rounded up. The comment is the last thing shown, so counting newlines
    // to the end of the text counts only its rows.
    EXPECT_EQ(std::count(comment_lines.begin(), comment_lines.end(), '\n'), long((TERM_TEXT_MAX + 59) / 60));
    EXPECT_EQ(comment_lines.substr(comment_lines.size() - 4), "...\n");
}

TEST(TagDisplay, VerboseFrames)
{
    built_tag t;
    id3_frame *lyrics = t.add("USLT");
    const std::u32string four = U"a\nb\nc\nd\n";  // four lines: nothing left out
    std::vector<id3_ucs4_t> text(four.begin(), four.end());
    text.push_back(0);
    id3_field_setfullstring(id3_frame_field(lyrics, 3), text.data());
    // This picture has a type outside the known range and no data, hence "unknown" and 0 bytes.
    // The second one keeps the default type 0, "other", and holds five escape characters, of which
    // only the number is shown.
    id3_frame *picture = t.add("APIC");
    id3_field_setint(id3_frame_field(picture, 2), 99);
    t.binary("APIC", 4, std::string(5, '\x1B'));
    player p = quiet_player();
    // The same tag is shown twice, so the message level alone decides whether these rows appear.
    EXPECT_EQ(t.show(&p), "");  // only with -v
    p.message_level = 1;
    EXPECT_EQ(t.show(&p), "         Lyrics: a\n                 b\n                 c\n                 d\n"
                          "        Picture: unknown, , 0 bytes\n"
                          "        Picture: other, , 5 bytes\n");
}

TEST(TagDisplay, ReplayGainUserText)
{
    // Values as taggers write them, and what -G makes of them; the frame's
    // description is matched without regard to case.
    const std::string rgad("\x00\x00\x00\x00\x2E\x23\x48\x14", 8);  // radio -3.5 dB
    // Gains from user text are shown as written, without the 6 dB added to RGAD records. So "-1.0
    // dB" stays -1.0, while the unreadable "-1.0 dBm" falls back to RGAD's -3.5 + 6 = +2.5. The
    // unit may be missing or in capitals, and a decimal comma is accepted.
    struct {
        std::u32string track, track_peak, album;
        int rg_flags;
        bool with_rgad;
        std::string shown;
    } cases[] = {
        {U"-3.20 dB", U"", U"", 0, false, "-3.2 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
        {U" \u22122,5 DB ", U"", U"", 0, false, "-2.5 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
        {U"+1.5", U"0.5", U"", 0, false, "+1.5 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
        // The peak (0.5 = -6.0 dB) allows no more than +6.0 dB.
        {U"+8.0 dB", U"0.5", U"", 0, false, "+6.0 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
        {U"-1.0 dB", U"", U"+2.25 dB", RG_AUDIOPHILE, false,
         "+2.2 dB audiophile adjustment (REPLAYGAIN_ALBUM_GAIN)"},
        // Without an album gain the audiophile profile takes the track gain.
        {U"-1.0 dB", U"", U"", RG_AUDIOPHILE, false, "-1.0 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
        // The tagger's value comes before "RGAD"; one that cannot be read
        // leaves it to "RGAD".
        {U"-1.0 dB", U"", U"", 0, true, "-1.0 dB radio adjustment (REPLAYGAIN_TRACK_GAIN)"},
        {U"-1.0 dBm", U"", U"", 0, true, "+2.5 dB radio adjustment (automatic)"},
        {U"loud", U"", U"", 0, false, ""},
        {U"-", U"", U"", 0, false, ""},
    };
    for (const auto &c : cases) {
        built_tag t;
        // Written in mixed case on purpose; the expected rows name it in capitals.
        t.user_text(U"replaygain_Track_Gain", c.track);
        // An empty string in the table means that the frame is missing, not that it has an empty
        // value.
        if (!c.track_peak.empty())
            t.user_text(U"REPLAYGAIN_TRACK_PEAK", c.track_peak);
        if (!c.album.empty())
            t.user_text(U"REPLAYGAIN_ALBUM_GAIN", c.album);
        if (c.with_rgad)
            t.binary("RGAD", 0, rgad);
        player p = quiet_player();
        p.rg_flags = RG_ENABLED | c.rg_flags;
        EXPECT_EQ(t.show(&p), c.shown.empty() ? "" : "    Replay Gain: " + c.shown + "\n");
        // Checked both ways: a value that cannot be read must leave the gain unapplied.
        EXPECT_EQ((p.rg_flags & RG_APPLIED) != 0, !c.shown.empty());
    }
}

namespace {

// Builds an ID3v2.4 frame: identifier, size, two zero flag bytes, payload. The size leaves out
// these ten header bytes.
std::string frame24(const std::string &id, const std::string &payload)
{
    std::string out = id;
    uint32_t size = uint32_t(payload.size());
    // Seven bits go in each byte, highest first, so no size byte has its top bit set. The PRIV
    // payload of 100002 bytes below becomes 00 06 0D 22.
    for (int i = 3; i >= 0; --i)
        out += char((size >> (7 * i)) & 0x7F);
    return out + std::string(2, '\0') + payload;
}

// Puts the ten-byte ID3v2.4 header before the frames. Its size field, packed as in frame24, counts
// only the body.
std::string tag24(const std::string &body)
{
    std::string out("ID3\x04\x00\x00", 6);
    uint32_t size = uint32_t(body.size());
    for (int i = 3; i >= 0; --i)
        out += char((size >> (7 * i)) & 0x7F);
    return out + body;
}

}  // namespace

TEST(StreamTag, InBufferShownOrSkipped)
{
    // The payload is an encoding byte (0, Latin-1) and nine letters. With the frame header that is
    // 20 bytes, with the tag header 30. Four bytes of an MPEG frame header follow, which must not
    // be skipped with the tag.
    std::string data = tag24(frame24("TIT2", std::string("\0In stream", 10))) + "\xFF\xFB\x90\x64";
    uint32_t size = uint32_t(data.size() - 4);
    for (bool read_tags : {true, false}) {
        lyn_stream stream;
        lyn_stream_init(&stream);
        lyn_stream_buffer(&stream, reinterpret_cast<const unsigned char *>(data.data()), data.size());
        // A tag is looked for only after a loss of synchronization, so the error has to be set by
        // hand, as no decoder has run.
        stream.error_code = LYN_E_SYNC_LOST;
        player p = quiet_player();
        p.play_flags = read_tags ? PLAY_STREAM_TAGS : 0;
        p.play_stats.file_bytes = 10000;
        // Neither of the results expected in these tests, 0 and -1, so a value left untouched
        // would be noticed.
        int result = -2;
        std::string shown = capture_stderr([&] { result = player_stream_tag(&p, &stream); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(shown, read_tags ? "          Title: In stream\n" : "");
        EXPECT_EQ(stream.skip_bytes, size);
        // The tag is not audio, so its 30 bytes are taken off the file size whether or not it is
        // shown: 10000 becomes 9970.
        EXPECT_EQ(p.play_stats.file_bytes, 10000 - size);
    }

    lyn_stream stream;
    lyn_stream_init(&stream);
    // Starts at the "3" of "ID3", so the buffer no longer begins with a tag.
    lyn_stream_buffer(&stream, reinterpret_cast<const unsigned char *>(data.data()) + 2, data.size() - 2);
    stream.error_code = LYN_E_SYNC_LOST;
    player p = quiet_player();
    EXPECT_EQ(player_stream_tag(&p, &stream), -1);  // no tag here
    // The whole tag is back in the buffer, so the refusal below can come only from the other error
    // code.
    lyn_stream_buffer(&stream, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    stream.error_code = LYN_E_CRC_MISMATCH;
    EXPECT_EQ(player_stream_tag(&p, &stream), -1);
}

TEST(StreamTag, LongerThanTheBufferIsReadFromTheInput)
{
    TempDir dir;
    std::string picture(100000, '\x42');
    std::string data =
        tag24(frame24("TIT2", std::string("\0Long", 5)) + frame24("PRIV", std::string("p\0", 2) + picture));
    const size_t in_buffer = 1000;
    // The file continues exactly where the buffer stops, as the input of a player would. The tag
    // has 100037 bytes in all, so 99037 of them are here.
    trevo_test::write_file(dir.file("rest"), data.substr(in_buffer));
    // A tag whose header claims far more than the input holds.
    std::string lie = std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + std::string(990, '\0');
    // The false size is four bytes of 7F, or 2^28 - 1 = 268435455 bytes, against the 990 in the
    // buffer and the 5000 here.
    trevo_test::write_file(dir.file("short"), std::string(5000, '\0'));

    // The second runs out of input: reported, nothing shown, the buffered
    // part skipped, and no buffer sized by the claim.
    struct {
        std::string buffer, rest;
        bool shown;
    } cases[] = {
        {data.substr(0, in_buffer), "rest", true},
        {lie, "short", false},
    };
    for (const auto &c : cases) {
        lyn_stream stream;
        lyn_stream_init(&stream);
        lyn_stream_buffer(&stream, reinterpret_cast<const unsigned char *>(c.buffer.data()), c.buffer.size());
        stream.error_code = LYN_E_SYNC_LOST;
        player p = quiet_player();
        p.play_flags = PLAY_STREAM_TAGS;
        p.in_fd = open(dir.file(c.rest).c_str(), O_RDONLY);
        ASSERT_GE(p.in_fd, 0);
        int result = -2;
        std::string shown = capture_stderr([&] { result = player_stream_tag(&p, &stream); });
        close(p.in_fd);
        EXPECT_EQ(result, 0);
        // Only the title row is compared exactly. For the second case the wording of the report is
        // left open; it just must not be that row.
        EXPECT_EQ(shown == "          Title: Long\n", c.shown) << shown;
        // Only the buffered bytes remain to be skipped, since the others were read from the
        // descriptor and never entered the stream's buffer.
        EXPECT_EQ(stream.skip_bytes, in_buffer);
    }
}

TEST(TagDisplay, VbrScaleAsTheFieldHoldsIt)
{
    // Up to 100 the scale is 100 minus the field, so 78 gives 22 and 100 gives 0. From 101 on the
    // subtraction would wrap below zero, so the field is shown as it is, and as an unsigned number
    // up to the largest 32-bit value.
    struct {
        uint32_t quality;
        const char *shown;
    } cases[] = {
        {78, "      VBR Scale: 22/100\n"},
        {100, "      VBR Scale: 0/100\n"},
        {101, "      VBR Scale: 101\n"},
        {0xFFFFFFFFu, "      VBR Scale: 4294967295\n"},
    };
    for (const auto &c : cases) {
        player p = quiet_player();
        tag_init(&p.encoder_tag);
        p.encoder_tag.present = TAG_HAS_XING | TAG_XING_SIGNATURE;
        // Quality is the only field announced and there is no LAME part, so the scale is the
        // single row expected.
        p.encoder_tag.xing_fields = XING_HAS_QUALITY;
        p.encoder_tag.xing_quality = c.quality;
        EXPECT_EQ(capture_stderr([&] { show_encoder_tag(&p); }), c.shown);
    }
}
