// Raw writer: headerless linear PCM in the host's byte order. Each sample
// fills the smallest whole number of bytes that holds the depth, signed and
// left-justified (a 12-bit sample is a 16-bit one with its low four bits
// zero), except that one byte is unsigned, as 8-bit PCM usually is. With no
// header to say so, the format can never change: the first set-up fixes
// it, and later ones are answered with it (the player converts to it).
// Float samples are 32-bit IEEE floats in the same (host) byte order.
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
audio_encoding raw_encoding = AUDIO_ENC_LINEAR;

int raw_setup(audio_control *control)
{
    if (raw_bits != 0) {
        control->setup.channels = raw_channels;
        control->setup.rate = raw_rate;
        control->setup.bits = raw_bits;
        control->setup.encoding = raw_encoding;
        return 0;
    }
    if (control->setup.encoding == AUDIO_ENC_FLOAT) {
        raw_bits = 32;
        raw_encoding = AUDIO_ENC_FLOAT;
        raw_pack = host_big_endian ? audio_pcm_f32be : audio_pcm_f32le;
    } else {
        raw_bits = audio_linear_bits(control->setup.bits);
        raw_encoding = AUDIO_ENC_LINEAR;
        raw_pack = audio_pcm_packer(raw_bits, host_big_endian, true);
    }
    control->setup.bits = raw_bits;
    control->setup.encoding = raw_encoding;
    raw_channels = control->setup.channels;
    raw_rate = control->setup.rate;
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
        raw_encoding = AUDIO_ENC_LINEAR;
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
