// Placeholder until this module is written.
#include "engine/stream.h"

void lyn_stream_init(lyn_stream *) {}
void lyn_stream_finish(lyn_stream *) {}
void lyn_stream_buffer(lyn_stream *, const unsigned char *, unsigned long) {}
void lyn_stream_skip(lyn_stream *, unsigned long) {}
int lyn_stream_sync(lyn_stream *) { return -1; }
const char *lyn_stream_errorstr(const lyn_stream *) { return nullptr; }
