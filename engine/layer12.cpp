// Placeholder until this module is written.
#include "engine/frame.h"

int lyn_layer_I(lyn_stream *, lyn_frame *) { return -1; }
int lyn_layer_II(lyn_stream *, lyn_frame *) { return -1; }
