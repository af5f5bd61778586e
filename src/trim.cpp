// Which decoded samples reach the output: the encoder's delay and padding
// that gapless decoding (the default) drops, the start and stop times cut
// at the sample, and the run-up of frames decoded without output before a
// start time.
#include "src/trim.h"

#include "src/player.h"
#include "src/tags/xing.h"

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
    if (kept == n) {
        lyn_timer_add(&stats.elapsed_total, header->frame_time);
    } else if (kept > 0 && header->sample_rate > 0) {
        lyn_timer_t part;
        lyn_timer_set(&part, 0, kept * divisor, header->sample_rate);
        lyn_timer_add(&stats.elapsed_total, part);
    }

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

unsigned trim_runup_frames(const lyn_header *header)
{
    if (header->layer_no != LYN_LAYER_3 || header->sample_rate == 0)
        return 2;
    // main_data_begin reaches back at most 511 bytes (255 at the lower
    // sampling frequencies) into the main data of the frames before; the
    // smallest frame (32 kbit/s, 8 kbit/s) holds this much of it beside its
    // header, CRC and the side information of two channels.
    const bool lsf = header->hdr_flags & LYN_HF_LSF;
    const unsigned reach = lsf ? 255 : 511;
    const unsigned smallest = lsf ? 72u * 8000 / header->sample_rate : 144u * 32000 / header->sample_rate;
    const unsigned overhead = 4 + 2 + (lsf ? 17 : 32);
    const unsigned room = smallest > overhead ? smallest - overhead : 1;
    return 2 + (reach + room - 1) / room;
}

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
