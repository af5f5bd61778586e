// Output modules: the command record every module takes, level statistics,
// module selection and PCM conversion.
#pragma once

#include <cstdint>

#include "engine/lyn.h"

enum audio_command : int {
    AUDIO_CMD_OPEN = 0,
    AUDIO_CMD_SETUP = 1,
    AUDIO_CMD_WRITE = 2,
    AUDIO_CMD_HALT = 3,
    AUDIO_CMD_CLOSE = 4,
};

// The sample encoding of a set-up: linear integers of the depth in `bits`,
// or 32-bit IEEE floating point (bits then says 32).
enum audio_encoding : int {
    AUDIO_ENC_LINEAR = 0,
    AUDIO_ENC_FLOAT = 1,
};

enum audio_quantize : int {
    AUDIO_QUANT_ROUND = 0,
    AUDIO_QUANT_DITHER = 1,
};

// The largest block a module packs at once (its buffers are sized by it).
// A write command's count has no upper bound: a module writes a longer
// one in blocks of this size, and all of it.
constexpr unsigned AUDIO_MAX_FRAMES = 6912;
constexpr lyn_fixed_t AUDIO_FULL_SCALE_MAX = 0x0FFFFFFF;
constexpr lyn_fixed_t AUDIO_FULL_SCALE_MIN = -0x10000000;

struct audio_levels {
    unsigned long clip_count;
    lyn_fixed_t clip_excess;
    lyn_fixed_t peak;
};

struct audio_control {
    audio_command command;
    union {
        struct {
            const char *path;
        } open;
        struct {
            unsigned int channels;
            unsigned int rate;
            unsigned int bits;
            audio_encoding encoding;  // requested on entry, accepted on return
        } setup;
        struct {
            unsigned int count;  // sample frames, any number (no upper bound)
            const lyn_fixed_t *left;
            const lyn_fixed_t *right;
            audio_quantize quantize;
            audio_levels *stats;
        } write;
        struct {
            int discard;
        } halt;
    };
};

using audio_ctlfunc_t = int (*)(audio_control *control);

// Failure text of the last failing command (static, never allocated).
extern const char *audio_error;
// Warning left by a command that succeeded (the sound device's underrun),
// null when there is none; reported like audio_error.
extern const char *audio_warning;

audio_ctlfunc_t audio_output(const char **path_ref);
// Whether the module writes a file (or a stream standing for one), whose
// header states its rate exactly, as opposed to the sound device or the
// null output.
bool audio_writes_file(audio_ctlfunc_t module);
// Whether the module writes float samples (CD audio and the hexadecimal
// text are integer formats by definition and refuse them).
bool audio_takes_float(audio_ctlfunc_t module);
// The text a module refusing float samples fails its set-up with; a
// format taking the destination's name.
const char *audio_float_refused();
void audio_control_init(audio_control *control, audio_command command);

// The sound device module of this build, null when it was built without
// one. A device plays in real time, so keyboard control stays on with it.
extern const audio_ctlfunc_t audio_device;
// True when TEXT names the sound device type ("alsa:..."), whether or not
// this build has it.
bool audio_device_type(const char *text);

int audio_cdda(audio_control *control);
int audio_aiff(audio_control *control);
int audio_wave(audio_control *control);
int audio_snd(audio_control *control);
int audio_raw(audio_control *control);
int audio_hex(audio_control *control);
int audio_null(audio_control *control);
#ifdef TREVO_HAVE_ALSA
int audio_alsa(audio_control *control);
#endif

// CD audio: stereo 16-bit frames per 2352-byte sector, and the frames
// written into the current sector so far.
constexpr unsigned CDDA_SECTOR_FRAMES = 588;
extern unsigned int samplecount;

// PCM conversion.
struct audio_noise_state {
    lyn_fixed_t feedback[3];
    uint32_t lcg;
};

using audio_packfunc_t = unsigned int (*)(unsigned char *dest, unsigned int count, const lyn_fixed_t *left,
                                          const lyn_fixed_t *right, audio_quantize quantize,
                                          audio_levels *stats);

// The noise state of the packers' dither for channel 0 or 1, kept for the
// whole run so that dither never restarts at a block or file boundary.
audio_noise_state *audio_pcm_noise_state(unsigned int channel);

// The packers' vector forms are chosen at load time where the CPU runs
// them; AUDIO_PCM_PORTABLE puts the portable forms in their place (for the
// tests that compare the two). Returns whether vector forms are now used.
enum audio_pcm_path { AUDIO_PCM_BEST, AUDIO_PCM_PORTABLE };
bool audio_pcm_select(audio_pcm_path path);

int32_t audio_linear_round(unsigned int bits, lyn_fixed_t sample, audio_levels *stats);
int32_t audio_linear_dither(unsigned int bits, lyn_fixed_t sample, audio_noise_state *state,
                            audio_levels *stats);
unsigned char audio_mulaw_round(lyn_fixed_t sample, audio_levels *stats);
unsigned char audio_mulaw_dither(lyn_fixed_t sample, audio_noise_state *state, audio_levels *stats);

unsigned int audio_pcm_u8(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                          audio_quantize, audio_levels *);
unsigned int audio_pcm_s8(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                          audio_quantize, audio_levels *);
unsigned int audio_pcm_s16le(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
unsigned int audio_pcm_s16be(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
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

// A sample as a float of full scale +-1.0: the fixed-point value (28
// fraction bits) over 2^28, that is the int32 converted to the nearest
// float (round to nearest, ties to even) and scaled by the exact power of
// two 2^-28. Nothing is clipped or dithered; every reader of float samples
// uses this one formula, so their values are identical bit for bit.
inline float audio_float_sample(lyn_fixed_t sample) { return static_cast<float>(sample) * 0x1p-28f; }

// 32-bit float packers (little- and big-endian). The quantiser is not
// used; the statistics count what integer output would have clipped,
// while the values beyond full scale are kept.
unsigned int audio_pcm_f32le(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);
unsigned int audio_pcm_f32be(unsigned char *, unsigned int, const lyn_fixed_t *, const lyn_fixed_t *,
                             audio_quantize, audio_levels *);

// Sample widths: the quantisers give at most 28 significant bits, a depth
// is stored in the smallest whole number of bytes that holds it, and 32 is
// the 32-bit container with 24 significant bits over a zero low byte.
constexpr unsigned AUDIO_MAX_SIGNIFICANT_BITS = 28;
constexpr unsigned audio_container_bytes(unsigned bits) { return (bits + 7) / 8; }
// The depth a linear PCM file writer accepts for a request: 0 becomes 16,
// above 32 becomes 32, 29 to 31 the 28 the quantisers can give.
constexpr unsigned audio_linear_bits(unsigned request)
{
    if (request == 0)
        return 16;
    if (request >= 32)
        return 32;
    return request > AUDIO_MAX_SIGNIFICANT_BITS ? AUDIO_MAX_SIGNIFICANT_BITS : request;
}
// The packer for `bits` accepted by audio_linear_bits, with the value
// left-justified in its container: big- or little-endian, and for a one-byte
// container unsigned (offset binary) or two's complement. Null for other
// widths.
audio_packfunc_t audio_pcm_packer(unsigned int bits, bool big_endian, bool unsigned_byte);
