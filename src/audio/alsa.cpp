// Sound device output through ALSA: the PCM named after "alsa:" ("default"
// when none is named), set up as near to the request as the device allows,
// its own clock pacing the decoding through blocking writes. Halting drops
// or pauses what the device holds; closing lets the last buffer play out.
#include <alsa/asoundlib.h>

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstddef>

#include "src/audio/audio.h"
#include "src/i18n.h"

namespace {

constexpr bool host_big_endian = std::endian::native == std::endian::big;

constexpr char default_device[] = "default";

// About 0.4 s of audio in the device, in four periods: enough to ride out
// a slow frame, little enough that the status line follows what is heard.
constexpr unsigned buffer_time_us = 400000;
constexpr unsigned period_time_us = 100000;

// The largest sample frame: two channels of four bytes.
constexpr unsigned max_frame_bytes = 2 * 4;

snd_pcm_t *pcm = nullptr;
const char *device = default_device;  // the caller's text, kept for the run
audio_packfunc_t pack = nullptr;
unsigned frame_bytes = 0;
bool configured = false;  // hardware parameters in force
bool can_pause = false;
bool paused = false;
int dead = 0;  // the error the device did not come back from, or 0

unsigned char samples[AUDIO_MAX_FRAMES * max_frame_bytes];

// "DEVICE: text" for audio_error and audio_warning. The caller uses them as
// printf formats, so a "%" in the device name is doubled.
char error_text[512];
char warning_text[512];

const char *compose(char *out, std::size_t size, const char *text)
{
    std::size_t at = 0;
    auto put = [&](char c) {
        if (at + 1 < size)
            out[at++] = c;
    };
    for (const char *s = device; *s; ++s) {
        put(*s);
        if (*s == '%')
            put('%');
    }
    put(':');
    put(' ');
    for (const char *s = text; *s; ++s) {
        put(*s);
        if (*s == '%')
            put('%');
    }
    out[at] = '\0';
    return out;
}

int fail(const char *text)
{
    audio_error = compose(error_text, sizeof error_text, text);
    return -1;
}

int fail_alsa(int err) { return fail(snd_strerror(err)); }

// The device is gone (or broken): this and every later command fails with
// the same text.
int fail_dead(int err)
{
    dead = err;
    return fail_alsa(err);
}

// The library's own diagnostics on standard error would duplicate (and
// garble) the one message the player prints.
void quiet_handler(const char *, int, const char *, int, const char *, ...) {}

struct sample_format {
    unsigned bits;
    snd_pcm_format_t format;
    audio_packfunc_t pack;
    unsigned bytes;
};

constexpr sample_format format_s16 = {16, SND_PCM_FORMAT_S16,
                                      host_big_endian ? audio_pcm_s16be : audio_pcm_s16le, 2};
constexpr sample_format format_s24 = {24, host_big_endian ? SND_PCM_FORMAT_S24_3BE : SND_PCM_FORMAT_S24_3LE,
                                      host_big_endian ? audio_pcm_s24be : audio_pcm_s24le, 3};
constexpr sample_format format_s32 = {32, SND_PCM_FORMAT_S32,
                                      host_big_endian ? audio_pcm_s32be : audio_pcm_s32le, 4};
// 32-bit float in the host's order (FLOAT_LE or FLOAT_BE).
constexpr sample_format format_float = {32, SND_PCM_FORMAT_FLOAT,
                                        host_big_endian ? audio_pcm_f32be : audio_pcm_f32le, 4};

// Formats to try for a requested depth, nearest first; 0 (the module's
// choice) means 16 bits.
void format_order(unsigned bits, const sample_format *order[3])
{
    if (bits <= 16) {
        order[0] = &format_s16;
        order[1] = &format_s24;
        order[2] = &format_s32;
    } else if (bits <= 24) {
        order[0] = &format_s24;
        order[1] = &format_s32;
        order[2] = &format_s16;
    } else {
        order[0] = &format_s32;
        order[1] = &format_s24;
        order[2] = &format_s16;
    }
}

void drop_and_prepare()
{
    snd_pcm_drop(pcm);
    snd_pcm_prepare(pcm);
    paused = false;
}

int alsa_open(const char *path)
{
    device = path && *path && !(path[0] == '-' && path[1] == '\0') ? path : default_device;
    configured = can_pause = paused = false;
    dead = 0;
    pack = nullptr;
    snd_lib_error_set_handler(quiet_handler);
    pcm = nullptr;
    // Opened without blocking, so that a device in use is reported at once
    // instead of waited for; writes block as usual afterwards.
    int err = snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err == 0)
        err = snd_pcm_nonblock(pcm, 0);
    if (err < 0) {
        if (pcm)
            snd_pcm_close(pcm);
        pcm = nullptr;
        snd_config_update_free_global();
        return fail_alsa(err);
    }
    return 0;
}

