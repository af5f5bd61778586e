// Which decoded samples reach the output: the encoder's delay and padding
// that gapless decoding (the default) drops, the start and stop times cut
// at the sample, and the run-up of frames decoded without output before a
// start time.
#include "src/trim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/xing.h"
#include "src/i18n.h"
#include "src/message.h"
#include "src/net/net.h"
#include "src/player.h"

namespace {

uint64_t ceil_div(uint64_t a, unsigned b) { return (a + b - 1) / b; }

// Half-rate synthesis keeps the even samples of the full-rate signal: full
// sample 2k is output sample k.
unsigned rate_divisor(const player *p) { return (p->play_flags & PLAY_HALF_RATE) ? 2 : 1; }

unsigned clamp_count(int64_t v, unsigned low, unsigned high)
{
    return v < low ? low : v > high ? high : static_cast<unsigned>(v);
}

}  // namespace

void trim_file_start(player *p, const lyn_header *first)
{
    sample_trim &t = p->trim;
    t = sample_trim{};
    t.data_start = -1;
    const encoder_tag_record &tag = p->encoder_tag;
    // The decoder's delay belongs to Layer III. A valid extension that
    // states no delay and no padding (as some encoders write) still means
    // that the encoder's first sample is the decoder's first output sample.
    if (!(p->play_flags & PLAY_GAPLESS) || first->layer_no != LYN_LAYER_3 || !(tag.present & TAG_HAS_LAME))
        return;

    // Full-rate samples [a, b) are output samples [ceil(a / 2), ceil(b / 2))
    // at half rate.
    const unsigned divisor = rate_divisor(p);
    t.head = ceil_div(uint64_t{tag.delay_samples} + LAYER3_DECODER_DELAY, divisor);

    // The padding ends where the frames the tag counts end; frames beyond
    // that count (another stream appended) are played.
    if ((tag.present & TAG_HAS_XING) && (tag.xing_fields & XING_HAS_FRAMES) &&
        tag.padding_samples > LAYER3_DECODER_DELAY) {
        const uint64_t total = uint64_t{tag.xing_frames} * lyn_frame_samples(first);
        const uint64_t padding = tag.padding_samples - LAYER3_DECODER_DELAY;
        if (total > padding) {
            t.tail_from = ceil_div(total - padding, divisor);
            t.tail_to = total / divisor;
        }
    }
}

void trim_count_frame(player *p, const lyn_header *header)
{
    sample_trim &t = p->trim;
    play_stats &stats = p->play_stats;
    const unsigned divisor = rate_divisor(p);
    const unsigned n = lyn_frame_samples(header) / divisor;
    const uint64_t at = t.position;
    t.position += n;
    if (t.frames_seen == 0)
        t.bit_rate = header->bit_rate;
    else if (header->bit_rate != t.bit_rate)
        t.rate_varies = true;
    t.frames_seen += 1;
    if (header->hdr_flags & LYN_HF_PADDED)
        t.frames_padded += 1;

    // The part of the frame that is the encoder's input. The padding region
    // ends on a frame boundary, so this part is one piece.
    unsigned from = at < t.head ? static_cast<unsigned>(t.head - at < n ? t.head - at : n) : 0;
    unsigned to = n;
    if (at < t.tail_to && at + n > t.tail_from)
        to = t.tail_from > at ? static_cast<unsigned>(t.tail_from - at) : 0;
    if (to < from)
        to = from;
    const unsigned kept = to - from;

    // The run's time line counts the samples kept, so that in gapless
    // decoding the times of -s and -t count from the first sample the
    // encoder was given, and files follow each other without a gap.
    const lyn_timer_t first = stats.elapsed_total;
    t.last_step = lyn_timer_zero;
    if (kept == n) {
        t.last_step = header->frame_time;
        lyn_timer_add(&stats.elapsed_total, header->frame_time);
    } else if (kept > 0 && header->sample_rate > 0) {
        lyn_timer_t part;
        lyn_timer_set(&part, 0, kept * divisor, header->sample_rate);
        lyn_timer_add(&stats.elapsed_total, part);
        t.last_step = part;
    }

    // The frame a seek lands in: its status line is drawn at once.
    if (p->seek_active && lyn_timer_compare(first, p->start_time) <= 0 &&
        lyn_timer_compare(stats.elapsed_total, p->start_time) > 0)
        stats.redraw_now = true;

    // Start and stop times, to the sample.
    unsigned begin = 0, end = kept;
    if (p->play_flags & PLAY_HAS_START)
        begin =
            clamp_count(trim_samples_between(first, p->start_time, header->sample_rate, divisor), 0, kept);
    if (p->play_flags & PLAY_HAS_LIMIT)
        end =
            clamp_count(trim_samples_between(first, p->stop_time, header->sample_rate, divisor), begin, kept);
    t.drop_front = from + begin;
    t.drop_back = n - (from + end);
    if (kept > 0) {
        t.played = end > begin;
    } else {
        t.played = (!(p->play_flags & PLAY_HAS_START) || lyn_timer_compare(first, p->start_time) >= 0) &&
                   (!(p->play_flags & PLAY_HAS_LIMIT) || lyn_timer_compare(first, p->stop_time) < 0);
    }
}

