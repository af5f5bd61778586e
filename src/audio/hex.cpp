// Hexadecimal text writer: a header line at the first set-up, then one line
// per sample, the b-bit two's complement value in b/4 upper-case digits.
// The first set-up fixes the format for the whole output, so that a reader
// can take the samples as the header line says; later set-ups are answered
// with it (the player converts to it).
#include <cstdio>

#include "src/audio/audio.h"
#include "src/audio/file.h"
#include "src/i18n.h"

namespace {

audio_dest hex_dest;
unsigned hex_bits = 24;
// The first set-up's channels and rate since the destination was opened;
// hex_configured tells whether there was one.
unsigned hex_channels = 0, hex_rate = 0;
bool hex_configured = false;
// Noise states of their own, kept for the whole run.
audio_noise_state hex_noise[2];

int hex_setup(audio_control *control)
{
    if (control->setup.encoding == AUDIO_ENC_FLOAT) {
        audio_error = audio_float_refused();
        return -1;
    }
    if (hex_configured) {
        control->setup.channels = hex_channels;
        control->setup.rate = hex_rate;
        control->setup.bits = hex_bits;
        return 0;
    }
    unsigned b = control->setup.bits / 4 * 4;
    if (b < 4 || b > 24)
        b = 24;
    control->setup.bits = b;
    hex_bits = b;

    unsigned channels = control->setup.channels;
    if (!hex_dest.stream) {
        errno = EBADF;
        audio_error = ":fwrite";
        return -1;
    }
    if (std::fprintf(hex_dest.stream, _("# %u channel%s, %u Hz, %u-bit samples\n"), channels,
                     channels == 1 ? "" : "s", control->setup.rate, b) < 0) {
        audio_error = ":fwrite";
        return -1;
    }
    hex_channels = channels;
    hex_rate = control->setup.rate;
    hex_configured = true;
    return 0;
}

bool hex_sample(lyn_fixed_t sample, audio_quantize quantize, audio_noise_state &noise, audio_levels &stats)
{
    int32_t v = quantize == AUDIO_QUANT_ROUND ? audio_linear_round(hex_bits, sample, &stats)
                                              : audio_linear_dither(hex_bits, sample, &noise, &stats);
    // The mask cuts off the sign extension above the sample's width: at 16 bits, -2 is 0xFFFFFFFE
    // and prints as FFFE, while 5 is padded to 0005.
    unsigned long mask = (1ul << hex_bits) - 1;
    unsigned long value = static_cast<uint32_t>(v) & mask;
    return std::fprintf(hex_dest.stream, "%0*lX\n", static_cast<int>(hex_bits / 4), value) >= 0;
}

int hex_write(audio_control *control)
{
    audio_quantize quantize = control->write.quantize;
    // Tested before the stream, so an unknown quantiser succeeds without output even when nothing
    // is open.
    if (quantize != AUDIO_QUANT_ROUND && quantize != AUDIO_QUANT_DITHER)
        return 0;
    if (!hex_dest.stream) {
        errno = EBADF;
        audio_error = ":fwrite";
        return -1;
    }
    // Takes the level statistics when the caller passed none.
    audio_levels scratch{};
    audio_levels &stats = control->write.stats ? *control->write.stats : scratch;
    const lyn_fixed_t *left = control->write.left;
    const lyn_fixed_t *right = control->write.right;
    for (unsigned i = 0; i < control->write.count; ++i) {
        // Stereo lines alternate left and right; a null right gives one line per frame.
        if (!hex_sample(left[i], quantize, hex_noise[0], stats) ||
            (right && !hex_sample(right[i], quantize, hex_noise[1], stats))) {
            audio_error = ":fwrite";
            return -1;
        }
    }
    return 0;
}

}  // namespace

int audio_hex(audio_control *control)
{
    audio_error = nullptr;
    switch (control->command) {
    case AUDIO_CMD_OPEN:
        hex_configured = false;
        return audio_dest_open(hex_dest, control->open.path, "w");
    case AUDIO_CMD_SETUP:
        return hex_setup(control);
    case AUDIO_CMD_WRITE:
        return hex_write(control);
    case AUDIO_CMD_CLOSE:
        return audio_dest_close(hex_dest, 0);
    default:
        return 0;
    }
}
