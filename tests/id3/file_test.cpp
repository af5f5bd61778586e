// Tag file access: tags at both ends of a file, SEEK frames, merging,
// and the descriptor position.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "bytes.h"
#include "support.h"

using namespace id3_test;
using trevo_test::TempDir;

namespace {

// The byte 0x55 is 'U', which occurs in none of the marks "ID3", "3DI" and "TAG", so no part of
// this filler can pass for the start or end of a tag.
const bytes audio(3000, '\x55');

// Owns the handle for one scope. A failed open leaves file null, so tests assert on it before they
// use tag(). Don't copy an instance: both destructors would close the same handle.
struct opened {
    id3_file *file;
    explicit opened(const std::string &path) : file(id3_file_open(path.c_str(), ID3_FM_READ)) {}
    ~opened()
    {
        if (file)
            id3_file_close(file);
    }
    id3_tag *tag() const { return id3_file_tag(file); }
};

// The name is fixed, so a second call with the same directory writes to the same path. A test that
// does this finishes its checks on the earlier file first.
std::string write(const TempDir &dir, const bytes &content)
{
    std::string path = dir.file("f.mp3");
    trevo_test::write_file(path, content);
    return path;
}

// The offset is signed in the frame but is written through an unsigned cast: -5 goes out as
// 0xFFFFFFFB.
bytes seek_frame(int32_t offset) { return frame(4, "SEEK", be(uint32_t(offset), 4)); }

}  // namespace

// The ID3v1 tag also holds an artist. A merge of the two tags would show TPE1, so a list of TIT2
// alone proves that the ID3v2 tag replaced everything.
TEST(File, Version23AtStartReplacesVersion1)
{
    TempDir dir;
    bytes v2 = tag(3, frame(3, "TIT2", text("From v2")) + bytes(20, '\0'));
    opened f(write(dir, v2 + audio + v1("From v1", "Artist", "", "", "", 0, 255)));
    ASSERT_NE(f.file, nullptr);
    EXPECT_EQ(frame_ids(f.tag()), std::vector<std::string>{"TIT2"});
    EXPECT_EQ(strings(f.tag(), "TIT2"), std::vector<std::string>{"From v2"});
    // The option records that the file has an ID3v1 tag, even though none of that tag's frames are
    // left in the result.
    EXPECT_TRUE(f.tag()->option_bits & ID3_OPT_V1);
    EXPECT_FALSE(f.tag()->option_bits & ID3_OPT_APPENDED);
    // The room at the start counts the whole tag, with its header and the 20 bytes of padding.
    EXPECT_EQ(f.tag()->padded_size, v2.size());
    EXPECT_EQ(f.file->file_flags, ID3_FILE_HAS_V1);
    EXPECT_EQ(f.file->tag_count, 2u);
}

// Year, track and genre turn into TDRC, TRCK and TCON, in this order after the three texts. The
// empty comment makes no frame.
TEST(File, OnlyVersion1)
{
    TempDir dir;
    opened f(write(dir, audio + v1("Title", "Artist", "Album", "1999", "", 3, 17)));
    ASSERT_NE(f.file, nullptr);
    EXPECT_EQ(frame_ids(f.tag()), (std::vector<std::string>{"TIT2", "TPE1", "TALB", "TDRC", "TRCK", "TCON"}));
    EXPECT_TRUE(f.tag()->option_bits & ID3_OPT_V1);
    EXPECT_FALSE(f.tag()->option_bits & ID3_OPT_APPENDED);
    // No tag stands at the start of the file, so there is no room there to reuse.
    EXPECT_EQ(f.tag()->padded_size, 0u);
}

