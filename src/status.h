// The run's statistics (times, frame counts, bit rates, levels) and the
// verbose status line that shows them.
#pragma once

#include <string>

#include "engine/lyn.h"
#include "src/audio/audio.h"

// play_stats.time_mode
enum : int {
    SHOW_ELAPSED_TOTAL = 0,
    SHOW_ELAPSED_FILE = 1,
    SHOW_REMAINING = 2,
};

struct play_stats {
    int time_mode;
    const char *sticky_label;
    uint64_t file_bytes;  // audio bytes of the file, 0 if unknown
    lyn_timer_t file_length;
    lyn_timer_t elapsed_total;
    lyn_timer_t elapsed_file;
    lyn_timer_t elapsed_output;
    unsigned long frames_total;
    unsigned long frames_file;
    bool tag_frame_checked;  // the file's first frame was looked at for an encoder tag
    unsigned long frames_output;
    long last_reported_frame;       // frames_total when the last damage was noted (reported or not)
    unsigned long crc_error_frame;  // the frame whose damage would follow a damaged one
    unsigned vbr_score;
    unsigned last_kbps;
    unsigned kbps_frames;
    unsigned kbps_sum;
    unsigned long shown_second;
    audio_levels levels;
    // Damage in the file: frames that failed their CRC or their decoding,
    // and lost synchronisation; where the first one lies in the file.
    unsigned long frames_damaged;
    lyn_timer_t damage_time;
    unsigned long long damage_offset;
    // Main data bytes of the frames decoded since the file's start or the
    // last frame passed over: until they can hold the farthest a frame may
    // refer back, a frame whose main data is not there is no damage.
    unsigned long main_data_seen;
    // Drawn from wall time, at most ten lines a second, rather than once a
    // second of the run's time line: set while the output is not a device
    // playing in real time and standard error is a terminal.
    bool wall_paced;
    long long drawn_at_ms;  // monotonic clock of the last line drawn
    bool redraw_now;        // the next line is drawn whatever the time (after a seek)
    bool later_file;        // the run's time went on before this file began
};

void draw_status(play_stats *stats, const lyn_header *header, const char *label, int flags);

// Columns the status line may take: the terminal's width on standard error,
// read again after SIGWINCH; 80 where it is unknown.
unsigned status_width();
// The file's length for the display and whether it is an estimate (from
// the size and the bit rate of a constant bit rate stream); zero where
// neither the length nor such an estimate is known.
lyn_timer_t status_total(const play_stats *stats, bool *estimated);
// `text` cut to at most `columns` display columns, at a character boundary.
std::string status_fit(const std::string &text, unsigned columns);
