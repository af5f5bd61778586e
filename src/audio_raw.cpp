// Raw writer: headerless linear PCM in the host's byte order.
#include <bit>
#include <cstdio>

#include "src/audio.h"
#include "src/audio_file.h"

namespace {

constexpr bool host_big_endian = std::endian::native == std::endian::big;

audio_dest raw_dest;
// Null until a set-up picks a packer; raw_write refuses samples while it is null.
audio_packfunc_t raw_pack = nullptr;

// Only the depth is settled here, and written back for the caller to see; channels and rate stay
// as requested, since no header records them.
int raw_setup(audio_control *control)
{
    // Rounds down to whole bytes: 20 bits become 16, 12 become 8. Anything below 8 gives 0 and
    // takes the 16-bit default.
    unsigned b = control->setup.bits / 8 * 8;
    if (b == 0) {
        control->setup.bits = 16;
        raw_pack = host_big_endian ? audio_pcm_s16be : audio_pcm_s16le;
        return 0;
    }
    // Depths above 32 are capped, so 40 becomes 32 and falls to the last branch below.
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
    if (!raw_pack) {
        errno = EINVAL;
        audio_error = ":fwrite";
        return -1;
    }
    // Room for a full block of two channels at 4 bytes a sample, the widest packer.
    unsigned char buffer[AUDIO_MAX_FRAMES * 2 * 4];
    const lyn_fixed_t *left = control->write.left;
    const lyn_fixed_t *right = control->write.right;
    unsigned remaining = control->write.count;
    while (remaining > 0) {
        unsigned count = remaining < AUDIO_MAX_FRAMES ? remaining : AUDIO_MAX_FRAMES;
        unsigned n = raw_pack(buffer, count, left, right, control->write.quantize,
                              control->write.stats);
        if (!audio_dest_write(raw_dest, buffer, n))
            return -1;
        // A null right means mono and must stay null for the next block.
        left += count;
        if (right)
            right += count;
        remaining -= count;
    }
    return 0;
}

}  // namespace

int audio_raw(audio_control *control)
{
    audio_error = nullptr;
    switch (control->command) {
    case AUDIO_CMD_OPEN:
        // Forgets the previous file's format, so writing needs a new set-up.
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
