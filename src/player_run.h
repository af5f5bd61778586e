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
// file_index by next_action (with the shuffle swap on a plain advance).
int player_next_entry(player *p);

// The summary line of the file just decoded.
void print_summary(const player *p);
