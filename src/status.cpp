// Placeholder until this module is written.
#include "src/player.h"

void draw_status(play_stats *, const lyn_header *, const char *, int) {}
