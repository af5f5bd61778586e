// The decoder driver: the decoding loop with its callbacks, the built-in
// CRC error policy, and the asynchronous mode, which runs the same loop in
// a child process that the controlling process queries over two pipes.
#include "engine/decoder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The working records of one run, in one allocation.
struct work_records {
    lyn_stream stream;
    lyn_frame frame;
    lyn_synth synth;
};

// Built-in error policy; error_data is the bad-frame flag of the run.
lyn_flow default_error(void *error_data, lyn_stream *stream, lyn_frame *frame)
{
    int *bad_frame = static_cast<int *>(error_data);
    if (stream->error_code != LYN_E_CRC_MISMATCH)
        return LYN_FLOW_PROCEED;
    if (*bad_frame)
        lyn_frame_mute(frame);  // second bad frame in a row: play silence
    else
        *bad_frame = 1;  // a lone bad frame is played as decoded
    return LYN_FLOW_SKIP;
}

// Writes all of n bytes. SIGPIPE is held back around the write so that a
// peer that has gone away gives an error instead of ending this process.
lyn_flow send_bytes(int fd, const void *bytes, size_t n)
{
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigprocmask(SIG_BLOCK, &pipe_set, &old_set);

    lyn_flow result = LYN_FLOW_PROCEED;
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE && !was_pending) {
                // Consume the SIGPIPE this write raised before unblocking.
                int saved = errno;
                const struct timespec zero = {0, 0};
                while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
                }
                errno = saved;
            }
            result = LYN_FLOW_ABORT;
            break;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    sigprocmask(SIG_SETMASK, &old_set, nullptr);
    return result;
}

// Sends one message: its length word, then its bytes. The length word is
// written in one piece, so a reader never sees part of it.
lyn_flow send_message(int fd, const void *bytes, uint32_t length)
{
    lyn_flow result = send_bytes(fd, &length, sizeof length);
    if (result == LYN_FLOW_PROCEED && length > 0)
        result = send_bytes(fd, bytes, length);
    return result;
}

// Reads exactly n bytes in the descriptor's current mode.
lyn_flow read_bytes(int fd, void *bytes, size_t n)
{
    auto *p = static_cast<unsigned char *>(bytes);
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return LYN_FLOW_SKIP;
            return LYN_FLOW_ABORT;
        }
        if (got == 0)
            return LYN_FLOW_FINISH;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return LYN_FLOW_PROCEED;
}

