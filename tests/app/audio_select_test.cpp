// Module selection from the -o argument, the neutral command record, and
// the null module's statistics.
#include <cstring>

#include "audio_helpers.h"
#include "support.h"

namespace {

// Checks how an output argument is turned into a module and a path, what a freshly initialised
// command record holds, and how the modules behave when called without an open. Selection is
// driven by a table: audio_output gets the address of a copy of the argument, returns the module
// or null when the text names none, and moves the pointer on to the path. The later tests call
// modules directly with hand-built records and look at the statistics or at the shared
// audio_error.
struct SelectCase {
    const char *arg;
    audio_ctlfunc_t module;
    const char *path;  // the destination left for the caller
};

// A known type before the first colon is cut off, so "hex:x:y" leaves "x:y". An unknown one leaves
// the text whole and stops the search, so "c:\\out.wav" gives no module despite its ending.
// Without a colon the last extension decides and the path stays whole: "a.b.hex" is hex, "a.hex.b"
// nothing. Type names and extensions ignore case, but "/dev/null" must match exactly.
const SelectCase select_cases[] = {
    {"WAV:song.out", audio_wave, "song.out"},
    {"wave:x.mp3", audio_wave, "x.mp3"},
    {"raw:-", audio_raw, "-"},
    {"NUL:whatever", audio_null, "whatever"},
    {"null:", audio_null, ""},
    {"au:a.b", audio_snd, "a.b"},
    {"cdda:c", audio_cdda, "c"},
    {"hex:x:y", audio_hex, "x:y"},
    {":out.wav", nullptr, ":out.wav"},
    {"c:\\out.wav", nullptr, "c:\\out.wav"},
    {"wavex:a.wav", nullptr, "wavex:a.wav"},
    {"out.WaV", audio_wave, "out.WaV"},
    {"out.wave", nullptr, "out.wave"},
    {"out.null", nullptr, "out.null"},
    {"album.d/track", nullptr, "album.d/track"},
    {"-", nullptr, "-"},
    {"bare", nullptr, "bare"},
    {"null", audio_null, ""},  // a bare type name, as users type it
    {"NULL", audio_null, ""},
    {"nulls", nullptr, "nulls"},
#ifdef TREVO_HAVE_ALSA
    {"alsa", audio_alsa, ""},
    {"ALSA", audio_alsa, ""},
#else
    {"alsa", nullptr, "alsa"},
#endif
    {"/dev/null", audio_null, "/dev/null"},
    {"/dev/dsp", nullptr, "/dev/dsp"},
    {"/dev/stdout", nullptr, "/dev/stdout"},
    {"/dev/fd/3", nullptr, "/dev/fd/3"},
    {"/dev/full.wav", audio_wave, "/dev/full.wav"},
    {"wave:/dev/stdout", audio_wave, "/dev/stdout"},
    {"raw:/dev/full", audio_raw, "/dev/full"},
    {"/DEV/NULL", nullptr, "/DEV/NULL"},
    {"a.b.hex", audio_hex, "a.b.hex"},
    {"a.hex.b", nullptr, "a.hex.b"},
    {"x.cdr", audio_cdda, "x.cdr"},
    {"x.CDA", audio_cdda, "x.CDA"},
    {"x.cdda", audio_cdda, "x.cdda"},
    {"x.aif", audio_aiff, "x.aif"},
    {"x.aiff", audio_aiff, "x.aiff"},
    {"x.snd", audio_snd, "x.snd"},
    {"x.au", audio_snd, "x.au"},
    {"x.raw", audio_raw, "x.raw"},
    {"x.pcm", audio_raw, "x.pcm"},
    {"x.out", audio_raw, "x.out"},
    {"x.bin", audio_raw, "x.bin"},
    {"x.txt", audio_hex, "x.txt"},
    {"x.", nullptr, "x."},
};

// Without -o: the sound device where the build has it (and was not told
// otherwise), else no output.
TEST(AudioOutput, NoDestinationIsTheBuildDefault)
{
#ifdef TREVO_AUDIO_DEFAULT_ALSA
    EXPECT_EQ(audio_output(nullptr), audio_device);
    EXPECT_NE(audio_device, nullptr);
#else
    EXPECT_EQ(audio_output(nullptr), audio_null);
#endif
    EXPECT_TRUE(audio_device_type("alsa"));
    EXPECT_TRUE(audio_device_type("ALSA:hw:0"));
    EXPECT_FALSE(audio_device_type("alsa.wav"));
}

TEST(AudioOutput, SelectionTable)
{
    for (const auto &c : select_cases) {
        // A copy, because audio_output advances the pointer it is given and the checks below still
        // need the start of the argument.
        const char *p = c.arg;
        EXPECT_EQ(audio_output(&p), c.module) << c.arg;
        EXPECT_STREQ(p, c.path) << c.arg;
        // The path is always a tail of the caller's text.
        EXPECT_TRUE(p >= c.arg && p <= c.arg + std::strlen(c.arg)) << c.arg;
    }
}

TEST(AudioControl, InitGivesNeutralValues)
{
    audio_control c;
    // The filler makes a field that the init call leaves unset differ from its expected zero or
    // null.
    std::memset(&c, 0x5A, sizeof c);
    audio_control_init(&c, AUDIO_CMD_WRITE);
    EXPECT_EQ(c.command, AUDIO_CMD_WRITE);
    EXPECT_EQ(c.write.count, 0u);
    EXPECT_EQ(c.write.left, nullptr);
    EXPECT_EQ(c.write.right, nullptr);
    EXPECT_EQ(c.write.quantize, AUDIO_QUANT_DITHER);
    EXPECT_EQ(c.write.stats, nullptr);

    std::memset(&c, 0x5A, sizeof c);
    audio_control_init(&c, AUDIO_CMD_SETUP);
    EXPECT_EQ(c.setup.channels, 0u);
    EXPECT_EQ(c.setup.rate, 0u);
    EXPECT_EQ(c.setup.bits, 0u);

    audio_control_init(&c, AUDIO_CMD_OPEN);
    EXPECT_EQ(c.open.path, nullptr);
    audio_control_init(&c, AUDIO_CMD_HALT);
    EXPECT_EQ(c.halt.discard, 0);
}

TEST(AudioNull, StatisticsWithoutClipping)
{
    audio_levels st{};
    std::vector<lyn_fixed_t> left = {0x08000000, 0x18000000, 0x10000000};
    std::vector<lyn_fixed_t> right = {-0x12000000, 0, -0x11000000};
    ASSERT_EQ(audio_test::write_module(audio_null, left, &right, st), 0);
    // Four of the six samples are outside the integer range, yet none is counted, and the peak may
    // pass full scale: nothing is clipped here. The excess is still measured, 0x18000000 -
    // 0x0FFFFFFF = 0x08000001.
    EXPECT_EQ(st.clip_count, 0u);
    EXPECT_EQ(st.peak, 0x18000000);
    EXPECT_EQ(st.clip_excess, 0x18000000 - 0x0FFFFFFF);

    // Neither value may fall.
    std::vector<lyn_fixed_t> quiet = {1, -1};
    // Passes the same record again, so the louder block's peak and excess must survive a quiet
    // one.
    ASSERT_EQ(audio_test::write_module(audio_null, quiet, nullptr, st), 0);
    EXPECT_EQ(st.peak, 0x18000000);
    EXPECT_EQ(st.clip_excess, 0x18000000 - 0x0FFFFFFF);

    // The extreme negative value does not overflow the magnitude.
    audio_levels low{};
    // The magnitude of INT32_MIN is 2^31, one more than an int32_t can hold, so the peak stops at
    // INT32_MAX.
    std::vector<lyn_fixed_t> extreme = {INT32_MIN};
    ASSERT_EQ(audio_test::write_module(audio_null, extreme, nullptr, low), 0);
    EXPECT_EQ(low.peak, INT32_MAX);
    EXPECT_GT(low.clip_excess, 0);
}

TEST(AudioModules, UnknownCommandDoesNothing)
{
    for (audio_ctlfunc_t m :
         {audio_cdda, audio_aiff, audio_wave, audio_snd, audio_raw, audio_hex, audio_null}) {
        audio_control c{};
        c.command = static_cast<audio_command>(7);
        // A leftover message shows that even a command which does nothing clears audio_error.
        audio_error = "stale";
        EXPECT_EQ(m(&c), 0);
        EXPECT_EQ(audio_error, nullptr);
        audio_control h;
        audio_control_init(&h, AUDIO_CMD_HALT);
        EXPECT_EQ(m(&h), 0);
    }
}

}  // namespace
