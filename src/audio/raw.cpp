// Raw writer: headerless linear PCM in the host's byte order. Each sample
// fills the smallest whole number of bytes that holds the depth, signed and
// left-justified (a 12-bit sample is a 16-bit one with its low four bits
// zero), except that one byte is unsigned, as 8-bit PCM usually is. With no
// header to say so, the format can never change: the first set-up fixes
// it, and later ones are answered with it (the player converts to it).
#include <bit>
#include <cstdio>

#include "src/audio/audio.h"
#include "src/audio/file.h"

namespace {

constexpr bool host_big_endian = std::endian::native == std::endian::big;

audio_dest raw_dest;
audio_packfunc_t raw_pack = nullptr;
// The format of the first set-up since the destination was opened; bits 0
// until then.
unsigned raw_channels = 0, raw_rate = 0, raw_bits = 0;

int raw_setup(audio_control *control)
{
    if (raw_bits != 0) {
        control->setup.channels = raw_channels;
        control->setup.rate = raw_rate;
        control->setup.bits = raw_bits;
        return 0;
    }
    unsigned bits = audio_linear_bits(control->setup.bits);
    control->setup.bits = bits;
    raw_pack = audio_pcm_packer(bits, host_big_endian, true);
    raw_channels = control->setup.channels;
    raw_rate = control->setup.rate;
    raw_bits = bits;
    return 0;
}

int raw_write(audio_control *control)
{
    return audio_dest_write_samples(raw_dest, raw_pack, control) < 0 ? -1 : 0;
}

}  // namespace

int audio_raw(audio_control *control)
{
    audio_error = nullptr;
    switch (control->command) {
    case AUDIO_CMD_OPEN:
        raw_pack = nullptr;
        raw_channels = raw_rate = raw_bits = 0;
        return audio_dest_open(raw_dest, control->open.path, "wb");
    case AUDIO_CMD_SETUP:
        return raw_setup(control);
    case AUDIO_CMD_WRITE:
        return raw_write(control);
    case AUDIO_CMD_CLOSE:
        return audio_dest_close(raw_dest, 0);
    default:
        return 0;
    }
}
