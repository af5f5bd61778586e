// The decoder driver: the decoding loop with its callbacks and the
// built-in CRC error policy. The asynchronous mode, which runs the same
// loop in a child process, is in decoder_async.cpp.
#include "engine/decoder.h"

#include <cstdlib>

namespace {

// The working records of one run, in one allocation.
struct work_records {
    lyn_stream stream;
    lyn_frame frame;
    lyn_synth synth;
};

// Built-in error policy; error_data is the bad-frame flag of the run, set
// by a frame whose audio data failed (its CRC or its decoding) and cleared
// by a frame decoded without error. Such a frame is concealed, never
// dropped, so that the output keeps the stream's length; bytes that are
// not a frame (header errors) cost nothing.
lyn_flow default_error(void *error_data, lyn_stream *stream, lyn_frame *frame)
{
    int *bad_frame = static_cast<int *>(error_data);
    if (!lyn_error_in_frame(stream->error_code))
        return LYN_FLOW_PROCEED;
    const bool follows_bad = *bad_frame != 0;
    *bad_frame = 1;
    return lyn_crc_conceal(frame, follows_bad);
}

// What a callback's code means for the run: 0 finish (success), -1 abort,
// 1 go on.
inline int run_end(lyn_flow flow)
{
    if (flow == LYN_FLOW_FINISH)
        return 0;
    if (flow == LYN_FLOW_ABORT)
        return -1;
    return 1;
}

// Decodes frames until the stream needs input (returns 1) or a callback
// ends the run (returns its result, 0 or -1).
int frame_loop(lyn_decoder *decoder, work_records *work, lyn_error_func on_error, void *error_data,
               int *bad_frame)
{
    lyn_stream *stream = &work->stream;
    lyn_frame *frame = &work->frame;

    for (;;) {
        if (decoder->run_mode == LYN_RUN_ASYNC) {
            lyn_flow msg = lyn_async_poll(decoder);
            if (msg == LYN_FLOW_FINISH || msg == LYN_FLOW_ABORT)
                return run_end(msg);
        }

        // The header is decoded on its own step even without on_header, so
        // that an error handler's SKIP can only ever replay a frame whose
        // header was good.
        if (lyn_header_decode(&frame->hdr, stream) == -1) {
            if (!lyn_error_recoverable(stream->error_code))
                return 1;
            int end = run_end(on_error(error_data, stream, frame));
            if (end <= 0)
                return end;
            continue;
        }
        if (decoder->on_header) {
            lyn_flow flow = decoder->on_header(decoder->user_data, &frame->hdr);
            if (flow == LYN_FLOW_SKIP) {
                lyn_frame_skip(frame, stream);
                continue;
            }
            if (run_end(flow) <= 0)
                return run_end(flow);
        }

        if (lyn_frame_decode(frame, stream) == -1) {
            if (!lyn_error_recoverable(stream->error_code))
                return 1;
            lyn_flow flow = on_error(error_data, stream, frame);
            if (run_end(flow) <= 0)
                return run_end(flow);
            if (flow != LYN_FLOW_SKIP)
                continue;  // frame dropped
            // SKIP: play the frame as the layer decoder left it.
        } else {
            *bad_frame = 0;
        }

        if (decoder->on_filter) {
            lyn_flow flow = decoder->on_filter(decoder->user_data, stream, frame);
            if (flow == LYN_FLOW_SKIP)
                continue;  // no synthesis, no output
            if (run_end(flow) <= 0)
                return run_end(flow);
        }

        lyn_synth_frame(&work->synth, frame);

        if (decoder->on_output) {
            int end = run_end(decoder->on_output(decoder->user_data, &frame->hdr, &work->synth.out_pcm));
            if (end <= 0)
                return end;
        }
    }
}

}  // namespace

lyn_flow lyn_crc_conceal(lyn_frame *frame, bool follows_bad)
{
    if (follows_bad)
        lyn_frame_mute(frame);  // the second bad frame in a row plays silence
    return LYN_FLOW_SKIP;
}

int lyn_decoder_loop(lyn_decoder *decoder)
{
    if (decoder->on_input == nullptr)
        return 0;

    auto *work = static_cast<work_records *>(decoder->work);
    int bad_frame = 0;
    lyn_error_func on_error = decoder->on_error ? decoder->on_error : default_error;
    void *error_data = decoder->on_error ? decoder->user_data : &bad_frame;

    lyn_stream_init(&work->stream);
    lyn_frame_init(&work->frame);
    lyn_synth_init(&work->synth);
    work->stream.option_flags = decoder->option_flags;

    int result;
    for (;;) {
        lyn_flow flow = decoder->on_input(decoder->user_data, &work->stream);
        if (flow == LYN_FLOW_FINISH || flow == LYN_FLOW_ABORT) {
            result = run_end(flow);
            break;
        }
        // SKIP asks again at once, before the stream has been given
        // anything as well as after.
        if (flow == LYN_FLOW_SKIP)
            continue;
        int end = frame_loop(decoder, work, on_error, error_data, &bad_frame);
        if (end <= 0) {
            result = end;
            break;
        }
        if (work->stream.error_code != LYN_E_SHORT_BUFFER) {
            result = -1;
            break;
        }
    }

    lyn_frame_finish(&work->frame);
    lyn_stream_finish(&work->stream);
    return result;
}

void lyn_decoder_init(lyn_decoder *decoder, void *user_data, lyn_input_func on_input,
                      lyn_header_func on_header, lyn_filter_func on_filter, lyn_output_func on_output,
                      lyn_error_func on_error, lyn_message_func on_message)
{
    decoder->run_mode = -1;
    decoder->option_flags = 0;
    decoder->child_pid = 0;
    decoder->pipe_in = -1;
    decoder->pipe_out = -1;
    decoder->work = nullptr;
    decoder->user_data = user_data;
    decoder->on_input = on_input;
    decoder->on_header = on_header;
    decoder->on_filter = on_filter;
    decoder->on_output = on_output;
    decoder->on_error = on_error;
    decoder->on_message = on_message;
}

int lyn_decoder_run(lyn_decoder *decoder, int mode)
{
    decoder->run_mode = mode;
    if (mode != LYN_RUN_SYNC && mode != LYN_RUN_ASYNC)
        return -1;

    decoder->work = std::malloc(sizeof(work_records));
    if (decoder->work == nullptr)
        return -1;
    int result = mode == LYN_RUN_SYNC ? lyn_decoder_loop(decoder) : lyn_async_start(decoder);
    std::free(decoder->work);
    decoder->work = nullptr;
    return result;
}
