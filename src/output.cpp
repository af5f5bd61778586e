// How decoded PCM reaches the output module: channel selection, device
// set-up with its fall-backs, the resampling decision, and the overall gain
// held as one fixed-point factor.
#include "src/output.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "src/i18n.h"
#include "src/message.h"
#include "src/player.h"
#include "src/status.h"

namespace {

constexpr double GAIN_MAX_DB = 18.0;
constexpr double GAIN_MIN_DB = -175.0;

void report_module_error(const player *p)
{
    // The text may ask for the C library's description of errno (":..."),
    // naming the destination when it is a lone ":".
    const char *path = p->output_path ? p->output_path : "-";
    if (audio_error)
        report_error("output", audio_error, path);
    else
        report_error("output", "%s", path);
}

// Whether the output's warning (a sound device's underrun) was given for
// the file now playing: once per file is enough to tell the user.
bool file_warned = false;

void report_module_warning(const player *p)
{
    if (file_warned || p->message_level < -1)
        return;
    file_warned = true;
    report_error("output", audio_warning, p->output_path ? p->output_path : "-");
}

void release_converter(player *p)
{
    resample_stream_free(p->converter);
    p->converter = nullptr;
}

// One write command of count samples: left, and right or none.
bool write_samples(player *p, unsigned count, const lyn_fixed_t *left, const lyn_fixed_t *right)
{
    audio_control control;
    audio_control_init(&control, AUDIO_CMD_WRITE);
    control.write.count = count;
    control.write.left = left;
    control.write.right = right;
    control.write.quantize = p->quantize;
    control.write.stats = &p->play_stats.levels;
    if (p->output_module(&control) == -1) {
        // A write into a pipe cut short by an interrupt: the run is ending
        // anyway, and the reason is the signal, not the output.
        if (!(player_interrupt && errno == EINTR))
            report_module_error(p);
        return false;
    }
    if (audio_warning)
        report_module_warning(p);
    return true;
}

// The converter's output to the device. It converts the channels that
// differ: one for a mono selection or a mono device (a stereo device gets
// it twice), two otherwise.
int write_converted(void *context, unsigned count, const lyn_fixed_t *const *samples)
{
    player *p = static_cast<player *>(context);
    const lyn_fixed_t *right = nullptr;
    if (p->channels_device == 2)
        right = p->channels_decoded == 2 ? samples[1] : samples[0];
    return write_samples(p, count, samples[0], right) ? 0 : -1;
}

// Sets the device up for n channels at the block's rate and decides on
// resampling. Returns false (reported) when playing cannot go on.
bool setup_device(player *p, const lyn_header *header, unsigned n, unsigned rate)
{
    if (p->message_level > 0 && rate != header->sample_rate)
        report_error("output", _("decoded sample frequency %u Hz"), rate);

    // The signal so far ends here: what the converter holds goes out in
    // the old format.
    if (p->converter) {
        const int flushed = flush_output(p);
        release_converter(p);
        if (flushed < 0)
            return false;
    }

    const unsigned requested = p->rate_request ? p->rate_request : rate;
    audio_control control;
    audio_control_init(&control, AUDIO_CMD_SETUP);
    control.setup.channels = n;
    control.setup.rate = requested;
    control.setup.bits = p->bits_request;
    control.setup.encoding = p->encoding_request;
    if (p->output_module(&control) == -1) {
        report_module_error(p);
        return false;
    }

    p->channels_decoded = n;
    p->rate_decoded = rate;
    p->channels_device = control.setup.channels;
    p->rate_device = control.setup.rate;
    p->bits_device = control.setup.bits;
    p->encoding_device = control.setup.encoding;

    if (p->message_level >= -1) {
        if (p->channels_device != n)
            report_error("output", "%s",
                         n == 1 ? _("mono output not available; forcing stereo")
                                : _("stereo output not available; using first channel (use -m to mix)"));
        if (p->bits_request && p->bits_request != p->bits_device)
            report_error("output", _("bit depth %u not available; using %u"), p->bits_request,
                         p->bits_device);
        if (p->rate_device != requested)
            report_error("output", _("sample frequency %u Hz not available; using %u Hz"), requested,
                         p->rate_device);
    }
    // A device without float samples plays integers: a detail, told
    // only with -v.
    if (p->message_level > 0 && p->encoding_request == AUDIO_ENC_FLOAT &&
        p->encoding_device != AUDIO_ENC_FLOAT)
        report_error("output", _("float samples not available; using %u-bit integers"), p->bits_device);

    // A file is written at exactly the rate it states. A device may
    // simply run at its own rate when that is within 2 % of the decoded
    // one.
    const unsigned in = p->rate_decoded, out = p->rate_device;
    const unsigned diff = out > in ? out - in : in - out;
    if (diff == 0 || (!audio_writes_file(p->output_module) && diff < 2 * in / 100))
        return true;

    const unsigned converted =
        p->channels_decoded < p->channels_device ? p->channels_decoded : p->channels_device;
    resample_failure failure = RESAMPLE_REFUSED;
    p->converter = resample_stream_new(converted, in, out, &failure);
    if (!p->converter) {
        if (failure == RESAMPLE_NO_MEMORY)
            report_error("output", "%s", _("not enough memory to allocate resampling buffer"));
        else
            report_error("output", _("cannot resample %u Hz to %u Hz"), in, out);
        p->rate_decoded = 0;
        return false;
    }
    if (p->message_level >= -1)
        report_error("output", _("resampling %u Hz to %u Hz"), in, out);
    return true;
}

}  // namespace

