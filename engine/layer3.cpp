// Placeholder until this module is written.
#include "engine/frame.h"

int lyn_layer_III(lyn_stream *, lyn_frame *) { return -1; }
