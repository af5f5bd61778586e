// Pieces of the run loop that the tests reach directly.
#pragma once

#include <string>

struct player;
struct play_stats;

// What follows an entry of the play list.
enum : int {
    PLAYLIST_CONTINUE = 0,   // play the entry now at file_index
    PLAYLIST_PASS_OVER = 1,  // the pass over the list has ended
    PLAYLIST_RUN_OVER = 2,   // the run ends (quit or time limit)
};

// After an entry was played or dropped: checks the time limit and moves
// file_index by next_action.
int player_next_entry(player *p);

// Puts the whole play list in a fresh random order (at the start of each
// pass when shuffling); dropped entries move like any other.
void player_shuffle(player *p);

// The summary line of the file just decoded, with a line on its damage
// when there was any.
void print_summary(const player *p);

// The damage found in the file just decoded: how many frames and where the
// first one lies ("2 damaged frames, the first at 0:00:02.612 (byte
// 42212)").
std::string damage_text(const play_stats &stats);
