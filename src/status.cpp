// The verbose status line: a time (run time, time into the file or time
// remaining), the file's length and how much of it has played, and a
// description of the stream or a short label, cut to the terminal's width.
#include "src/status.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "src/i18n.h"
#include "src/message.h"
#include "src/termtext.h"

namespace {

// Set by SIGWINCH: the width is read again at the next line.
volatile std::sig_atomic_t width_stale = 1;
unsigned width_columns = 80;
bool winch_caught = false;

void window_changed(int) { width_stale = 1; }

// Catches SIGWINCH, unless the program was started with it ignored or
// handled otherwise.
void catch_window_changes()
{
    if (winch_caught)
        return;
    winch_caught = true;
    struct sigaction current;
    if (sigaction(SIGWINCH, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action = {};
    action.sa_handler = window_changed;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

long long monotonic_ms()
{
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The shortest time between two lines drawn from wall time (ten a second).
constexpr long long WALL_INTERVAL_MS = 100;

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
lyn_timer_t remaining_length(const play_stats *stats)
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

double seconds_of(lyn_timer_t t) { return t.secs + static_cast<double>(t.ticks) / LYN_TICKS_PER_SECOND; }

std::string clock_text(lyn_timer_t value)
{
    char text[32];
    lyn_timer_string(value, text, "%02lu:%02u:%02u", LYN_TS_HOURS, 0, 0);
    return text;
}

// "/00:03:00 46%", "~" before an estimated length; empty where the length
// is unknown.
std::string total_text(const play_stats *stats)
{
    bool estimated = false;
    lyn_timer_t total = status_total(stats, &estimated);
    if (lyn_timer_compare(total, lyn_timer_zero) <= 0)
        return std::string();
    double done = seconds_of(stats->elapsed_file) / seconds_of(total) * 100;
    if (done < 0)
        done = 0;
    if (done > 100)
        done = 100;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%u", static_cast<unsigned>(done));
    std::string length = (estimated ? "~" : "") + clock_text(total);
    // The run's time beside the file's length would mislead once the run
    // has passed other files: the file's own time is shown with it then.
    if (stats->time_mode == SHOW_ELAPSED_TOTAL && stats->later_file)
        return " (" + clock_text(stats->elapsed_file) + "/" + length + " " + percent + "%)";
    return "/" + length + " " + percent + "%";
}

}  // namespace

unsigned status_width()
{
    catch_window_changes();
    if (width_stale) {
        width_stale = 0;
        struct winsize size = {};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            width_columns = size.ws_col;
        else
            width_columns = 80;
    }
    return width_columns;
}

lyn_timer_t status_total(const play_stats *stats, bool *estimated)
{
    *estimated = false;
    if (lyn_timer_compare(stats->file_length, lyn_timer_zero) > 0)
        return stats->file_length;
    // A constant bit rate: the audio bytes over the byte rate.
    if (stats->file_bytes != 0 && stats->vbr_score == 0 && stats->last_kbps != 0 && stats->kbps_frames >= 2) {
        lyn_timer_t length;
        lyn_timer_set(&length, 0,
                      static_cast<uint32_t>(stats->file_bytes > UINT32_MAX ? UINT32_MAX : stats->file_bytes),
                      stats->last_kbps * 125);
        *estimated = true;
        return length;
    }
    return lyn_timer_zero;
}

std::string status_fit(const std::string &text, unsigned columns)
{
    size_t at = 0, used = 0;
    while (at < text.size()) {
        unsigned width = 0;
        size_t n = term_char(text.data() + at, text.size() - at, &width);
        if (used + width > columns)
            break;
        used += width;
        at += n;
    }
    return text.substr(0, at);
}

void draw_status(play_stats *stats, const lyn_header *header, const char *label, int flags)
{
    if (header)
        count_bit_rate(stats, header);

    // Redraw at most once per second of the run's time line, or, drawn from
    // wall time, at most ten times a second; a change of the terminal's
    // width redraws at once.
    unsigned long second =
        static_cast<unsigned long>(static_cast<long>(lyn_timer_count(stats->elapsed_total, LYN_TS_SECONDS)));
    const bool resized = width_stale;
    const bool forced = (flags & 1) || status_line_length == 0 || resized || stats->redraw_now;
    stats->redraw_now = false;
    if (!forced && second == stats->shown_second)
        return;
    long long now = 0;
    if (stats->wall_paced) {
        now = monotonic_ms();
        if (!forced && now - stats->drawn_at_ms < WALL_INTERVAL_MS)
            return;
    }
    stats->shown_second = second;
    stats->drawn_at_ms = now;
    const unsigned columns = status_width();
    // After a resize the spaces that cover the line before must not run
    // past the new width either.
    if (resized && status_line_length > static_cast<int>(columns))
        status_line_length = static_cast<int>(columns);

    lyn_timer_t shown;
    switch (stats->time_mode) {
    case SHOW_ELAPSED_FILE:
        shown = stats->elapsed_file;
        break;
    case SHOW_REMAINING: {
        lyn_timer_t length = remaining_length(stats);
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

    const std::string times = time_text + total_text(stats);

    // A forced label stays for one more update, then it is dropped.
    if (const char *text = label ? label : stats->sticky_label) {
        show_line("%s", status_fit(times + " " + text, columns).c_str());
        stats->sticky_label = (flags & 1) ? label : nullptr;
        return;
    }
    if (!header) {
        show_line("%s", status_fit(times, columns).c_str());
        return;
    }

    bool vbr = stats->vbr_score != 0;
    unsigned kbps = stats->last_kbps;
    if (vbr && stats->kbps_frames != 0)
        kbps = (2 * stats->kbps_sum / stats->kbps_frames + 1) / 2;
    char line[512];
    std::snprintf(line, sizeof line, _("%s Layer %s, %s%u kbps%s, %u Hz, %s%s, %s"), times.c_str(),
                  layer_name(header->layer_no), vbr ? _("VBR (avg ") : "", kbps, vbr ? _(")") : "",
                  header->sample_rate, mode_name(header->channel_mode), joint_coding(header),
                  (header->hdr_flags & LYN_HF_CRC) ? _("CRC") : _("no CRC"));
    show_line("%s", status_fit(line, columns).c_str());
}
