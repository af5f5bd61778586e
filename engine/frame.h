// Frame internals of the engine (headers and frames themselves are in
// engine/lyn.h): the layer decoders.
#pragma once

#include "engine/fixed.h"
#include "engine/lyn.h"
#include "engine/stream.h"

// Layer decoders, called by lyn_frame_decode once the header is parsed:
// 0, or -1 with the error in stream->error_code.
int lyn_layer_I(lyn_stream *stream, lyn_frame *frame);
int lyn_layer_II(lyn_stream *stream, lyn_frame *frame);
int lyn_layer_III(lyn_stream *stream, lyn_frame *frame);