int alsa_setup(audio_control *control)
{
    if (dead)
        return fail_alsa(dead);
    if (!pcm)
        return fail_alsa(-EBADFD);

    // What is buffered in the old format plays out first.
    if (configured) {
        if (paused && snd_pcm_pause(pcm, 0) < 0)
            drop_and_prepare();
        paused = false;
        snd_pcm_drain(pcm);
        snd_pcm_drop(pcm);  // settled even when the drain failed
        configured = false;
    }

    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0)
        return fail_alsa(err);
    err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err < 0)
        return fail_alsa(err);
    // A rate the device cannot take comes back to the player, which
    // resamples (or runs at the device's rate within 2 %) and says so.
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);

    const sample_format *order[3];
    format_order(control->setup.bits, order);
    const sample_format *chosen = nullptr;
    // Float samples where the device takes them; otherwise the integer
    // formats are negotiated as for a request of the module's choice, and
    // the player learns from the encoding that it got integers.
    const bool want_float = control->setup.encoding == AUDIO_ENC_FLOAT;
    if (want_float && snd_pcm_hw_params_test_format(pcm, hw, format_float.format) == 0) {
        chosen = &format_float;
    } else {
        for (const sample_format *f : order) {
            if (snd_pcm_hw_params_test_format(pcm, hw, f->format) == 0) {
                chosen = f;
                break;
            }
        }
    }
    if (!chosen)
        return fail(_("no 16, 24 or 32-bit linear PCM format"));
    err = snd_pcm_hw_params_set_format(pcm, hw, chosen->format);
    if (err < 0)
        return fail_alsa(err);

    unsigned channels = control->setup.channels == 1 ? 1 : 2;
    if (snd_pcm_hw_params_test_channels(pcm, hw, channels) != 0)
        channels = 3 - channels;
    err = snd_pcm_hw_params_set_channels(pcm, hw, channels);
    if (err < 0)
        return fail(_("neither mono nor stereo output"));

    unsigned rate = control->setup.rate;
    err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
    if (err < 0)
        return fail_alsa(err);

    unsigned buffer_time = buffer_time_us, period_time = period_time_us;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, nullptr);
    err = snd_pcm_hw_params(pcm, hw);
    if (err < 0)
        return fail_alsa(err);
    can_pause = snd_pcm_hw_params_can_pause(hw) == 1;

    // Playing starts once the buffer is full (or at the drain of a short
    // file), so that the first periods do not run dry at once.
    snd_pcm_uframes_t buffer_size = 0, period_size = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_size);
    snd_pcm_hw_params_get_period_size(hw, &period_size, nullptr);
    snd_pcm_sw_params_t *sw;
    snd_pcm_sw_params_alloca(&sw);
    err = snd_pcm_sw_params_current(pcm, sw);
    if (err == 0)
        err = snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer_size);
    if (err == 0 && period_size)
        err = snd_pcm_sw_params_set_avail_min(pcm, sw, period_size);
    if (err == 0)
        err = snd_pcm_sw_params(pcm, sw);
    if (err < 0)
        return fail_alsa(err);

    pack = chosen->pack;
    frame_bytes = chosen->bytes * channels;
    configured = true;
    control->setup.channels = channels;
    control->setup.rate = rate;
    control->setup.bits = chosen->bits;
    control->setup.encoding = chosen == &format_float ? AUDIO_ENC_FLOAT : AUDIO_ENC_LINEAR;
    return 0;
}

