// Option parsing into the player record and the three value readers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/player.h"
#include "src/trevo.h"

namespace {

// Runs parse_options and settle_options over "trevo ARGS... file".
struct Parsed {
    // Pointers in this record, such as output_path and anc_path, lead to the argument copies that
    // parse keeps, so they stay usable after a Parsed is copied or destroyed.
    player p;
    // Index into argv of the first operand. With no options it is 1, because argv[0] holds the
    // program name.
    int first;
};

// The initial_flags go in between the defaults and the options, so a test can start with a flag
// already on and see whether the options leave it or clear it.
Parsed parse(std::vector<std::string> args, int initial_flags = 0)
{
    // The record keeps pointers into the arguments, so they outlive it.
    static std::vector<std::unique_ptr<char[]>> kept;
    // The arguments arrive by value, so adding the program name and the file name here leaves a
    // caller's table row unchanged.
    args.insert(args.begin(), "trevo");
    args.push_back("file.mp3");
    std::vector<char *> argv;
    for (auto &a : args) {
        // Each string gets a heap block of its own, one byte longer for the terminator. When the
        // static vector grows it moves only the unique_ptrs, so the addresses already put in argv
        // and in earlier records stay good.
        kept.emplace_back(new char[a.size() + 1]);
        std::memcpy(kept.back().get(), a.c_str(), a.size() + 1);
        argv.push_back(kept.back().get());
    }
    // The terminating null follows the convention for main. It is not counted: the argc passed
    // below comes from args, not from argv.
    argv.push_back(nullptr);

    // The record must go through player_init before the flags are ORed in, so that the defaults,
    // PLAY_GAPLESS among them, are kept next to the extra ones.
    Parsed r;
    player_init(&r.p);
    r.p.play_flags |= initial_flags;
    r.first = parse_options(&r.p, static_cast<int>(args.size()), argv.data());
    // Tests see the record only after both calls. Results that depend on several options, such as
    // an end of 15 s from -t 10 with -s 5, are therefore checked in their final form.
    settle_options(&r.p);
    return r;
}

// Ticks are the fraction of a second, at 352800000 to the second, so half a second is 176400000.
lyn_timer_t timer(int32_t secs, uint32_t ticks) { return {secs, ticks}; }

// Comparing the two fields apart shows which one differs. Ticks count upward even for negative
// times: -0.5 s is {-1, 176400000}.
void expect_timer(lyn_timer_t t, lyn_timer_t expect)
{
    EXPECT_EQ(t.secs, expect.secs);
    EXPECT_EQ(t.ticks, expect.ticks);
}

class CommandLine : public testing::Test {
protected:
    // The messages matched in the death tests begin with this name. Those tests call the readers
    // directly, so nothing else in them sets it.
    void SetUp() override { argv0 = "trevo"; }
};

TEST_F(CommandLine, Defaults)
{
    Parsed r = parse({});
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.p.message_level, 0);
    EXPECT_EQ(r.p.play_flags, PLAY_GAPLESS);  // gapless decoding unless --no-gapless
    EXPECT_EQ(r.p.repeat_count, 1);
    EXPECT_EQ(r.p.quantize, AUDIO_QUANT_DITHER);
    EXPECT_EQ(r.p.gain_factor, LYN_FIXED_ONE);
    EXPECT_EQ(r.p.play_stats.time_mode, SHOW_ELAPSED_TOTAL);
    EXPECT_EQ(r.p.play_stats.last_reported_frame, -1);
    EXPECT_EQ(r.p.in_fd, -1);
    // Compared with what audio_output(nullptr) returns rather than with a named module, so the
    // expectation holds whichever default the build has.
    EXPECT_EQ(r.p.output_module, audio_output(nullptr));
    EXPECT_EQ(r.p.output_path, nullptr);
    player_finish(&r.p);

    EXPECT_EQ(parse({"-T"}).p.output_module, nullptr);
    // A check decodes into nothing, whatever the build's default output.
    EXPECT_EQ(parse({"--check"}).p.output_module, audio_null);
}

