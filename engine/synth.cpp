// Placeholder until this module is written.
#include "engine/synth.h"

void lyn_synth_init(lyn_synth *) {}
void lyn_synth_mute(lyn_synth *) {}
void lyn_synth_frame(lyn_synth *, const lyn_frame *) {}
