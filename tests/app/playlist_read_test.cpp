// The play list reader: M3U, extended M3U, M3U8 with a byte-order mark and
// PLS, relative and absolute entries, file:// and http:// URLs, nesting,
// cycles, lists from memory with a URL base, and data that is no list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "locales.h"
#include "src/playlist/playlist.h"
#include "stderr_capture.h"
#include "support.h"

namespace {

using trevo_test::TempDir;
using trevo_test::write_file;

// Holds copies of the strings, not the list's own pointers, so a result can be compared whatever
// happens to the playlist afterwards. names and titles run in parallel: titles[i] belongs to
// names[i].
struct Listed {
    std::vector<std::string> names, titles;
    bool failed = false;
    std::string err;
};

// The entries of `list` with the temporary folder written as "@".
Listed entries(playlist &list, const std::string &dir)
{
    Listed r;
    for (int i = 0; i < list.count(); ++i) {
        std::string name = list.names()[i];
        // Makes the expected names independent of where the temporary folder lies: with dir
        // "/tmp/x", "/tmp/x/one.mp3" becomes "@/one.mp3", while "/abs/one.mp3" stays whole. A name
        // shorter than dir simply compares unequal.
        if (name.compare(0, dir.size(), dir) == 0)
            name = "@" + name.substr(dir.size());
        r.names.push_back(name);
        // The lookup takes the list's own pointer, not the rewritten copy in name, because titles
        // are found only for names that belong to the list.
        const char *title = list.title(list.names()[i]);
        // A std::string must not be built from a null pointer, so an entry without a title is
        // recorded as "". The tables therefore write "" for "no title".
        r.titles.push_back(title ? title : "");
    }
    r.failed = list.failed();
    return r;
}

// One row of the format table. names and titles need the same length, as entries() adds one title
// for each name, empty or not.
struct FileCase {
    const char *what;
    const char *file;  // the list, in the temporary folder
    std::string text;
    std::vector<std::string> names, titles;
};

TEST(PlaylistRead, Formats)
{
    const FileCase cases[] = {
        {"plain M3U", "a.m3u", "one.mp3\ntwo.mp3\n", {"@/one.mp3", "@/two.mp3"}, {"", ""}},
        {"CR LF, blank lines, comments, spaces",
         "a.m3u",
         "\r\n  one.mp3 \r\n\r\n# two.mp3\r\nthree.mp3",
         {"@/one.mp3", "@/three.mp3"},
         {"", ""}},
        {"extended M3U",
         "a.m3u",
         "#EXTM3U\n#EXTINF:123,Artist - Song\none.mp3\n#EXTINF:-1 tvg-id=\"x\",Other, with comma\ntwo.mp3\n"
         "three.mp3\n",
         {"@/one.mp3", "@/two.mp3", "@/three.mp3"},
         {"Artist - Song", "Other, with comma", ""}},
        {"absolute and sub-folder entries",
         "a.m3u",
         "/abs/one.mp3\nsub/two.mp3\n../three.mp3\n",
         {"/abs/one.mp3", "@/sub/two.mp3", "@/../three.mp3"},
         {"", "", ""}},
        {"file URLs",
         "a.m3u",
         "file:///music/a%20b.mp3\nfile://localhost/x.mp3\n",
         {"/music/a b.mp3", "/x.mp3"},
         {"", ""}},
        {"network URLs stay names",
         "a.m3u",
         "http://host/s.mp3\nhttps://host/list.m3u\n",
         {"http://host/s.mp3", "https://host/list.m3u"},
         {"", ""}},
        {"M3U8 with a byte-order mark",
         "a.m3u8",
         "\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,Caf\xC3\xA9\ncaf\xC3\xA9.mp3\n",
         {"@/caf\xC3\xA9.mp3"},
         {"Caf\xC3\xA9"}},
        {"PLS in the order of its numbers",
         "a.pls",
         "[playlist]\nFile2=two.mp3\nTitle2=Second\nFile1=/abs/one.mp3\nTitle1=First\nLength1=10\n"
         "NumberOfEntries=2\nVersion=2\n",
         {"/abs/one.mp3", "@/two.mp3"},
         {"First", "Second"}},
        {"PLS recognised by its section in a .m3u",
         "a.m3u",
         "[playlist]\nFile1=one.mp3\n",
         {"@/one.mp3"},
         {""}},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_file(tmp.file(c.file), c.text);
        playlist list;
        // Capturing starts after the file is written and before it is read, so the empty text
        // expected below means that the reader itself gave no warning.
        StderrCapture err;
        EXPECT_EQ(list.read_file(tmp.file(c.file).c_str()), 0);
        Listed r = entries(list, tmp.path());
        std::string text = err.text();
        EXPECT_EQ(text, "");
        EXPECT_EQ(r.names, c.names);
        EXPECT_EQ(r.titles, c.titles);
        EXPECT_FALSE(r.failed);
    }
}

// Nested lists are expanded in place, depth first, and each entry resolves against the folder of
// the list that holds it. So top.m3u gives a.mp3, then c.mp3 and d.mp3 from the lists in sub, and
// then goes on to b.mp3 in spite of the missing list between them.
TEST(PlaylistRead, NestingCyclesAndMissingLists)
{
    TempDir tmp;
    write_file(tmp.file("top.m3u"), "a.mp3\nsub/inner.pls\nmissing.m3u\nb.mp3\ntop.m3u\n");
    // The folder has to exist before the two inner lists can be written into it.
    ASSERT_EQ(std::system(("mkdir " + tmp.file("sub")).c_str()), 0);
    // File2 leads back to the top list by another spelling, sub/../top.m3u, so the cycle has to be
    // noticed although the two paths differ as text.
    write_file(tmp.file("sub/inner.pls"), "[playlist]\nFile1=c.mp3\nFile2=../top.m3u\nFile3=deeper.m3u\n");
    write_file(tmp.file("sub/deeper.m3u"), "d.mp3\n");
    playlist list;
    StderrCapture err;
    list.read_file(tmp.file("top.m3u").c_str());
    Listed r = entries(list, tmp.path());
    std::string text = err.text();
    EXPECT_EQ(r.names, (std::vector<std::string>{"@/a.mp3", "@/sub/c.mp3", "@/sub/d.mp3", "@/b.mp3"}));
    EXPECT_TRUE(r.failed);  // the missing list
    EXPECT_NE(text.find("missing.m3u: No such file or directory\n"), std::string::npos) << text;
    // Named twice, from itself and from a list it names: reported once.
    size_t first = text.find("names itself or a list that names it");
    ASSERT_NE(first, std::string::npos) << text;
    // Searching from first + 1 steps past the match already found, so any hit here is a second
    // report.
    EXPECT_EQ(text.find("names itself", first + 1), std::string::npos) << text;
}

TEST(PlaylistRead, NestingStopsAtDepthEight)
{
    TempDir tmp;
    // Each list holds one file and the name of the next list: l1 gives f1.mp3 and l2.m3u, and so
    // on. l1 counts as depth 1, so l8 is the last one read and l9 is refused before its f9.mp3 is
    // seen. l10 names an l11 that does not exist, which does not matter because it is never
    // reached.
    for (int i = 1; i <= 10; ++i)
        write_file(tmp.file("l" + std::to_string(i) + ".m3u"),
                   "f" + std::to_string(i) + ".mp3\nl" + std::to_string(i + 1) + ".m3u\n");
    playlist list;
    StderrCapture err;
    list.read_file(tmp.file("l1.m3u").c_str());
    Listed r = entries(list, tmp.path());
    std::string text = err.text();
    // Must be an ASSERT: back() on an empty vector is undefined.
    ASSERT_EQ(r.names.size(), 8u);
    EXPECT_EQ(r.names.back(), "@/f8.mp3");
    EXPECT_NE(text.find("l9.m3u: play lists nested deeper than 8; not followed\n"), std::string::npos)
        << text;
}

TEST(PlaylistRead, DataThatIsNoListIsRefused)
{
    // The data is a std::string because one row holds NUL bytes and needs an explicit length: 6
    // characters, 3 NULs and 6 characters make 15, and the 16th byte is the literal's own
    // terminator. All rows are stored as x.m3u, so it is the content that gets them refused, not
    // the extension.
    const struct {
        const char *what;
        std::string data;
        const char *message;
    } cases[] = {
        {"MPEG audio", std::string("\xFF\xFB\x90\x64") + std::string(100, 'x'), "is an MPEG audio file"},
        {"ID3 tag", "ID3\x04", "is an MPEG audio file"},
        {"NUL bytes", std::string("a.mp3\n\0\0\0b.mp3\n", 16), "binary data"},
        {"no line ends", std::string(70000, 'a'), "binary data"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        write_file(tmp.file("x.m3u"), c.data);
        playlist list;
        StderrCapture err;
        EXPECT_EQ(list.read_file(tmp.file("x.m3u").c_str()), -1);
        std::string text = err.text();
        // Refusal is all or nothing: the NUL row starts with a well-formed a.mp3 line, and even
        // that must not be left in the list.
        EXPECT_EQ(list.count(), 0);
        EXPECT_TRUE(list.failed());
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // Counting line ends checks that a refused file costs one line of message, not one for
        // each bad line in it.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

// In a locale of another character set, the entries of a UTF-8 list (M3U8,
// or one with a byte-order mark) are converted to it; a plain M3U is taken
// as it is, in the locale's own set.
TEST(PlaylistRead, Utf8ListsInALatin9Locale)
{
    // Comes before the locale is switched, since the skip returns from the test body.
    SKIP_WITHOUT_LATIN9_LOCALE();
    trevo_test::LocaleScope scope(trevo_test::latin9_locale());
    ASSERT_TRUE(scope.ok());
    // The same accented letter is two bytes in UTF-8 and the single byte E9 in Latin-9, so all
    // three rows must end in identical entries, whether converted or taken as they are.
    const std::string utf8 = "caf\xC3\xA9.mp3\n", latin9 = "caf\xE9.mp3\n";
    const struct {
        const char *name;
        std::string text;
        const char *entry;
    } cases[] = {
        {"l.m3u8", utf8, "/m/caf\xE9.mp3"},
        {"l.m3u", "\xEF\xBB\xBF" + utf8, "/m/caf\xE9.mp3"},
        {"l.m3u", latin9, "/m/caf\xE9.mp3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        playlist list;
        // The third argument decides how the text is read, .m3u8 or .m3u, and the fourth is the
        // base: its last part is dropped, so "/m/list" puts entries under "/m/".
        ASSERT_EQ(list.read_buffer(c.text.data(), c.text.size(), c.name, "/m/list"), 0);
        ASSERT_EQ(list.count(), 1);
        EXPECT_STREQ(list.names()[0], c.entry);
    }
}

// A list fetched from a server: relative entries resolve against its URL.
TEST(PlaylistRead, ListFromMemoryWithAUrlBase)
{
    const std::string text =
        "#EXTM3U\n#EXTINF:5,Live\nstream.mp3\n/root.mp3\nsub/x.mp3\nhttp://other/y.mp3\n";
    playlist list;
    StderrCapture err;
    EXPECT_EQ(list.read_buffer(text.data(), text.size(), "list.m3u", "http://host:8000/radio/list.m3u"), 0);
    EXPECT_EQ(err.text(), "");
    std::vector<std::string> names(list.names(), list.names() + list.count());
    EXPECT_EQ(names,
              (std::vector<std::string>{"http://host:8000/radio/stream.mp3", "http://host:8000/root.mp3",
                                        "http://host:8000/radio/sub/x.mp3", "http://other/y.mp3"}));
    EXPECT_STREQ(list.title(list.names()[0]), "Live");
    // A title belongs to the one entry after its #EXTINF line and does not carry over to the next.
    EXPECT_EQ(list.title(list.names()[1]), nullptr);
}

// Arguments: lists by their extension, everything else a name.
TEST(PlaylistRead, ArgumentsAndTitlesOfOtherNames)
{
    TempDir tmp;
    // The upper-case extension checks that case does not matter when an argument is recognised as
    // a list.
    write_file(tmp.file("l.M3U"), "x.mp3\n");
    playlist list;
    list.add_argument("-");
    list.add_argument("song.mp3");
    list.add_argument(tmp.file("l.M3U").c_str());
    list.add_argument("http://host/list.pls");
    Listed r = entries(list, tmp.path());
    // The local list is replaced by its contents at its own place among the arguments. The .pls
    // URL stays a plain name, as nothing is fetched here.
    EXPECT_EQ(r.names, (std::vector<std::string>{"-", "song.mp3", "@/x.mp3", "http://host/list.pls"}));
    EXPECT_EQ(list.title("song.mp3"), nullptr);  // not one of the list's own names
}

// A large list: entries stay where they are while more are added, and the
// memory taken is close to the text's own size.
TEST(PlaylistRead, ManyEntries)
{
    std::string text;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
        text += "#EXTINF:1,T" + std::to_string(i) + "\n/m/" + std::to_string(i) + ".mp3\n";
    playlist list;
    ASSERT_EQ(list.read_buffer(text.data(), text.size(), "big.m3u", "/m/big.m3u"), 0);
    ASSERT_EQ(list.count(), n);
    EXPECT_STREQ(list.names()[0], "/m/0.mp3");
    EXPECT_STREQ(list.names()[n - 1], ("/m/" + std::to_string(n - 1) + ".mp3").c_str());
    // An entry far from both ends shows that names and titles have not slipped against each other
    // as the list grew.
    EXPECT_STREQ(list.title(list.names()[12345]), "T12345");
}

}  // namespace
