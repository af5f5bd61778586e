// Output modules: the command record every module takes, level statistics,
// module selection and PCM conversion.
#pragma once

#include <cstdint>

#include "engine/lyn.h"

// Defines the interface between the player and its output modules. A module is one function that
// receives an audio_control record, acts on its command and reads or fills the matching union
// member. A run goes open, setup, then writes, with halts in between, and ends with close. At
// setup a module can settle on a pack function, which then turns the fixed-point samples of each
// write into output bytes.
enum audio_command : int {
    AUDIO_CMD_OPEN = 0,
    AUDIO_CMD_SETUP = 1,
    AUDIO_CMD_WRITE = 2,
    AUDIO_CMD_HALT = 3,
    AUDIO_CMD_CLOSE = 4,
};

enum audio_quantize : int {
    AUDIO_QUANT_ROUND = 0,
    AUDIO_QUANT_DITHER = 1,
};

// The ALSA module sizes its static sample buffer by this, 6912 * 8 = 55296 bytes, and cuts longer
// writes down to it. Raising it grows that buffer.
constexpr unsigned AUDIO_MAX_FRAMES = 6912;
// The limits are uneven, as in two's complement: the top is 2^28 - 1, the bottom exactly -2^28.
constexpr lyn_fixed_t AUDIO_FULL_SCALE_MAX = 0x0FFFFFFF;
constexpr lyn_fixed_t AUDIO_FULL_SCALE_MIN = -0x10000000;

struct audio_levels {
    unsigned long clip_count;
    lyn_fixed_t clip_excess;
    lyn_fixed_t peak;
};

// The command decides which union member is valid; close uses none. Call audio_control_init before
// filling in the fields, since it resets the whole record.
struct audio_control {
    audio_command command;
    union {
        struct {
            // The ALSA module keeps this pointer, not a copy, and uses it in later error texts, so
            // the string must stay alive through close.
            const char *path;
        } open;
        // Works both ways: the caller puts in its request and the module may overwrite it with
        // what it settled on. Read the values back after setup, because rate, channels or depth
        // can differ.
        struct {
            unsigned int channels;
            unsigned int rate;
            unsigned int bits;
        } setup;
        struct {
            // Counts sample frames, not bytes or single samples, so stereo output holds twice as
            // many samples.
            unsigned int count;
            const lyn_fixed_t *left;
            const lyn_fixed_t *right;
            audio_quantize quantize;
            audio_levels *stats;
        } write;
        struct {
            // For the ALSA module, nonzero drops the buffered sound at once; zero pauses it where
            // the device can, so the next write resumes from there.
            int discard;
        } halt;
    };
};

using audio_ctlfunc_t = int (*)(audio_control *control);

// Failure text of the last failing command (static, never allocated).
extern const char *audio_error;

audio_ctlfunc_t audio_output(const char **path_ref);
void audio_control_init(audio_control *control, audio_command command);

// The modules share the audio_ctlfunc_t signature, which makes them interchangeable to the caller.
// AIFF and ALSA return 0 on success and -1 on failure, and clear audio_error at the start of each
// command.
int audio_cdda(audio_control *control);
int audio_aiff(audio_control *control);
int audio_wave(audio_control *control);
int audio_snd(audio_control *control);
int audio_raw(audio_control *control);
int audio_hex(audio_control *control);
int audio_null(audio_control *control);

// CD audio: stereo 16-bit frames per 2352-byte sector, and the frames
// written into the current sector so far.
constexpr unsigned CDDA_SECTOR_FRAMES = 588;
extern unsigned int samplecount;

// PCM conversion.
struct audio_noise_state {
    // The dither functions take this state through a non-const pointer, so it has to persist from
    // one sample to the next.
    lyn_fixed_t feedback[3];
    uint32_t lcg;
};

using audio_packfunc_t = unsigned int (*)(unsigned char *dest, unsigned int count, const lyn_fixed_t *left,
                                          const lyn_fixed_t *right, audio_quantize quantize,
                                          audio_levels *stats);

int32_t audio_linear_round(unsigned int bits, lyn_fixed_t sample, audio_levels *stats);
int32_t audio_linear_dither(unsigned int bits, lyn_fixed_t sample, audio_noise_state *state,
                            audio_levels *stats);
unsigned char audio_mulaw_round(lyn_fixed_t sample, audio_levels *stats);
unsigned char audio_mulaw_dither(lyn_fixed_t sample, audio_noise_state *state, audio_levels *stats);

// These packers match audio_packfunc_t, so a module can store one in a pointer. A change to the
// signature has to be made in that type as well.
unsigned int audio_pcm_u8(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                          audio_quantize, audio_levels *);
unsigned int audio_pcm_s8(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                          audio_quantize, audio_levels *);
unsigned int audio_pcm_s16le(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
unsigned int audio_pcm_s16be(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
// Samples take three bytes with no padding: ALSA pairs this with its S24_3LE format and counts 6
// bytes per stereo frame.
unsigned int audio_pcm_s24le(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
unsigned int audio_pcm_s24be(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
unsigned int audio_pcm_s32le(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
unsigned int audio_pcm_s32be(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
unsigned int audio_pcm_mulaw(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
