// Tag, frame and field model; frame-type, compatibility and genre tables.
#include <gtest/gtest.h>

#include <cstring>

#include "bytes.h"

using namespace id3_test;

TEST(Frame, ValidIds)
{
    EXPECT_EQ(id3_frame_validid("TIT2"), 1);
    EXPECT_EQ(id3_frame_validid("tit2"), 0);
    EXPECT_EQ(id3_frame_validid("TIT"), 0);
    EXPECT_EQ(id3_frame_validid(nullptr), 0);
    // Creating a frame applies the same test to the identifier, so a malformed one gives null and
    // no frame.
    EXPECT_EQ(id3_frame_new("ti t"), nullptr);
}

// An identifier with an entry of its own gets that type. Otherwise the first letter decides: T, W
// and X each have a generic type, and the rest, like ABCD, become an unknown frame with a single
// field.
TEST(Frame, TypesChosenById)
{
    struct {
        const char *id;
        const char *caption;
        uint32_t fields;
        int flags;
    } cases[] = {
        {"TIT2", "Title/songname/content description", 2, 0},
        {"TLEN", "Length", 2, 0x2000},
        {"TXYZ", "Unknown text information frame", 2, 0},
        {"TYER", "Unknown text information frame", 2, 0},
        {"WXYZ", "Unknown URL link frame", 1, 0},
        {"XABC", "Experimental frame", 1, 0},
        {"ABCD", "Unknown frame", 1, 0},
        {"EQUA", "Obsolete frame", 1, 0x6000},
        {"RVAD", "Obsolete frame", 1, 0x6000},
        {"COMR", "Commercial frame", 9, 0},
        {"RVRB", "Reverb", 10, 0},
        {"ZOBS", "Obsolete frame", 2, 0x6000},
    };
    for (const auto &c : cases) {
        id3_frame *frame = id3_frame_new(c.id);
        ASSERT_NE(frame, nullptr) << c.id;
        EXPECT_STREQ(frame->caption, c.caption) << c.id;
        EXPECT_EQ(frame->field_count, c.fields) << c.id;
        EXPECT_EQ(frame->frame_flags, c.flags) << c.id;
        // The frame keeps the identifier it was asked for even when its type is a generic one, so
        // TXYZ is not renamed.
        EXPECT_STREQ(frame->frame_id, c.id);
        id3_frame_delete(frame);
    }
    EXPECT_STREQ(id3_frametype_lookup("TIT2", 4)->caption_text, "Title/songname/content description");
    // The length is part of the match: three letters that begin a known identifier find nothing.
    EXPECT_EQ(id3_frametype_lookup("TIT", 3), nullptr);
    EXPECT_EQ(id3_frametype_lookup("tit2", 4), nullptr);
}

