// Placeholder until this module is written.
#include "src/player.h"

lyn_flow feed_input(void *, lyn_stream *) { return LYN_FLOW_ABORT; }
lyn_flow check_header(void *, const lyn_header *) { return LYN_FLOW_PROCEED; }
lyn_flow frame_filter(void *, const lyn_stream *, lyn_frame *) { return LYN_FLOW_PROCEED; }
lyn_flow handle_error(void *, lyn_stream *, lyn_frame *) { return LYN_FLOW_PROCEED; }
