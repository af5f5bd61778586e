// Decoder driver: callback flow codes, input hand-over, the built-in error
// policy, and the asynchronous mode with a real child process.
#include "engine/decoder.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

using bytes = std::vector<unsigned char>;

// Layer III frames of 417 bytes at 128 kbit/s, 44100 Hz, zero filled: the
// header step sees real headers even before any layer decoder exists.
bytes l3_frames(int count)
{
    bytes b;
    for (int i = 0; i < count; ++i) {
        const unsigned char h[4] = {0xFF, 0xFB, 0x90, 0x00};
        b.insert(b.end(), h, h + 4);
        b.resize(b.size() + 413, 0);
    }
    return b;
}

// Feeds a byte string the way the player does: reads of `chunk` bytes, the
// tail from frame_next carried over, 8 zero bytes once at the end.
struct run_state {
    bytes file;
    size_t chunk = 1000;
    size_t pos = 0;
    bool at_end = false;
    bool endless = false;  // hand in the same bytes again and again
    bytes buf;
    int inputs = 0, headers = 0, filters = 0, outputs = 0;
    std::vector<lyn_error> errors;
    std::vector<bool> filter_silent;
    lyn_flow input_first = LYN_FLOW_PROCEED;
    lyn_flow header_flow = LYN_FLOW_PROCEED;
    int header_flow_at = 0;                    // 1-based header count at which header_flow is returned
    lyn_flow header_other = LYN_FLOW_PROCEED;  // for the other headers
    lyn_flow error_flow = LYN_FLOW_PROCEED;
    lyn_flow filter_flow = LYN_FLOW_PROCEED;
    lyn_flow output_flow = LYN_FLOW_PROCEED;
    int output_flow_at = 0;
};

lyn_flow feed(void *data, lyn_stream *stream)
{
    auto *st = static_cast<run_state *>(data);
    if (st->inputs++ == 0 && st->input_first != LYN_FLOW_PROCEED)
        return st->input_first;
    if (st->endless) {
        lyn_stream_buffer(stream, st->file.data(), st->file.size());
        return LYN_FLOW_PROCEED;
    }
    if (st->at_end)
        return LYN_FLOW_FINISH;
    size_t keep = stream->frame_next ? static_cast<size_t>(stream->buf_end - stream->frame_next) : 0;
    bytes next(st->buf.end() - static_cast<long>(keep), st->buf.end());
    size_t n = std::min(st->chunk, st->file.size() - st->pos);
    next.insert(next.end(), st->file.begin() + static_cast<long>(st->pos),
                st->file.begin() + static_cast<long>(st->pos + n));
    st->pos += n;
    if (n == 0) {
        st->at_end = true;
        next.insert(next.end(), LYN_GUARD_BYTES, 0);
    }
    st->buf.swap(next);
    lyn_stream_buffer(stream, st->buf.data(), st->buf.size());
    return LYN_FLOW_PROCEED;
}

lyn_flow on_header(void *data, const lyn_header *)
{
    auto *st = static_cast<run_state *>(data);
    ++st->headers;
    if (st->header_flow_at == 0 || st->headers == st->header_flow_at)
        return st->header_flow;
    return st->header_other;
}

lyn_flow on_error(void *data, lyn_stream *stream, lyn_frame *)
{
    auto *st = static_cast<run_state *>(data);
    st->errors.push_back(stream->error_code);
    return st->error_flow;
}

lyn_flow on_filter(void *data, const lyn_stream *, lyn_frame *frame)
{
    auto *st = static_cast<run_state *>(data);
    bool silent = true;
    for (auto &slot : frame->sb_samples[0])
        for (lyn_fixed_t v : slot)
            silent = silent && v == 0;
    st->filter_silent.push_back(silent);
    return st->filters++ % 2 ? st->filter_flow : LYN_FLOW_PROCEED;
}

lyn_flow on_output(void *data, const lyn_header *, lyn_pcm *)
{
    auto *st = static_cast<run_state *>(data);
    ++st->outputs;
    if (st->output_flow_at && st->outputs == st->output_flow_at)
        return st->output_flow;
    return LYN_FLOW_PROCEED;
}

