// Placeholder until this module is written.
#include "src/player.h"

void player_init(player *) {}
void player_finish(player *) {}
int player_run(player *, int, const char **) { return -1; }
