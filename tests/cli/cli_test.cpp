// The program as a user runs it: usage, help, version, option errors and
// exit statuses.
#include "support.h"

#include "src/audio/audio.h"
#include "src/filter.h"

using namespace trevo_test;

namespace {

// A path that cannot be opened. An accepted command line run over it ends with status 4 and "No
// such file or directory", while a rejected option ends with status 1, so a test can tell option
// handling from playing without decoding any audio.
const char missing[] = "/nonexistent/trevo-missing.mp3";

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Giving no file has its own status, 2, apart from 1 for a bad option and 4 for a file that cannot
// be played. The usage goes to standard error and leaves standard output empty.
TEST(Cli, NoFileGivesShortUsage)
{
    RunResult r = run_trevo({});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(contains(r.err, "Usage: "));
    EXPECT_TRUE(contains(r.err, " [OPTIONS] FILE [...]\n"));
    EXPECT_TRUE(contains(r.err, "--help' for more information.\n"));
}

TEST(Cli, HelpListsOptionsOnStandardOutput)
{
    RunResult r = run_trevo({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    // Each entry is one unbroken piece of the help text, so an entry of several lines also fixes
    // the order, alignment and wrapping of those lines. Changing the help means changing the
    // matching entry here.
    for (const char *line : {
             "Decode and play MPEG audio FILE(s).\n",
             "      --display-time=MODE      use default verbose time display MODE\n"
             "                                 (remaining, current, overall)\n",
             "      --fade-in[=DURATION]     fade-in songs over DURATION (default 0:05)\n",
             "Decoding:\n"
             "      --downsample             reduce sample rate 2:1\n"
             "      --gapless                drop the encoder's delay and padding (default)\n"
             "      --no-gapless             keep the encoder's delay and padding\n"
             "  -i, --ignore-crc             ignore CRC errors\n"
             "      --ancillary-output=PATH  write ancillary data to PATH\n"
             "      --accuracy=MODE          decode with MODE accuracy\n"
             "                                 (limited, full)\n"
             "      --check                  decode without output; exit status 3 when a\n"
             "                                 frame is damaged\n",
             "  -a, --pre-amp=DECIBELS       change the level by DECIBELS (signed: -6 is softer)\n"
             "      --attenuate=DECIBELS     attenuate signal by DECIBELS (-)\n"
             "      --amplify=DECIBELS       amplify signal by DECIBELS (+)\n",
             "  snd     Sun/NeXT audio, 8-bit ISDN mu-law (*.au, *.snd)\n",
             "  null    no output (decode only)\n",
         })
        EXPECT_TRUE(contains(r.out, line)) << line;
    // -a is listed once, as the manual page has it.
    EXPECT_EQ(r.out.find("  -a, "), r.out.rfind("  -a, "));
    // The short form has to print the same text byte for byte.
    EXPECT_EQ(run_trevo({"-h"}).out, r.out);
}

TEST(Cli, VersionAndLicence)
{
    RunResult r = run_trevo({"-V"});
    EXPECT_EQ(r.status, 0);
    size_t blocks = 0;
    // The search result is assigned inside the condition and ++at then steps past the start of the
    // match. Without that step the same match would be found for ever.
    for (size_t at = 0; (at = r.out.find("  Build options: ", at)) != std::string::npos; ++at)
        ++blocks;
    EXPECT_EQ(blocks, 3u);
#ifdef TREVO_AUDIO_DEFAULT_ALSA
    // The macro seen by the tests has to agree with the default output built into the program, or
    // this check fails.
    EXPECT_TRUE(contains(r.out, "  Build options: NDEBUG AUDIO_DEFAULT=audio_alsa ENABLE_NLS \n"));
#else
    EXPECT_TRUE(contains(r.out, "  Build options: NDEBUG AUDIO_DEFAULT=audio_null ENABLE_NLS \n"));
#endif
    // The newline straight after "NDEBUG " makes this match only a block with no further options,
    // so the longer line checked above cannot satisfy it.
    EXPECT_TRUE(contains(r.out, "  Build options: NDEBUG \n"));
    EXPECT_TRUE(contains(r.out, "  Copyright (C) "));
    EXPECT_TRUE(contains(r.out, "\nRun `"));
    EXPECT_TRUE(contains(r.out, " --license' for license and warranty information.\n"));
    EXPECT_EQ(r.err, "");

    r = run_trevo({"--license"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.front(), '\n');
    EXPECT_TRUE(contains(r.out, "WITHOUT ANY WARRANTY"));
}

// Values that parse but lie out of range get a range message, and text that does not parse is
// quoted back. Several cases sit just past a limit: 18.1 dB is over +18, an attenuation of 176
// means -176 dB, below -175, and 192.0005k is 192000.5 Hz, half a hertz over 192000.
TEST(Cli, BadOptionValuesAreFatal)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-a", "18.1"}, "decibel value must be in the range -175 to +18 dB"},
        {{"-a", "-175.5"}, "decibel value must be in the range -175 to +18 dB"},
        {{"-a", "3x"}, "invalid decibel specification \"3x\""},
        {{"--amplify=-18.5"}, "decibel value must be in the range -175 to +18 dB"},
        {{"--attenuate=176"}, "decibel value must be in the range -175 to +18 dB"},
        {{"-A", "nan"}, "decibel value must be in the range -175 to +18 dB"},
        {{"-R", "999"}, "hertz value must be in the range 1000 to 192000 Hz"},
        {{"-R", "192001"}, "hertz value must be in the range 1000 to 192000 Hz"},
        {{"-R", "192.0005k"}, "hertz value must be in the range 1000 to 192000 Hz"},
        {{"-R", "22050Hzz"}, "invalid hertz specification \"22050Hzz\""},
        {{"-t", "0"}, "playing time must be positive"},
        {{"-t", "1-1"}, "playing time must be positive"},
        {{"-s", "1:x"}, "invalid start time specification \"1:x\""},
        {{"-s", "1/0"}, "invalid start time specification \"1/0\""},
        {{"-s", "3000000000"}, "invalid start time specification \"3000000000\""},
        {{"--fade-in=-1"}, "fade-in time must be positive"},
        {{"-o", "a.wav", "-o", "b.wav"}, "multiple output destinations not supported"},
        {{"--ancillary-output=x", "--ancillary-output=y"}, "multiple output destinations not supported"},
        {{"--display-time=bogus"}, "invalid display time argument \"bogus\""},
        {{"--display-time="}, "invalid display time argument \"\""},
        {{"-Gx"}, "invalid Replay Gain argument \"x\""},
        {{"--replay-gain="}, "invalid Replay Gain argument \"\""},
        {{"--accuracy=high"}, "invalid accuracy argument \"high\""},
        {{"--accuracy="}, "invalid accuracy argument \"\""},
        {{"--accuracy", "fullest"}, "invalid accuracy argument \"fullest\""},
        {{"-r0"}, "invalid repeat count \"0\""},
        {{"--repeat=-2"}, "invalid repeat count \"-2\""},
        {{"-b", "0"}, "invalid bit depth \"0\""},
        {{"-b", "x"}, "invalid bit depth \"x\""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        // With a file present the run cannot end in the short usage and its status 2. A bad value
        // that slipped through would show as status 4 from this file instead of 1.
        args.push_back(missing);
        SCOPED_TRACE(args.front());
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, 1);
        // The whole of standard error is compared, so this also shows that neither the banner nor
        // a report on the missing file was printed: the run ended at the option.
        EXPECT_EQ(r.err, std::string(TREVO_BINARY) + ": " + c.message + "\n");
    }
}

// The type lookup is tested twice, directly in this process, where an unknown type gives a null
// pointer, and through the program, which turns it into a fatal message.
TEST(Cli, UnknownOutputTypeIsFatal)
{
    // The function takes the address of the text pointer, so a variable is needed here and the
    // literal cannot be passed directly.
    const char *text = "foo:bar";
    EXPECT_EQ(audio_output(&text), nullptr);
    RunResult r = run_trevo({"-o", "foo:bar", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, ": unknown output format type for \"foo:bar\"\n"));
}

// These messages have the wording of glibc's getopt_long, so a C library that phrases them
// otherwise would fail here. "--re" is ambiguous because both --repeat and --replay-gain begin
// with it.
TEST(Cli, OptionErrorsFromTheParser)
{
    struct Case {
        std::vector<std::string> args;
        const char *diagnostic;
    } cases[] = {
        {{"-x"}, "invalid option -- 'x'"},
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"--re"}, "option '--re' is ambiguous"},
        {{"-o"}, "option requires an argument -- 'o'"},
        {{"--start"}, "option '--start' requires an argument"},
        {{"--help=x"}, "option '--help' doesn't allow an argument"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        // No file is added here: the parser's error has to win over the missing file, giving
        // status 1 and not 2.
        RunResult r = run_trevo(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.diagnostic)) << r.err;
        EXPECT_TRUE(contains(r.err, "--help' for more information.\n"));
    }
}

