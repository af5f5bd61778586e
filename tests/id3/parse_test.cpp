// Tag detection and parsing of ID3v1 and ID3v2.2/2.3/2.4 tags from small
// byte fixtures built here.
#include <gtest/gtest.h>

#include <cstring>

#include "bytes.h"

using namespace id3_test;

namespace {

// Returns one binary field of the first frame with this identifier. A missing frame and a field of
// another kind come back as two different texts, so a failed comparison shows which of them
// happened. The string is built with its length because the data may hold zero bytes.
std::string binary_of(const id3_tag *tag, const char *id, unsigned field)
{
    const id3_frame *frame = id3_tag_findframe(tag, id, 0);
    if (!frame)
        return "(none)";
    uint32_t length = 0;
    const id3_byte_t *data = id3_field_getbinarydata(id3_frame_field(frame, field), &length);
    return data ? std::string(reinterpret_cast<const char *>(data), length) : "(not binary)";
}

}  // namespace

TEST(Query, Sizes)
{
    // Expected sizes count the 10-byte header: a body of 1000 gives 1010, and the flag 0x10 adds a
    // 10-byte footer, giving 1020. For a footer ("3DI") the result is negative, the distance back
    // to the start of the tag. A size byte with its top bit set (0x80), a version byte of FF or
    // fewer than 10 bytes give 0. The last case is the largest size that 28 bits can state.
    struct {
        bytes in;
        int32_t size;
    } cases[] = {
        {"TAG", 128},
        {"TAx", 0},
        {bytes("ID3\x04\x00\x00", 6) + syncsafe(1000), 1010},
        {bytes("ID3\x04\x00\x10", 6) + syncsafe(1000), 1020},
        {bytes("3DI\x04\x00\x10", 6) + syncsafe(1000), -1010},
        {bytes("ID3\x04\x00\x00\x00\x00\x80\x00", 10), 0},
        {bytes("ID3\xFF\x00\x00\x00\x00\x00\x00", 10), 0},
        {bytes("ID3\x04\x00\x00\x00\x00\x00", 9), 0},
        {"ID", 0},
        {bytes("ID3\x03\x00\x00", 6) + syncsafe(0x0FFFFFFF), 0x0FFFFFFF + 10},
    };
    for (const auto &c : cases)
        EXPECT_EQ(id3_tag_query(bp(c.in), uint32_t(c.in.size())), c.size);
}

TEST(ParseV1, FramesAndVersion)
{
    // Track 200 is what makes this version 1.1 (0x0101); the second tag below has track 0 and
    // reads as 0x0100.
    tag_ptr tag(v1("Title", "Artist", "Album", "2004", "A comment", 200, 17));
    ASSERT_NE(tag.tag, nullptr);
    EXPECT_EQ(tag->tag_version, 0x0101u);
    // Masking with both bits and comparing with one checks two things at once: the V1 bit is set
    // and the compression bit is clear.
    EXPECT_EQ(tag->option_bits & (ID3_OPT_V1 | ID3_OPT_COMPRESS), ID3_OPT_V1);
    EXPECT_EQ(frame_ids(tag),
              (std::vector<std::string>{"TIT2", "TPE1", "TALB", "TDRC", "TRCK", "TCON", "COMM"}));
    EXPECT_EQ(strings(tag, "TRCK"), std::vector<std::string>{"200"});
    EXPECT_EQ(strings(tag, "TCON"), std::vector<std::string>{"17"});
    const id3_frame *comm = id3_tag_findframe(tag, "COMM", 0);
    // Field 3 of COMM is the text and field 1 the language. An ID3v1 comment states no language,
    // so "XXX" is expected there.
    EXPECT_EQ(narrow(id3_field_getfullstring(id3_frame_field(comm, 3))), "A comment");
    EXPECT_STREQ(id3_frame_field(comm, 1)->imm, "XXX");

    // A title of 30 spaces is trimmed to nothing and makes no frame. Track 0 and genre 255 make
    // none either, so the artist alone is left, without its trailing spaces.
    tag_ptr plain(v1(std::string(30, ' '), "Someone  ", "", "", "", 0, 255));
    ASSERT_NE(plain.tag, nullptr);
    EXPECT_EQ(plain->tag_version, 0x0100u);
    EXPECT_EQ(frame_ids(plain), std::vector<std::string>{"TPE1"});
    EXPECT_EQ(strings(plain, "TPE1"), std::vector<std::string>{"Someone"});

    EXPECT_EQ(parse(bytes("TAG") + bytes(100, 'x')), nullptr);  // short
}

