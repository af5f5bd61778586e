// The decoding callbacks of one file: input buffering, the run's time line
// with its start and stop times, ancillary data, the encoder tag frame, and
// the handling of decoding errors.
#include "src/callbacks.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

#include "src/i18n.h"
#include "src/message.h"
#include "src/net/net.h"
#include "src/output.h"
#include "src/player.h"
#include "src/tags/display.h"
#include "src/tags/read.h"
#include "src/trim.h"

namespace {

player *as_player(void *p) { return static_cast<player *>(p); }

// Counts a frame on the file's and the run's time lines.
void count_frame(player *pl, const lyn_header *header)
{
    play_stats *stats = &pl->play_stats;
    stats->frames_file += 1;
    lyn_timer_add(&stats->elapsed_file, header->frame_time);
    stats->frames_total += 1;
    trim_count_frame(pl, header);  // the run's time line, and the samples of the frame to output
}

// Whether a frame just counted lies so far before the start time that it
// need not be decoded: the frames of the run-up before the start are
// decoded (without output) so that the first one played decodes exactly.
bool before_start(const player *pl, const lyn_header *header)
{
    if (!(pl->play_flags & PLAY_HAS_START))
        return false;
    lyn_timer_t runup = header->frame_time;
    lyn_timer_multiply(&runup, static_cast<int32_t>(trim_runup_frames(header)));
    lyn_timer_add(&runup, pl->play_stats.elapsed_total);
    return lyn_timer_compare(runup, pl->start_time) < 0;
}

// Appends the frame's ancillary bits to the ancillary file as one continuous
// bit stream; a partial byte waits for the next frame.
lyn_flow write_ancillary(player *pl, const lyn_stream *stream)
{
    lyn_bitptr bits = stream->ancillary;
    unsigned n = stream->ancillary_bits;
    unsigned pending = pl->anc_pending_count;

    if (pending > 0) {
        unsigned need = 8 - pending;
        if (n < need) {
            pl->anc_pending = static_cast<uint16_t>((pl->anc_pending << n) | lyn_bit_read(&bits, n));
            pl->anc_pending_count = static_cast<uint16_t>(pending + n);
            return LYN_FLOW_PROCEED;
        }
        unsigned byte = ((pl->anc_pending << need) | lyn_bit_read(&bits, need)) & 0xFF;
        n -= need;
        pl->anc_pending = 0;
        pl->anc_pending_count = 0;
        if (std::fputc(static_cast<int>(byte), pl->anc_stream) == EOF) {
            report_error("ancillary", ":fputc");
            return LYN_FLOW_ABORT;
        }
    }
    for (; n >= 8; n -= 8) {
        if (putc(static_cast<int>(lyn_bit_read(&bits, 8)), pl->anc_stream) == EOF) {
            report_error("ancillary", ":putc");
            return LYN_FLOW_ABORT;
        }
    }
    pl->anc_pending = static_cast<uint16_t>(n ? lyn_bit_read(&bits, n) : 0);
    pl->anc_pending_count = static_cast<uint16_t>(n);

    if (std::fflush(pl->anc_stream) == EOF) {
        report_error("ancillary", ":fflush");
        return LYN_FLOW_ABORT;
    }
    return LYN_FLOW_PROCEED;
}

// The first frame of a file is an encoder information frame: take the
// file's length and byte count from it; the frame itself is not played.
lyn_flow use_encoder_tag(player *pl, const lyn_stream *stream, const lyn_frame *frame)
{
    const encoder_tag_record &tag = pl->encoder_tag;
    play_stats &stats = pl->play_stats;
    unsigned long length = static_cast<unsigned long>(stream->frame_next - stream->frame_start);
    bool tags_only = pl->play_flags & PLAY_TAGS_ONLY;

    if (tags_only && pl->message_level > 0)
        show_encoder_tag(pl);
    if (!tags_only && (tag.present & TAG_HAS_LAME)) {
        const double peak = tag.peak_level > 0 ? tag.peak_level / double(LYN_FIXED_ONE) : 0.0;
        rgain_set_records(&pl->replay_gain, RGAIN_ENCODER, tag.gains, peak);
        player_replay_gain(pl);
    }

    if (tag.present & TAG_HAS_XING) {
        if (tag.xing_fields & XING_HAS_FRAMES) {
            stats.file_length = frame->hdr.frame_time;
            uint32_t frames = tag.xing_frames > INT32_MAX ? INT32_MAX : tag.xing_frames;
            lyn_timer_multiply(&stats.file_length, static_cast<int32_t>(frames));
        }
        if (stats.file_bytes != 0) {
            if (stats.file_bytes >= length)
                stats.file_bytes -= length;
        } else if ((tag.xing_fields & XING_HAS_BYTES) && tag.xing_bytes > length) {
            stats.file_bytes = tag.xing_bytes - length;
        }
    } else if (stats.file_bytes != 0 && stats.file_bytes >= length) {
        stats.file_bytes -= length;
    }

    return tags_only ? LYN_FLOW_FINISH : LYN_FLOW_SKIP;
}

// Adds the main data room of a frame that reached the decoder (header,
// CRC word and side information are not main data).
void note_main_data(player *pl, const lyn_stream *stream, const lyn_header *header)
{
    if (header->layer_no != LYN_LAYER_3)
        return;
    const bool lsf = header->hdr_flags & LYN_HF_LSF;
    const bool mono = header->channel_mode == LYN_MODE_SINGLE;
    const unsigned overhead =
        4 + ((header->hdr_flags & LYN_HF_CRC) ? 2 : 0) + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
    const long length = stream->frame_next - stream->frame_start;
    unsigned long &seen = pl->play_stats.main_data_seen;
    if (length > static_cast<long>(overhead) && seen < 1024)
        seen += static_cast<unsigned long>(length) - overhead;
}

// Whether a frame whose main data is not in the reservoir shows damage:
// only once the frames decoded before it could hold the farthest that
// main_data_begin reaches back (511 bytes, 255 at the lower sampling
// frequencies). Before that (the start of a file cut from a longer
// stream, the run-up after a start time) the bytes were never there.
bool reservoir_filled(const player *pl, const lyn_header *header)
{
    const unsigned reach = (header->hdr_flags & LYN_HF_LSF) ? 255 : 511;
    return pl->play_stats.main_data_seen >= reach;
}

// Notes damage at the stream's position: counts it (once per frame) and
// keeps where the first one lies, on the file's time line and in bytes.
// Returns whether it is new, that is, to be reported.
bool note_damage(player *pl, const lyn_stream *stream, const lyn_frame *frame, bool in_frame)
{
    play_stats *stats = &pl->play_stats;
    if (static_cast<long>(stats->frames_total) == stats->last_reported_frame)
        return false;
    stats->last_reported_frame = static_cast<long>(stats->frames_total);
    if (stats->frames_damaged++ == 0) {
        // A frame with a bad body has been counted already, except the
        // first frame of the file, which is counted once it is known to
        // be audio.
        stats->damage_time = stats->elapsed_file;
        if (in_frame && stats->frames_file != 0) {
            lyn_timer_t length = frame->hdr.frame_time;
            lyn_timer_negate(&length);
            lyn_timer_add(&stats->damage_time, length);
        }
        const unsigned char *at = stream->frame_start;
        const unsigned char *base = pl->in_buffer;
        stats->damage_offset = pl->in_offset;
        if (at && base && at >= base && at <= base + pl->in_fill)
            stats->damage_offset += static_cast<unsigned long long>(at - base);
    }
    return true;
}

}  // namespace

