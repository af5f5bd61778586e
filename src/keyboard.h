// Keyboard control on the controlling terminal: set-up, the key filter run
// once per frame, and giving the terminal back on exit or signal.
#pragma once

#include "engine/lyn.h"

struct player;

int terminal_setup(player *p);
lyn_flow keyboard_filter(void *p, lyn_frame *frame);
int terminal_swap(bool from_signal);
void terminal_signal(int signal);
void output_stop(player *p, int discard);