TEST_F(CommandLine, Flags)
{
    // Gapless decoding is on unless --no-gapless turns it off.
    constexpr int G = PLAY_GAPLESS;
    // The flags are compared as a whole, so each row also shows that its option changes no other
    // flag. Rows with two options show that the later one wins.
    struct Case {
        std::vector<std::string> args;
        int flags;
    } cases[] = {
        {{"--downsample"}, G | PLAY_HALF_RATE},
        {{"-i"}, G | PLAY_NO_CRC_CHECK},
        {{"--ignore-crc"}, G | PLAY_NO_CRC_CHECK},
        {{"-z"}, G | PLAY_SHUFFLE},
        {{"-T"}, G | PLAY_TAGS_ONLY},
        {{"-A", "2"}, G | PLAY_FIXED_ADJUST},
        {{"-G"}, G | PLAY_FIXED_ADJUST},
        {{"--fade-in"}, G | PLAY_FADE_IN},
        {{"-s", "1"}, G | PLAY_HAS_START},
        {{"-t", "1"}, G | PLAY_HAS_LIMIT},
        {{"--tty-control"}, G | PLAY_KEYBOARD},
        {{"--gapless"}, G},
        {{"--gap"}, G},
        {{"--no-gapless"}, 0},
        {{"--no-g"}, 0},
        {{"--no-gapless", "--gapless"}, G},
        {{"--gapless", "--no-gapless"}, 0},
        {{"--check"}, G | PLAY_CHECK},
        {{"--ch"}, G | PLAY_CHECK},
        {{"--accuracy=full"}, G | PLAY_FULL_ACCURACY},
        {{"--accuracy=f"}, G | PLAY_FULL_ACCURACY},
        {{"--acc", "limited"}, G},
        {{"--accuracy=full", "--accuracy=lim"}, G},
    };
    for (const Case &c : cases) {
        // front() needs at least one argument, so a row with an empty list would have to be
        // guarded as in KeyboardControl.
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(parse(c.args).p.play_flags, c.flags);
    }
}

TEST_F(CommandLine, Values)
{
    EXPECT_EQ(parse({"-v"}).p.message_level, 1);
    EXPECT_EQ(parse({"-q"}).p.message_level, -1);
    EXPECT_EQ(parse({"-Q"}).p.message_level, -2);
    // The level is assigned, not added up: -Q sets -2 and the later -v replaces it with 1.
    EXPECT_EQ(parse({"-Q", "-v"}).p.message_level, 1);
    EXPECT_EQ(parse({"-d"}).p.quantize, AUDIO_QUANT_ROUND);
    EXPECT_EQ(parse({"-b", "24"}).p.bits_request, 24u);
    EXPECT_EQ(parse({"--bit-depth=8bit"}).p.bits_request, 8u);
    EXPECT_EQ(parse({"-R", "44.1k"}).p.rate_request, 44100u);
    // A bare -r gives -1 and does not take the following file.mp3 as its count; a count has to be
    // attached, as in -r3 or --repeat=4.
    EXPECT_EQ(parse({"-r"}).p.repeat_count, -1);
    EXPECT_EQ(parse({"--repeat=4"}).p.repeat_count, 4);
    EXPECT_EQ(parse({"-1"}).p.channel_select, SELECT_FIRST);
    EXPECT_EQ(parse({"--right"}).p.channel_select, SELECT_SECOND);
    EXPECT_EQ(parse({"-m"}).p.channel_select, SELECT_MIX);
    EXPECT_EQ(parse({"-m", "-S"}).p.channel_select, SELECT_BOTH);
    EXPECT_EQ(parse({"--display-time=r"}).p.play_stats.time_mode, SHOW_REMAINING);
    EXPECT_EQ(parse({"--display-time=cur"}).p.play_stats.time_mode, SHOW_ELAPSED_FILE);
    // Both "o" and "over" name the same mode, and the last of three settings is the one that
    // stays.
    EXPECT_EQ(parse({"--display-time=o", "--display-time=rem", "--display-time=over"}).p.play_stats.time_mode,
              SHOW_ELAPSED_TOTAL);
    // The Parsed here is a temporary, but the path points into the copies kept by parse and can
    // still be read.
    EXPECT_STREQ(parse({"--ancillary-output", "anc.bin"}).p.anc_path, "anc.bin");
    // Without a value the fade lasts 5 s. The 1.5 below splits into 1 s and half of 352800000
    // ticks.
    expect_timer(parse({"--fade-in"}).p.fade_in_time, timer(5, 0));
    expect_timer(parse({"--fade-in=1.5"}).p.fade_in_time, timer(1, 176400000));
}

