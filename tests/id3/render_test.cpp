// Tag writing: frame and tag rendering, round trips through the parser,
// mutagen reading what was written, and updating a file in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "support.h"

using namespace id3_test;
using trevo_test::TempDir;

namespace {

// Renders twice, because the call without an output buffer returns only an upper bound. The second
// call returns the bytes really written, and the buffer is trimmed to that. A shorter result is
// normal, a longer one fails the test.
bytes render(const id3_tag *tag)
{
    uint32_t bound = id3_tag_render(tag, nullptr);
    bytes out(bound, '\0');
    uint32_t size = id3_tag_render(tag, reinterpret_cast<id3_byte_t *>(out.data()));
    EXPECT_LE(size, bound);
    out.resize(size);
    return out;
}

// Works like render() but for one frame. The writer takes the address of a cursor, so a local
// pointer into the buffer is passed, not the buffer itself. The first call, with a null cursor,
// sizes the buffer.
bytes render_frame(const id3_frame *frame, int options)
{
    bytes out(id3_frame_render(frame, nullptr, options), '\0');
    id3_byte_t *cursor = reinterpret_cast<id3_byte_t *>(out.data());
    uint32_t size = id3_frame_render(frame, &cursor, options);
    out.resize(size);
    return out;
}

// Builds a frame whose field 0 is the text encoding and field 1 the string list. A frame that is
// never attached must be freed with id3_frame_delete; once it is attached, the tests delete only
// the tag.
id3_frame *text_frame(const char *id, std::initializer_list<std::u32string> texts,
                      int encoding = ID3_ENC_LATIN1)
{
    id3_frame *frame = id3_frame_new(id);
    id3_field_settextencoding(id3_frame_field(frame, 0), encoding);
    for (const auto &t : texts)
        id3_field_addstring(id3_frame_field(frame, 1), ucs4(t).data());
    return frame;
}

// Suits frames with an owner string in field 0 and binary data in field 1, as PRIV has. The owner
// takes 6 bytes in the output, "owner" and its terminator, which the sizes expected in the Frames
// test include.
id3_frame *binary_frame(const char *id, const bytes &data)
{
    id3_frame *frame = id3_frame_new(id);
    id3_field_setlatin1(id3_frame_field(frame, 0), reinterpret_cast<const id3_latin1_t *>("owner"));
    id3_field_setbinarydata(id3_frame_field(frame, 1), bp(data), uint32_t(data.size()));
    return frame;
}

// Every text frame of a tag as "ID=string|string".
std::vector<std::string> texts(const id3_tag *tag)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < tag->frame_count; ++i) {
        const id3_frame *frame = tag->frame_list[i];
        std::string line = frame->frame_id;
        line += "=";
        const id3_field *list = id3_frame_field(frame, 1);
        // Frames that are not text still give a line, such as "PRIV=", so comparing two lists also
        // checks the number and the order of the frames.
        if (frame->frame_id[0] == 'T' && list && id3_field_type(list) == ID3_FK_STRING_LIST)
            for (unsigned j = 0; j < id3_field_getnstrings(list); ++j)
                line += (j ? "|" : "") + narrow(id3_field_getstrings(list, j));
        out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(Render, Primitives)
{
    id3_byte_t out[8];
    id3_byte_t *cursor = out;
    // Syncsafe bytes carry 7 bits each: 1000 = 7 * 128 + 104, hence the last two bytes 0x07 and
    // 0x68.
    EXPECT_EQ(id3_render_syncsafe(&cursor, 1000, 4), 4u);
    EXPECT_EQ(bytes(reinterpret_cast<char *>(out), 4), bytes("\x00\x00\x07\x68", 4));
    // Without a cursor nothing is written, but the width is still returned so that callers can add
    // up sizes.
    EXPECT_EQ(id3_render_syncsafe(nullptr, 0, 5), 5u);
    EXPECT_EQ(id3_render_immediate(nullptr, "ab", 2), 0u);

    bytes data("\xFF\xE0\xFF\x00\xFF\x41\xFF", 7);
    // Unsynchronisation works in place and can add a zero after each byte, so the buffer gets
    // twice the 7 input bytes. Here two zeros go in, before 0xE0 and before 0x00, which gives 9
    // bytes. 0xFF before 0x41 and the final 0xFF stay as they are.
    data.resize(14);
    uint32_t n = id3_util_unsynchronise(reinterpret_cast<id3_byte_t *>(data.data()), 7);
    EXPECT_EQ(data.substr(0, n), bytes("\xFF\x00\xE0\xFF\x00\x00\xFF\x41\xFF", 9));
    // And back.
    n = id3_util_deunsynchronise(reinterpret_cast<id3_byte_t *>(data.data()), n);
    EXPECT_EQ(data.substr(0, n), bytes("\xFF\xE0\xFF\x00\xFF\x41\xFF", 7));
}

TEST(Render, Frames)
{
    // The size of 4 is the encoding byte, "a", a separator and "b"; the last string has no
    // terminator. With the 10-byte header that makes 14. The literal is split because a hex escape
    // would swallow a following letter a or b as another digit.
    id3_frame *frame = text_frame("TIT2", {U"a", U"b"});
    EXPECT_EQ(render_frame(frame, 0), bytes("TIT2\x00\x00\x00\x04\x00\x00\x00"
                                            "a\x00"
                                            "b",
                                            14));
    // A frame marked to be dropped when the tag changes renders as nothing even with no options,
    // while the one marked for file changes is dropped when ID3_OPT_FILE_ALTERED is given.
    frame->frame_flags = ID3_FF_TAG_ALTER;
    EXPECT_EQ(id3_frame_render(frame, nullptr, 0), 0u);
    frame->frame_flags = ID3_FF_FILE_ALTER;
    EXPECT_EQ(id3_frame_render(frame, nullptr, ID3_OPT_FILE_ALTERED), 0u);
    id3_frame_delete(frame);

    // The body is 6 bytes of owner plus FF 00 E0, so 9, and the flag byte is 0x02. The next frame
    // has nothing to stuff: its flag byte stays 0 although the option is on.
    id3_frame *priv = binary_frame("PRIV", "\xFF\xE0");
    EXPECT_EQ(render_frame(priv, ID3_OPT_UNSYNC),
              bytes("PRIV\x00\x00\x00\x09\x00\x02owner\x00\xFF\x00\xE0", 19));
    id3_frame_delete(priv);
    priv = binary_frame("PRIV", "plain");
    EXPECT_EQ(render_frame(priv, ID3_OPT_UNSYNC), bytes("PRIV\x00\x00\x00\x0B\x00\x00owner\x00plain", 21));
    id3_frame_delete(priv);

    // Too short to shrink: stored plainly, with the data length.
    id3_frame *small = binary_frame("PRIV", "1234");
    EXPECT_EQ(render_frame(small, ID3_OPT_COMPRESS),
              bytes("PRIV\x00\x00\x00\x0E\x00\x01\x00\x00\x00\x0Aowner\x00"
                    "1234",
                    24));
    id3_frame_delete(small);

    // A tag left with no frame to write renders as zero bytes, not as a bare header.
    id3_tag *empty = id3_tag_new();
    id3_frame *gone = text_frame("TIT2", {U"x"});
    gone->frame_flags = ID3_FF_TAG_ALTER;
    id3_tag_attachframe(empty, gone);
    EXPECT_EQ(id3_tag_render(empty, nullptr), 0u);
    id3_tag_delete(empty);
}

TEST(Render, Version1)
{
    // One row per rule: "7/12" keeps only the 7, a track of 300 or 0 counts as none, an unknown
    // genre name becomes 12, and a missing genre 255. A character outside Latin-1 comes out as
    // 0xB7, and a tag without frames writes nothing at all.
    struct {
        std::vector<std::pair<const char *, std::u32string>> frames;
        std::string title;
        int track, genre;
        bool empty;
    } cases[] = {
        {{{"TIT2", U"Song"}, {"TCON", U"Rock"}}, "Song", 0, 17, false},
        {{{"TIT2", U"Song"}, {"TRCK", U"7/12"}}, "Song", 7, 255, false},
        {{{"TIT2", U"Song"}, {"TRCK", U"300"}, {"TCON", U"no such genre"}}, "Song", 0, 12, false},
        {{{"TIT2", U"\u20ac"}, {"TRCK", U"0"}}, "\xB7", 0, 255, false},
        {{{"TCON", U"Jazz"}}, "", 0, 8, false},
        {{}, "", 0, 255, true},
    };
    for (const auto &c : cases) {
        id3_tag *tag = id3_tag_new();
        id3_tag_options(tag, ID3_OPT_V1, ID3_OPT_V1);
        for (const auto &f : c.frames)
            id3_tag_attachframe(tag, text_frame(f.first, {f.second}));
        bytes out = render(tag);
        if (c.empty) {
            EXPECT_EQ(out, "");
        } else {
            ASSERT_EQ(out.size(), 128u);
            // The 33 bytes are "TAG" and the 30-byte title field, padded with spaces.
            EXPECT_EQ(out.substr(0, 33), "TAG" + (c.title + std::string(30, ' ')).substr(0, 30));
            // ID3v1.1 marks a track number by a zero at byte 125 and puts the number in byte 126.
            // If byte 125 is not zero there is no track, which the table writes as 0.
            EXPECT_EQ(out[125] == 0 ? int(uint8_t(out[126])) : 0, c.track);
            EXPECT_EQ(int(uint8_t(out[127])), c.genre);
            id3_tag *back = parse(out);
            ASSERT_NE(back, nullptr);
            if (!c.title.empty()) {
                EXPECT_EQ(strings(back, "TIT2"), std::vector<std::string>{c.title});
            }
            id3_tag_delete(back);
        }
        id3_tag_delete(tag);
    }
}

TEST(Render, RoundTripsThroughTheParser)
{
    // The multiplier 7 is odd, so each run of 256 bytes holds every byte value once, and the
    // repetition gives compression something to shrink. The five bytes added at the end are the
    // cases unsynchronisation must handle: FF 00, FF E0 and a final FF.
    bytes picture;
    for (int i = 0; i < 5000; ++i)
        picture += char(i * 7 % 256);
    picture += bytes("\xFF\x00\xFF\xE0\xFF", 5);
    const int option_sets[] = {
        0,
        ID3_OPT_COMPRESS | ID3_OPT_CRC,
        ID3_OPT_UNSYNC,
        ID3_OPT_UNSYNC | ID3_OPT_COMPRESS | ID3_OPT_CRC,
        ID3_OPT_APPENDED,
        ID3_OPT_APPENDED | ID3_OPT_UNSYNC | ID3_OPT_CRC,
    };
    for (int options : option_sets) {
        for (uint32_t padded : {0u, 20000u}) {
            id3_tag *tag = id3_tag_new();
            id3_tag_options(tag, ~0, options);
            id3_tag_setlength(tag, padded);
            // The restriction bits vary with the CRC option, so both a zero and a nonzero value
            // must survive the round trip.
            tag->restrict_bits = options & ID3_OPT_CRC ? 0x12 : 0;
            id3_tag_attachframe(tag, text_frame("TIT2", {U"Title \u20ac \U0001F600"}, ID3_ENC_UTF16));
            id3_tag_attachframe(tag, text_frame("TPE1", {U"One", U"Two\u00ff"}, ID3_ENC_UTF8));
            id3_tag_attachframe(tag, text_frame("TALB", {U"Album"}, ID3_ENC_UTF16BE));
            id3_tag_attachframe(tag, text_frame("TCON", {U"17", U"Jazz"}));
            id3_tag_attachframe(tag, binary_frame("PRIV", picture));

            bytes out = render(tag);
            if (padded && !(options & ID3_OPT_APPENDED)) {
                EXPECT_EQ(out.size(), padded);
            }
            // The query must report the whole rendered size, with padding and footer, or a reader
            // would start on the audio at the wrong byte.
            int32_t query = id3_tag_query(bp(out), uint32_t(out.size()));
            EXPECT_EQ(query, int32_t(out.size()));
            id3_tag *back = parse(out);
            ASSERT_NE(back, nullptr) << options;
            EXPECT_EQ(texts(back), texts(tag)) << options;
            EXPECT_EQ(bool(back->ext_flags & ID3_EXT_CRC), bool(options & ID3_OPT_CRC));
            EXPECT_EQ(back->restrict_bits, tag->restrict_bits);
            uint32_t length = 0;
            const id3_byte_t *data =
                id3_field_getbinarydata(id3_frame_field(id3_tag_findframe(back, "PRIV", 0), 1), &length);
            EXPECT_EQ(bytes(reinterpret_cast<const char *>(data), length), picture) << options;
            if (options & ID3_OPT_APPENDED) {
                // The last 10 bytes of an appended tag are its footer. A query there answers with
                // a negative offset, the way back from the footer to the start of the tag.
                bytes tail = out.substr(out.size() - 10);
                EXPECT_EQ(id3_tag_query(bp(tail), 10), -int32_t(out.size() - 10));
            }
            id3_tag_delete(back);
            id3_tag_delete(tag);
        }
    }
}

TEST(PeerRender, MutagenReadsWhatWasWritten)
{
    SKIP_WITHOUT_MUTAGEN();
    TempDir dir;
    for (int options : {0, ID3_OPT_COMPRESS | ID3_OPT_CRC, ID3_OPT_UNSYNC | ID3_OPT_COMPRESS}) {
        id3_tag *tag = id3_tag_new();
        id3_tag_options(tag, ~0, options);
        id3_tag_attachframe(tag, text_frame("TIT2", {U"Title \u20ac"}, ID3_ENC_UTF16));
        id3_tag_attachframe(tag, text_frame("TPE1", {U"One", U"Two"}, ID3_ENC_UTF8));
        id3_tag_attachframe(tag, text_frame("TCON", {U"Rock"}));
        id3_frame *comm = id3_frame_new("COMM");
        id3_field_settextencoding(id3_frame_field(comm, 0), ID3_ENC_LATIN1);
        id3_field_setlanguage(id3_frame_field(comm, 1), "eng");
        // Field 2, the description, is left unset, which is why mutagen finds the comment under
        // "COMM::eng" with nothing between the colons.
        id3_field_setfullstring(id3_frame_field(comm, 3), ucs4(U"A comment").data());
        id3_tag_attachframe(tag, comm);
        // A run of 0xFF needs a stuffed zero after every byte but the last, so the 3000 that
        // mutagen prints shows that the stuffing was undone.
        id3_tag_attachframe(tag, binary_frame("PRIV", bytes(3000, '\xFF')));
        std::string path = dir.file("out.mp3");
        trevo_test::write_file(
            path, render(tag) + trevo_test::read_file(std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3"));
        id3_tag_delete(tag);

        auto r = trevo_test::run_shell(
            trevo_test::shell_quote(trevo_test::mutagen_python()) +
            " -c 'import sys; from mutagen.id3 import ID3\n"
            "t = ID3(sys.argv[1])\n"
            "print(t.version, t[\"TIT2\"].text, t[\"TPE1\"].text, t[\"TCON\"].genres, t[\"COMM::eng\"].text,"
            " len(t.getall(\"PRIV\")[0].data))' " +
            trevo_test::shell_quote(path));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "(2, 4, 0) ['Title \u20ac'] ['One', 'Two'] ['Rock'] ['A comment'] 3000\n")
            << options;
    }
}

TEST(Render, FileUpdateInPlace)
{
    TempDir dir;
    std::string path = dir.file("f.mp3");
    bytes audio(4000, '\x55');
    id3_tag *original = id3_tag_new();
    id3_tag_options(original, ~0, 0);
    // The fixed length of 1024 leaves padding after the short title, so the longer title set below
    // fits without moving the audio.
    id3_tag_setlength(original, 1024);
    id3_tag_attachframe(original, text_frame("TIT2", {U"Old title"}));
    trevo_test::write_file(path, render(original) + audio);
    id3_tag_delete(original);

    id3_file *file = id3_file_open(path.c_str(), ID3_FM_READWRITE);
    ASSERT_NE(file, nullptr);
    id3_tag *tag = id3_file_tag(file);
    EXPECT_EQ(tag->padded_size, 1024u);
    id3_frame *title = id3_tag_findframe(tag, "TIT2", 0);
    // The array passed on holds only a pointer into this vector, so the vector has to outlive the
    // call.
    std::vector<id3_ucs4_t> keep = ucs4(U"A new and longer title");
    const id3_ucs4_t *replacement[] = {keep.data()};
    id3_field_setstrings(id3_frame_field(title, 1), 1, replacement);
    // The second argument selects the options to change and the third gives their values:
    // compression and CRC go off, ID3v1 goes on.
    id3_tag_options(tag, ID3_OPT_COMPRESS | ID3_OPT_CRC | ID3_OPT_V1, ID3_OPT_V1);
    EXPECT_EQ(id3_file_update(file), 0);
    EXPECT_EQ(id3_file_close(file), 0);

    bytes written = trevo_test::read_file(path);
    // 1024 bytes of tag, 4000 of audio and 128 of new ID3v1 tag make 5152. The audio must still
    // begin at byte 1024.
    ASSERT_EQ(written.size(), 1024 + audio.size() + 128);
    EXPECT_EQ(written.substr(1024, audio.size()), audio);
    // The title has 22 characters, so 8 spaces fill the 30-byte field.
    EXPECT_EQ(written.substr(written.size() - 128, 33), "TAGA new and longer title        ");

    file = id3_file_open(path.c_str(), ID3_FM_READWRITE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(strings(id3_file_tag(file), "TIT2"), std::vector<std::string>{"A new and longer title"});
    EXPECT_EQ(file->file_flags, ID3_FILE_HAS_V1);
    // Dropping the ID3v1 tag cuts it off the end.
    id3_tag_options(id3_file_tag(file), ID3_OPT_V1, 0);
    EXPECT_EQ(id3_file_update(file), 0);
    EXPECT_EQ(file->file_flags, 0);
    id3_file_close(file);
    EXPECT_EQ(trevo_test::read_file(path).size(), 1024 + audio.size());

    file = id3_file_open(path.c_str(), ID3_FM_READ);
    // A file opened only for reading refuses the update with -1.
    EXPECT_EQ(id3_file_update(file), -1);
    id3_file_close(file);
}

TEST(Render, EncryptedFramesStayReadable)
{
    // An ID3v2.3 frame both compressed and encrypted is held raw; written as
    // ID3v2.4 it keeps its decompressed size as the data length.
    bytes v23 = tag(3, frame(3, "TIT2", be(1000, 4) + "\x81" + "ciphertext", 0x00C0));
    id3_tag *tag = parse(v23);
    ASSERT_NE(tag, nullptr);
    for (int options : {0, ID3_OPT_UNSYNC | ID3_OPT_CRC}) {
        id3_tag_options(tag, ~0, options);
        id3_tag *back = parse(render(tag));
        ASSERT_NE(back, nullptr) << options;
        const id3_frame *frame = id3_tag_findframe(back, "TIT2", 0);
        // The low byte is compared as a whole, so an unsynchronisation flag would fail here too.
        // None is expected even with ID3_OPT_UNSYNC, since the frame holds no 0xFF to stuff.
        EXPECT_EQ(frame->frame_flags & 0x00FF, ID3_FF_COMPRESSED | ID3_FF_ENCRYPTED | ID3_FF_DATA_LENGTH);
        EXPECT_EQ(frame->plain_length, 1000u);
        EXPECT_EQ(frame->crypt_method, 0x81);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(frame->raw_data), frame->raw_length), "ciphertext");
        id3_tag_delete(back);
    }
    id3_tag_delete(tag);
}