TEST(ParseV2, Unsynchronisation)
{
    // The frame holds "a" FF E0; unsynchronisation puts a 00 after the FF.
    bytes body = frame(3, "TIT2", text("a\xFF\xE0"));
    // The last byte of the body is E0, so the zero lands between FF and E0. It goes in after
    // frame() has written its size, because in ID3v2.3 the whole tag is unsynchronised and a
    // frame's size counts the bytes as they are after decoding.
    body.insert(body.size() - 1, 1, '\0');
    tag_ptr v23(tag(3, body, ID3_HDR_UNSYNC));
    ASSERT_NE(v23.tag, nullptr);
    EXPECT_EQ(strings(v23, "TIT2"), std::vector<std::string>{"a\xFF\xE0"});

    // The header flag alone changes nothing in ID3v2.4: frames say so themselves.
    tag_ptr v24(tag(4, frame(4, "PRIV", bytes("x\0\xFF\x00\x01", 5)), ID3_HDR_UNSYNC));
    ASSERT_NE(v24.tag, nullptr);
    // Field 1 of PRIV is the data after the owner string "x" and its zero. The 00 after FF must
    // survive here; with the frame's own flag, below, it is taken out and FF 01 remains.
    EXPECT_EQ(binary_of(v24, "PRIV", 1), bytes("\xFF\x00\x01", 3));

    tag_ptr frame_flag(tag(4, frame(4, "PRIV", bytes("x\0\xFF\x00\x01", 5), ID3_FF_UNSYNC)));
    ASSERT_NE(frame_flag.tag, nullptr);
    EXPECT_EQ(binary_of(frame_flag, "PRIV", 1), bytes("\xFF\x01", 2));

    // A tag that ends in FF 00.
    tag_ptr at_end(tag(3, frame(3, "PRIV", bytes("x\0\xFF", 3)) + bytes(1, '\0'), ID3_HDR_UNSYNC));
    ASSERT_NE(at_end.tag, nullptr);
    EXPECT_EQ(binary_of(at_end, "PRIV", 1), "\xFF");
}

TEST(ParseV2, Version22Translation)
{
    // Three-letter identifiers of ID3v2.2 meet four different fates here: TT2 and TCO have a
    // successor, TYE is obsolete and XYZ is unknown. The 16 zero bytes are padding.
    bytes body = frame(2, "TT2", text("Song")) + frame(2, "TYE", text("1999")) + frame(2, "XYZ", "raw") +
                 frame(2, "TCO", text("(17)(18)Blues")) + bytes(16, '\0');
    tag_ptr t(tag(2, body));
    ASSERT_NE(t.tag, nullptr);
    EXPECT_EQ(t->tag_version, 0x0200u);
    // TDRC stands last because it is made from the year of TYE, not read from the tag. The old TYE
    // frame stays in its place as ZOBS, and the unknown XYZ gets a Y in front.
    EXPECT_EQ(frame_ids(t), (std::vector<std::string>{"TIT2", "ZOBS", "YXYZ", "TCON", "TDRC"}));
    EXPECT_EQ(strings(t, "TIT2"), std::vector<std::string>{"Song"});
    const id3_frame *zobs = id3_tag_findframe(t, "ZOBS", 0);
    // Field 0 of ZOBS keeps the identifier that the frame had before, widened to four characters
    // in the same way as XYZ: TYE becomes YTYE.
    EXPECT_STREQ(id3_field_getframeid(id3_frame_field(zobs, 0)), "YTYE");
    EXPECT_EQ(zobs->frame_flags, 0x6000);
    const id3_frame *yxyz = id3_tag_findframe(t, "YXYZ", 0);
    EXPECT_STREQ(yxyz->caption, "Experimental frame");
    EXPECT_EQ(yxyz->frame_flags, 0x6000);
    EXPECT_EQ(strings(t, "TCON"), (std::vector<std::string>{"17", "18", "Blues"}));
    EXPECT_EQ(strings(t, "TDRC"), std::vector<std::string>{"1999"});

    // The header bit that announces an extended header in later versions means compression in
    // ID3v2.2, which never defined a method for it. The whole tag is therefore refused.
    EXPECT_EQ(parse(tag(2, bytes(10, '\0'), ID3_HDR_EXTENDED)), nullptr);
}