void trim_data_start(player *p, long long offset, const unsigned char *header)
{
    p->trim.data_start = offset;
    std::memcpy(p->trim.first_header, header, 4);
}

namespace {

// Bytes per frame of a constant bit rate stream on average (the padding
// slot included as often as it comes), and the size of that slot.
double average_frame_bytes(const lyn_header *h, unsigned *slot)
{
    *slot = h->layer_no == LYN_LAYER_1 ? 4 : 1;
    return static_cast<double>(lyn_frame_samples(h)) * h->bit_rate / (8.0 * h->sample_rate);
}

// The offset of the frame header nearest `estimate` among those within a
// few slots of it that have the first audio frame's fixed fields; -1 when
// there is none.
long long find_frame_near(int fd, long long estimate, unsigned slot, const unsigned char *first)
{
    const long long from = estimate - 2 * slot - 2 > 0 ? estimate - 2 * slot - 2 : 0;
    unsigned char window[64];
    const ssize_t got = pread(fd, window, sizeof window, from);
    long long best = -1;
    for (ssize_t i = 0; i + 4 <= got; ++i) {
        // Sync, version, layer, protection, bit rate and sampling frequency,
        // and the channel mode; padding, private bit and mode extension vary.
        if (window[i] != first[0] || window[i + 1] != first[1] ||
            (window[i + 2] & 0xFC) != (first[2] & 0xFC) || (window[i + 3] & 0xC0) != (first[3] & 0xC0))
            continue;
        const long long at = from + i;
        if (best < 0 || std::llabs(at - estimate) < std::llabs(best - estimate))
            best = at;
    }
    return best;
}

}  // namespace

