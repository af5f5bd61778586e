// The run's statistics (times, frame counts, bit rates, levels) and the
// verbose status line that shows them.
#pragma once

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
};

void draw_status(play_stats *stats, const lyn_header *header, const char *label, int flags);
