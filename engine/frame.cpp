// Placeholder until this module is written.
#include "engine/frame.h"

void lyn_header_init(lyn_header *) {}
int lyn_header_decode(lyn_header *, lyn_stream *) { return -1; }
unsigned lyn_frame_samples(const lyn_header *) { return 0; }
void lyn_frame_init(lyn_frame *) {}
void lyn_frame_finish(lyn_frame *) {}
void lyn_frame_mute(lyn_frame *) {}
int lyn_frame_decode(lyn_frame *, lyn_stream *) { return -1; }