// One field is set up again for kind after kind. Since id3_field_init must also work on the
// uninitialised variable, it cannot release old contents; id3_field_finish comes first wherever
// the field held a string, a list or binary data.
TEST(Field, Setters)
{
    id3_field f;
    id3_field_init(&f, ID3_FK_INT8);
    EXPECT_EQ(id3_field_setint(&f, 127), 0);
    EXPECT_EQ(id3_field_setint(&f, -128), 0);
    // An 8-bit field takes -128 to 127. The refused 128 leaves the earlier value in place, as the
    // next line shows.
    EXPECT_EQ(id3_field_setint(&f, 128), -1);
    EXPECT_EQ(id3_field_getint(&f), -128);
    id3_field_init(&f, ID3_FK_INT32);
    // The minimum is written as a difference because 2147483648 does not fit an int, so its
    // negation would have a wider type.
    for (int32_t v : {0, 2147483647, int32_t(-2147483647 - 1)}) {
        EXPECT_EQ(id3_field_setint(&f, v), 0);
        EXPECT_EQ(id3_field_getint(&f), v);
    }

    id3_field_init(&f, ID3_FK_LATIN1);
    EXPECT_EQ(id3_field_setlatin1(&f, reinterpret_cast<const id3_latin1_t *>("ok")), 0);
    // A line break is refused in this kind of field, and unlike the integer above the field loses
    // its old value: "ok" is gone and an empty string is read back.
    EXPECT_EQ(id3_field_setlatin1(&f, reinterpret_cast<const id3_latin1_t *>("a\nb")), -1);
    ASSERT_NE(id3_field_getlatin1(&f), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(id3_field_getlatin1(&f)), "");
    EXPECT_EQ(id3_field_getstring(&f), nullptr);
    EXPECT_EQ(id3_field_setstring(&f, nullptr), -1);  // kind mismatch
    id3_field_finish(&f);

    id3_field_init(&f, ID3_FK_STRING_LIST);
    auto a = ucs4(U"one"), b = ucs4(U"two");
    const id3_ucs4_t *list[] = {a.data(), b.data()};
    EXPECT_EQ(id3_field_setstrings(&f, 2, list), 0);
    // Adding null is not an error: it appends an empty string, which counts as the third entry at
    // index 2.
    EXPECT_EQ(id3_field_addstring(&f, nullptr), 0);
    EXPECT_EQ(id3_field_getnstrings(&f), 3u);
    EXPECT_EQ(narrow(id3_field_getstrings(&f, 1)), "two");
    EXPECT_EQ(narrow(id3_field_getstrings(&f, 2)), "");
    EXPECT_EQ(id3_field_getstrings(&f, 3), nullptr);
    id3_field_finish(&f);
    // A finished list can still be asked for its count and answers 0.
    EXPECT_EQ(id3_field_getnstrings(&f), 0u);

    id3_field_init(&f, ID3_FK_LANGUAGE);
    EXPECT_STREQ(f.imm, "XXX");
    EXPECT_EQ(id3_field_setlanguage(&f, "eng"), 0);
    EXPECT_STREQ(f.imm, "eng");
    // A code of the wrong length is refused and also resets the field to "XXX", so the earlier
    // "eng" does not survive the failure.
    EXPECT_EQ(id3_field_setlanguage(&f, "en"), -1);
    EXPECT_STREQ(f.imm, "XXX");

    id3_field_init(&f, ID3_FK_FRAME_ID);
    EXPECT_EQ(id3_field_setframeid(&f, "TIT2"), 0);
    // Here a refused value leaves the old identifier alone, unlike the language field above.
    EXPECT_EQ(id3_field_setframeid(&f, "bad!"), -1);
    EXPECT_STREQ(id3_field_getframeid(&f), "TIT2");

    id3_field_init(&f, ID3_FK_BINARY);
    uint32_t length = 99;
    // An empty binary field gives a non-null pointer with length 0, which keeps it apart from a
    // refused call, where the pointer is null. The 99 set before shows that the length is really
    // written.
    EXPECT_NE(id3_field_getbinarydata(&f, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(id3_field_setbinarydata(&f, reinterpret_cast<const id3_byte_t *>("xyz"), 3), 0);
    EXPECT_EQ(std::memcmp(id3_field_getbinarydata(&f, &length), "xyz", 3), 0);
    EXPECT_EQ(length, 3u);
    id3_field_finish(&f);
}

TEST(Tag, OptionsAndFrameSharing)
{
    id3_tag *one = id3_tag_new();
    id3_tag *two = id3_tag_new();
    // The second argument is a mask of the bits to change and the third gives their values. A mask
    // of 0 changes nothing and so reads the options, here the defaults of a new tag.
    EXPECT_EQ(id3_tag_options(one, 0, ~0), ID3_OPT_COMPRESS | ID3_OPT_CRC);
    // Only CRC and V1 are in the mask: CRC is cleared because the values lack it, V1 is set, and
    // COMPRESS stays as it was.
    EXPECT_EQ(id3_tag_options(one, ID3_OPT_CRC | ID3_OPT_V1, ID3_OPT_V1), ID3_OPT_COMPRESS | ID3_OPT_V1);

    id3_frame *shared = id3_frame_new("TIT2");
    id3_frame *own = id3_frame_new("TPE1");
    ASSERT_EQ(id3_tag_attachframe(one, shared), 0);
    ASSERT_EQ(id3_tag_attachframe(one, own), 0);
    ASSERT_EQ(id3_tag_attachframe(two, shared), 0);
    // Each tag that holds the frame counts as one reference, and the frame lives until the last
    // holder lets go.
    EXPECT_EQ(shared->refs, 2u);
    id3_frame_delete(shared);  // held: nothing happens
    id3_tag_delete(one);
    EXPECT_EQ(shared->refs, 1u);
    EXPECT_EQ(id3_tag_findframe(two, "TIT2", 0), shared);

    EXPECT_EQ(id3_tag_detachframe(two, own), -1);
    EXPECT_EQ(id3_tag_detachframe(two, shared), 0);
    EXPECT_EQ(two->frame_count, 0u);
    // Detaching gives up the reference but does not free the frame, even at 0. The caller owns it
    // from here on and must delete it.
    EXPECT_EQ(shared->refs, 0u);
    id3_frame_delete(shared);
    id3_tag_delete(two);
}

TEST(Tag, FindFrameTranslatesOldIds)
{
    id3_tag *tag = id3_tag_new();
    for (const char *id : {"TIT2", "TDOR", "TIPL", "TYER", "TCON", "TPE1"})
        id3_tag_attachframe(tag, id3_frame_new(id));
    // TORY is not in the tag; the search first turns the old identifier into its successor TDOR.
    // IPLS becomes TIPL in the same way.
    EXPECT_STREQ(id3_tag_findframe(tag, "TORY", 0)->frame_id, "TDOR");
    EXPECT_STREQ(id3_tag_findframe(tag, "IPLS", 0)->frame_id, "TIPL");
    // TYER has a compatibility entry without a new identifier (see Compat.Lookup), so the search
    // goes on with TYER itself.
    EXPECT_STREQ(id3_tag_findframe(tag, "TYER", 0)->frame_id, "TYER");
    EXPECT_STREQ(id3_tag_findframe(tag, "TCON", 0)->frame_id, "TCON");
    // Null matches every frame, so the index counts through the whole tag from 0: 2 is the third
    // frame attached.
    EXPECT_STREQ(id3_tag_findframe(tag, nullptr, 2)->frame_id, "TIPL");
    // A shorter identifier matches as a prefix. All six frames begin with T, so index 5 is the
    // last of them and 6 finds nothing.
    EXPECT_STREQ(id3_tag_findframe(tag, "T", 5)->frame_id, "TPE1");
    EXPECT_EQ(id3_tag_findframe(tag, "T", 6), nullptr);
    EXPECT_EQ(id3_tag_findframe(tag, "", 6), nullptr);
    id3_tag_delete(tag);
}

TEST(Compat, Lookup)
{
    EXPECT_STREQ(id3_compat_lookup("TT2", 3)->new_id, "TIT2");
    ASSERT_NE(id3_compat_lookup("TYER", 4), nullptr);
    // An entry without a new identifier differs from no entry: the old frame is known but has no
    // direct successor. Callers must check both pointers.
    EXPECT_EQ(id3_compat_lookup("TYER", 4)->new_id, nullptr);
    EXPECT_EQ(id3_compat_lookup("TT2", 4), nullptr);
    EXPECT_NE(id3_compat_lookup("TCO", 3)->fixup_fn, nullptr);
    EXPECT_EQ(id3_compat_lookup("TIT2", 4), nullptr);
}

// A number is replaced by its name up to 147, the last in the table; 148 and a number too large
// for any integer come back as the text they were. Leading zeros don't matter, so "007" is 7, and
// RX and CR count only as the whole string.
TEST(Genre, Names)
{
    struct {
        std::u32string in, out;
    } cases[] = {
        {U"17", U"Rock"},
        {U"147", U"Synthpop"},
        {U"148", U"148"},
        {U"RX", U"Remix"},
        {U"CR", U"Cover"},
        {U"RXX", U"RXX"},
        {U"Rock", U"Rock"},
        {U"0", U"Blues"},
        {U"007", U"Hip-Hop"},
        {U"", U""},
        {U"99999999999999999999", U"99999999999999999999"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wide(id3_genre_name(ucs4(c.in).data())), c.out) << narrow(ucs4(c.in).data());
    // A null name gives an empty string, while an index outside the table gives null.
    EXPECT_EQ(wide(id3_genre_name(nullptr)), U"");
    EXPECT_EQ(narrow(id3_genre_index(79)), "Hard Rock");
    EXPECT_EQ(id3_genre_index(148), nullptr);

    // The comparison ignores case and treats the space like the hyphen in "Hip-Hop".
    EXPECT_EQ(id3_genre_number(ucs4(U"hip hop").data()), 7);
    EXPECT_EQ(id3_genre_number(ucs4(U"300").data()), -1);
    // Numbers are accepted up to 255, what the single genre byte of ID3v1 can hold, even where no
    // name exists; 300 does not fit.
    EXPECT_EQ(id3_genre_number(ucs4(U"255").data()), 255);
    EXPECT_EQ(id3_genre_number(ucs4(U"no such genre").data()), -1);
    EXPECT_EQ(id3_genre_number(ucs4(U"DRUM & BASS").data()), 127);
    EXPECT_EQ(id3_genre_number(ucs4(U"").data()), -1);
}

TEST(Field, NullFieldsAreRefusedNotDereferenced)
{
    // id3_frame_field gives null for an index out of range; everything that
    // takes a field accepts that.
    id3_frame *frame = id3_frame_new("TIT2");
    ASSERT_NE(frame, nullptr);
    id3_field *none = id3_frame_field(frame, frame->field_count);
    ASSERT_EQ(none, nullptr);
    EXPECT_EQ(id3_field_type(none), ~0u);
    // The value -1 is also one that an integer field can hold, so the result alone does not tell a
    // refusal from a stored -1.
    EXPECT_EQ(id3_field_getint(none), -1);
    EXPECT_EQ(id3_field_gettextencoding(none), -1);
    EXPECT_EQ(id3_field_getlatin1(none), nullptr);
    EXPECT_EQ(id3_field_getfulllatin1(none), nullptr);
    EXPECT_EQ(id3_field_getstring(none), nullptr);
    EXPECT_EQ(id3_field_getfullstring(none), nullptr);
    EXPECT_EQ(id3_field_getnstrings(none), 0u);
    EXPECT_EQ(id3_field_getstrings(none, 0), nullptr);
    EXPECT_EQ(id3_field_getframeid(none), nullptr);
    uint32_t length = 99;
    EXPECT_EQ(id3_field_getbinarydata(none, &length), nullptr);
    // The length is set to 0 even when the call is refused, so a caller that looks only at the
    // length reads nothing.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(id3_field_getbinarydata(none, nullptr), nullptr);

    // The values passed below are well formed, so each refusal can only come from the null field.
    const id3_ucs4_t text[] = {'a', 0};
    const id3_ucs4_t *list[] = {text};
    const id3_byte_t data[] = {1};
    EXPECT_EQ(id3_field_settextencoding(none, ID3_ENC_UTF8), -1);
    EXPECT_EQ(id3_field_setint(none, 1), -1);
    EXPECT_EQ(id3_field_setlatin1(none, reinterpret_cast<const id3_latin1_t *>("a")), -1);
    EXPECT_EQ(id3_field_setfulllatin1(none, reinterpret_cast<const id3_latin1_t *>("a")), -1);
    EXPECT_EQ(id3_field_setstring(none, text), -1);
    EXPECT_EQ(id3_field_setfullstring(none, text), -1);
    EXPECT_EQ(id3_field_setstrings(none, 1, list), -1);
    EXPECT_EQ(id3_field_addstring(none, text), -1);
    EXPECT_EQ(id3_field_setlanguage(none, "eng"), -1);
    EXPECT_EQ(id3_field_setframeid(none, "TIT2"), -1);
    EXPECT_EQ(id3_field_setbinarydata(none, data, 1), -1);

    // A binary getter on a field of another kind gives no length either.
    length = 99;
    EXPECT_EQ(id3_field_getbinarydata(id3_frame_field(frame, 0), &length), nullptr);
    EXPECT_EQ(length, 0u);
    id3_frame_delete(frame);

    EXPECT_EQ(id3_tag_findframe(nullptr, "TIT2", 0), nullptr);
    EXPECT_EQ(id3_tag_findframe(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(id3_file_tag(nullptr), nullptr);
    // Closing nothing counts as success.
    EXPECT_EQ(id3_file_close(nullptr), 0);
}

TEST(Tag, LengthBeyondWhatAHeaderStatesIsRefused)
{
    id3_tag *tag = id3_tag_new();
    ASSERT_NE(tag, nullptr);
    // Every option is cleared, so neither compression nor a CRC changes the size rendered below.
    id3_tag_options(tag, ~0, 0);
    id3_frame *title = id3_frame_new("TIT2");
    const id3_ucs4_t text[] = {'a', 0};
    const id3_ucs4_t *list[] = {text};
    id3_field_setstrings(id3_frame_field(title, 1), 1, list);
    id3_tag_attachframe(tag, title);

    // The rows build on each other: a refused length must leave the one before, so the three rows
    // after the maximum still expect the maximum. The last row shows that 0 is accepted and takes
    // the padding away.
    const struct {
        uint32_t length;
        int result;
        uint32_t padded;
    } cases[] = {
        {1024, 0, 1024},
        {ID3_TAG_LENGTH_MAX, 0, ID3_TAG_LENGTH_MAX},
        {ID3_TAG_LENGTH_MAX + 1, -1, ID3_TAG_LENGTH_MAX},
        {300u << 20, -1, ID3_TAG_LENGTH_MAX},
        {0xFFFFFFFFu, -1, ID3_TAG_LENGTH_MAX},
        {0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(id3_tag_setlength(tag, c.length), c.result);
        EXPECT_EQ(tag->padded_size, c.padded);
    }
    EXPECT_EQ(id3_tag_setlength(nullptr, 10), -1);

    // The largest padded tag is counted at its full size (nothing is
    // written); one byte more and the header could not state it.
    id3_tag_setlength(tag, ID3_TAG_LENGTH_MAX);
    // Without a buffer, rendering only counts the bytes, which lets the test ask for the largest
    // tag without allocating it.
    EXPECT_EQ(id3_tag_render(tag, nullptr), ID3_TAG_LENGTH_MAX);
    // The field is set directly because id3_tag_setlength would refuse this value; rendering has
    // to make its own check.
    tag->padded_size = ID3_TAG_LENGTH_MAX + 1;
    EXPECT_EQ(id3_tag_render(tag, nullptr), 0u);
    id3_byte_t small[16];
    // With a real buffer the refusal must come before anything is written: 16 bytes are far less
    // than the padded tag.
    EXPECT_EQ(id3_tag_render(tag, small), 0u);
    id3_tag_delete(tag);
}