// Accepted values reach the play list; the missing file then gives status 4.
TEST(Cli, AcceptedValues)
{
    // The limits themselves are accepted: +18 and -175 dB, 1000 Hz and 192k. Units may be
    // attached, spaced or in another case, and names may be shortened while they stay unique, as
    // in "--am" for --amplify or "--display-time=rem" for remaining.
    std::vector<std::vector<std::string>> cases = {
        {"-a", "18dB"},
        {"-a", "-175db"},
        {"-a", " 3 dB "},
        {"--attenuate=-6"},
        {"--pre-amp=2"},
        {"--am", "1"},
        {"-R", "44.1k"},
        {"-R", "48 kHz"},
        {"-R", "1000"},
        {"-R", "65535Hz"},
        {"-R", "96000"},
        {"-R", "192k"},
        {"-s", "1:30"},
        {"-s", "-0:02"},
        {"-s", "1:00-0:05"},
        {"-s", "1/75"},
        {"-s", "3:1/2"},
        {"-t", "10", "-s", "5"},
        {"--fade-in"},
        {"--fade-in=2.5"},
        {"-Gaud"},
        {"-Gr"},
        {"--replay-gain=audiophile"},
        {"-r"},
        {"-r3"},
        {"--display-time=rem"},
        {"--display-time=c"},
        {"--display-time=overall"},
        {"--accuracy=full"},
        {"--accuracy=l"},
        {"-b", "24"},
        {"-d", "-i", "-z"},
        {"-1"},
        {"-2"},
        {"-m"},
        {"-S"},
        {"--downsample"},
        {"--no-tty-control"},
        {"-o", "/dev/null"},
    };
    // Taken by value, as each round appends to its own copy of the arguments.
    for (auto args : cases) {
        SCOPED_TRACE(args.front());
        // Silences the banner, so that standard error can be compared as a whole below.
        args.push_back("-Q");
        args.push_back(missing);
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, std::string(missing) + ": No such file or directory\n");
    }
}

