// How decoded PCM reaches the output module: channel selection, device
// set-up with its fall-backs, the resampling decision, and the overall gain
// held as one fixed-point factor.
#include <cmath>
#include <cstdlib>

#include "src/i18n.h"
#include "src/player.h"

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

void release_resample_buffer(player *p)
{
    std::free(p->resample_buffer);
    p->resample_buffer = nullptr;
}

// Sets the device up for n channels at the block's rate and decides on
// resampling. Returns false (reported) when playing cannot go on.
bool setup_device(player *p, const lyn_header *header, unsigned n, unsigned rate)
{
    if (p->message_level > 0 && rate != header->sample_rate)
        report_error("output", _("decoded sample frequency %u Hz"), rate);

    const unsigned requested = p->rate_request ? p->rate_request : rate;
    audio_control control;
    audio_control_init(&control, AUDIO_CMD_SETUP);
    control.setup.channels = n;
    control.setup.rate = requested;
    control.setup.bits = p->bits_request;
    if (p->output_module(&control) == -1) {
        report_module_error(p);
        return false;
    }

    p->channels_decoded = n;
    p->rate_decoded = rate;
    p->channels_device = control.setup.channels;
    p->rate_device = control.setup.rate;
    p->bits_device = control.setup.bits;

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

    // Within 2 % the rates count as equal and the device simply runs at
    // its own rate.
    const unsigned in = p->rate_decoded, out = p->rate_device;
    const unsigned diff = out > in ? out - in : in - out;
    if (diff < 2 * in / 100) {
        release_resample_buffer(p);
        return true;
    }

    if (!p->resample_buffer) {
        p->resample_buffer =
            static_cast<lyn_fixed_t *>(std::malloc(2 * AUDIO_MAX_FRAMES * sizeof(lyn_fixed_t)));
        if (!p->resample_buffer) {
            report_error("output", "%s", _("not enough memory to allocate resampling buffer"));
            p->rate_decoded = 0;
            return false;
        }
    }
    if (resample_init(&p->resamplers[0], in, out) == -1 || resample_init(&p->resamplers[1], in, out) == -1) {
        report_error("output", _("cannot resample %u Hz to %u Hz"), in, out);
        release_resample_buffer(p);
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

    // Channel selection.
    const lyn_fixed_t *left = pcm->pcm_samples[0];
    const lyn_fixed_t *right = pcm->pcm_samples[1];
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

    // The write command, through the resampler while the rates differ.
    const unsigned length = pcm->pcm_length;
    lyn_fixed_t *buffer = p->resample_buffer;
    unsigned count = length;
    if (buffer) {
        // The buffer holds AUDIO_MAX_FRAMES per channel; the player's rate
        // limits keep any frame well inside it, but a device that took a
        // far higher rate than asked must not overrun it.
        const unsigned long long most =
            static_cast<unsigned long long>(length) * p->rate_device / p->rate_decoded + 2;
        if (most > AUDIO_MAX_FRAMES) {
            report_error("output", _("cannot resample %u Hz to %u Hz"), p->rate_decoded, p->rate_device);
            return LYN_FLOW_ABORT;
        }
    }
    lyn_fixed_t *second_half = buffer ? buffer + AUDIO_MAX_FRAMES : nullptr;

    if (p->channels_device != p->channels_decoded) {
        if (buffer) {
            count = resample_block(&p->resamplers[0], length, left, buffer);
            left = buffer;
        }
        // A stereo device from a mono selection gets the channel twice; a
        // mono device from a stereo selection gets the first channel.
        right = p->channels_decoded == 1 ? left : nullptr;
    } else if (buffer) {
        const bool same = right == left;
        count = resample_block(&p->resamplers[0], length, left, buffer);
        left = buffer;
        if (same)
            right = buffer;
        else if (right) {
            resample_block(&p->resamplers[1], length, right, second_half);
            right = second_half;
        }
    }

    audio_control control;
    audio_control_init(&control, AUDIO_CMD_WRITE);
    control.write.count = count;
    control.write.left = left;
    control.write.right = right;
    control.write.quantize = p->quantize;
    control.write.stats = &p->play_stats.levels;
    if (p->output_module(&control) == -1) {
        report_module_error(p);
        return LYN_FLOW_ABORT;
    }

    p->play_stats.frames_output += 1;
    lyn_timer_add(&p->play_stats.elapsed_output, header->frame_time);
    if (p->message_level > 0)
        draw_status(&p->play_stats, header, nullptr, 0);
    return LYN_FLOW_PROCEED;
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

void apply_replay_gain(player *p, const gain_record pair[2])
{
    const gain_record *record = &pair[0];
    if ((p->rg_flags & RG_AUDIOPHILE) && pair[1].name_code == 2 && pair[1].origin_code != 0)
        record = &pair[1];
    if ((record->name_code != 1 && record->name_code != 2) || record->origin_code == 0)
        return;

    // The records refer to 83 dB SPL; playback aims at the reference 6 dB
    // higher that taggers' values use.
    const double gain = record->tenths_db / 10.0 + RG_RECORD_LIFT_DB;
    const char *originator = rgain_originator(record);
    apply_replay_gain_db(p, gain, record->name_code == 2, originator ? originator : "");
}

void apply_replay_gain_db(player *p, double gain_db, bool audiophile, const char *source)
{
    update_gain(p, GAIN_FILE_ADJUST, gain_db);
    if (p->message_level >= 0 || (p->play_flags & PLAY_TAGS_ONLY))
        print_labelled(_("Replay Gain"), _("%+.1f dB %s adjustment (%s)"), gain_db,
                       audiophile ? _("audiophile") : _("radio"), source);
    p->rg_flags |= RG_APPLIED;
}
