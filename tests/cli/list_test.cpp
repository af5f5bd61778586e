// Play lists on the command line: -@ FILE, --list=FILE, -@ - and arguments
// ending in .m3u, .m3u8 or .pls; the files played are the ones listed, in
// order, with the lists' titles where a file has no title tag of its own.
#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// The files played, from the ">> NAME" lines, with the folder written "@".
std::vector<std::string> played(const std::string &err, const std::string &dir)
{
    std::vector<std::string> names;
    for (size_t at = 0; (at = err.find(">> ", at)) != std::string::npos;) {
        size_t end = err.find('\n', at);
        std::string name = err.substr(at + 3, end - at - 3);
        if (name.compare(0, dir.size(), dir) == 0)
            name = "@" + name.substr(dir.size());
        names.push_back(name);
        at = end;
    }
    return names;
}

class PlayList : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(make_tag_files(tmp.path()));  // v24-utf8.mp3 has a title tag
        ASSERT_EQ(std::system(("mkdir " + shell_quote(tmp.file("sub"))).c_str()), 0);
        for (const char *name : {"a.mp3", "b.mp3", "sub/c.mp3"})
            write_file(tmp.file(name), read_file(sample));
    }
    TempDir tmp;
};

TEST_F(PlayList, FilesPlayedInOrderWithTitles)
{
    write_file(tmp.file("list.m3u"),
               "#EXTM3U\n#EXTINF:3,Title of A\na.mp3\n#EXTINF:3,Not shown\nv24-utf8.mp3\n" +
                   tmp.file("b.mp3") + "\nsub/inner.pls\n");
    write_file(tmp.file("sub/inner.pls"), "[playlist]\nFile1=c.mp3\nTitle1=Title of C\nNumberOfEntries=1\n");
    write_file(tmp.file("l.m3u8"), "\xEF\xBB\xBF"
                                   "a.mp3\n");
    const std::vector<std::string> all = {"@/a.mp3", "@/v24-utf8.mp3", "@/b.mp3", "@/sub/c.mp3"};

    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> expected;
        std::string input = "/dev/null";
    } cases[] = {
        {"-@", {"-@", tmp.file("list.m3u")}, all},
        {"--list", {"--list=" + tmp.file("list.m3u")}, all},
        {"argument", {tmp.file("list.m3u")}, all},
        {"list among files", {sample, tmp.file("l.m3u8"), sample}, {sample, "@/a.mp3", sample}},
        {"-@ before the arguments", {sample, "-@", tmp.file("l.m3u8")}, {"@/a.mp3", sample}},
        {"standard input", {"-@", "-"}, {"@/b.mp3", "@/a.mp3"}, tmp.file("stdin.m3u")},
    };
    // Entries of a list read from standard input are relative to the
    // current folder.
    write_file(tmp.file("stdin.m3u"), tmp.file("b.mp3") + "\n" + tmp.file("a.mp3") + "\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-o", "null"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_trevo(args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(played(r.err, tmp.path()), c.expected) << r.err;
        EXPECT_EQ(count(r.err, " frames decoded ("), c.expected.size()) << r.err;
    }

    // Titles: the list's where the file has none, the tag's where it has.
    RunResult r = run_trevo({"-o", "null", tmp.file("list.m3u")});
    EXPECT_NE(r.err.find(">> " + tmp.file("a.mp3") + "\n          Title: Title of A\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(">> " + tmp.file("sub/c.mp3") + "\n          Title: Title of C\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Not shown"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(">> " + tmp.file("v24-utf8.mp3") + "\n          Title: Caf"), std::string::npos)
        << r.err;
}

// Missing entries are reported once and dropped, also when the list is
// played again and again.
TEST_F(PlayList, MissingEntriesAreReportedOnceAndNeverRetried)
{
    write_file(tmp.file("list.m3u"), "a.mp3\nmissing.mp3\nmissing.m3u\n");
    RunResult r = run_trevo({"-o", "null", "-r3", tmp.file("list.m3u")});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(count(r.err, "missing.mp3: No such file or directory\n"), 1u) << r.err;
    EXPECT_EQ(count(r.err, "missing.m3u: No such file or directory\n"), 1u) << r.err;
    EXPECT_EQ(count(r.err, " frames decoded ("), 3u) << r.err;

    // Without end: the run ends once nothing is left to play. (An -r with
    // a value apart is a file name: "48000" is missing too.)
    r = run_trevo({"-o", "null", "-r", "48000", tmp.file("missing.mp3")});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(count(r.err, "No such file or directory\n"), 2u) << r.err;
}

TEST_F(PlayList, BadListsAreRefused)
{
    write_file(tmp.file("self.m3u"), "a.mp3\nself.m3u\n");
    RunResult r = run_trevo({"-o", "null", tmp.file("self.m3u")});
    EXPECT_EQ(count(r.err, "self.m3u: play list names itself or a list that names it; not followed\n"), 1u)
        << r.err;
    EXPECT_EQ(count(r.err, " frames decoded ("), 1u) << r.err;

    // An audio file given as a list: refused, nothing opened from its bytes.
    r = run_trevo({"-o", "null", "-@", sample});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find(sample + ": is an MPEG audio file, not a play list\n"), std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 2u) << r.err;  // the banner and that line

    r = run_trevo({"-o", "null", "-@", tmp.path()});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find(tmp.path() + ": is a directory, not a play list\n"), std::string::npos) << r.err;
}

}  // namespace