TEST(Cli, MissingFileAfterBanner)
{
    RunResult r = run_trevo({missing});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(r.out.empty());
    size_t banner = r.err.find("Copyright (C)");
    size_t report = r.err.find(std::string(missing) + ": No such file or directory\n");
    // These two checks stop the test when a text is absent, since comparing positions or
    // subtracting from npos would tell nothing.
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(report, std::string::npos);
    EXPECT_LT(banner, report);
    // The first newline must come right before the report, which leaves no room for a second
    // banner line or any other message between the two.
    EXPECT_EQ(r.err.find('\n'), report - 1);  // the banner is one line

    for (const char *quiet : {"-q", "-Q", "--quiet", "--very-quiet"})
        EXPECT_EQ(run_trevo({quiet, missing}).err, std::string(missing) + ": No such file or directory\n");
}

// A folder given as input is named in the one line that reports it.
TEST(Cli, FolderInputIsNamed)
{
    TempDir tmp;
    // The null output keeps the test independent of any sound device.
    RunResult r = run_trevo({"-q", "-o", "null", tmp.path()});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, tmp.path() + ": Is a directory\n");
}

// With POSIXLY_CORRECT set, option parsing ends at the first argument that is not an option, so
// the "-Q" behind the file is taken as a file name itself.
TEST(Cli, PosixlyCorrectStopsAtTheFirstFile)
{
    // The second argument names the file used as standard input. It is spelled out here only to
    // reach the third, the environment setting.
    RunResult r = run_trevo({"-q", missing, "-Q"}, "/dev/null", "POSIXLY_CORRECT=1");
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, "-Q: No such file or directory\n"));

    r = run_trevo({"-q", missing, "-Q"});  // without it, -Q is an option
    EXPECT_FALSE(contains(r.err, "-Q:"));

    // "--" ends the options without the environment setting as well.
    r = run_trevo({"-q", "--", "-Q"});
    EXPECT_EQ(r.err, "-Q: No such file or directory\n");
}

TEST(Cli, Warnings)
{
    // -r takes only an attached value, so "3" is a file here.
    RunResult r = run_trevo({"-q", "-T", "-r", "3", missing});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, ": ignoring repeat\n"));
    EXPECT_TRUE(contains(r.err, "3: No such file or directory\n"));

    // The attached form "-r3" draws the same warning as a bare -r.
    r = run_trevo({"-q", "-T", "-r3", missing});
    EXPECT_TRUE(contains(r.err, ": ignoring repeat\n"));
    // The counter-check: -T alone must not warn, so it is the combination with -r that does.
    EXPECT_FALSE(contains(run_trevo({"-q", "-T", missing}).err, "ignoring repeat"));

    r = run_trevo({"-q", "-G", "-A", "3", missing});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(contains(r.err, ": volume adjustment ignored with Replay Gain enabled\n"));
    // Replay Gain alone gives no warning either; it takes the -A of the run above to cause it.
    EXPECT_FALSE(contains(run_trevo({"-q", "-G", missing}).err, "volume adjustment"));

    // Warnings are shown before the play list is played, after the banner.
    r = run_trevo({"-T", "-r3", missing});
    EXPECT_LT(r.err.find("Copyright (C)"), r.err.find("ignoring repeat"));
}