bool trim_seek_jump(player *p, const lyn_header *h)
{
    const sample_trim &t = p->trim;
    const play_stats &stats = p->play_stats;
    // Only where frame k lies at k average frames from the first: a
    // constant bit rate padded as the standard does it, input read from a
    // regular file through the player's own buffer.
    if (!p->seek_active || t.data_start < 0 || t.rate_varies || h->bit_rate == 0 || h->sample_rate == 0 ||
        (h->hdr_flags & LYN_HF_FREE_FORMAT) || (p->play_flags & PLAY_STREAM_TAGS) || t.frames_seen < 2)
        return false;

    unsigned slot;
    const double average = average_frame_bytes(h, &slot);
    // The frame holding the target: the run's time line counts the samples
    // kept from the file's start on, the encoder's delay dropped before
    // them (gapless decoding).
    const unsigned divisor = rate_divisor(p);
    const unsigned per_frame = lyn_frame_samples(h) / divisor;
    lyn_timer_t into = p->start_time;
    lyn_timer_t back = p->file_start;
    lyn_timer_negate(&back);
    lyn_timer_add(&into, back);
    const int64_t target_sample =
        trim_samples_between(lyn_timer_zero, into, h->sample_rate, divisor) + static_cast<int64_t>(t.head);
    const int64_t frame = target_sample / per_frame;
    const int64_t land = frame - static_cast<int64_t>(trim_runup_frames(h)) - 1;
    // Not worth a jump for a few frames; frames_file counts the one now.
    // Nor into the encoder's padding at the end.
    if (land <= static_cast<int64_t>(stats.frames_file) + 64 ||
        static_cast<uint64_t>(land) * per_frame < t.head ||
        (t.tail_to != 0 && static_cast<uint64_t>(frame + 1) * per_frame > t.tail_from))
        return false;

    // Frame k must lie k average lengths on, to well within half a frame
    // where the jump lands. An information frame that counts the frames
    // and bytes of the whole file vouches for that (the byte count holds
    // the information frame itself, one frame of the same rate); without
    // one, the padding of the frames seen so far must follow the average
    // closely enough for the distance: it may be one slot off in all, so
    // it is trusted for a jump of up to frames seen x average / (8 x slot).
    const encoder_tag_record &tag = p->encoder_tag;
    if ((tag.present & TAG_HAS_XING) && (tag.xing_fields & XING_HAS_FRAMES) &&
        (tag.xing_fields & XING_HAS_BYTES) && tag.xing_frames > 0) {
        const double audio = static_cast<double>(tag.xing_bytes) - average;
        if (std::fabs(audio - average * tag.xing_frames) > average / 4 + slot)
            return false;
        // It vouches for the frames it counts; beyond them (another stream
        // appended) the frames are passed over.
        if (frame >= static_cast<int64_t>(tag.xing_frames))
            return false;
    } else {
        const double slots = average / slot;
        const double expected_padded =
            (slots - static_cast<double>(static_cast<long long>(slots))) * static_cast<double>(t.frames_seen);
        if (std::fabs(static_cast<double>(t.frames_padded) - expected_padded) > 1)
            return false;
        const double distance = static_cast<double>(land - static_cast<int64_t>(stats.frames_file));
        if (distance * 8 * slot > static_cast<double>(t.frames_seen) * average)
            return false;
    }

    struct stat st;
    if (fstat(p->in_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const long long estimate = t.data_start + static_cast<long long>(static_cast<double>(land) * average);
    if (estimate + 4 > static_cast<long long>(st.st_size))
        return false;  // past the end: the frames are passed over as before
    const long long at = find_frame_near(p->in_fd, estimate, slot, t.first_header);
    if (at < 0)
        return false;
    p->seek_jump_to = at;
    p->seek_jump_frames = static_cast<unsigned long>(land);
    p->trim.jump_slots = average / slot;
    p->trim.frame_time = h->frame_time;
    p->trim.frame_samples = per_frame;
    p->trim.kept_rate = h->sample_rate / divisor;
    return true;
}

void trim_jumped(player *p)
{
    sample_trim &t = p->trim;
    play_stats &stats = p->play_stats;
    const unsigned long frames = p->seek_jump_frames;
    lyn_timer_t passed = t.frame_time;
    lyn_timer_multiply(&passed, static_cast<int32_t>(frames));
    stats.frames_total += frames - stats.frames_file;
    stats.frames_file = frames;
    stats.elapsed_file = passed;
    t.position = uint64_t{frames} * t.frame_samples;
    // The run's time line: the samples kept before the frame jumped to.
    const uint64_t kept = t.position > t.head ? t.position - t.head : 0;
    lyn_timer_t run;
    lyn_timer_set(&run, static_cast<int32_t>(kept / t.kept_rate), static_cast<uint32_t>(kept % t.kept_rate),
                  t.kept_rate);
    stats.elapsed_total = p->file_start;
    lyn_timer_add(&stats.elapsed_total, run);
    // The frames jumped over count as seen, padded as the average has it,
    // so that a jump on from here is trusted as far as before.
    const double slots = t.jump_slots;
    t.frames_seen = frames;
    t.frames_padded = static_cast<unsigned long>(
        (slots - static_cast<double>(static_cast<long long>(slots))) * static_cast<double>(frames) + 0.5);
}

lyn_flow trim_seek(player *p, int seconds)
{
    play_stats &stats = p->play_stats;
    // From where the output is: the end of the frame now playing, which a
    // seek forward lets play and a seek back (ending the decoder's run
    // before its synthesis) does not; while an earlier seek has not yet
    // arrived, from its target.
    lyn_timer_t target = stats.elapsed_total;
    if (p->seek_active && lyn_timer_compare(stats.elapsed_total, p->start_time) < 0) {
        target = p->start_time;
    } else if (seconds < 0) {
        lyn_timer_t back = p->trim.last_step;
        lyn_timer_negate(&back);
        lyn_timer_add(&target, back);
    }
    lyn_timer_t step;
    lyn_timer_set(&step, seconds < 0 ? -seconds : seconds, 0, 0);
    if (seconds < 0)
        lyn_timer_negate(&step);
    lyn_timer_add(&target, step);

    if (seconds > 0) {
        // The frames up to the run-up before the target are passed over
        // undecoded, as for -s.
        p->start_time = target;
        p->play_flags |= PLAY_HAS_START;
        p->seek_active = true;
        return LYN_FLOW_PROCEED;
    }

    struct stat st;
    if (p->net && !net_can_seek_back(p)) {
        report_error("seek", _("%s: cannot seek back in a live stream"), p->in_name);
        return LYN_FLOW_PROCEED;
    }
    if (!p->net && (p->in_fd < 0 || fstat(p->in_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        report_error("seek", _("%s: cannot seek back in a pipe"), p->in_name ? p->in_name : "-");
        return LYN_FLOW_PROCEED;
    }
    if (lyn_timer_compare(target, p->file_start) < 0)
        target = p->file_start;
    p->seek_target = target;
    p->seek_restart = true;
    return LYN_FLOW_FINISH;
}

unsigned trim_runup_frames(const lyn_header *header) { return lyn_runup_frames(header); }

int64_t trim_samples_between(lyn_timer_t from, lyn_timer_t to, unsigned rate, unsigned divisor)
{
    if (rate == 0 || divisor == 0)
        return 0;
    lyn_timer_t d = from;
    lyn_timer_negate(&d);
    lyn_timer_add(&d, to);  // whole seconds (any sign) and ticks 0 .. TPS - 1

    // Full-rate samples: whole = secs * rate + floor(ticks * rate / TPS),
    // rest = the remainder of that product, in ticks.
    constexpr int64_t tps = LYN_TICKS_PER_SECOND;
    const int64_t scaled = int64_t{d.ticks} * rate;
    const int64_t whole = int64_t{d.secs} * rate + scaled / tps;
    const int64_t rest = scaled % tps;

    // Divided by divisor and rounded: q + (b + rest / tps) / divisor with
    // whole = q * divisor + b, 0 <= b < divisor.
    int64_t q = whole / divisor, b = whole % divisor;
    if (b < 0) {
        q -= 1;
        b += divisor;
    }
    if (2 * (b * tps + rest) >= int64_t{divisor} * tps)
        q += 1;
    return q;
}
