// Decoder driver internals (the driver itself is in engine/lyn.h): what its
// synchronous half (decoder.cpp) and its asynchronous half
// (decoder_async.cpp) give each other.
#pragma once

#include "engine/lyn.h"

// The decoding run over
// decoder->work, until the input ends or a callback ends it: 0 at the end
// of the input or on FINISH, -1 on ABORT or an unrecoverable error; the
// controlling process's run in synchronous mode, the child's in
// asynchronous mode.
int lyn_decoder_loop(lyn_decoder *decoder);
// Starts the child that runs lyn_decoder_loop: 0 in the controlling process
// (-1 when the pipes or the fork fail); the child never returns.
int lyn_async_start(lyn_decoder *decoder);
// The child's look at its message pipe before each frame: answers at most
// one message through on_message. FINISH or ABORT end the run.
lyn_flow lyn_async_poll(lyn_decoder *decoder);