TEST(ParseV2, GenreFixup)
{
    // References in parentheses at the start become strings of their own, and the text after them
    // is the last string. A doubled "((" stands for a literal parenthesis, so "((Rock)" gives
    // "(Rock)". An empty pair gives one empty string, and an unclosed "(12" still gives "12".
    struct {
        std::string in;
        std::vector<std::string> out;
    } cases[] = {
        {"(17)(18)Blues", {"17", "18", "Blues"}},
        {"(RX)", {"RX"}},
        {"((Rock)", {"(Rock)"}},
        {"Rock", {"Rock"}},
        {"()", {""}},
        {"(12", {"12"}},
    };
    for (const auto &c : cases) {
        tag_ptr t(tag(3, frame(3, "TCON", text(c.in))));
        ASSERT_NE(t.tag, nullptr) << c.in;
        EXPECT_EQ(strings(t, "TCON"), c.out) << c.in;
    }
    // In ID3v2.4 the text is a plain list.
    tag_ptr v24(tag(4, frame(4, "TCON", text(bytes("(17)\0Rock", 9)))));
    EXPECT_EQ(strings(v24, "TCON"), (std::vector<std::string>{"(17)", "Rock"}));
}

TEST(ParseV2, RecordingTimeFromOldFrames)
{
    // TDAT is day then month, so 3112 becomes 12-31 and 0102 becomes 02-01. Each part needs the
    // one before it: without a year there is no TDRC at all, and a time without a date leaves just
    // the year. A year of two digits is not accepted.
    struct {
        bytes frames;
        std::vector<std::string> tdrc;
    } cases[] = {
        {frame(3, "TYER", text("2004")) + frame(3, "TDAT", text("3112")) + frame(3, "TIME", text("2359")),
         {"2004-12-31T23:59"}},
        {frame(3, "TDAT", text("3112")), {}},
        {frame(3, "TYER", text("2004")) + frame(3, "TIME", text("2359")), {"2004"}},
        {frame(3, "TYER", text("04")), {}},
        {frame(3, "TYER", text("2004")) + frame(3, "TDAT", text("0102")), {"2004-02-01"}},
    };
    for (const auto &c : cases) {
        tag_ptr t(tag(3, c.frames));
        ASSERT_NE(t.tag, nullptr);
        EXPECT_EQ(strings(t, "TDRC"), c.tdrc);
        // Each case holds at least one old frame, and building TDRC, or failing to, must not lose
        // it: it stays available as ZOBS.
        EXPECT_NE(id3_tag_findframe(t, "ZOBS", 0), nullptr);
    }
}

TEST(ParseV2, TextLists)
{
    // Two UTF-16 strings, each with a byte order mark of its own, and no terminator after the
    // second. The "x" at the end is half a character and must be ignored. The literals are split
    // because a hex escape would otherwise take in the letters A and B as further digits.
    tag_ptr utf16(tag(4, frame(4, "TPE1",
                               text(bytes("\xFF\xFE"
                                          "A\0\0\0\xFF\xFE"
                                          "B\0",
                                          10) +
                                        "x",
                                    ID3_ENC_UTF16))));
    ASSERT_NE(utf16.tag, nullptr);
    EXPECT_EQ(strings(utf16, "TPE1"), (std::vector<std::string>{"A", "B"}));

    // The two UTF-8 bytes C3 B6 are one character, which strings() gives back as the single byte
    // F6.
    tag_ptr utf8(tag(4, frame(4, "TPE1", text(bytes("One\0Tw\xC3\xB6", 8), ID3_ENC_UTF8))));
    EXPECT_EQ(strings(utf8, "TPE1"), (std::vector<std::string>{"One", "Tw\xF6"}));

    // An unknown encoding, or no payload at all: the frame cannot be read
    // and is dropped, counted; the tag stays.
    for (const bytes &payload : {text("x", 4), bytes()}) {
        tag_ptr t(tag(4, frame(4, "TIT2", payload) + frame(4, "TALB", text("Album"))));
        ASSERT_NE(t.tag, nullptr);
        EXPECT_EQ(frame_ids(t), std::vector<std::string>{"TALB"});
        EXPECT_EQ(t->damaged_frames, 1u);
        EXPECT_STREQ(t->damaged_id, "TIT2");
    }
}