lyn_flow feed_input(void *p, lyn_stream *stream)
{
    player *pl = as_player(p);
    if (pl->in_at_end && pl->net && stream->frame_next) {
        // What the engine could not use of a stream's last bytes.
        const unsigned char *end = pl->in_buffer + pl->in_fill - LYN_GUARD_BYTES;
        if (stream->frame_next < end)
            net_at_end(pl, stream->frame_next, static_cast<size_t>(end - stream->frame_next));
    }
    if (pl->in_at_end || player_interrupt)
        return LYN_FLOW_FINISH;

    // Keep what the engine has not consumed yet, from the start of a tag
    // whose header waits for more input if there is one.
    if (stream->frame_next) {
        const unsigned char *end = pl->in_buffer + pl->in_fill;
        const unsigned char *from = stream->frame_next;
        if (pl->in_hold && pl->in_hold < from)
            from = pl->in_hold;
        pl->in_offset += static_cast<unsigned long long>(from - pl->in_buffer);
        pl->in_fill = static_cast<int>(end - from);
        std::memmove(pl->in_buffer, from, static_cast<size_t>(pl->in_fill));
    }
    pl->in_hold = nullptr;

    // The last bytes of the buffer are kept free for the guard bytes that
    // follow the final frame.
    int room = PLAYER_INPUT_BUFFER - static_cast<int>(LYN_GUARD_BYTES) - pl->in_fill;
    ssize_t got = 0;
    if (room > 0 && pl->net) {
        // A URL: failures are reported there and end the input.
        got = net_read(pl, pl->in_buffer + pl->in_fill, static_cast<size_t>(room));
        if (got == NET_READ_STOP)
            return LYN_FLOW_FINISH;
    } else if (room > 0) {
        // The tags at the end of a file are not audio: the input ends
        // before them (wherever the file is read from, as after a seek).
        size_t want = static_cast<size_t>(room);
        if (pl->in_limited) {
            const off_t at = lseek(pl->in_fd, 0, SEEK_CUR);
            if (at >= 0) {
                const uint64_t left = uint64_t(at) < pl->in_audio_end ? pl->in_audio_end - uint64_t(at) : 0;
                if (want > left)
                    want = static_cast<size_t>(left);
            }
        }
        do
            got = want ? read(pl->in_fd, pl->in_buffer + pl->in_fill, want) : 0;
        while (got == -1 && errno == EINTR && !player_interrupt);
    }
    if (room > 0) {
        // Interrupted while waiting for input: the file ends here.
        if (got == -1 && player_interrupt)
            return LYN_FLOW_FINISH;
        if (got == -1) {
            report_error("input", ":read");
            return LYN_FLOW_ABORT;
        }
        if (got == 0) {
            pl->in_at_end = 1;
            std::memset(pl->in_buffer + pl->in_fill, 0, LYN_GUARD_BYTES);
            got = LYN_GUARD_BYTES;
        }
    }

    pl->in_fill += static_cast<int>(got);
    lyn_stream_buffer(stream, pl->in_buffer, static_cast<unsigned long>(pl->in_fill));
    // A full buffer that the engine could not consume holds no frame that
    // fits: step over its first byte so the engine searches on.
    if (room <= 0)
        lyn_stream_skip(stream, 1);
    return LYN_FLOW_PROCEED;
}

