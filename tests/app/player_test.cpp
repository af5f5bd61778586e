// The run loop against a recording output module: set-up and end of the
// run, the lead-in silence, the ancillary file and the play list passes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "src/message.h"
#include "src/player.h"
#include "stderr_capture.h"

using trevo_test::TempDir;

namespace {

// What the recording module was asked to do.
struct Recorder {
    std::vector<audio_command> commands;
    // Holds the pointer the player passed, not a copy, so a test reads it while the string behind
    // it still exists.
    const char *open_path = nullptr;
    unsigned long samples = 0;
    unsigned writes = 0;
    // Starts out true, so it proves something only together with right_seen: a mono run leaves it
    // true as well.
    bool right_is_left = true;
    bool right_seen = false;
    bool nonzero = false;
    unsigned accept_channels = 0;  // 0: keep the request
    unsigned accept_rate = 0;
    audio_command fail_on = static_cast<audio_command>(-1);
};

// Global because the module receives nothing but the control block; SetUp resets it, and a test
// that runs twice resets it itself where it needs fresh counts.
Recorder rec;

int recording_module(audio_control *c)
{
    audio_error = nullptr;
    // Recorded before the failure check, so a command that fails still shows up in the list.
    rec.commands.push_back(c->command);
    if (c->command == rec.fail_on) {
        // Both the text and errno feed the expected message: ":" on open ends up as "audio:
        // out.raw: " plus the errno text, ":fwrite" as "audio: fwrite: " plus the errno text.
        audio_error = c->command == AUDIO_CMD_OPEN ? ":" : ":fwrite";
        errno = EACCES;
        return -1;
    }
    switch (c->command) {
    case AUDIO_CMD_OPEN:
        rec.open_path = c->open.path;
        break;
    case AUDIO_CMD_SETUP:
        // Writing back into the control block is how a module reports the format it accepted; the
        // player then has to count silence at that rate.
        if (rec.accept_channels)
            c->setup.channels = rec.accept_channels;
        if (rec.accept_rate)
            c->setup.rate = rec.accept_rate;
        break;
    case AUDIO_CMD_WRITE:
        ++rec.writes;
        rec.samples += c->write.count;
        if (c->write.right) {
            rec.right_seen = true;
            // Compares pointers, not samples: the lead-in is expected to hand the same buffer to
            // both channels.
            rec.right_is_left = rec.right_is_left && c->write.right == c->write.left;
        }
        // Only the left channel is scanned, which covers the right one as long as right_is_left
        // holds.
        for (unsigned i = 0; i < c->write.count; ++i)
            rec.nonzero = rec.nonzero || c->write.left[i] != 0;
        break;
    default:
        break;
    }
    return 0;
}

class PlayerRun : public testing::Test {
protected:
    void SetUp() override
    {
        rec = Recorder{};
        player_init(&p);
        p.output_module = recording_module;
        p.output_path = "out.raw";
        status_line_length = 0;
    }
    void TearDown() override { player_finish(&p); }

    int run(std::vector<const char *> names)
    {
        // Kept in a member because the run sets failed entries to null in this array, and tests
        // look at it afterwards.
        files = names;
        StderrCapture cap;
        int result = player_run(&p, static_cast<int>(files.size()), files.data());
        err = cap.text();
        return result;
    }

    // The time is stored negated: start_at(2) puts the time line at -2 s, and numer/denom adds a
    // fraction of a second before the sign changes.
    void start_at(int32_t secs, uint32_t numer = 0, uint32_t denom = 0)
    {
        lyn_timer_set(&p.start_time, secs, numer, denom);
        lyn_timer_negate(&p.start_time);
        p.play_flags |= PLAY_HAS_START;
    }

    size_t count(const std::string &part) const
    {
        size_t n = 0;
        for (size_t at = 0; (at = err.find(part, at)) != std::string::npos; ++at)
            ++n;
        return n;
    }

