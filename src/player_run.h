// Pieces of the run loop that the tests reach directly.
#pragma once

struct player;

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

// The summary line of the file just decoded.
void print_summary(const player *p);
