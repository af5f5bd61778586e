// The decoder driver: the engine's high-level entry point, which asks the
// application for input and hands it headers, frames and PCM through
// callbacks.
#pragma once

#include <sys/types.h>

#include "engine/frame.h"
#include "engine/stream.h"
#include "engine/synth.h"

using lyn_flow = int;

enum : lyn_flow {
    LYN_FLOW_PROCEED = 0x0000,
    LYN_FLOW_FINISH = 0x0010,
    LYN_FLOW_ABORT = 0x0011,
    LYN_FLOW_SKIP = 0x0020,
};

enum : int {
    LYN_RUN_SYNC = 0,
    LYN_RUN_ASYNC = 1,
};

using lyn_input_func = lyn_flow (*)(void *user_data, lyn_stream *stream);
using lyn_header_func = lyn_flow (*)(void *user_data, const lyn_header *header);
using lyn_filter_func = lyn_flow (*)(void *user_data, const lyn_stream *stream, lyn_frame *frame);
using lyn_output_func = lyn_flow (*)(void *user_data, const lyn_header *header, lyn_pcm *pcm);
using lyn_error_func = lyn_flow (*)(void *error_data, lyn_stream *stream, lyn_frame *frame);
using lyn_message_func = lyn_flow (*)(void *user_data, void *bytes, unsigned int *length);

struct lyn_decoder {
    int run_mode;
    int option_flags;
    pid_t child_pid;
    int pipe_in;
    int pipe_out;
    void *work;  // stream, frame and synthesis state of one run
    void *user_data;
    lyn_input_func on_input;
    lyn_header_func on_header;
    lyn_filter_func on_filter;
    lyn_output_func on_output;
    lyn_error_func on_error;
    lyn_message_func on_message;
};

void lyn_decoder_init(lyn_decoder *decoder, void *user_data, lyn_input_func on_input,
                      lyn_header_func on_header, lyn_filter_func on_filter, lyn_output_func on_output,
                      lyn_error_func on_error, lyn_message_func on_message);
int lyn_decoder_run(lyn_decoder *decoder, int mode);
int lyn_decoder_finish(lyn_decoder *decoder);
int lyn_decoder_message(lyn_decoder *decoder, void *bytes, unsigned int *length);

// Between the driver's two halves (engine-internal). The decoding run over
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