    player p;
    std::vector<const char *> files;
    std::string err;
};

TEST_F(PlayerRun, EmptyListOpensAndClosesTheOutput)
{
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(rec.commands, (std::vector<audio_command>{AUDIO_CMD_OPEN, AUDIO_CMD_CLOSE}));
    EXPECT_STREQ(rec.open_path, "out.raw");
    EXPECT_EQ(err, "");
}

TEST_F(PlayerRun, LeadInWritesSilenceForTheNegativeStart)
{
    start_at(2);
    EXPECT_EQ(run({}), 0);
    // 2 s at 44100 Hz is 88200 samples: 12 * 6912 = 82944, leaving 5256 for the thirteenth write.
    EXPECT_EQ(rec.samples, 88200u);
    EXPECT_EQ(rec.writes, 13u);  // 12 blocks of 6912 and the rest
    EXPECT_TRUE(rec.right_seen);
    EXPECT_TRUE(rec.right_is_left);
    EXPECT_FALSE(rec.nonzero);
    EXPECT_EQ(rec.commands.at(1), AUDIO_CMD_SETUP);
    EXPECT_EQ(rec.commands.back(), AUDIO_CMD_CLOSE);
    EXPECT_EQ(p.channels_decoded, 2u);
    EXPECT_EQ(p.rate_device, 44100u);
    // The clock starts at -2 s and the silence brings it up to exactly zero.
    EXPECT_EQ(lyn_timer_compare(p.play_stats.elapsed_total, lyn_timer_zero), 0);
}

TEST_F(PlayerRun, LeadInAtTheAcceptedRate)
{
    rec.accept_channels = 1;
    rec.accept_rate = 8000;
    start_at(0, 1, 3);  // a third of a second
    EXPECT_EQ(run({}), 0);
    // 8000 / 3 is 2666.67, cut to whole samples; the clock must still land on exactly zero,
    // without the lost fraction.
    EXPECT_EQ(rec.samples, 2666u);
    EXPECT_FALSE(rec.right_seen);
    EXPECT_EQ(p.channels_device, 1u);
    EXPECT_EQ(p.rate_decoded, 8000u);
    EXPECT_EQ(lyn_timer_compare(p.play_stats.elapsed_total, lyn_timer_zero), 0);
}

TEST_F(PlayerRun, LeadInShorterThanOneSampleWritesNothing)
{
    // 1/88200 s is half a sample at 44100 Hz, which cuts to none.
    start_at(0, 1, 88200);
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(rec.writes, 0u);
    EXPECT_EQ(lyn_timer_compare(p.play_stats.elapsed_total, lyn_timer_zero), 0);
}

TEST_F(PlayerRun, NoLeadInForAPositiveStartOrWithoutOutput)
{
    lyn_timer_set(&p.start_time, 2, 0, 0);
    p.play_flags |= PLAY_HAS_START;
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(rec.writes, 0u);

    rec = Recorder{};
    p.output_module = nullptr;  // tags only
    start_at(2);
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(rec.commands.empty());
}

TEST_F(PlayerRun, OutputFailures)
{
    rec.fail_on = AUDIO_CMD_OPEN;
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(rec.commands, (std::vector<audio_command>{AUDIO_CMD_OPEN}));  // no close
    EXPECT_EQ(err, std::string("audio: out.raw: ") + std::strerror(EACCES) + "\n");

    rec = Recorder{};
    rec.fail_on = AUDIO_CMD_WRITE;
    start_at(1);
    // The exact match on err below also shows that the list was never reached: a tried entry would
    // have added its own message.
    EXPECT_EQ(run({"/nonexistent/a.mp3"}), -1);
    EXPECT_EQ(rec.commands.back(), AUDIO_CMD_CLOSE);
    EXPECT_EQ(err, std::string("audio: fwrite: ") + std::strerror(EACCES) + "\n");

    rec = Recorder{};
    rec.fail_on = AUDIO_CMD_CLOSE;
    // A failing close alone turns the result into -1.
    EXPECT_EQ(run({}), -1);
    EXPECT_EQ(err, std::string("audio: fwrite: ") + std::strerror(EACCES) + "\n");
}

TEST_F(PlayerRun, AncillaryFile)
{
    TempDir tmp;
    std::string anc = tmp.file("anc.bin");
    p.anc_path = anc.c_str();
    // Three bits left over from the last frame go out in the high bits.
    p.anc_pending = 0x5;
    // 0x5 is 101 in three bits; moved up by five it becomes 1010 0000, the single byte 0xA0.
    p.anc_pending_count = 3;
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(trevo_test::read_file(anc), "\xA0");
    EXPECT_EQ(p.anc_stream, nullptr);
    EXPECT_EQ(p.anc_pending_count, 0);
}

TEST_F(PlayerRun, AncillaryFileFailures)
{
    p.anc_path = "out.raw";
    EXPECT_EQ(run({}), -1);
    // The clash of paths is found before the output is opened, so the module sees no command.
    EXPECT_TRUE(rec.commands.empty());
    EXPECT_EQ(err, "output: ancillary and audio output have same path\n");

    p.anc_path = "/nonexistent/dir/anc.bin";
    EXPECT_EQ(run({}), -1);
    EXPECT_TRUE(rec.commands.empty());
    EXPECT_EQ(err, std::string("ancillary: /nonexistent/dir/anc.bin: ") + std::strerror(ENOENT) + "\n");
}

TEST_F(PlayerRun, FailedEntriesAreDroppedForGood)
{
    p.repeat_count = 3;
    // The null entry is passed over without a message, and the later passes do not try the failed
    // names again.
    EXPECT_EQ(run({"/nonexistent/a.mp3", nullptr, "/nonexistent/b.mp3"}), -1);
    EXPECT_EQ(count("/nonexistent/a.mp3: "), 1u);
    EXPECT_EQ(count("/nonexistent/b.mp3: "), 1u);
    EXPECT_EQ(files[0], nullptr);
    EXPECT_EQ(files[2], nullptr);
    EXPECT_EQ(rec.commands.back(), AUDIO_CMD_CLOSE);

    // Without end: the run stops when nothing playable is left.
    p.repeat_count = -1;
    EXPECT_EQ(run({"/nonexistent/c.mp3"}), -1);
    EXPECT_EQ(count("c.mp3"), 1u);
}

TEST_F(PlayerRun, ShuffledListPlaysEveryEntryOnce)
{
    p.play_flags |= PLAY_SHUFFLE;
    std::vector<const char *> names = {"/nonexistent/1", "/nonexistent/2", "/nonexistent/3", "/nonexistent/4",
                                       "/nonexistent/5"};
    EXPECT_EQ(run(names), -1);
    // The run worked on a copy, so names still holds the strings although the entries in files
    // were dropped.
    for (const char *name : names)
        EXPECT_EQ(count(std::string(name) + ": "), 1u) << name;
}

TEST_F(PlayerRun, TimeLimitEndsTheRunBetweenFiles)
{
    // Two seconds of lead-in and a one-second limit: the time line is past
    // the end once the first entry is done.
    start_at(2);
    // The limit is a point on the time line: -2 s plus one second is -1 s. The lead-in ends at 0,
    // already past it, but the check comes only when moving on, so a.mp3 is still tried.
    lyn_timer_set(&p.stop_time, -1, 0, 0);
    p.play_flags |= PLAY_HAS_LIMIT;
    EXPECT_EQ(run({"/nonexistent/a.mp3", "/nonexistent/b.mp3"}), -1);
    EXPECT_EQ(count("a.mp3: "), 1u);
    EXPECT_EQ(count("b.mp3"), 0u);
    EXPECT_EQ(p.file_index, 0);
}

}  // namespace
