// Choosing the next entry of the play list, and the per-file summary line.
#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>
#include <vector>

#include "src/message.h"
#include "src/player.h"
#include "src/player_run.h"
#include "stderr_capture.h"
#include "support.h"

namespace {

class PlayerNextEntry : public testing::Test {
protected:
    void SetUp() override
    {
        player_init(&p);
        p.files = files.data();
        p.file_count = static_cast<int>(files.size());
    }
    void TearDown() override { player_finish(&p); }

    int next(int index, int action)
    {
        p.file_index = index;
        p.next_action = action;
        return player_next_entry(&p);
    }

    std::vector<const char *> files = {"a", "b", "c", "d", "e"};
    player p;
};

TEST_F(PlayerNextEntry, Actions)
{
    EXPECT_EQ(next(1, NEXT_ADVANCE), PLAYLIST_CONTINUE);
    EXPECT_EQ(p.file_index, 2);
    EXPECT_EQ(next(4, NEXT_ADVANCE), PLAYLIST_CONTINUE);
    EXPECT_EQ(p.file_index, 5);  // the caller sees the end of the pass
    EXPECT_EQ(next(1, NEXT_SKIP), PLAYLIST_CONTINUE);
    EXPECT_EQ(p.file_index, 2);
    EXPECT_EQ(next(3, NEXT_RESTART), PLAYLIST_CONTINUE);
    EXPECT_EQ(p.file_index, 3);
    EXPECT_EQ(next(3, NEXT_QUIT), PLAYLIST_RUN_OVER);
    EXPECT_EQ(p.file_index, 0);
}

TEST_F(PlayerNextEntry, BackPassesOverDroppedEntries)
{
    files[1] = files[2] = nullptr;
    EXPECT_EQ(next(3, NEXT_BACK), PLAYLIST_CONTINUE);
    EXPECT_EQ(p.file_index, 0);
    EXPECT_EQ(next(0, NEXT_BACK), PLAYLIST_PASS_OVER);  // nothing earlier
    files[0] = nullptr;
    EXPECT_EQ(next(3, NEXT_BACK), PLAYLIST_PASS_OVER);
}

TEST_F(PlayerNextEntry, TimeLimitComesFirst)
{
    p.play_flags |= PLAY_HAS_LIMIT;
    lyn_timer_set(&p.stop_time, 30, 0, 0);
    lyn_timer_set(&p.play_stats.elapsed_total, 30, 0, 0);
    EXPECT_EQ(next(2, NEXT_ADVANCE), PLAYLIST_CONTINUE);  // at the limit: not past it
    lyn_timer_set(&p.play_stats.elapsed_total, 30, 1, 44100);
    EXPECT_EQ(next(2, NEXT_RESTART), PLAYLIST_RUN_OVER);
    EXPECT_EQ(p.file_index, 0);
}

TEST_F(PlayerNextEntry, MovingOnNeverReorders)
{
    // The order of a pass is made once at its start; choosing the next
    // entry leaves it alone, shuffled or not, with passes to come or not.
    p.play_flags |= PLAY_SHUFFLE;
    for (int repeat : {-1, 3, 0}) {
        p.repeat_count = repeat;
        for (int action : {NEXT_ADVANCE, NEXT_SKIP})
            for (int i = 0; i < 5; ++i)
                next(i, action);
        EXPECT_EQ(files, (std::vector<const char *>{"a", "b", "c", "d", "e"}));
    }
}

TEST_F(PlayerNextEntry, ShuffleIsAFreshUniformOrder)
{
    // Every shuffle is a permutation of the whole list, and over many of
    // them each file lands in each place about equally often.
    constexpr int rounds = 20000;
    int place[5][5] = {};
    std::set<std::vector<std::string>> orders;
    for (int round = 0; round < rounds; ++round) {
        player_shuffle(&p);
        std::vector<std::string> order(files.begin(), files.end());
        std::set<std::string> all(order.begin(), order.end());
        ASSERT_EQ(all.size(), 5u);
        for (int i = 0; i < 5; ++i)
            ++place[order[i][0] - 'a'][i];
        orders.insert(order);
    }
    EXPECT_EQ(orders.size(), 120u);  // all 5! orders turn up
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(place[f][i], rounds / 5, 250) << "file " << f << " at " << i;

    // Dropped entries stay dropped; the others are still there once each.
    files = {"a", nullptr, "c", nullptr, "e"};
    p.files = files.data();
    for (int round = 0; round < 100; ++round) {
        player_shuffle(&p);
        std::multiset<std::string> left;
        for (const char *f : files)
            left.insert(f ? f : "-");
        EXPECT_EQ(left, (std::multiset<std::string>{"-", "-", "a", "c", "e"}));
    }

    // Lists of one or no entry are left as they are.
    const char *one[] = {"x"};
    p.files = one;
    p.file_count = 1;
    player_shuffle(&p);
    EXPECT_STREQ(one[0], "x");
    p.file_count = 0;
    player_shuffle(&p);
}

class PlayerSummary : public testing::Test {
protected:
    void SetUp() override
    {
        player_init(&p);
        status_line_length = 0;
    }
    std::string summary()
    {
        StderrCapture cap;
        print_summary(&p);
        return cap.text();
    }
    player p;
};

TEST_F(PlayerSummary, Line)
{
    p.play_stats.frames_output = 1234;
    lyn_timer_set(&p.play_stats.elapsed_output, 32, 29, 100);  // tenths are cut, not rounded
    p.play_stats.levels.peak = 0x0F000000;
    EXPECT_EQ(summary(), "1234 frames decoded (0:00:32.2), -0.6 dB peak amplitude, "
                         "0 clipped samples\n");

    p.play_stats.frames_output = 1;
    lyn_timer_set(&p.play_stats.elapsed_output, 3725, 1, 2);
    p.play_stats.levels.clip_count = 1;
    p.play_stats.levels.clip_excess = 0x10000000;  // full scale plus as much again
    EXPECT_EQ(summary(), "1 frame decoded (1:02:05.5), +6.0 dB peak amplitude, "
                         "1 clipped sample\n");

    p.play_stats = play_stats{};
    EXPECT_EQ(summary(), "0 frames decoded (0:00:00.0), -inf dB peak amplitude, "
                         "0 clipped samples\n");

    // The largest excess a sample can have does not overflow the sum.
    p.play_stats.levels.clip_excess = 0x70000000;
    EXPECT_EQ(summary(), "0 frames decoded (0:00:00.0), +18.1 dB peak amplitude, "
                         "0 clipped samples\n");
}

TEST_F(PlayerSummary, LocaleDecimalPoint)
{
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    // Without an installed locale that writes a decimal comma, one is
    // compiled from the locale sources into a temporary folder.
    trevo_test::TempDir locales;
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        trevo_test::run_shell("localedef -i de_DE -f ISO-8859-1 " +
                              trevo_test::shell_quote(locales.file("de_DE")));
        setenv("LOCPATH", locales.path().c_str(), 1);
        const bool made = std::setlocale(LC_NUMERIC, "de_DE") != nullptr;
        unsetenv("LOCPATH");
        if (!made)
            GTEST_SKIP() << "needs a locale with a decimal comma (Debian package locales)";
    }
    lyn_timer_set(&p.play_stats.elapsed_output, 1, 1, 2);
    std::string line = summary();
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_NE(line.find("(0:00:01,5)"), std::string::npos) << line;
}

}  // namespace
