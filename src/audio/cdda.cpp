// CD audio writer: headerless 16-bit big-endian stereo at 44100 Hz,
// padded with silence to a whole number of 2352-byte sectors.
#include <cstdio>

#include "src/audio/audio.h"
#include "src/audio/file.h"

unsigned int samplecount = 0;

namespace {

audio_dest cdda_dest;

// Writes whole 4-byte frames and keeps the sector position by what
// actually reached the stream.
int cdda_frames(const unsigned char *frames, unsigned count)
{
    if (!cdda_dest.stream) {
        errno = EBADF;
        audio_error = ":fwrite";
        return -1;
    }
    std::size_t w = std::fwrite(frames, 4, count, cdda_dest.stream);
    samplecount = static_cast<unsigned>((samplecount + w) % CDDA_SECTOR_FRAMES);
    if (w != count) {
        audio_error = ":fwrite";
        return -1;
    }
    return 0;
}

int cdda_write(audio_control *control)
{
    unsigned char buffer[AUDIO_MAX_FRAMES * 4];
    const lyn_fixed_t *left = control->write.left;
    // Frames here are always stereo; a mono block is sent to both channels.
    const lyn_fixed_t *right = control->write.right ? control->write.right : left;
    unsigned remaining = control->write.count;
    while (remaining > 0) {
        unsigned count = remaining < AUDIO_MAX_FRAMES ? remaining : AUDIO_MAX_FRAMES;
        if (audio_pcm_s16be(buffer, count, left, right, control->write.quantize, control->write.stats) == 0) {
            return 0;  // unknown quantiser: nothing to write
        }
        if (cdda_frames(buffer, count) != 0)
            return -1;
        left += count;
        right += count;
        remaining -= count;
    }
    return 0;
}

int cdda_close()
{
    if (!cdda_dest.stream)
        return 0;
    int r = 0;
    if (samplecount != 0) {
        static const unsigned char silence[CDDA_SECTOR_FRAMES * 4] = {};
        r = cdda_frames(silence, CDDA_SECTOR_FRAMES - samplecount);
    }
    return audio_dest_close(cdda_dest, r);
}

}  // namespace

int audio_cdda(audio_control *control)
{
    audio_error = nullptr;
    switch (control->command) {
    case AUDIO_CMD_OPEN:
        if (audio_dest_open(cdda_dest, control->open.path, "wb") != 0)
            return -1;
        samplecount = 0;
        return 0;
    case AUDIO_CMD_SETUP:
        if (control->setup.encoding == AUDIO_ENC_FLOAT) {
            audio_error = audio_float_refused();
            return -1;
        }
        control->setup.channels = 2;
        control->setup.rate = 44100;
        control->setup.bits = 16;
        return 0;
    case AUDIO_CMD_WRITE:
        return cdda_write(control);
    case AUDIO_CMD_CLOSE:
        return cdda_close();
    default:
        return 0;
    }
}