lyn_flow send_output(void *context, const lyn_header *header, lyn_pcm *pcm)
{
    player *p = static_cast<player *>(context);

    // The samples of the frame that are output: none for a frame of the
    // run-up before a start time or of the encoder's delay or padding, part
    // of the frame where a start or stop time or the encoder's samples
    // begin or end inside it.
    const unsigned length = pcm->pcm_length;
    const unsigned from = p->trim.drop_front, back = p->trim.drop_back;
    if (from >= length || back >= length - from) {
        // A frame of the encoder's delay or padding alone was decoded all
        // the same.
        if (p->trim.played)
            p->play_stats.frames_output += 1;
        return LYN_FLOW_PROCEED;
    }
    const unsigned count = length - from - back;

    // Channel selection.
    const lyn_fixed_t *left = pcm->pcm_samples[0] + from;
    const lyn_fixed_t *right = pcm->pcm_samples[1] + from;
    unsigned n = pcm->pcm_channels;
    if (n == 1) {
        if (p->channel_select == SELECT_BOTH) {
            n = 2;
            right = left;
        } else {
            right = nullptr;
        }
    } else if (n == 2) {
        switch (p->channel_select) {
        case SELECT_SECOND:
            left = right;
            right = nullptr;
            n = 1;
            break;
        case SELECT_BOTH:
            break;
        case SELECT_FIRST:
            right = nullptr;
            n = 1;
            break;
        default:
            if (header->channel_mode == LYN_MODE_DUAL) {
                right = nullptr;
                n = 1;
                if (p->channel_select == SELECT_AS_DECODED) {
                    if (p->message_level >= -1)
                        report_error("output", "%s", _("no channel selected for dual channel; using first"));
                    p->channel_select = SELECT_DUAL_FIRST;
                }
            }
            break;
        }
    }

    const unsigned rate = pcm->pcm_rate;
    if (n != p->channels_decoded || rate != p->rate_decoded) {
        if (!setup_device(p, header, n, rate))
            return LYN_FLOW_ABORT;
    }

    if (p->play_stats.frames_output == 0)
        file_warned = false;
    // The write command, through the converter while the rates differ.
    if (p->converter) {
        const lyn_fixed_t *const input[2] = {left, right};
        if (resample_stream_write(p->converter, count, input, write_converted, p) < 0)
            return player_interrupt ? LYN_FLOW_FINISH : LYN_FLOW_ABORT;
    } else {
        // A stereo device from a mono selection gets the channel twice; a
        // mono device from a stereo selection gets the first channel.
        if (p->channels_device != p->channels_decoded)
            right = p->channels_decoded == 1 ? left : nullptr;
        if (!write_samples(p, count, left, right))
            return player_interrupt ? LYN_FLOW_FINISH : LYN_FLOW_ABORT;
    }

    p->play_stats.frames_output += 1;
    if (count == length) {
        lyn_timer_add(&p->play_stats.elapsed_output, header->frame_time);
    } else if (header->sample_rate > 0) {
        // Half-rate output sample k is the stream's sample 2k.
        const unsigned divisor = (p->play_flags & PLAY_HALF_RATE) ? 2 : 1;
        lyn_timer_t part;
        lyn_timer_set(&part, 0, count * divisor, header->sample_rate);
        lyn_timer_add(&p->play_stats.elapsed_output, part);
    }
    if (p->message_level > 0)
        draw_status(&p->play_stats, header, nullptr, 0);
    return LYN_FLOW_PROCEED;
}

int flush_output(player *p)
{
    if (!p->converter)
        return 0;
    return resample_stream_flush(p->converter, write_converted, p);
}

double update_gain(player *p, int flags, double value_db)
{
    double *target = nullptr;
    if (flags & GAIN_USER)
        target = &p->user_gain_db;
    else if (flags & GAIN_FILE_ADJUST)
        target = &p->file_adjust_db;
    if (target) {
        if (flags & GAIN_ADD)
            *target += value_db;
        else
            *target = value_db;
    }

    // The user's share absorbs the clamp, so that "+" and "-" move from
    // the limit at once.
    double total = p->user_gain_db + p->file_adjust_db;
    if (total > GAIN_MAX_DB) {
        total = GAIN_MAX_DB;
        p->user_gain_db = GAIN_MAX_DB - p->file_adjust_db;
    } else if (total < GAIN_MIN_DB) {
        total = GAIN_MIN_DB;
        p->user_gain_db = GAIN_MIN_DB - p->file_adjust_db;
    } else if (std::isnan(total)) {
        total = 0.0;  // no factor can be made of it; play at unity gain
    }

    if (total == 0.0)
        p->gain_factor = LYN_FIXED_ONE;
    else
        p->gain_factor = static_cast<lyn_fixed_t>(std::pow(10.0, total / 20.0) * LYN_FIXED_ONE + 0.5);
    return total;
}