TEST(File, AppendedTagFoundThroughFooter)
{
    TempDir dir;
    bytes body = frame(4, "TIT2", text("Appended"));
    // Header and footer both state the size of the body alone. Going back from the end of the
    // footer, the tag starts body.size() + 20 bytes earlier: 10 for the footer and 10 for the
    // header.
    bytes appended = tag(4, body, ID3_HDR_FOOTER) + footer(4, uint32_t(body.size()));
    // With an ID3v1 tag the footer no longer ends the file but lies 128 bytes further in, and the
    // search must find it in both places. The title "Old" must give way to the appended one.
    for (bool with_v1 : {false, true}) {
        opened f(write(dir, audio + appended + (with_v1 ? v1("Old", "", "", "", "", 0, 255) : "")));
        ASSERT_NE(f.file, nullptr);
        EXPECT_EQ(strings(f.tag(), "TIT2"), std::vector<std::string>{"Appended"}) << with_v1;
        EXPECT_TRUE(f.tag()->option_bits & ID3_OPT_APPENDED);
        EXPECT_EQ(bool(f.tag()->option_bits & ID3_OPT_V1), with_v1);
    }
}

TEST(File, UpdateTagAddsFrames)
{
    TempDir dir;
    bytes first = tag(4, frame(4, "TIT2", text("Title")));
    // The extended header counts itself: 4 size bytes, 1 for the number of flag bytes, 1 flag byte
    // and 1 zero length for the update flag's data make 7.
    bytes ext = syncsafe(7) + "\x01" + char(ID3_EXT_UPDATE) + bytes(1, '\0');
    bytes body = ext + frame(4, "TPE1", text("Artist"));
    bytes update = tag(4, body, ID3_HDR_EXTENDED | ID3_HDR_FOOTER) +
                   footer(4, uint32_t(body.size()), ID3_HDR_EXTENDED | ID3_HDR_FOOTER);
    opened f(write(dir, first + audio + update));
    ASSERT_NE(f.file, nullptr);
    // Without the update flag a later tag replaces the earlier one, as in SeekFrames; with it the
    // frames are added after those already there.
    EXPECT_EQ(frame_ids(f.tag()), (std::vector<std::string>{"TIT2", "TPE1"}));
    // The padded size still describes the tag at the start, since the update lies elsewhere in the
    // file.
    EXPECT_EQ(f.tag()->padded_size, first.size());
}

TEST(File, SeekFrames)
{
    TempDir dir;
    // First tag points 100 bytes past its end to a second tag, which is also
    // the appended tag at the end of the file.
    bytes first = tag(4, frame(4, "TIT2", text("First")) + seek_frame(100));
    bytes body = frame(4, "TPE1", text("Second"));
    bytes second = tag(4, body, ID3_HDR_FOOTER) + footer(4, uint32_t(body.size()));
    opened f(write(dir, first + audio.substr(0, 100) + second));
    ASSERT_NE(f.file, nullptr);
    // The second tag can be reached by the SEEK frame and by its footer, yet it must be listed
    // once.
    EXPECT_EQ(f.file->tag_count, 2u);
    EXPECT_EQ(frame_ids(f.tag()), std::vector<std::string>{"TPE1"});
    EXPECT_EQ(f.file->tag_list[1].location, first.size() + 100);

    // A negative offset ends the search.
    opened g(write(dir, tag(4, frame(4, "TIT2", text("First")) + seek_frame(-5)) + tag(4, body) + audio));
    ASSERT_NE(g.file, nullptr);
    // A tag does follow directly after the first, so a count of 1 shows that the negative offset
    // was not taken as 0.
    EXPECT_EQ(g.file->tag_count, 1u);

    // An offset of 0 goes straight on to the next tag.
    opened h(write(dir, tag(4, frame(4, "TIT2", text("First")) + seek_frame(0)) + tag(4, body) + audio));
    ASSERT_NE(h.file, nullptr);
    EXPECT_EQ(h.file->tag_count, 2u);
}