TEST(ParseV2, PaddingEndsFrames)
{
    // A zero byte where an identifier should begin ends the frames, so the text after it is not
    // read as one.
    tag_ptr t(tag(3, frame(3, "TIT2", text("A")) + bytes(1, '\0') + "garbage that is not a frame"));
    ASSERT_NE(t.tag, nullptr);
    EXPECT_EQ(frame_ids(t), std::vector<std::string>{"TIT2"});
    // The padded size covers the whole tag: 10 bytes of header, 12 for the frame (10 of header,
    // the encoding byte and "A"), the one zero and the 27 bytes of text behind it.
    EXPECT_EQ(t->padded_size, 10u + 12 + 1 + 27);
}

TEST(ParseV2, CompressedFrames)
{
    bytes plain = text("a compressed title");
    bytes packed = zlib(plain);
    // ID3v2.3 puts the inflated size in front of the data as a plain 32-bit number. ID3v2.4,
    // below, writes it as a syncsafe one and has a separate flag to say that it is there.
    tag_ptr v23(tag(3, frame(3, "TIT2", be(uint32_t(plain.size()), 4) + packed, 0x0080)));
    ASSERT_NE(v23.tag, nullptr);
    EXPECT_EQ(strings(v23, "TIT2"), std::vector<std::string>{"a compressed title"});
    EXPECT_EQ(id3_tag_findframe(v23, "TIT2", 0)->plain_length, plain.size());

    tag_ptr v24(tag(4, frame(4, "TIT2", syncsafe(uint32_t(plain.size())) + packed,
                             ID3_FF_COMPRESSED | ID3_FF_DATA_LENGTH)));
    ASSERT_NE(v24.tag, nullptr);
    EXPECT_EQ(strings(v24, "TIT2"), std::vector<std::string>{"a compressed title"});

    // Stated sizes that are lies, too small and too large, data that is
    // not compressed, no stated size: the frame cannot be read and is
    // dropped as damaged. One past what any frame may inflate to drops it
    // for the limits.
    const bytes damaged[] = {
        tag(3, frame(3, "TIT2", be(5, 4) + packed, 0x0080)),
        tag(3, frame(3, "TIT2", be(uint32_t(plain.size() + 1), 4) + packed, 0x0080)),
        tag(3, frame(3, "TIT2", be(uint32_t(plain.size()), 4) + "not zlib", 0x0080)),
        tag(4, frame(4, "TIT2", packed, ID3_FF_COMPRESSED)),
    };
    // The two counters must stay apart: a frame that cannot be read counts as damaged, one refused
    // for its size as dropped. In both cases the tag itself is still returned, without the frame.
    for (const bytes &b : damaged) {
        tag_ptr t(b);
        ASSERT_NE(t.tag, nullptr) << &b - damaged;
        EXPECT_EQ(t->frame_count, 0u);
        EXPECT_EQ(t->damaged_frames, 1u);
        EXPECT_EQ(t->dropped_frames, 0u);
    }
    tag_ptr absurd(tag(3, frame(3, "TIT2", be(0xFFFFFFF0u, 4) + packed, 0x0080)));
    ASSERT_NE(absurd.tag, nullptr);
    EXPECT_EQ(absurd->frame_count, 0u);
    EXPECT_EQ(absurd->dropped_frames, 1u);
    EXPECT_EQ(absurd->damaged_frames, 0u);
}

TEST(ParseV2, RawFrames)
{
    // The first payload byte of an encrypted frame names the method, 0x81 here, and is not part of
    // the raw data. The second frame has a flag that ID3v2.4 does not define, so it is kept raw as
    // well.
    tag_ptr t(tag(4, frame(4, "TIT2", bytes("\x81secret", 7), ID3_FF_ENCRYPTED) +
                         frame(4, "TPE1", text("odd flags"), 0x0080)));
    ASSERT_NE(t.tag, nullptr);
    const id3_frame *encrypted = id3_tag_findframe(t, "TIT2", 0);
    EXPECT_EQ(encrypted->crypt_method, 0x81);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(encrypted->raw_data), encrypted->raw_length), "secret");
    // The content cannot be read, so the text field has no strings, while the raw bytes are still
    // there for the caller.
    EXPECT_EQ(id3_field_getnstrings(id3_frame_field(encrypted, 1)), 0u);
    const id3_frame *odd = id3_tag_findframe(t, "TPE1", 0);
    EXPECT_EQ(odd->frame_flags, 0x0080);
    // Nothing is taken off the payload: the encoding byte and the 9 characters of "odd flags" make
    // 10.
    EXPECT_EQ(odd->raw_length, 10u);

    tag_ptr v23(
        tag(3, frame(3, "TIT2", text("x"), 0x0001) + frame(3, "TPE1", "\x05" + text("grouped"), 0x0020)));
    ASSERT_NE(v23.tag, nullptr);
    // The unknown ID3v2.3 flag is not carried over, since its bit could mean something else in
    // ID3v2.4 terms. The known grouping flag, 0x0020, is translated to ID3_FF_GROUPING, and its
    // group byte is taken off the front.
    EXPECT_EQ(id3_tag_findframe(v23, "TIT2", 0)->frame_flags, 0);
    EXPECT_NE(id3_tag_findframe(v23, "TIT2", 0)->raw_data, nullptr);
    EXPECT_EQ(id3_tag_findframe(v23, "TPE1", 0)->group_symbol, 5);
    EXPECT_EQ(id3_tag_findframe(v23, "TPE1", 0)->frame_flags, ID3_FF_GROUPING);
    EXPECT_EQ(strings(v23, "TPE1"), std::vector<std::string>{"grouped"});
}

