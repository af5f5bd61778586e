// Placeholder until this module is written.
#include "src/player.h"

int terminal_setup(player *p) { p->play_flags &= ~PLAY_KEYBOARD; return -1; }
lyn_flow keyboard_filter(void *, lyn_frame *) { return LYN_FLOW_PROCEED; }
int terminal_swap(bool) { return 0; }
void terminal_signal(int) {}
void output_stop(player *, int) {}
