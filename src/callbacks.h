// The decoder's callbacks for one file (output goes through send_output in
// output.h); the user data of each is the player record.
#pragma once

#include "engine/lyn.h"

lyn_flow feed_input(void *p, lyn_stream *stream);
lyn_flow check_header(void *p, const lyn_header *header);
lyn_flow frame_filter(void *p, const lyn_stream *stream, lyn_frame *frame);
lyn_flow handle_error(void *p, lyn_stream *stream, lyn_frame *frame);
