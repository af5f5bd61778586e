// Runs the engine itself (stream, frame and synthesis, no driver) over a
// whole MPEG audio file held in memory, for the tests that judge what the
// engine alone makes of a stream.
#pragma once

#include <memory>
#include <string>

#include "engine/frame.h"
#include "engine/lyn.h"
#include "engine/stream.h"

namespace trevo_test {

// One buffer with the guard bytes appended; frames decoded and synthesized
// until the data runs out. `on_frame(const lyn_pcm &)` sees the samples of
// every decoded frame, `on_error(lyn_error)` every error a frame ends in
// and returns whether to go on; an error that is not recoverable ends the
// run whatever it returns.
template <class OnFrame, class OnError>
void run_engine(std::string bytes, int option_flags, OnFrame on_frame, OnError on_error)
{
    bytes.append(LYN_GUARD_BYTES, '\0');
    auto stream = std::make_unique<lyn_stream>();
    auto frame = std::make_unique<lyn_frame>();
    auto synth = std::make_unique<lyn_synth>();
    lyn_stream_init(stream.get());
    lyn_frame_init(frame.get());
    lyn_synth_init(synth.get());
    stream->option_flags = option_flags;
    lyn_stream_buffer(stream.get(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());

    // Every call consumes at least one byte or stops, so this bounds the loop.
    for (size_t guard = 0; guard < bytes.size() + 16; ++guard) {
        if (lyn_frame_decode(frame.get(), stream.get()) != 0) {
            const lyn_error code = stream->error_code;
            if (!on_error(code) || !lyn_error_recoverable(code))
                break;
            continue;
        }
        lyn_synth_frame(synth.get(), frame.get());
        on_frame(static_cast<const lyn_pcm &>(synth->out_pcm));
    }
    lyn_frame_finish(frame.get());
    lyn_stream_finish(stream.get());
}

}  // namespace trevo_test
