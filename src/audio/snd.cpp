// Sun/NeXT audio writer: a 24-byte header and 8-bit G.711 mu-law samples,
// or 32-bit big-endian IEEE float ones (encoding 6). The size field is
// patched at close; a destination that cannot seek, or a size past 32
// bits, keeps 0xFFFFFFFF, which the format reads as "size not given".
#include <cstdio>

#include "src/audio/audio.h"
#include "src/audio/file.h"

namespace {

struct snd_state {
    audio_dest dest;
    uint64_t bytes = 0;
    unsigned channels = 0, rate = 0, bits = 0;  // bits 0: not set up yet
    audio_encoding encoding = AUDIO_ENC_LINEAR;
    bool write_failed = false;
};

constexpr uint32_t snd_mulaw = 1;
constexpr uint32_t snd_float = 6;

snd_state snd;

int snd_header(unsigned channels, unsigned rate, audio_encoding encoding)
{
    const bool is_float = encoding == AUDIO_ENC_FLOAT;
    unsigned char head[24];
    audio_put_be32(head, 0x2E736E64);  // ".snd"
    audio_put_be32(head + 4, 24);
    audio_put_be32(head + 8, 0xFFFFFFFFu);
    audio_put_be32(head + 12, is_float ? snd_float : snd_mulaw);
    audio_put_be32(head + 16, rate);
    audio_put_be32(head + 20, channels);
    if (!audio_dest_write(snd.dest, head, sizeof head))
        return -1;
    snd.bytes = 0;
    snd.channels = channels;
    snd.rate = rate;
    snd.bits = is_float ? 32 : 8;
    snd.encoding = is_float ? AUDIO_ENC_FLOAT : AUDIO_ENC_LINEAR;
    return 0;
}

int snd_setup(audio_control *control)
{
    if (snd.bits == 0 &&
        snd_header(control->setup.channels, control->setup.rate, control->setup.encoding) != 0)
        return -1;
    control->setup.channels = snd.channels;
    control->setup.rate = snd.rate;
    control->setup.bits = snd.bits;
    control->setup.encoding = snd.encoding;
    return 0;
}

int snd_write(audio_control *control)
{
    if (snd.bits == 0) {
        errno = EINVAL;
        audio_error = ":fwrite";
        return -1;
    }
    if (snd.encoding == AUDIO_ENC_FLOAT) {
        const long long n = audio_dest_write_samples(snd.dest, audio_pcm_f32be, control);
        if (n < 0) {
            snd.write_failed = true;
            return -1;
        }
        snd.bytes += static_cast<uint64_t>(n);
        return 0;
    }
    unsigned char buffer[AUDIO_MAX_FRAMES * 2];
    const lyn_fixed_t *left = control->write.left;
    const lyn_fixed_t *right = control->write.right;
    std::size_t item = right ? 2 : 1;
    unsigned remaining = control->write.count;
    while (remaining > 0) {
        unsigned count = remaining < AUDIO_MAX_FRAMES ? remaining : AUDIO_MAX_FRAMES;
        unsigned n =
            audio_pcm_mulaw(buffer, count, left, right, control->write.quantize, control->write.stats);
        if (n == 0)
            return 0;  // unknown quantiser: nothing to write
        if (std::fwrite(buffer, item, count, snd.dest.stream) != count) {
            audio_error = ":fwrite";
            snd.write_failed = true;
            return -1;
        }
        snd.bytes += n;
        left += count;
        if (right)
            right += count;
        remaining -= count;
    }
    return 0;
}

int snd_close()
{
    if (!snd.dest.stream)
        return 0;
    int r = 0;
    if (snd.bits == 0 && snd_header(2, 44100, AUDIO_ENC_LINEAR) != 0)
        r = -1;

    // Samples still buffered must reach the file before the size claims them.
    if (r == 0 && !audio_dest_flush(snd.dest))
        r = -1;

    if (r == 0 && !snd.write_failed) {
        unsigned char bytes[4];
        audio_put_be32(bytes, audio_length32(snd.bytes));
        int saved = errno;
        if (!audio_dest_patch(snd.dest, 8, bytes))
            errno = saved;  // an unknown size is valid in this format
    }

    r = audio_dest_close(snd.dest, r);
    snd.bits = 0;
    return r;
}

}  // namespace

int audio_snd(audio_control *control)
{
    audio_error = nullptr;
    switch (control->command) {
    case AUDIO_CMD_OPEN:
        if (audio_dest_open(snd.dest, control->open.path, "wb") != 0)
            return -1;
        snd.bytes = 0;
        snd.channels = snd.rate = snd.bits = 0;
        snd.encoding = AUDIO_ENC_LINEAR;
        snd.write_failed = false;
        return 0;
    case AUDIO_CMD_SETUP:
        return snd_setup(control);
    case AUDIO_CMD_WRITE:
        return snd_write(control);
    case AUDIO_CMD_CLOSE:
        return snd_close();
    default:
        return 0;
    }
}