TEST(ParseV2, ExtendedHeaders)
{
    bytes frames = frame(3, "TIT2", text("crc"));
    bytes padding(8, '\0');
    // The ID3v2.3 size leaves out its own four bytes: 2 of flags, 4 of padding size and 4 of CRC
    // make 10. The CRC is taken over the frames without the padding.
    auto v23_ext = [&](uint32_t crc) {
        return tag(
            3, be(10, 4) + be(0x8000, 2) + be(uint32_t(padding.size()), 4) + be(crc, 4) + frames + padding,
            ID3_HDR_EXTENDED);
    };
    uint32_t crc = id3_crc_calculate(bp(frames), uint32_t(frames.size()));
    tag_ptr good(v23_ext(crc));
    ASSERT_NE(good.tag, nullptr);
    EXPECT_EQ(good->ext_flags, ID3_EXT_CRC);
    EXPECT_EQ(strings(good, "TIT2"), std::vector<std::string>{"crc"});
    // One wrong bit in the CRC refuses the whole tag, and so does a padding size of 1000, more
    // than the body holds.
    EXPECT_EQ(parse(v23_ext(crc ^ 1)), nullptr);
    EXPECT_EQ(parse(tag(3, be(6, 4) + be(0, 2) + be(1000, 4) + frames, ID3_HDR_EXTENDED)), nullptr);

    // In ID3v2.4 the CRC covers the padding too, so it is joined to the frames before the sum is
    // taken.
    bytes frames4 = frame(4, "TIT2", text("v4")) + padding;
    uint32_t crc4 = id3_crc_calculate(bp(frames4), uint32_t(frames4.size()));
    // A 32-bit CRC needs five bytes of 7 bits: the top four bits go in the first, the other 28 in
    // the syncsafe number after it.
    bytes crc_block = bytes(1, char((crc4 >> 28) & 0x0F)) + syncsafe(crc4);
    // This size includes itself: 4 bytes of size, the count of flag bytes and the flag byte make
    // 6, the CRC block adds 1 + 5 and the restrictions 1 + 1, so 14. Each block starts with its
    // length, and the blocks follow in the order of their flags.
    bytes ext = syncsafe(6 + 1 + 5 + 2) + "\x01" + char(ID3_EXT_CRC | ID3_EXT_RESTRICTIONS) + "\x05" +
                crc_block + "\x01\x2A";
    tag_ptr v24(tag(4, ext + frames4, ID3_HDR_EXTENDED));
    ASSERT_NE(v24.tag, nullptr);
    EXPECT_EQ(v24->ext_flags, ID3_EXT_CRC | ID3_EXT_RESTRICTIONS);
    EXPECT_EQ(v24->restrict_bits, 0x2A);
    EXPECT_EQ(strings(v24, "TIT2"), std::vector<std::string>{"v4"});

    // The update flag carries no data but still has a length byte, zero, which makes the size 7.
    bytes update = syncsafe(7) + "\x01" + char(ID3_EXT_UPDATE) + bytes(1, '\0');
    tag_ptr upd(tag(4, update + frames4, ID3_HDR_EXTENDED));
    ASSERT_NE(upd.tag, nullptr);
    EXPECT_EQ(upd->ext_flags, ID3_EXT_UPDATE);

    const bytes bad[] = {
        syncsafe(5) + "\x01\x00",                              // too small
        syncsafe(100) + "\x01\x00",                            // larger than the body
        syncsafe(6) + bytes("\x00\x00", 2),                    // no flag bytes
        syncsafe(7) + "\x01" + char(ID3_EXT_UPDATE) + "\x05",  // block does not fit
    };
    for (const auto &b : bad)
        EXPECT_EQ(parse(tag(4, b + frames4, ID3_HDR_EXTENDED)), nullptr);
    EXPECT_EQ(parse(tag(4, bytes(2, 'x'), ID3_HDR_EXTENDED)), nullptr);
}