// A file held in memory gives what the same bytes give as a file: tags at
// the start chained by SEEK frames, appended ones, ID3v1, none at all.
TEST(File, MemoryGivesWhatTheFileGives)
{
    TempDir dir;
    bytes body = frame(4, "TPE1", text("Second"));
    bytes appended = tag(4, body, ID3_HDR_FOOTER) + footer(4, uint32_t(body.size()));
    const bytes layouts[] = {
        tag(3, frame(3, "TIT2", text("From v2"))) + audio + v1("From v1", "Artist", "", "", "", 0, 255),
        audio + appended + v1("Old", "", "", "", "", 0, 255),
        tag(4, frame(4, "TIT2", text("First")) + seek_frame(100)) + audio.substr(0, 100) + appended,
        audio,
        "",
    };
    for (const bytes &content : layouts) {
        // The handle of the previous round is closed at the end of its loop body, before this line
        // writes the next layout to the same path.
        opened f(write(dir, content));
        id3_file *m = id3_file_memopen(reinterpret_cast<const id3_byte_t *>(content.data()), content.size());
        ASSERT_NE(f.file, nullptr);
        // The last layout has no bytes at all; it too must open and give an empty tag instead of a
        // null handle.
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(frame_ids(id3_file_tag(m)), frame_ids(f.tag()));
        for (const std::string &id : frame_ids(f.tag()))
            EXPECT_EQ(strings(id3_file_tag(m), id.c_str()), strings(f.tag(), id.c_str())) << id;
        EXPECT_EQ(id3_file_tag(m)->option_bits, f.tag()->option_bits);
        EXPECT_EQ(m->tag_count, f.file->tag_count);
        EXPECT_EQ(id3_file_update(m), -1);  // read only
        id3_file_close(m);
    }
}

TEST(File, ShortAndLyingFiles)
{
    TempDir dir;
    bytes small = tag(3, frame(3, "TIT2", text("Tiny")));
    // The whole file is shorter than the 128 bytes of an ID3v1 tag, so looking for one at the end
    // must not fail the open.
    opened f(write(dir, small));
    ASSERT_NE(f.file, nullptr);
    EXPECT_EQ(strings(f.tag(), "TIT2"), std::vector<std::string>{"Tiny"});

    // A tag that claims 256 MB at the start of a short file: recorded, not read.
    bytes lie = bytes("ID3\x04\x00\x00", 6) + syncsafe(0x0FFFFFFF) + frame(4, "TIT2", text("x")) + audio;
    opened g(write(dir, lie));
    ASSERT_NE(g.file, nullptr);
    // The handle still has a tag of its own, only without frames. The entry in tag_list is what
    // stays null, so code that walks the list must expect entries without a tag.
    EXPECT_EQ(g.tag()->frame_count, 0u);
    EXPECT_EQ(g.file->tag_count, 1u);
    EXPECT_EQ(g.file->tag_list[0].tag, nullptr);

    // A file without content is a valid file without tags; a null handle is kept for a file that
    // cannot be opened, such as the missing one below.
    opened empty(write(dir, ""));
    ASSERT_NE(empty.file, nullptr);
    EXPECT_EQ(empty.tag()->frame_count, 0u);

    EXPECT_EQ(id3_file_open(dir.file("missing").c_str(), ID3_FM_READ), nullptr);
}

TEST(File, DescriptorPositionUnchanged)
{
    TempDir dir;
    std::string path =
        write(dir, tag(3, frame(3, "TIT2", text("T"))) + audio + v1("x", "", "", "", "", 0, 1));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 1234, SEEK_SET), 1234);
    // A duplicated descriptor shares its position with the original, so any move the library makes
    // and does not undo shows up in fd. The duplicate is left for id3_file_close; the test closes
    // only fd.
    id3_file *file = id3_file_fdopen(dup(fd), ID3_FM_READ);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(strings(id3_file_tag(file), "TIT2"), std::vector<std::string>{"T"});
    EXPECT_EQ(id3_file_close(file), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1234);
    close(fd);

    // A pipe cannot be searched: opening fails and the descriptor survives.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int copy = dup(fds[0]);
    EXPECT_EQ(id3_file_fdopen(copy, ID3_FM_READ), nullptr);
    // F_GETFD gives 0 for an open descriptor without the close-on-exec flag, which dup clears, and
    // -1 for a closed one. After a failed fdopen the caller still owns the descriptor and closes
    // it.
    EXPECT_EQ(fcntl(copy, F_GETFD), 0);
    close(copy);
    close(fds[0]);
    close(fds[1]);
}