int run(run_state &st, bool header, bool error, bool filter, bool output, int mode = LYN_RUN_SYNC)
{
    lyn_decoder d;
    lyn_decoder_init(&d, &st, feed, header ? on_header : nullptr, filter ? on_filter : nullptr,
                     output ? on_output : nullptr, error ? on_error : nullptr, nullptr);
    int r = lyn_decoder_run(&d, mode);
    EXPECT_EQ(d.work, nullptr);
    EXPECT_EQ(lyn_decoder_finish(&d), 0);
    return r;
}

TEST(Decoder, InitAndNoInputCallback)
{
    int token = 0;
    lyn_decoder d;
    lyn_decoder_init(&d, &token, nullptr, on_header, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(d.run_mode, -1);
    EXPECT_EQ(d.option_flags, 0);
    EXPECT_EQ(d.child_pid, 0);
    EXPECT_EQ(d.pipe_in, -1);
    EXPECT_EQ(d.pipe_out, -1);
    EXPECT_EQ(d.user_data, &token);
    EXPECT_EQ(lyn_decoder_run(&d, LYN_RUN_SYNC), 0);  // nothing is called
    EXPECT_EQ(d.run_mode, LYN_RUN_SYNC);
    char msg[4] = "abc";
    unsigned int len = 3;
    EXPECT_EQ(lyn_decoder_message(&d, msg, &len), -1);  // no child in synchronous mode
    EXPECT_EQ(lyn_decoder_run(&d, 2), -1);
}

TEST(Decoder, FirstInputCodes)
{
    // SKIP on the very first call asks again at once: the run then goes on
    // as if the first call had not been made.
    const struct {
        lyn_flow flow;
        int result;
        int inputs, headers;
    } cases[] = {{LYN_FLOW_FINISH, 0, 1, 0}, {LYN_FLOW_ABORT, -1, 1, 0}, {LYN_FLOW_SKIP, 0, 5, 3}};
    for (const auto &c : cases) {
        run_state st;
        st.file = l3_frames(3);
        st.input_first = c.flow;
        EXPECT_EQ(run(st, true, true, false, false), c.result) << c.flow;
        EXPECT_EQ(st.inputs, c.inputs) << c.flow;
        EXPECT_EQ(st.headers, c.headers) << c.flow;
    }
}

TEST(Decoder, InputAgainWhenDataRunsOut)
{
    // Frames with garbage between them, fed in small reads; every header is
    // skipped so no layer decoder is needed.
    run_state st;
    bytes f = l3_frames(1);
    for (int i = 0; i < 20; ++i) {
        st.file.insert(st.file.end(), f.begin(), f.end());
        if (i == 7)
            st.file.insert(st.file.end(), 50, 0x33);
    }
    st.chunk = 700;
    st.header_flow = LYN_FLOW_SKIP;
    EXPECT_EQ(run(st, true, true, false, false), 0);
    EXPECT_EQ(st.headers, 20);
    EXPECT_GT(st.inputs, 10);
    // Only recoverable errors reach the callback: the garbage, and the
    // guard bytes after the last frame.
    ASSERT_EQ(st.errors.size(), 2u);
    for (lyn_error e : st.errors)
        EXPECT_EQ(e, LYN_E_SYNC_LOST);
}

TEST(Decoder, HeaderAndErrorCodesEndTheRun)
{
    const struct {
        lyn_flow header_flow;
        lyn_flow error_flow;
        int result, headers;
    } cases[] = {
        {LYN_FLOW_FINISH, LYN_FLOW_PROCEED, 0, 3},
        {LYN_FLOW_ABORT, LYN_FLOW_PROCEED, -1, 3},
        {LYN_FLOW_SKIP, LYN_FLOW_FINISH, 0, 10},  // the guard bytes lose sync
        {LYN_FLOW_SKIP, LYN_FLOW_ABORT, -1, 10},
    };
    for (const auto &c : cases) {
        run_state st;
        st.file = l3_frames(10);
        st.header_flow = c.header_flow;
        st.header_flow_at = c.header_flow == LYN_FLOW_SKIP ? 0 : 3;
        st.header_other = LYN_FLOW_SKIP;
        st.error_flow = c.error_flow;
        EXPECT_EQ(run(st, true, true, false, false), c.result);
        EXPECT_EQ(st.headers, c.headers);
    }
}

// A Layer I conformance stream (49 frames of 576 bytes, CRC-protected).
void load_layer_i(run_state &st)
{
    const std::string path = trevo_test::vector_path("l1-fl1.bit");
    REQUIRE_TEST_DATA(path);
    const std::string file = trevo_test::read_file(path);
    st.file.assign(file.begin(), file.end());
}

#define LOAD_LAYER_I(st) ASSERT_NO_FATAL_FAILURE(load_layer_i(st))

TEST(Decoder, DecodesEveryFrame)
{
    run_state st;
    LOAD_LAYER_I(st);
    EXPECT_EQ(run(st, true, true, true, true), 0);
    EXPECT_EQ(st.headers, 49);
    EXPECT_EQ(st.filters, 49);
    EXPECT_EQ(st.outputs, 49);
}

TEST(Decoder, FilterSkipDropsOutput)
{
    run_state st;
    LOAD_LAYER_I(st);
    st.filter_flow = LYN_FLOW_SKIP;
    EXPECT_EQ(run(st, false, false, true, true), 0);
    EXPECT_EQ(st.filters, 49);
    EXPECT_EQ(st.outputs, 25);
}

TEST(Decoder, OutputFinishAndAbort)
{
    for (lyn_flow flow : {LYN_FLOW_FINISH, LYN_FLOW_ABORT}) {
        run_state st;
        LOAD_LAYER_I(st);
        st.output_flow = flow;
        st.output_flow_at = 5;
        EXPECT_EQ(run(st, false, false, false, true), flow == LYN_FLOW_FINISH ? 0 : -1);
        EXPECT_EQ(st.outputs, 5);
    }
}

TEST(Decoder, BuiltInCrcPolicy)
{
    // Damage the CRC word of frames 10, 11 and 13 (Layer I, 576 bytes each):
    // 10 plays as decoded, 11 is muted, 12 is good, 13 plays again.
    run_state st;
    LOAD_LAYER_I(st);
    for (int i : {10, 11, 13})
        st.file[static_cast<size_t>(i) * 576 + 4] ^= 0x5A;
    EXPECT_EQ(run(st, false, false, true, false), 0);
    ASSERT_EQ(st.filter_silent.size(), 49u);
    EXPECT_FALSE(st.filter_silent[9]);
    EXPECT_FALSE(st.filter_silent[10]);
    EXPECT_TRUE(st.filter_silent[11]);
    EXPECT_FALSE(st.filter_silent[12]);
    EXPECT_FALSE(st.filter_silent[13]);

    // With an error callback that proceeds, the bad frames are dropped.
    run_state own;
    own.file = st.file;
    EXPECT_EQ(run(own, false, true, true, false), 0);
    EXPECT_EQ(own.filters, 46);
    EXPECT_EQ(own.errors, (std::vector<lyn_error>{LYN_E_CRC_MISMATCH, LYN_E_CRC_MISMATCH, LYN_E_CRC_MISMATCH,
                                                  LYN_E_SYNC_LOST}));
}

TEST(Decoder, BuiltInPolicyKeepsFramesThatFailToDecode)
{
    // Frame 10 of 20 Layer III frames refers 510 bytes back, further than
    // the main data before it: it cannot be decoded, and is played (as
    // the frame before left the subband samples, here silence) rather
    // than dropped, so that every frame keeps its time.
    run_state st;
    st.file = l3_frames(20);
    st.file[9 * 417 + 4] = 0xFF;
    st.file.resize(st.file.size() + LYN_GUARD_BYTES, 0);
    EXPECT_EQ(run(st, false, false, true, true), 0);
    EXPECT_EQ(st.filters, 20);
    EXPECT_EQ(st.outputs, 20);

    // An error callback that proceeds drops it.
    run_state own;
    own.file = st.file;
    EXPECT_EQ(run(own, false, true, true, true), 0);
    EXPECT_EQ(own.outputs, 19);
    EXPECT_EQ(own.errors.front(), LYN_E_MAIN_DATA_BEGIN);
    EXPECT_TRUE(lyn_error_in_frame(LYN_E_MAIN_DATA_BEGIN));
    EXPECT_TRUE(lyn_error_in_frame(LYN_E_CRC_MISMATCH));
    EXPECT_FALSE(lyn_error_in_frame(LYN_E_SYNC_LOST));
    EXPECT_FALSE(lyn_error_in_frame(LYN_E_FORBIDDEN_BITRATE));
}

TEST(Decoder, MainDataReachesBackOverJunk)
{
    // Junk before frame 6 of 10 Layer III frames, which refers 300 bytes
    // back: the reservoir kept them over the junk, so only the junk is an
    // error and every frame decodes.
    run_state st;
    st.file = l3_frames(10);
    st.file[5 * 417 + 4] = 0x96;  // main_data_begin 300
    st.file.insert(st.file.begin() + 5 * 417, 100, 0x42);
    st.file.resize(st.file.size() + LYN_GUARD_BYTES, 0);
    EXPECT_EQ(run(st, false, true, true, true), 0);
    EXPECT_EQ(st.outputs, 10);
    ASSERT_FALSE(st.errors.empty());
    for (lyn_error e : st.errors)
        EXPECT_EQ(e, LYN_E_SYNC_LOST);
}

TEST(Decoder, SkipAfterHeaderErrorPlaysNothing)
{
    // Garbage between frames loses sync; an error handler that asks to
    // play every bad frame still gets no frame for a failed header.
    run_state st;
    LOAD_LAYER_I(st);
    st.file.insert(st.file.begin() + 576 * 20, 100, 0x42);
    st.error_flow = LYN_FLOW_SKIP;
    EXPECT_EQ(run(st, false, true, true, false), 0);
    EXPECT_EQ(st.filters, 49);
    EXPECT_EQ(st.errors, (std::vector<lyn_error>{LYN_E_SYNC_LOST, LYN_E_SYNC_LOST}));
}

// Asynchronous mode. The child decodes an endless stream of skipped
// headers and answers messages: "abc" comes back reversed, "skip" gets an
// empty reply, "grow" asks for a longer reply than it received, "finish"
// and "abort" end the child's run.
lyn_flow answer(void *, void *bytes, unsigned int *length)
{
    std::string msg(static_cast<char *>(bytes) ? static_cast<char *>(bytes) : "", *length);
    if (msg == "skip")
        return LYN_FLOW_SKIP;
    if (msg == "finish")
        return LYN_FLOW_FINISH;
    if (msg == "abort")
        return LYN_FLOW_ABORT;
    if (msg == "grow") {
        *length = 1000;  // more than the message buffer holds
        return LYN_FLOW_PROCEED;
    }
    if (*length == 0)
        return LYN_FLOW_PROCEED;
    std::string rev(msg.rbegin(), msg.rend());
    std::memcpy(bytes, rev.data(), rev.size());
    return LYN_FLOW_PROCEED;
}

struct AsyncRun {
    run_state st;
    lyn_decoder d;
    AsyncRun()
    {
        st.file = l3_frames(4);
        st.file.resize(st.file.size() + LYN_GUARD_BYTES, 0);
        st.endless = true;
        st.header_flow = LYN_FLOW_SKIP;
        lyn_decoder_init(&d, &st, feed, on_header, nullptr, nullptr, nullptr, answer);
    }
    std::string send(std::string msg, unsigned int capacity, int *rc)
    {
        std::vector<char> buf(std::max<size_t>(capacity, msg.size()) + 1, 0);
        std::memcpy(buf.data(), msg.data(), msg.size());
        unsigned int len = static_cast<unsigned int>(msg.size());
        *rc = lyn_decoder_message(&d, buf.data(), &len);
        return std::string(buf.data(), len);
    }
};

TEST(DecoderAsync, ExchangesMessagesAndFinishes)
{
    AsyncRun a;
    ASSERT_EQ(lyn_decoder_run(&a.d, LYN_RUN_ASYNC), 0);
    EXPECT_GT(a.d.child_pid, 0);
    EXPECT_EQ(a.d.work, nullptr);
    int rc;
    EXPECT_EQ(a.send("abc", 3, &rc), "cba");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(a.send("", 0, &rc), "");
    EXPECT_EQ(rc, 0);
    unsigned int len = 0;
    EXPECT_EQ(lyn_decoder_message(&a.d, nullptr, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(a.send("skip", 4, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(a.send("grow", 4, &rc), "grow");  // held to the message's length
    EXPECT_EQ(rc, 0);
    std::string big(5000, 'x');
    big[0] = 'y';
    std::string back = a.send(big, 5000, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(back.size(), 5000u);
    EXPECT_EQ(back.back(), 'y');
    // Closing the pipes ends the child's run normally.
    EXPECT_EQ(lyn_decoder_finish(&a.d), 0);
    EXPECT_EQ(a.d.run_mode, -1);
    EXPECT_EQ(a.d.child_pid, 0);
    EXPECT_EQ(a.d.pipe_in, -1);
    EXPECT_EQ(a.d.pipe_out, -1);
    EXPECT_EQ(lyn_decoder_finish(&a.d), 0);  // nothing left to do
}

TEST(DecoderAsync, ChildResults)
{
    const struct {
        const char *msg, *reply;
        int result;
    } cases[] = {{"finish", "finish", 0}, {"abort", "", -1}};
    for (const auto &c : cases) {
        AsyncRun a;
        ASSERT_EQ(lyn_decoder_run(&a.d, LYN_RUN_ASYNC), 0);
        int rc;
        EXPECT_EQ(a.send(c.msg, 8, &rc), c.reply);
        EXPECT_EQ(rc, 0);
        // The child is gone: a further message fails instead of raising
        // SIGPIPE in this process.
        siginfo_t info;
        info.si_pid = 0;  // wait for the exit without reaping the child
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(a.d.child_pid), &info, WEXITED | WNOWAIT), 0);
        EXPECT_EQ(a.send("abc", 3, &rc), "abc");
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(lyn_decoder_finish(&a.d), c.result) << c.msg;
    }
}

TEST(DecoderAsync, KilledChild)
{
    AsyncRun a;
    ASSERT_EQ(lyn_decoder_run(&a.d, LYN_RUN_ASYNC), 0);
    ASSERT_EQ(::kill(a.d.child_pid, SIGKILL), 0);
    EXPECT_EQ(lyn_decoder_finish(&a.d), -1);
}

TEST(DecoderAsync, ReplyLongerThanCapacity)
{
    // A peer that answers every message with 1000 bytes: the reply is cut
    // to the capacity and the rest dropped, so the next exchange still
    // lines up.
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        ::close(to_child[1]);
        ::close(to_parent[0]);
        for (int i = 0; i < 2; ++i) {
            uint32_t len;
            char in[64];
            if (::read(to_child[0], &len, 4) != 4 || len > sizeof in ||
                ::read(to_child[0], in, len) != static_cast<ssize_t>(len))
                std::_Exit(3);
            uint32_t out_len = 1000;
            char out[1000];
            std::memset(out, 'a' + i, sizeof out);
            if (::write(to_parent[1], &out_len, 4) != 4 || ::write(to_parent[1], out, 1000) != 1000)
                std::_Exit(4);
        }
        std::_Exit(0);
    }
    ::close(to_child[0]);
    ::close(to_parent[1]);
    lyn_decoder d;
    lyn_decoder_init(&d, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    d.run_mode = LYN_RUN_ASYNC;
    d.child_pid = pid;
    d.pipe_in = to_parent[0];
    d.pipe_out = to_child[1];
    for (char want : {'a', 'b'}) {
        char buf[10] = "123456789";
        unsigned int len = 9;
        EXPECT_EQ(lyn_decoder_message(&d, buf, &len), 0);
        EXPECT_EQ(len, 9u);
        EXPECT_EQ(std::string(buf, 9), std::string(9, want));
    }
    EXPECT_EQ(lyn_decoder_finish(&d), 0);
}

}  // namespace
