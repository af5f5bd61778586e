// The player: one record for the whole run (options, input, output state and
// statistics), its set-up and release, and the run over the play list.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "engine/lyn.h"
#include "engine/xing.h"
#include "src/audio/audio.h"
#include "src/audio/resample.h"
#include "src/filter.h"
#include "src/status.h"
#include "src/tags/rgain.h"
#include "src/trim.h"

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
    PLAY_GAPLESS = 0x0200,
    PLAY_FULL_ACCURACY = 0x0400,
    PLAY_CHECK = 0x0800,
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

struct net_input;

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
    unsigned long long in_offset;  // the file offset of in_buffer[0]
    bool in_limited;               // the input ends before tags at its end,
    uint64_t in_audio_end;         // at this offset of the file
    const unsigned char *in_hold;  // the start of a tag waiting for more input, or null
    net_input *net;                // the transfer of a URL being played, else null
    encoder_tag_record encoder_tag;
    replay_gain_record replay_gain;  // what the file's sources state
    sample_trim trim;                // the samples of the current file and frame that are output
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
    audio_encoding encoding_request, encoding_device;  // float samples asked for, given
    const char *output_path;
    audio_ctlfunc_t output_module;
    resample_stream *converter;  // while the rates differ enough to convert
    const char *anc_path;
    FILE *anc_stream;
    uint16_t anc_pending, anc_pending_count;
    struct play_stats play_stats;  // display and statistics
    unsigned long files_damaged;   // files of the run in which damage was found
    // Seeking with the keys: where the current file starts on the run's
    // time line; a seek back, which reads the file again from its start
    // up to seek_target; and whether the start time is a seek's.
    lyn_timer_t file_start;
    lyn_timer_t seek_target;
    bool seek_restart;
    bool seek_active;
    // A jump forward in a file of constant bit rate: the offset of the
    // frame to go on with (-1: none) and how many frames lie before it.
    long long seek_jump_to;
    unsigned long seek_jump_frames;
};

constexpr int PLAYER_INPUT_BUFFER = 40000;

// Run loop.
void player_init(player *p);
void player_finish(player *p);
int player_run(player *p, int count, const char **names);

// Interrupting signals (SIGINT, SIGTERM, SIGHUP) during a run: the first
// one is noted here and decoding stops at the next frame, so that the
// output is closed as usual (lengths filled in, CD audio padded) and the
// terminal given back; player_end_by_signal then ends the program by that
// signal. 0 while none came.
extern volatile std::sig_atomic_t player_interrupt;
void player_end_by_signal();