TEST_F(CommandLine, Gains)
{
    // -a (and the unlisted --pre-amp) take the sign written; --attenuate
    // always lowers and --amplify always raises by the magnitude given.
    EXPECT_DOUBLE_EQ(parse({"-a", "-6"}).p.user_gain_db, -6.0);
    EXPECT_DOUBLE_EQ(parse({"-a", "6"}).p.user_gain_db, 6.0);
    EXPECT_DOUBLE_EQ(parse({"--pre-amp=-2"}).p.user_gain_db, -2.0);
    EXPECT_DOUBLE_EQ(parse({"--attenuate=-6"}).p.user_gain_db, -6.0);
    EXPECT_DOUBLE_EQ(parse({"--attenuate=6"}).p.user_gain_db, -6.0);
    // 175 lies above the +18 limit that read_decibels enforces, so this passes only if the range
    // is judged with the minus sign already applied.
    EXPECT_DOUBLE_EQ(parse({"--att", "175"}).p.user_gain_db, -175.0);
    EXPECT_DOUBLE_EQ(parse({"--amplify", "3dB"}).p.user_gain_db, 3.0);
    EXPECT_DOUBLE_EQ(parse({"--amplify=-3"}).p.user_gain_db, 3.0);
    EXPECT_DOUBLE_EQ(parse({"--am", "18"}).p.user_gain_db, 18.0);
    // This value goes to file_adjust_db, the file's share of the gain, and not to user_gain_db.
    EXPECT_DOUBLE_EQ(parse({"-A", "-2.5"}).p.file_adjust_db, -2.5);

    // Replay Gain leaves the user's gain alone: the adjustment it names is
    // the one applied, and a gain given with it adds to that.
    Parsed r = parse({"-G"});
    EXPECT_EQ(r.p.rg_flags, RG_ENABLED);
    EXPECT_DOUBLE_EQ(r.p.user_gain_db, 0.0);
    EXPECT_DOUBLE_EQ(parse({"-a", "2", "-G"}).p.user_gain_db, 2.0);
    EXPECT_DOUBLE_EQ(parse({"-G", "-a", "-1"}).p.user_gain_db, -1.0);
    EXPECT_EQ(parse({"-Gaud"}).p.rg_flags, RG_ENABLED | RG_AUDIOPHILE);
    // The flags accumulate: "radio" adds no flag of its own and does not clear RG_AUDIOPHILE set
    // before it.
    EXPECT_EQ(parse({"--replay-gain=audiophile", "-Gradio"}).p.rg_flags, RG_ENABLED | RG_AUDIOPHILE);
    EXPECT_EQ(parse({"--replay-gain=r"}).p.rg_flags, RG_ENABLED);

    // -G r: "r" is no attached value but a file name.
    Parsed g = parse({"-G", "r"});
    // argv is trevo, -G, r, file.mp3, so index 2 is "r", the first operand.
    EXPECT_EQ(g.first, 2);
    EXPECT_EQ(g.p.rg_flags, RG_ENABLED);
}

