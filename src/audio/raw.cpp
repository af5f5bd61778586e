// Raw writer: headerless linear PCM in the host's byte order.
#include <bit>
#include <cstdio>

#include "src/audio/audio.h"
#include "src/audio/file.h"

namespace {

constexpr bool host_big_endian = std::endian::native == std::endian::big;

audio_dest raw_dest;
audio_packfunc_t raw_pack = nullptr;

int raw_setup(audio_control *control)
{
    unsigned b = control->setup.bits / 8 * 8;
    if (b == 0) {
        control->setup.bits = 16;
        raw_pack = host_big_endian ? audio_pcm_s16be : audio_pcm_s16le;
        return 0;
    }
    control->setup.bits = b < 32 ? b : 32;
    if (b == 8)
        raw_pack = audio_pcm_u8;
    else if (b == 16)
        raw_pack = host_big_endian ? audio_pcm_s16be : audio_pcm_s16le;
    else if (b == 24)
        raw_pack = host_big_endian ? audio_pcm_s24be : audio_pcm_s24le;
    else
        raw_pack = host_big_endian ? audio_pcm_s32be : audio_pcm_s32le;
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
