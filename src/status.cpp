// The verbose status line: a time (run time, time into the file or time
// remaining) and a description of the stream or a short label.
#include "src/status.h"

#include <cstdio>

#include "src/i18n.h"
#include "src/message.h"

namespace {

const char *layer_name(int layer)
{
    switch (layer) {
    case LYN_LAYER_1:
        return _("I");
    case LYN_LAYER_2:
        return _("II");
    case LYN_LAYER_3:
        return _("III");
    default:
        return "?";
    }
}

const char *mode_name(int mode)
{
    switch (mode) {
    case LYN_MODE_SINGLE:
        return _("single channel");
    case LYN_MODE_DUAL:
        return _("dual channel");
    case LYN_MODE_JOINT:
        return _("joint stereo");
    case LYN_MODE_STEREO:
        return _("stereo");
    default:
        return "?";
    }
}

const char *joint_coding(const lyn_header *header)
{
    if (header->channel_mode != LYN_MODE_JOINT)
        return "";
    bool intensity = header->hdr_flags & LYN_HF_INTENSITY;
    bool mid_side = header->hdr_flags & LYN_HF_MID_SIDE;
    if (intensity && mid_side)
        return _(" (MS+I)");
    if (mid_side)
        return _(" (MS)");
    if (intensity)
        return _(" (I)");
    return _(" (LR)");
}

// A bit-rate change marks the stream as variable for the next 128 frames
// of constant rate.
void count_bit_rate(play_stats *stats, const lyn_header *header)
{
    unsigned kbps = static_cast<unsigned>(header->bit_rate / 1000);
    stats->kbps_frames += 1;
    stats->kbps_sum += kbps;
    if (stats->last_kbps == 0 || stats->last_kbps == kbps) {
        if (stats->vbr_score > 0)
            stats->vbr_score -= 1;
    } else {
        stats->vbr_score += 128;
        if (stats->vbr_score > 512)
            stats->vbr_score = 512;
    }
    stats->last_kbps = kbps;
}

// Length of the file for the remaining-time display: the known playing
// length, or the audio bytes over the (average) byte rate.
lyn_timer_t file_length(const play_stats *stats)
{
    lyn_timer_t length = stats->file_length;
    if (lyn_timer_compare(length, lyn_timer_zero) == 0 && stats->file_bytes != 0) {
        unsigned rate = stats->last_kbps * 125;
        if (stats->vbr_score != 0 && stats->kbps_frames != 0)
            rate = stats->kbps_sum * 125 / stats->kbps_frames;
        // Whole seconds first: a file's bytes can exceed 32 bits.
        if (rate != 0) {
            uint64_t secs = stats->file_bytes / rate;
            lyn_timer_set(&length, secs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(secs),
                          static_cast<uint32_t>(stats->file_bytes % rate), rate);
        }
    }
    return length;
}

}  // namespace

void draw_status(play_stats *stats, const lyn_header *header, const char *label, int flags)
{
    if (header)
        count_bit_rate(stats, header);

    // Redraw at most once per second of the run's time line.
    unsigned long second =
        static_cast<unsigned long>(static_cast<long>(lyn_timer_count(stats->elapsed_total, LYN_TS_SECONDS)));
    if (second == stats->shown_second && status_line_length != 0 && !(flags & 1))
        return;
    stats->shown_second = second;

    lyn_timer_t shown;
    switch (stats->time_mode) {
    case SHOW_ELAPSED_FILE:
        shown = stats->elapsed_file;
        break;
    case SHOW_REMAINING: {
        lyn_timer_t length = file_length(stats);
        lyn_timer_negate(&length);
        shown = stats->elapsed_file;
        lyn_timer_add(&shown, length);
        break;
    }
    default:
        shown = stats->elapsed_total;
        break;
    }

    char time_text[32];
    lyn_timer_string(shown, time_text, " %02lu:%02u:%02u", LYN_TS_HOURS, 0, 0);
    if (lyn_timer_compare(shown, lyn_timer_zero) < 0)
        time_text[0] = '-';

    // A forced label stays for one more update, then it is dropped.
    if (const char *text = label ? label : stats->sticky_label) {
        show_line("%s %s", time_text, text);
        stats->sticky_label = (flags & 1) ? label : nullptr;
        return;
    }
    if (!header) {
        show_line("%s", time_text);
        return;
    }

    bool vbr = stats->vbr_score != 0;
    unsigned kbps = stats->last_kbps;
    if (vbr && stats->kbps_frames != 0)
        kbps = (2 * stats->kbps_sum / stats->kbps_frames + 1) / 2;
    show_line(_("%s Layer %s, %s%u kbps%s, %u Hz, %s%s, %s"), time_text, layer_name(header->layer_no),
              vbr ? _("VBR (avg ") : "", kbps, vbr ? _(")") : "", header->sample_rate,
              mode_name(header->channel_mode), joint_coding(header),
              (header->hdr_flags & LYN_HF_CRC) ? _("CRC") : _("no CRC"));
}