TEST_F(CommandLine, StartAndLimit)
{
    // The limit becomes an absolute end, in either order of the options.
    for (auto args :
         {std::vector<std::string>{"-t", "10", "-s", "5"}, std::vector<std::string>{"-s", "5", "-t", "10"}}) {
        // Both orders must give 5 + 10 = 15 s, which would fail if -t were added to a start not
        // yet known.
        Parsed r = parse(args);
        expect_timer(r.p.start_time, timer(5, 0));
        expect_timer(r.p.stop_time, timer(15, 0));
    }
    // A start before zero is kept as written, and the end is counted from it: -2 + 1 = -1.
    Parsed r = parse({"-s", "-0:02", "-t", "1"});
    expect_timer(r.p.start_time, timer(-2, 0));
    expect_timer(r.p.stop_time, timer(-1, 0));

    // An end beyond the range of the time line is held at its end.
    r = parse({"-s", "2000000000", "-t", "2000000000"});
    // The sum of 4000000000 does not fit 32 bits and would wrap to a negative end if added
    // plainly.
    EXPECT_EQ(r.p.stop_time.secs, INT32_MAX);
}

TEST_F(CommandLine, KeyboardControl)
{
    // Every row starts with PLAY_KEYBOARD on. Quiet options and an output path turn it off, unless
    // --tty-control asks for it, before or after them.
    struct Case {
        std::vector<std::string> args;
        bool keyboard;
    } cases[] = {
        {{}, true},
        {{"-q"}, false},
        {{"-Q"}, false},
        {{"-o", "/dev/null"}, false},
        {{"--tty-control", "-q"}, true},
        {{"-q", "--tty-control"}, true},
        {{"--no-tty-control"}, false},
        {{"--no-tty-control", "--tty-control", "-Q"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        // Only the keyboard bit is compared, since options such as -o may affect the rest of the
        // record.
        EXPECT_EQ((parse(c.args, PLAY_KEYBOARD).p.play_flags & PLAY_KEYBOARD) != 0, c.keyboard);
    }
}

TEST_F(CommandLine, KeyboardStaysOnWithTheSoundDevice)
{
    // audio_device is null in a build without that output, and the rows below would have no module
    // to compare with.
    if (!audio_device)
        GTEST_SKIP() << "built without a sound device output (Debian package libasound2-dev)";
    struct Case {
        std::vector<std::string> args;
        bool keyboard;
    } cases[] = {
        {{"-o", "alsa:"}, true},
        {{"-o", "ALSA:hw:0"}, true},
        {{"-o", "alsa:", "-q"}, false},
        {{"-Q", "-o", "alsa:-"}, false},
        {{"--tty-control", "-q", "-o", "alsa:"}, true},
        {{"--no-tty-control", "-o", "alsa:"}, false},
    };
    for (const Case &c : cases) {
        // at(1) needs two arguments in each row; with "-o" alone in front the trace would not tell
        // the rows apart.
        SCOPED_TRACE(c.args.at(0) + " " + c.args.at(1));
        Parsed r = parse(c.args, PLAY_KEYBOARD);
        EXPECT_EQ(r.p.output_module, audio_device);
        EXPECT_EQ((r.p.play_flags & PLAY_KEYBOARD) != 0, c.keyboard);
    }
    // Only the "alsa:" prefix is removed. Later colons belong to the device name.
    EXPECT_STREQ(parse({"-o", "alsa:hw:1,0"}).p.output_path, "hw:1,0");
}

TEST_F(CommandLine, OutputDestination)
{
    // The path is kept even though it selects the null module instead of a file writer.
    Parsed r = parse({"-o", "/dev/null"});
    EXPECT_STREQ(r.p.output_path, "/dev/null");
    EXPECT_EQ(r.p.output_module, audio_null);
}

TEST_F(CommandLine, TagsOnlyPlaysOnce)
{
    // With -T the count is 1 whether -r has a number or not; the last line shows that the same -r3
    // counts without -T.
    EXPECT_EQ(parse({"-T", "-r3"}).p.repeat_count, 1);
    EXPECT_EQ(parse({"-T", "-r"}).p.repeat_count, 1);
    EXPECT_EQ(parse({"-r3"}).p.repeat_count, 3);
}

TEST_F(CommandLine, ReadDecibels)
{
    // 18 and -175 are the ends of the range and are accepted. Blanks and the case of the unit do
    // not matter.
    struct Case {
        const char *text;
        double value;
    } cases[] = {
        {"18dB", 18.0}, {"-175db", -175.0}, {"  -3.5 DB  ", -3.5}, {"0", 0.0}, {"+1.25", 1.25}, {"6 dB", 6.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(read_decibels(c.text), c.value) << c.text;
}

TEST_F(CommandLine, ReadHertz)
{
    // The limits 1000 and 192000 are accepted, and a fraction is rounded to the nearest hertz, so
    // 44099.5 becomes 44100.
    struct Case {
        const char *text;
        unsigned value;
    } cases[] = {
        {"44.1k", 44100},    {"48 kHz", 48000},    {"1000", 1000},     {"65535Hz", 65535}, {"96k", 96000},
        {"192 kHz", 192000}, {"22050 hz ", 22050}, {"11.025K", 11025}, {"44099.5", 44100}, {"8kHZ", 8000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_hertz(c.text), c.value) << c.text;
}

TEST_F(CommandLine, ReadTimeSpec)
{
    // Colons multiply by 60, so 1:02:03 is 3600 + 120 + 3 = 3723. A slash divides all that
    // precedes it in the term: 3:1/2 is 181 / 2 = 90.5 s. Signs join terms, so +1+2-0.25 is 2.75
    // s, with 0.75 * 352800000 = 264600000 ticks.
    struct Case {
        const char *text;
        lyn_timer_t value;
    } cases[] = {
        {"90", {90, 0}},
        {"1:30", {90, 0}},
        {"1:02:03", {3723, 0}},
        {"1.25", {1, 88200000}},
        {"1.", {1, 0}},
        {"1:", {60, 0}},
        {".5", {0, 176400000}},
        {"1/75", {0, 4704000}},
        {"3:1/2", {90, 176400000}},
        {"1:00-0:05", {55, 0}},
        {"-0:02", {-2, 0}},
        {"-0.5", {-1, 176400000}},
        {"+1+2-0.25", {2, 264600000}},
        {"  12  ", {12, 0}},
        {"0.0000000001", {0, 0}},  // beyond nine digits nothing is left
        {"0.1234567891", {0, 43555555}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // With false as the last argument zero and negative times are accepted; true demands a
        // time above zero.
        expect_timer(read_time_spec(c.text, "start time", false), c.value);
    }
    expect_timer(read_time_spec("0:05", "fade-in time", true), timer(5, 0));
}

using CommandLineDeathTest = CommandLine;

// Google Test runs suites whose names end in DeathTest ahead of the others, which is why the
// fixture has this second name.
TEST_F(CommandLineDeathTest, ReadersEndTheProgram)
{
    // In this style each child process starts the test program afresh and runs this test up to the
    // statement concerned, rather than going on from a bare fork.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The anchors make the pattern cover the whole of standard error, so any extra output fails
    // too. The plus sign is escaped because it is an operator in the pattern.
    EXPECT_EXIT(read_decibels("18.1"), testing::ExitedWithCode(1),
                "^trevo: decibel value must be in the range -175 to \\+18 dB\n$");
    EXPECT_EXIT(read_decibels("3x"), testing::ExitedWithCode(1),
                "^trevo: invalid decibel specification \"3x\"\n$");
    EXPECT_EXIT(read_decibels("3 dB x"), testing::ExitedWithCode(1), "invalid decibel");
    EXPECT_EXIT(read_hertz("999"), testing::ExitedWithCode(1),
                "^trevo: hertz value must be in the range 1000 to 192000 Hz\n$");
    EXPECT_EXIT(read_hertz("192001"), testing::ExitedWithCode(1),
                "^trevo: hertz value must be in the range 1000 to 192000 Hz\n$");
    EXPECT_EXIT(read_hertz("22050Hzz"), testing::ExitedWithCode(1),
                "^trevo: invalid hertz specification \"22050Hzz\"\n$");
    // "nan" is read as a number and fails on the range. Comparisons with NaN are false, so the
    // check has to ask whether the value is inside the limits, not whether it is outside them.
    EXPECT_EXIT(read_hertz("nan"), testing::ExitedWithCode(1), "hertz value must be");
    EXPECT_EXIT(read_time_spec("0", "playing time", true), testing::ExitedWithCode(1),
                "^trevo: playing time must be positive\n$");
    EXPECT_EXIT(read_time_spec("-5", "playing time", true), testing::ExitedWithCode(1),
                "playing time must be positive");
    // The last two entries overflow only when their terms are joined. The final one would be
    // exactly INT32_MIN and is refused as well.
    for (const char *bad : {"1:x", "x", "1.5.5", "1/2/3", "1/-2", "--1", "1::2", "1/0", "99999999999",
                            "1:1:1:1:1:1:1:1", "2147483647+1", "-2147483647-1"}) {
        SCOPED_TRACE(bad);
        std::string quoted;
        // Characters special in a pattern are escaped so that the text matches literally: 1.5.5 is
        // searched for as 1\.5\.5.
        for (const char *c = bad; *c; ++c) {
            if (std::strchr("+.:/", *c))
                quoted += '\\';
            quoted += *c;
        }
        EXPECT_EXIT(read_time_spec(bad, "start time", false), testing::ExitedWithCode(1),
                    "^trevo: invalid start time specification \"" + quoted + "\"\n$");
    }
}

}  // namespace

namespace {

// --float asks every set-up for float samples; "--fl" is enough to name it.
TEST_F(CommandLine, FloatSamples)
{
    EXPECT_EQ(parse({}).p.encoding_request, AUDIO_ENC_LINEAR);
    EXPECT_EQ(parse({"--float"}).p.encoding_request, AUDIO_ENC_FLOAT);
    // The file name picks the AIFF module, and asking for floats leaves the bit depth at 0, that
    // is, not requested.
    Parsed r = parse({"--fl", "-o", "x.aiff", "-R", "48000"});
    EXPECT_EQ(r.p.encoding_request, AUDIO_ENC_FLOAT);
    EXPECT_EQ(r.p.output_module, audio_aiff);
    EXPECT_EQ(r.p.bits_request, 0u);
}

}  // namespace

namespace {

// Abbreviations of the names that earlier releases had keep their meaning
// when a later name begins the same way; the values of options, and
// whatever follows "--", are never taken for options.
TEST_F(CommandLine, EstablishedAbbreviationsKeepTheirMeaning)
{
    // "--f" begins both --fade-in and --float and has to mean the fade, here with its default of 5
    // s. Two letters of "float" are enough to tell them apart.
    expect_timer(parse({"--f"}).p.fade_in_time, timer(5, 0));
    expect_timer(parse({"--fad=2"}).p.fade_in_time, timer(2, 0));
    EXPECT_EQ(parse({"--f"}).p.encoding_request, AUDIO_ENC_LINEAR);
    EXPECT_EQ(parse({"--fl"}).p.encoding_request, AUDIO_ENC_FLOAT);
    EXPECT_EQ(parse({"--no-g"}).p.play_flags & PLAY_GAPLESS, 0);
    // "--fad" as the value of an option is a file name.
    for (const char *o : {"--ancillary-output", "--anc"}) {
        Parsed r = parse({o, "--fad"});
        EXPECT_STREQ(r.p.anc_path, "--fad") << o;
        // A fade time of 0 shows that "--fad" was not also acted on as an option after being
        // stored as the path.
        EXPECT_EQ(r.p.fade_in_time.secs, 0) << o;
    }
    EXPECT_STREQ(parse({"--anc=--fad"}).p.anc_path, "--fad");
    // "-qo" covers a value that follows a cluster of short options, where only the last letter
    // takes it.
    for (const char *o : {"-o", "-qo", "--out", "--output"}) {
        Parsed r = parse({o, "--fade.wav"});
        EXPECT_STREQ(r.p.output_path, "--fade.wav") << o;
        EXPECT_EQ(r.p.fade_in_time.secs, 0) << o;
    }
}

}  // namespace