lyn_flow check_header(void *p, const lyn_header *header)
{
    player *pl = as_player(p);
    play_stats *stats = &pl->play_stats;

    // An interrupt ends the file before its next frame.
    if (player_interrupt)
        return LYN_FLOW_FINISH;
    if ((pl->play_flags & PLAY_HAS_LIMIT) && lyn_timer_compare(stats->elapsed_total, pl->stop_time) > 0)
        return LYN_FLOW_FINISH;
    // The first frame of a file is counted by frame_filter once it is known
    // not to be an encoder tag frame.
    if (stats->frames_file == 0)
        return LYN_FLOW_PROCEED;

    count_frame(pl, header);
    if (before_start(pl, header)) {
        // Passed over undecoded: the engine forgets its main data.
        stats->main_data_seen = 0;
        // A seek far ahead in a file of constant bit rate: the run ends
        // here and goes on at the frame the seek needs.
        if (pl->seek_active && trim_seek_jump(pl, header))
            return LYN_FLOW_FINISH;
        return LYN_FLOW_SKIP;
    }
    return LYN_FLOW_PROCEED;
}

lyn_flow frame_filter(void *p, const lyn_stream *stream, lyn_frame *frame)
{
    player *pl = as_player(p);
    note_main_data(pl, stream, &frame->hdr);

    if (pl->anc_stream && stream->ancillary_bits != 0) {
        lyn_flow flow = write_ancillary(pl, stream);
        if (flow != LYN_FLOW_PROCEED)
            return flow;
    }

    if (pl->play_stats.frames_file != 0)
        return filter_run(pl->filter_chain, frame);

    // Only the first frame of a file can be its information frame, and only
    // if its body holds a Xing or Info header: lame, for one, writes its
    // version text and "U" padding into the ancillary data of every frame,
    // which the reader would take for a bare LAME extension. Every other
    // frame is audio.
    if (!pl->play_stats.tag_frame_checked) {
        pl->play_stats.tag_frame_checked = true;
        if (tag_has_info_header(stream) && tag_parse(&pl->encoder_tag, stream) == 0)
            return use_encoder_tag(pl, stream, frame);
    }

    // First audio frame of the file.
    if (pl->play_flags & PLAY_TAGS_ONLY)
        return LYN_FLOW_FINISH;
    trim_file_start(pl, &frame->hdr);
    if (stream->frame_start && pl->in_buffer)
        trim_data_start(pl, static_cast<long long>(pl->in_offset) + (stream->frame_start - pl->in_buffer),
                        stream->frame_start);
    count_frame(pl, &frame->hdr);
    if (before_start(pl, &frame->hdr))
        return LYN_FLOW_SKIP;
    return filter_run(pl->filter_chain, frame);
}

lyn_flow handle_error(void *p, lyn_stream *stream, lyn_frame *frame)
{
    player *pl = as_player(p);
    play_stats *stats = &pl->play_stats;
    lyn_error code = stream->error_code;

    if (code == LYN_E_SYNC_LOST && player_stream_tag(pl, stream) == 0)
        return LYN_FLOW_PROCEED;

    // A frame whose header was read keeps its time whatever is wrong in its
    // body; bytes that are not a frame at all cost nothing.
    const bool in_frame = lyn_error_in_frame(code);
    // Main data that was never there (the start of a cut stream, the
    // run-up after a start time) is expected, not damage.
    const bool expected = code == LYN_E_MAIN_DATA_BEGIN && !reservoir_filled(pl, &frame->hdr);
    // Lost synchronisation at the very end of the input is the tail of the
    // file (a cut last frame, a tag), damage only while frames were in sync.
    const bool damage = !expected && ((code == LYN_E_SYNC_LOST && !pl->in_at_end) || stream->in_sync);
    if (damage && note_damage(pl, stream, frame, in_frame) && pl->message_level >= 0 &&
        !(pl->play_flags & PLAY_TAGS_ONLY)) {
        const char *text = lyn_stream_errorstr(stream);
        report_error("error", _("frame %lu: %s"), stats->frames_file, text ? text : "?");
    }

    if (in_frame) {
        // Number of this frame on the run's time line: the first frame of a
        // file is counted only after it has been decoded.
        unsigned long number = stats->frames_total + (stats->frames_file == 0 ? 1 : 0);
        const bool follows_bad = number == stats->crc_error_frame;
        stats->crc_error_frame = number + 1;
        return lyn_crc_conceal(frame, follows_bad);
    }
    return LYN_FLOW_PROCEED;
}