TEST(Cli, EachMissingFileIsReportedOncePerRun)
{
    // Three passes over two files would give six lines if failed files were tried again. The exact
    // comparison allows two, in list order.
    RunResult r = run_trevo({"-q", "-r3", missing, "/nonexistent/other.mp3"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, std::string(missing) + ": No such file or directory\n"
                                            "/nonexistent/other.mp3: No such file or directory\n");

    // Repeating without end stops once nothing playable is left.
    r = run_trevo({"-q", "-r", "-z", missing, missing, missing});
    EXPECT_EQ(r.status, 4);
    size_t reports = 0;
    for (size_t at = 0; (at = r.err.find("No such file", at)) != std::string::npos; ++at)
        ++reports;
    // Reports count per entry in the list and not per distinct path: the same name given three
    // times is reported three times.
    EXPECT_EQ(reports, 3u);
}

TEST(Cli, SeveralFilesAreNamedBeforePlaying)
{
    TempDir tmp;
    std::string a = tmp.file("a.mp3"), b = tmp.file("b.mp3");
    // Empty files are enough, because they can be opened and so reach the line that names them.
    // They hold no audio frames, which is why the exit status is not checked in this test.
    write_file(a, "");
    write_file(b, "");
    RunResult r = run_trevo({a, b});
    EXPECT_TRUE(contains(r.err, ">> " + a + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, ">> " + b + "\n"));
    EXPECT_LT(r.err.find(">> " + a), r.err.find(">> " + b));
    // A single file is not announced, and -q drops the lines even for several.
    EXPECT_FALSE(contains(run_trevo({a}).err, ">> "));
    EXPECT_FALSE(contains(run_trevo({"-q", a, b}).err, ">> "));
}

TEST(Cli, StandardInputAsTerminalIsRefused)
{
    SKIP_WITHOUT_TOOL("script");
    // script gives the program a pseudo-terminal as standard input.
    std::string inner = shell_quote(TREVO_BINARY) + " -q -";
    // The command is quoted twice: the program's path for the inner shell, then the whole command
    // as the one argument of -c. With -e script returns the status of the command it ran, so the 4
    // below is the program's own, and /dev/null takes the typescript.
    RunResult r = run_shell("script -qec " + shell_quote(inner) + " /dev/null");
    EXPECT_EQ(r.status, 4);
    // The program's standard error is the pseudo-terminal too, and script copies that to its
    // standard output, so the message is looked for in r.out.
    EXPECT_TRUE(contains(r.out, "stdin: is a tty")) << r.out << r.err;
}

TEST(Cli, StandardInputFromAFile)
{
    TempDir tmp;
    std::string empty = tmp.file("empty");
    write_file(empty, "");
    // Standard input is redirected from the empty file. Only the terminal and missing-file
    // complaints are ruled out, as an empty input still has no frames to play.
    RunResult r = run_trevo({"-q", "-"}, empty);
    EXPECT_FALSE(contains(r.err, "is a tty"));
    EXPECT_FALSE(contains(r.err, "No such file"));
}

}  // namespace

namespace {

// Outputs are opened before the play list, so a failure there ends the run. In the second case
// both paths could be written, and it is their being the same that is refused.
TEST(Cli, SetUpFailuresEndTheRun)
{
    TempDir tmp;
    std::string wav = tmp.file("out.wav");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-o", "/nonexistent/dir/out.wav"}, "audio: /nonexistent/dir/out.wav: No such file or directory\n"},
        {{"-o", "wave:" + wav, "--ancillary-output=" + wav},
         "output: ancillary and audio output have same path\n"},
        {{"--ancillary-output=/nonexistent/dir/anc"},
         "ancillary: /nonexistent/dir/anc: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "-q");
        args.push_back(missing);
        RunResult r = run_trevo(args);
        // A missing input file gives status 4 as well, so only the exact message below shows which
        // failure ended the run.
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, c.message);  // the list is never reached
    }
}

}  // namespace

TEST(Cli, TagsOnlyLeavesANamedOutputFileAlone)
{
    TempDir tmp;
    const std::string out = tmp.file("keep.wav");
    // Opening the file for writing would truncate it or put a WAV header in it, so any such access
    // shows as a change to this text.
    write_file(out, "precious");
    // A real, playable file is used, so the output stays untouched because of -T and not because
    // the input failed.
    RunResult r = run_trevo({"-T", "-o", out, std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), "precious");
}
