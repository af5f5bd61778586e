// Tags at the end of a file, as taggers leave them: APEv2 (with and without
// its header, before and after an ID3v1 tag) and Lyrics3v2. They are passed
// over without a message, from a file and from a pipe, and the audio is
// that of the file without them; -T shows the APE tag's text.
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

const char *const tagged[] = {"end-ape.mp3", "end-ape-id3v1.mp3", "end-id3v1-ape.mp3", "end-lyrics3.mp3"};

// trevo reading `path` through a pipe, where nothing can be looked at
// before it arrives.
RunResult run_piped(const std::vector<std::string> &args, const std::string &path)
{
    std::string cmd = "cat " + shell_quote(path) + " | " + shell_quote(TREVO_BINARY);
    for (const auto &a : args)
        cmd += " " + shell_quote(a);
    return run_shell(cmd);
}

}  // namespace

TEST(EndTags, PassedOverSilentlyWithTheSameAudio)
{
    TempDir tmp;
    const std::string plain_out = tmp.file("plain.raw");
    ASSERT_EQ(run_trevo({"-q", "-o", "raw:" + plain_out, fixture_path("end-plain.mp3")}).status, 0);
    const std::string plain = read_file(plain_out);
    ASSERT_FALSE(plain.empty());
    for (const char *name : tagged) {
        SCOPED_TRACE(name);
        const std::string out = tmp.file("out.raw");
        RunResult file = run_trevo({"-q", "-o", "raw:" + out, fixture_path(name)});
        EXPECT_EQ(file.status, 0);
        EXPECT_EQ(file.err, "");
        EXPECT_EQ(read_file(out), plain);
        // From a pipe, where the end cannot be looked at first.
        RunResult pipe = run_piped({"-q", "-o", "raw:" + out, "-"}, fixture_path(name));
        EXPECT_EQ(pipe.status, 0);
        EXPECT_EQ(pipe.err, "");
        EXPECT_EQ(read_file(out), plain);
        // The summary counts the frames of the audio alone.
        RunResult shown = run_trevo({fixture_path(name)});
        EXPECT_EQ(shown.err.find("error"), std::string::npos) << shown.err;
        EXPECT_NE(shown.err.find("41 frames decoded"), std::string::npos) << shown.err;
    }
}

TEST(EndTags, ApeTextItemsShownCleanedAndDataLeftOut)
{
    // The title holds an escape character; the artist two values; the
    // cover is binary and not shown.
    RunResult r = run_trevo({"-T", fixture_path("end-ape.mp3")}, "/dev/null", "LC_ALL=C");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("         Artist: One\n"
                         "                 Two\n"
                         "          Title: End ?[31mtitle\n"
                         "REPLAYGAIN_TRACK_GAIN: -4.50 dB\n"
                         "Replaygain_Album_Gain: +3.20 dB\n"
                         "replaygain_album_peak: 0.400000\n"
                         "    Replay Gain: -4.5 dB radio adjustment (APE REPLAYGAIN_TRACK_GAIN)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Cover"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
    // Not shown while playing, unless with -v.
    RunResult played = run_trevo({fixture_path("end-ape.mp3")}, "/dev/null", "LC_ALL=C");
    EXPECT_EQ(played.err.find("REPLAYGAIN_TRACK_GAIN"), std::string::npos) << played.err;
}
