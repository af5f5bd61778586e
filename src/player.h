// The player: one record for the whole run, the play list and run loop,
// the decoding callbacks, the status line and messages, tag display,
// keyboard control and output negotiation.
#pragma once

#include <csignal>
#include <cstdio>

#include "engine/lyn.h"
#include "src/audio.h"
#include "src/filter.h"
#include "src/resample.h"
#include "src/tag.h"

struct id3_tag;

// play_flags
enum : int {
    PLAY_SHUFFLE = 0x0001,
    PLAY_HALF_RATE = 0x0002,
    PLAY_NO_CRC_CHECK = 0x0004,
    PLAY_FIXED_ADJUST = 0x0008,
    PLAY_HAS_START = 0x0010,
    PLAY_HAS_LIMIT = 0x0020,
    PLAY_KEYBOARD = 0x0040,
    PLAY_STREAM_TAGS = 0x0080,
    PLAY_FADE_IN = 0x0100,
    PLAY_TAGS_ONLY = 0x4000,
};

// next_action
enum : int {
    NEXT_ADVANCE = 0,
    NEXT_SKIP = 1,
    NEXT_BACK = 2,
    NEXT_RESTART = 3,
    NEXT_QUIT = 4,
};

// rg_flags
enum : int {
    RG_ENABLED = 0x01,
    RG_APPLIED = 0x02,
    RG_AUDIOPHILE = 0x10,
};

// channel_select
enum : int {
    SELECT_DUAL_FIRST = -1,
    SELECT_AS_DECODED = 0,
    SELECT_FIRST = 1,
    SELECT_SECOND = 2,
    SELECT_MIX = 3,
    SELECT_BOTH = 4,
};

// play_stats.time_mode
enum : int {
    SHOW_ELAPSED_TOTAL = 0,
    SHOW_ELAPSED_FILE = 1,
    SHOW_REMAINING = 2,
};

// update_gain flags
enum : int {
    GAIN_FILE_ADJUST = 0x01,
    GAIN_USER = 0x02,
    GAIN_ADD = 0x10,
};

struct play_stats {
    int time_mode;
    const char *sticky_label;
    unsigned long file_bytes;
    lyn_timer_t file_length;
    lyn_timer_t elapsed_total;
    lyn_timer_t elapsed_file;
    lyn_timer_t elapsed_output;
    unsigned long frames_total;
    unsigned long frames_file;
    unsigned long frames_output;
    long last_reported_frame;
    unsigned long crc_error_frame;
    unsigned vbr_score;
    unsigned last_kbps;
    unsigned kbps_frames;
    unsigned kbps_sum;
    unsigned long shown_second;
    audio_levels levels;
};

struct player {
    int message_level;
    int play_flags;
    int repeat_count;
    int next_action;
    const char **files;
    int file_count;
    int file_index;
    lyn_timer_t start_time;
    lyn_timer_t stop_time;
    lyn_timer_t fade_in_time;
    const char *in_name;
    int in_fd;
    unsigned char *in_buffer;
    int in_fill;
    int in_at_end;
    encoder_tag_record encoder_tag;
    audio_quantize quantize;
    double file_adjust_db;
    double user_gain_db;
    lyn_fixed_t gain_factor;
    int rg_flags;
    filter_node *filter_chain;
    unsigned channels_decoded, channels_device;
    int channel_select;
    unsigned rate_decoded, rate_device;
    unsigned rate_request;
    unsigned bits_request, bits_device;
    const char *output_path;
    audio_ctlfunc_t output_module;
    resampler resamplers[2];
    lyn_fixed_t *resample_buffer;
    const char *anc_path;
    FILE *anc_stream;
    uint16_t anc_pending, anc_pending_count;
    struct play_stats play_stats;  // display and statistics
};

constexpr int PLAYER_INPUT_BUFFER = 40000;

// Run loop.
void player_init(player *p);
void player_finish(player *p);
int player_run(player *p, int count, const char **names);

// Decoding callbacks; user data is the player record.
lyn_flow feed_input(void *p, lyn_stream *stream);
lyn_flow check_header(void *p, const lyn_header *header);
lyn_flow frame_filter(void *p, const lyn_stream *stream, lyn_frame *frame);
lyn_flow send_output(void *p, const lyn_header *header, lyn_pcm *pcm);
lyn_flow handle_error(void *p, lyn_stream *stream, lyn_frame *frame);

// Status line and messages, all on standard error. The status line length
// is also cleared by the terminal signal handler.
extern volatile std::sig_atomic_t status_line_length;
int show_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report_error(const char *who, const char *format, ...) __attribute__((format(printf, 2, 3)));
void draw_status(play_stats *stats, const lyn_header *header, const char *label, int flags);

// Tag and encoder information display.
void print_labelled(const char *label, const char *format, ...);
void list_id3_tag(const id3_tag *tag, player *p);
void show_encoder_tag(player *p);
void show_gain_record(const gain_record *record);
// Reads and shows the ID3 tags of the current input through tag file access
// (run loop, per file); sets PLAY_STREAM_TAGS when that is not possible.
void player_file_tags(player *p);
// In-stream ID3 tag at the stream's current position: returns -1 if there is
// none, else skips (or reads and shows) it and returns 0.
int player_stream_tag(player *p, lyn_stream *stream);

// Keyboard control on the terminal.
int terminal_setup(player *p);
lyn_flow keyboard_filter(void *p, lyn_frame *frame);
int terminal_swap(bool from_signal);
void terminal_signal(int signal);
void output_stop(player *p, int discard);

// Output configuration and gain.
double update_gain(player *p, int flags, double value_db);
void apply_replay_gain(player *p, const gain_record pair[2]);