// Plays count packed frames from `samples`: 0, or -1 with the error set.
int play_block(unsigned count)
{
    const unsigned char *at = samples;
    snd_pcm_uframes_t left = count;
    while (left > 0) {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm, at, left);
        if (n > 0) {
            at += static_cast<std::size_t>(n) * frame_bytes;
            left -= static_cast<snd_pcm_uframes_t>(n);
            continue;
        }
        if (n == 0) {
            snd_pcm_wait(pcm, 100);
            continue;
        }
        const int err = static_cast<int>(n);
        // An underrun (the device ran dry), a suspended device and an
        // interrupted call are recovered; anything else ends playing.
        if (err == -EPIPE || err == -ESTRPIPE || err == -EINTR) {
            if (err == -EPIPE)
                audio_warning =
                    compose(warning_text, sizeof warning_text, _("underrun (decoding fell behind)"));
            const int again = snd_pcm_recover(pcm, err, 1);
            if (again == 0)
                continue;
            return fail_dead(again);
        }
        return fail_dead(err);
    }
    return 0;
}

int alsa_write(audio_control *control)
{
    if (dead)
        return fail_alsa(dead);
    if (!configured)
        return fail_alsa(-EBADFD);
    if (paused) {
        // Resuming plays on from where the pause held the device.
        if (snd_pcm_pause(pcm, 0) < 0)
            drop_and_prepare();
        paused = false;
    }

    // Any number of frames, in blocks of what the packing buffer holds.
    const lyn_fixed_t *left_in = control->write.left;
    const lyn_fixed_t *right_in = control->write.right;
    unsigned remaining = control->write.count;
    while (remaining > 0) {
        const unsigned count = remaining < AUDIO_MAX_FRAMES ? remaining : AUDIO_MAX_FRAMES;
        pack(samples, count, left_in, right_in, control->write.quantize, control->write.stats);
        left_in += count;
        if (right_in)
            right_in += count;
        remaining -= count;
        if (const int err = play_block(count); err != 0)
            return err;
    }
    return 0;
}

int alsa_halt(audio_control *control)
{
    if (!configured || dead)
        return 0;
    if (control->halt.discard) {
        // The sound stops at once; the device is ready for what comes next.
        snd_pcm_drop(pcm);
        paused = false;
        const int err = snd_pcm_prepare(pcm);
        return err < 0 ? fail_dead(err) : 0;
    }
    // Keep what is buffered: pause where the device can. A device that is
    // not running yet plays nothing, so there is nothing to hold.
    if (paused || snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING)
        return 0;
    if (can_pause && snd_pcm_pause(pcm, 1) == 0)
        paused = true;
    else
        drop_and_prepare();
    return 0;
}

int alsa_close()
{
    int result = 0;
    if (pcm) {
        if (configured && !dead) {
            if (paused && snd_pcm_pause(pcm, 0) < 0)
                drop_and_prepare();
            const int err = snd_pcm_drain(pcm);
            if (err < 0)
                result = fail_alsa(err);
        }
        const int err = snd_pcm_close(pcm);
        if (err < 0 && result == 0)
            result = fail_alsa(err);
        pcm = nullptr;
    }
    configured = paused = false;
    // Release the library's parsed configuration, which would otherwise
    // stay cached for the life of the process.
    snd_config_update_free_global();
    snd_lib_error_set_handler(nullptr);
    return result;
}

}  // namespace

int audio_alsa(audio_control *control)
{
    audio_error = nullptr;
    audio_warning = nullptr;
    switch (control->command) {
    case AUDIO_CMD_OPEN:
        return alsa_open(control->open.path);
    case AUDIO_CMD_SETUP:
        return alsa_setup(control);
    case AUDIO_CMD_WRITE:
        return alsa_write(control);
    case AUDIO_CMD_HALT:
        return alsa_halt(control);
    case AUDIO_CMD_CLOSE:
        return alsa_close();
    default:
        return 0;
    }
}
