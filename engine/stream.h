// Stream internals of the engine (the stream itself is in engine/lyn.h).
#pragma once

#include "engine/bit.h"
#include "engine/lyn.h"

// Moves the cursor to the next candidate sync word (0xFF and three more set
// bits) at or after it with guard bytes behind it: 0, or -1 when there is
// none in the buffer.
int lyn_stream_sync(lyn_stream *stream);