TEST(ParseV2, MalformedInputIsRejected)
{
    bytes good = tag(4, frame(4, "TIT2", text("Title")) + frame(4, "TPE1", text("Artist")), ID3_HDR_FOOTER) +
                 footer(4, 0);
    const bytes cases[] = {
        good.substr(0, good.size() - 1),          // footer cut short
        tag(5, frame(4, "TIT2", text("Title"))),  // unknown major version
        tag(1, frame(4, "TIT2", text("Title"))),
        bytes("3DI\x04\x00\x00", 6) + syncsafe(0),  // a footer is not a tag
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse(c), nullptr) << &c - cases;

    // Frames that cannot be read are dropped, counted, the first named;
    // the frames before them are kept.
    const struct {
        bytes tag;
        std::vector<std::string> kept;
        const char *first;
    } frames[] = {
        {tag(3,
             frame(3, "TIT2", text("Title")) + bytes("TPE1\x00\x00\x01\x00\x00\x00x", 11)),  // past the end
         {"TIT2"},
         "TPE1"},
        {tag(3, frame(3, "TIT2", text("Title")) + "TPE"), {"TIT2"}, "TPE?"},  // truncated header
        {tag(3, frame(3, "tit2", text("Title"))), {}, "???2"},                // invalid identifier
        {tag(4, frame(4, "TIT2", "", ID3_FF_GROUPING)), {}, "TIT2"},          // no room for the group
        {tag(4, "TIT2" + syncsafe(2) + bytes("\x00\x01", 2) + "ab"),
         {},
         "TIT2"},  // length indicator does not fit
    };
    for (const auto &c : frames) {
        tag_ptr t(c.tag);
        ASSERT_NE(t.tag, nullptr) << &c - frames;
        EXPECT_EQ(frame_ids(t), c.kept) << &c - frames;
        EXPECT_EQ(t->damaged_frames, 1u) << &c - frames;
        EXPECT_STREQ(t->damaged_id, c.first) << &c - frames;
    }
    // The uncut tag parses, which shows that the first case above was refused for its one missing
    // byte.
    tag_ptr whole(good);
    ASSERT_NE(whole.tag, nullptr);
    EXPECT_EQ(frame_ids(whole), (std::vector<std::string>{"TIT2", "TPE1"}));

    // A header that claims 256 MB, on a buffer of 20 bytes.
    bytes huge = bytes("ID3\x04\x00\x00", 6) + syncsafe(0x0FFFFFFF) + frame(4, "TIT2", text("x"));
    EXPECT_EQ(parse(huge), nullptr);
}

TEST(ParseV2, MutationsNeverCrash)
{
    bytes body = frame(3, "TIT2", text("Title")) + frame(3, "COMM", text("eng\0desc\0body")) +
                 frame(3, "TCON", text("(17)Rock")) +
                 frame(3, "TXXX", text(bytes("\xFF\xFEk\0\0\0v\0", 8), 1)) +
                 frame(3, "APIC", text(bytes("image/png\0\x03\0\x89PNG", 15))) + bytes(4, '\0');
    // The frames are built in the ID3v2.3 layout and read under all three versions, so the other
    // parsers also meet frames not written for them. Version 3 is marked as unsynchronised to take
    // in that decoding step as well.
    for (int major : {2, 3, 4}) {
        bytes original = tag(major, body, major == 3 ? ID3_HDR_UNSYNC : 0);
        for (size_t i = 0; i < original.size(); ++i) {
            for (int value : {0x00, 0x01, 0x7F, 0xFF}) {
                bytes mutated = original;
                mutated[i] = char(value);
                // Nothing is compared: the test passes if each changed or shortened tag can be
                // parsed and released. A refused one gives null, which id3_tag_delete has to
                // accept.
                id3_tag_delete(parse(mutated));
                id3_tag_delete(parse(mutated.substr(0, i)));
            }
        }
    }
}
