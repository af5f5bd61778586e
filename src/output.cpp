// Placeholder until this module is written.
#include "src/player.h"

lyn_flow send_output(void *, const lyn_header *, lyn_pcm *) { return LYN_FLOW_PROCEED; }
double update_gain(player *, int, double) { return 0.0; }
void apply_replay_gain(player *, const gain_record *) {}
