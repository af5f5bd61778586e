// `trevo -T`: tags shown for files with ID3 tags, read through tag file
// access or, from a pipe, out of the stream itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "support.h"

using namespace trevo_test;

namespace {

// Files with the tags the fixture script wrote with mutagen, put together
// in a temporary folder.
class TagFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(make_tag_files(dir.path())); }
    static std::string source(const std::string &rel) { return std::string(TREVO_SOURCE_DIR) + "/" + rel; }
    std::string file(const char *name) const { return dir.file(name); }
    TempDir dir;
};

const char *const listing = "          Title: Caf\xC3\xA9 title\n"
                            "                 The subtitle\n"
                            "                 Copyright (C) 2004 Someone\n"
                            "                 Produced (P) 2005 Someone Else\n"
                            "         Artist: First Artist\n"
                            "                 Second Artist\n"
                            "      Orchestra: The Orchestra\n"
                            "          Album: The Album\n"
                            "          Track: 3/12\n"
                            "           Year: 2004-12-31\n"
                            "          Genre: Rock\n"
                            "                 Jazz\n"
                            "        Encoder: An Encoder\n"
                            "        Comment: This comment is long enough to be wrapped over more than one\n"
                            "                 line of the display, at the spaces between its words, never\n"
                            "                 inside one.\n";

}  // namespace

TEST_F(TagFiles, TagsOnlyFromAFile)
{
    RunResult r = run_trevo({"-T", file("v24-latin1.mp3")}, "/dev/null", "LC_ALL=C.UTF-8");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(listing), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(TagFiles, TagsOnlyFromAPipe)
{
    // No tag file access on a pipe: the tag is read out of the stream.
    RunResult r = run_shell("cat " + shell_quote(file("v24-latin1.mp3")) + " | LC_ALL=C.UTF-8 " +
                            shell_quote(TREVO_BINARY) + " -T -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(listing), std::string::npos) << r.err;
}

TEST_F(TagFiles, EncoderTagWithVerbose)
{
    RunResult r = run_trevo({"-T", "-v", file("v11.mp3")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("          Title: Old Title\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Encoder Version: LAME 3."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("     VBR Method: "), std::string::npos) << r.err;

    r = run_trevo({"-T", file("v11.mp3")});
    EXPECT_EQ(r.err.find("Encoder Version"), std::string::npos) << r.err;
}

TEST_F(TagFiles, DamagedTagIsSkipped)
{
    // A tag that claims 256 MB at the start of a short file, and a tag cut
    // off by the end of a pipe.
    std::string audio = read_file(source("demo/sample.mp3"));
    std::string lie = std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + std::string(100, 'x') + audio;
    write_file(file("lie.mp3"), lie);
    for (bool from_pipe : {false, true}) {
        RunResult r = from_pipe ? run_shell("cat " + shell_quote(file("lie.mp3")) + " | " +
                                            shell_quote(TREVO_BINARY) + " -T -")
                                : run_trevo({"-T", file("lie.mp3")});
        EXPECT_LT(r.status, 128) << r.err;
        EXPECT_EQ(r.err.find("Title"), std::string::npos) << r.err;
    }
}

TEST_F(TagFiles, TagInsideTheStream)
{
    // From a pipe the tag is read and shown when decoding reaches it; from a
    // file it was already looked for by tag file access and is only skipped.
    RunResult piped =
        run_shell("cat " + shell_quote(file("mid-stream.mp3")) + " | " + shell_quote(TREVO_BINARY) + " -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("          Title: Middle\n"), std::string::npos) << piped.err;

    RunResult direct = run_trevo({file("mid-stream.mp3")});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.err.find("Middle"), std::string::npos) << direct.err;
    EXPECT_EQ(direct.err.find("error"), std::string::npos) << direct.err;
    // Both decode the same frames.
    auto summary = [](const std::string &err) { return err.substr(err.rfind(" frames decoded") - 3); };
    EXPECT_EQ(summary(piped.err), summary(direct.err));
}

TEST_F(TagFiles, RelativeVolumeFrame)
{
    // The master volume entry (-3.5 dB) applies unless a fixed adjustment is
    // given; with -T it is shown all the same.
    struct {
        std::vector<std::string> args;
        bool shown;
        const char *peak;
    } cases[] = {
        {{}, true, "-9.9 dB peak"},
        {{"-A", "3"}, false, "-3.4 dB peak"},
        {{"-T", "-A", "3"}, true, nullptr},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(file("v24-utf8.mp3"));
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Relative Volume: -3.5 dB adjustment (album)\n") != std::string::npos, c.shown)
            << r.err;
        if (c.peak) {
            EXPECT_NE(r.err.find(c.peak), std::string::npos) << r.err;
        }
    }
}

TEST(TagOffsets, Version1AtTheEndOfAFileOver4GiB)
{
    // A sparse file: the sample, a hole, and an ID3v1 tag ending at
    // 4,295,967,296 bytes (past 2^32); and one ending at 3 GiB.
    TempDir dir;
    const std::string audio = read_file(std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3");
    std::string v1 = "TAG" + std::string("Far Title") + std::string(21, '\0');
    v1 += std::string(30 + 30 + 4 + 30, '\0') + char(255);
    ASSERT_EQ(v1.size(), 128u);
    for (uint64_t size : {uint64_t(3) << 30, uint64_t(4295967296)}) {
        SCOPED_TRACE(size);
        const std::string path = dir.file("big.mp3");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, audio.data(), audio.size()), ssize_t(audio.size()));
        ASSERT_EQ(::pwrite(fd, v1.data(), v1.size(), off_t(size - 128)), 128);
        ::close(fd);

        RunResult r = run_trevo({"-T", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("          Title: Far Title\n"), std::string::npos) << r.err;
        ::unlink(path.c_str());
    }
}

TEST(DamagedTagFrames, OneWarningPerFileAndTheOtherFramesShown)
{
    TempDir dir;
    const std::string audio = read_file(std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3");
    const struct {
        const char *tag;
        const char *warning;
        const char *shown;
    } cases[] = {
        {"v23-frame3-encoding.tag", "frame TALB dropped: it cannot be read", "          Track: 3/12\n"},
        {"v24-frame3-id.tag", "frame ???? dropped: it cannot be read", "          Genre: Rock\n"},
        {"v24-frame0-junk.tag", "frame ???? dropped: it cannot be read", "          Title: The Title\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string path = dir.file("damaged.mp3");
        write_file(path, read_file(fixture_path(std::string("damaged-tags/") + c.tag)) + audio);
        for (bool from_pipe : {false, true}) {
            RunResult r =
                from_pipe
                    ? run_shell("cat " + shell_quote(path) + " | " + shell_quote(TREVO_BINARY) + " -T -")
                    : run_trevo({"-T", path});
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string name = from_pipe ? "stdin" : path;
            EXPECT_NE(r.err.find("id3: " + name + ": " + c.warning + "\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("dropped"), r.err.rfind("dropped")) << r.err;
            EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
        }
    }
}