// Reads exactly n bytes, waiting for them even on a non-blocking descriptor.
lyn_flow read_bytes_blocking(int fd, void *bytes, size_t n)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1)
        return LYN_FLOW_ABORT;
    if ((flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return LYN_FLOW_ABORT;
    lyn_flow result = read_bytes(fd, bytes, n);
    if ((flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags) == -1)
        return LYN_FLOW_ABORT;
    return result;
}

// Receives one message. With *bytes null a buffer of the message's length
// is allocated (the caller frees it); otherwise at most *capacity bytes are
// kept and the rest is read and dropped. *capacity becomes the kept length.
lyn_flow receive_message(int fd, void **bytes, unsigned int *capacity)
{
    uint32_t length;
    lyn_flow result = read_bytes(fd, &length, sizeof length);
    if (result != LYN_FLOW_PROCEED)
        return result;

    if (*bytes == nullptr) {
        *capacity = 0;
        if (length == 0)
            return LYN_FLOW_PROCEED;
        *bytes = std::malloc(length);
        if (*bytes == nullptr)
            return LYN_FLOW_ABORT;
        *capacity = length;
        return read_bytes_blocking(fd, *bytes, length);
    }

    if (length <= *capacity) {
        *capacity = length;
        return length > 0 ? read_bytes_blocking(fd, *bytes, length) : LYN_FLOW_PROCEED;
    }
    result = read_bytes_blocking(fd, *bytes, *capacity);
    uint32_t rest = length - *capacity;
    unsigned char sink[256];
    while (result == LYN_FLOW_PROCEED && rest > 0) {
        uint32_t piece = rest < sizeof sink ? rest : static_cast<uint32_t>(sizeof sink);
        result = read_bytes_blocking(fd, sink, piece);
        rest -= piece;
    }
    return result;
}

// The child's per-frame look at its message pipe: answers at most one
// message through on_message.
lyn_flow check_message(lyn_decoder *decoder)
{
    void *bytes = nullptr;
    unsigned int length = 0;
    lyn_flow result = receive_message(decoder->pipe_in, &bytes, &length);
    if (result != LYN_FLOW_PROCEED) {
        std::free(bytes);
        return result;
    }

    unsigned int received = length;
    lyn_flow answer = LYN_FLOW_PROCEED;
    if (decoder->on_message) {
        answer = decoder->on_message(decoder->user_data, bytes, &length);
        if (length > received)  // a reply never grows past the message buffer
            length = received;
    }
    if (!decoder->on_message || answer == LYN_FLOW_SKIP || answer == LYN_FLOW_ABORT)
        length = 0;

    result = send_message(decoder->pipe_out, bytes, length);
    std::free(bytes);
    if (result != LYN_FLOW_PROCEED)
        return LYN_FLOW_ABORT;
    return answer;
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
            lyn_flow msg = check_message(decoder);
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
                // Not decoded. The Layer III overlap then belongs to an
                // earlier frame: the next decoded frame starts from silence
                // rather than from that frame's tail.
                if (frame->l3_overlap)
                    std::memset(frame->l3_overlap, 0, sizeof(lyn_fixed_t) * 2 * 32 * 18);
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

// The decoding run; also the body of the child in asynchronous mode.
int run_sync(lyn_decoder *decoder)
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
        if (flow != LYN_FLOW_SKIP) {
            int end = frame_loop(decoder, work, on_error, error_data, &bad_frame);
            if (end <= 0) {
                result = end;
                break;
            }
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

void close_fd(int *fd)
{
    if (*fd != -1) {
        ::close(*fd);
        *fd = -1;
    }
}

// Starts the child that runs the decoding loop. The controlling process
// returns 0 (or -1 when the pipes or the fork fail); the child never
// returns.
int run_async(lyn_decoder *decoder)
{
    int to_child[2] = {-1, -1}, to_parent[2] = {-1, -1};
    auto fail = [&] {
        close_fd(&to_child[0]);
        close_fd(&to_child[1]);
        close_fd(&to_parent[0]);
        close_fd(&to_parent[1]);
        return -1;
    };
    if (::pipe(to_child) == -1 || ::pipe(to_parent) == -1)
        return fail();
    int flags = fcntl(to_child[0], F_GETFL);
    if (flags == -1 || fcntl(to_child[0], F_SETFL, flags | O_NONBLOCK) == -1)
        return fail();

    pid_t pid = ::fork();
    if (pid == -1)
        return fail();

    if (pid == 0) {
        close_fd(&to_child[1]);
        close_fd(&to_parent[0]);
        decoder->pipe_in = to_child[0];
        decoder->pipe_out = to_parent[1];
        int result = run_sync(decoder);
        std::_Exit(result == 0 ? 0 : 255);
    }

    decoder->child_pid = pid;
    close_fd(&to_child[0]);
    close_fd(&to_parent[1]);
    decoder->pipe_in = to_parent[0];
    decoder->pipe_out = to_child[1];
    return 0;
}

}  // namespace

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
    int result = mode == LYN_RUN_SYNC ? run_sync(decoder) : run_async(decoder);
    std::free(decoder->work);
    decoder->work = nullptr;
    return result;
}

int lyn_decoder_finish(lyn_decoder *decoder)
{
    if (decoder->run_mode != LYN_RUN_ASYNC || decoder->child_pid == 0)
        return 0;

    // Both ends go before the wait: the child ends its run when it sees
    // end of file on its message pipe, so waiting with the write end still
    // open would wait for ever.
    close_fd(&decoder->pipe_in);
    close_fd(&decoder->pipe_out);
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(decoder->child_pid, &status, 0);
    while (waited == -1 && errno == EINTR);

    decoder->run_mode = -1;
    decoder->child_pid = 0;
    if (waited == -1)
        return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int lyn_decoder_message(lyn_decoder *decoder, void *bytes, unsigned int *length)
{
    if (decoder->run_mode != LYN_RUN_ASYNC || decoder->child_pid == 0 || decoder->pipe_in == -1 ||
        decoder->pipe_out == -1)
        return -1;
    unsigned char none;
    if (bytes == nullptr) {
        if (*length > 0)
            return -1;
        bytes = &none;  // an empty buffer: any reply is dropped
    }
    if (send_message(decoder->pipe_out, bytes, *length) != LYN_FLOW_PROCEED)
        return -1;
    void *reply = bytes;
    if (receive_message(decoder->pipe_in, &reply, length) != LYN_FLOW_PROCEED)
        return -1;
    return 0;
}
