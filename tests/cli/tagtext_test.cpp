// Tag text on the terminal, through the command line: tags written by
// mutagen (the committed fixtures of fixtures/make_text_tags.py, put in
// front of the demo sample) shown in a UTF-8, the C and an ISO-8859-15
// locale, and control characters in a title checked byte by byte on a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "locales.h"
#include "support.h"

using namespace trevo_test;

namespace {

std::string source(const std::string &rel) { return std::string(TREVO_SOURCE_DIR) + "/" + rel; }

// A fixture tag in front of the demo sample, in `dir`.
std::string tagged(const TempDir &dir, const std::string &tag)
{
    std::string path = dir.file(tag + ".mp3");
    write_file(path, read_file(source("tests/cli/fixtures/" + tag + ".tag")) +
                         read_file(source("demo/sample.mp3")));
    return path;
}

// The tag lines of `trevo -T` (everything after the banner).
std::string tag_lines(const std::string &path, const std::string &env)
{
    RunResult r = run_trevo({"-T", path}, "/dev/null", env);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t banner = r.err.find('\n');
    return banner == std::string::npos ? r.err : r.err.substr(banner + 1);
}

const std::string utf8_wide = "Caf\xC3\xA9 \xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB "
                              "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xE2\x82\xAC";
const std::string utf8_rest = "         Artist: Artist \xC3\x85\n          Album: Album \xE4\xB8\x89\n";
const std::string ascii_rest = "         Artist: Artist ?\n          Album: Album ?\n";

}  // namespace

TEST(TagText, EachEncodingInEachLocale)
{
    TempDir dir;
    struct {
        const char *tag;
        std::string utf8, ascii;
    } cases[] = {
        {"text-v23-utf16", "          Title: " + utf8_wide + "\n" + utf8_rest,
         "          Title: Caf? ?????? ?? ? ?\n" + ascii_rest},
        {"text-v24-utf8", "          Title: " + utf8_wide + "\n" + utf8_rest,
         "          Title: Caf? ?????? ?? ? ?\n" + ascii_rest},
        {"text-latin1",
         "          Title: Caf\xC3\xA9 No\xC3\xABl \xC2\xBD\n         Artist: Artist \xC3\x85\n",
         "          Title: Caf? No?l ?\n         Artist: Artist ?\n"},
    };
    for (const auto &c : cases) {
        std::string path = tagged(dir, c.tag);
        EXPECT_EQ(tag_lines(path, "LC_ALL=C.UTF-8"), c.utf8) << c.tag;
        EXPECT_EQ(tag_lines(path, "LC_ALL=C"), c.ascii) << c.tag;
    }
}

TEST(TagText, Latin9Locale)
{
    SKIP_WITHOUT_LATIN9_LOCALE();
    TempDir dir;
    // The euro sign is A4 in ISO-8859-15; Cyrillic, CJK and emoji are not
    // in the set.
    EXPECT_EQ(tag_lines(tagged(dir, "text-v24-utf8"), locale_env(latin9_locale())),
              "          Title: Caf\xE9 ?????? ?? ? \xA4\n         Artist: Artist \xC5\n          Album: "
              "Album ?\n");
}

TEST(TagText, ControlSequencesNeverReachTheTerminal)
{
    // The title holds a window retitle (ESC ] 0 ; ... BEL), a screen clear
    // (ESC [ 2 J), a carriage return, C1 CSI, DEL and a right-to-left
    // override; it is written to a pseudo-terminal in raw mode, so what
    // arrives is exactly what trevo wrote.
    TempDir dir;
    std::string path = tagged(dir, "control-title");
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        int null = open("/dev/null", O_RDWR);
        if (slave < 0 || null < 0)
            _exit(127);
        termios mode;
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(TREVO_BINARY, TREVO_BINARY, "-T", path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, size_t(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the child has closed the terminal
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::string title = "          Title: A" + r + "]0;owned" + r + "B" + r + "[2JC" + r + "D" + r +
                              "31mE" + r + "F" + r + "G\tH\n";
    EXPECT_NE(out.find(title), std::string::npos) << out;
    for (char c : {'\x1B', '\x07', '\r', '\x7F'})
        EXPECT_EQ(out.find(c), std::string::npos) << int(c);
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos);
}

TEST(TagText, VerboseShowsUserTextLyricsAndPictures)
{
    TempDir dir;
    std::string path = tagged(dir, "verbose-frames");
    RunResult r = run_trevo({"-T", "-v", path}, "/dev/null", "LC_ALL=C.UTF-8");
    EXPECT_EQ(r.status, 0) << r.err;
    // mutagen writes the frames sorted; the lyrics show their first four
    // lines (Windows line ends and all), the pictures never their data.
    EXPECT_NE(r.err.find("          Title: Frames\n"
                         "      User Text: MusicBrainz Album Id: 0a1b2c3d\n"
                         "      User Text: no description \xC3\xA9\n"
                         "         Lyrics: First line\n"
                         "                 Second line\n"
                         "                 Third line\n"
                         "                 Fourth line\n"
                         "                 \xE2\x80\xA6\n"
                         "        Picture: back cover, image/jpeg, 100 bytes\n"
                         "        Picture: front cover, image/png, 2048 bytes\n"
                         "                 Front\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\xFF'), std::string::npos);

    // Without -v they stay out.
    EXPECT_EQ(tag_lines(path, "LC_ALL=C.UTF-8"), "          Title: Frames\n");
}

TEST(PeerMutagen, ReadsTheTitlesTrevoShows)
{
    // mutagen (the tags' writer) reads the committed fixtures back: its
    // titles, printed as UTF-8, are what trevo shows in a UTF-8 locale.
    SKIP_WITHOUT_MUTAGEN();
    TempDir dir;
    for (const char *tag : {"text-v23-utf16", "text-v24-utf8", "text-latin1"}) {
        std::string path = tagged(dir, tag);
        RunResult peer =
            run_shell(shell_quote(mutagen_python()) +
                      " -c 'import sys, mutagen.id3; "
                      "sys.stdout.buffer.write(str(mutagen.id3.ID3(sys.argv[1])[\"TIT2\"]).encode())' " +
                      shell_quote(path));
        ASSERT_EQ(peer.status, 0) << peer.err;
        std::string lines = tag_lines(path, "LC_ALL=C.UTF-8");
        EXPECT_EQ(lines.substr(0, lines.find('\n')), "          Title: " + peer.out) << tag;
    }
}
