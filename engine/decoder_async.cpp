// The decoder's asynchronous mode: the decoding loop runs in a child
// process, which answers the controlling process's messages between frames
// over two pipes; and the messages themselves (a length word, then the
// bytes).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "engine/decoder.h"

namespace {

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

void close_fd(int *fd)
{
    if (*fd != -1) {
        ::close(*fd);
        *fd = -1;
    }
}

}  // namespace

// The child's per-frame look at its message pipe: answers at most one
// message through on_message.
lyn_flow lyn_async_poll(lyn_decoder *decoder)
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

// Starts the child that runs the decoding loop. The controlling process
// returns 0 (or -1 when the pipes or the fork fail); the child never
// returns.
int lyn_async_start(lyn_decoder *decoder)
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
        int result = lyn_decoder_loop(decoder);
        std::_Exit(result == 0 ? 0 : 255);
    }

    decoder->child_pid = pid;
    close_fd(&to_child[0]);
    close_fd(&to_parent[1]);
    decoder->pipe_in = to_parent[0];
    decoder->pipe_out = to_child[1];
    return 0;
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