TEST(File, DamagedTagsNeverCrash)
{
    TempDir dir;
    bytes body = frame(4, "TPE1", text("Appended"));
    bytes original = tag(4, frame(4, "TIT2", text("First")) + seek_frame(20)) + audio.substr(0, 20) +
                     tag(3, frame(3, "TALB", text("Second"))) + audio.substr(0, 200) +
                     tag(4, body, ID3_HDR_FOOTER) + footer(4, uint32_t(body.size())) +
                     v1("t", "a", "", "", "", 1, 2);
    std::string path = dir.file("f.mp3");
    std::vector<size_t> positions;
    // The first 80 bytes hold the first tag (40 bytes), the 20 skipped by its SEEK frame, and the
    // header and first frame header of the second tag.
    for (size_t i = 0; i < 80; ++i)
        positions.push_back(i);
    // The last 200 bytes take in some filler, the whole appended tag with its footer, and the 128
    // bytes of the ID3v1 tag.
    for (size_t i = original.size() - 200; i < original.size(); ++i)
        positions.push_back(i);
    for (size_t i : positions) {
        // In a size byte that carries 7 bits, 0x7F is the largest legal value and 0xFF sets the
        // forbidden top bit; 0x00 shrinks sizes and breaks identifiers.
        for (int value : {0x00, 0x7F, 0xFF}) {
            bytes mutated = original;
            mutated[i] = char(value);
            trevo_test::write_file(path, mutated);
            id3_file *file = id3_file_open(path.c_str(), ID3_FM_READ);
            // Damage inside a tag is no reason to refuse the file, so each of the 840 variants
            // must open. Which frames survive is not checked here.
            ASSERT_NE(file, nullptr);
            id3_file_close(file);
        }
    }
}

TEST(File, Version1PastFourGiB)
{
    // A sparse file whose ID3v1 tag ends at 4,295,967,296 bytes, and an
    // ID3v2 tag at its start.
    TempDir dir;
    const std::string path = dir.file("big.mp3");
    const bytes v2 = tag(4, frame(4, "TALB", text("Near")));
    const bytes tail = v1("Far", "Artist", "", "", "", 0, 255);
    // This is 2^32 + 1,000,000. A position cut to 32 bits would look for the ID3v1 tag at 999,872,
    // inside the hole, where only zeros are read.
    const uint64_t size = 4295967296u;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, v2.data(), v2.size()), ssize_t(v2.size()));
    // Writing far past the end leaves a hole that reads as zeros, so the file has its full length
    // without filling the disk.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(size - 128)), 128);
    ::close(fd);
    {
        opened f(path);
        ASSERT_NE(f.file, nullptr);
        EXPECT_EQ(f.file->file_flags, ID3_FILE_HAS_V1);
        ASSERT_EQ(f.file->tag_count, 2u);
        EXPECT_EQ(f.file->tag_list[1].location, size - 128);
        // The ID3v2 tag at the start replaces what the ID3v1 tag gave.
        EXPECT_EQ(strings(f.tag(), "TALB"), std::vector<std::string>{"Near"});
    }
    // Truncating removes the ID3v2 tag as well, so the second half sees the ID3v1 frames that were
    // replaced in the first.
    fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(size - 128)), 128);
    ::close(fd);
    {
        opened f(path);
        ASSERT_NE(f.file, nullptr);
        EXPECT_EQ(strings(f.tag(), "TIT2"), std::vector<std::string>{"Far"});
        EXPECT_EQ(strings(f.tag(), "TPE1"), std::vector<std::string>{"Artist"});
    }
    ::unlink(path.c_str());
}
