// RIFF/WAVE writer: little-endian PCM, 8-bit unsigned or 16/24/32-bit
// signed. The header goes out with placeholder lengths as soon as the
// format is known; close patches them when the destination can seek. A
// depth that is not a whole number of bytes is written as the next
// whole-byte depth whose samples carry the requested bits, left-justified
// with zero bits below.
#include <cstdio>

#include "src/audio/audio.h"
#include "src/audio/file.h"

namespace {

struct wave_state {
    audio_dest dest;
    audio_packfunc_t pack = nullptr;
    unsigned channels = 0, rate = 0, bits = 0;  // bits 0: not set up yet
    uint64_t riff_length = 0;                   // bytes after the first 8
    uint64_t data_length = 0;                   // sample bytes written
    long data_pos = -1;                         // "data" chunk header, -1 if unknown
    bool write_failed = false;
};

wave_state wave;

int wave_open(const char *path)
{
    if (audio_dest_open(wave.dest, path, "wb") != 0)
        return -1;
    unsigned char head[12] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'};
    if (!audio_dest_write(wave.dest, head, sizeof head)) {
        audio_dest_abandon(wave.dest);
        return -1;
    }
    wave.pack = nullptr;
    wave.channels = wave.rate = wave.bits = 0;
    wave.riff_length = 4;
    wave.data_length = 0;
    wave.data_pos = -1;
    wave.write_failed = false;
    return 0;
}

int wave_header(unsigned channels, unsigned rate, unsigned &bits_ref)
{
    unsigned bits = audio_linear_bits(bits_ref);
    unsigned bytes = audio_container_bytes(bits);
    unsigned align = bytes * channels;

    unsigned char fmt[24] = {'f', 'm', 't', ' '};
    audio_put_le32(fmt + 4, 16);
    audio_put_le16(fmt + 8, 1);
    audio_put_le16(fmt + 10, channels);
    audio_put_le32(fmt + 12, rate);
    audio_put_le32(fmt + 16, rate * align);
    audio_put_le16(fmt + 20, align);
    // The container's bits: readers (sox among them) take no PCM depth
    // between whole bytes, in this chunk or in the extensible one. The
    // samples hold the requested bits, left-justified, the rest zero.
    audio_put_le16(fmt + 22, 8 * bytes);
    if (!audio_dest_write(wave.dest, fmt, sizeof fmt))
        return -1;
    wave.riff_length += 24;

    wave.data_pos = std::ftell(wave.dest.stream);

    unsigned char data[8] = {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};
    if (!audio_dest_write(wave.dest, data, sizeof data))
        return -1;
    wave.riff_length += 8;
    wave.data_length = 0;

    bits_ref = bits;
    // Eight bits and fewer are unsigned in this format.
    wave.pack = audio_pcm_packer(bits, false, true);
    wave.bits = bits;
    wave.channels = channels;
    wave.rate = rate;
    return 0;
}

int wave_setup(audio_control *control)
{
    if (wave.bits != 0) {
        // The first set-up fixed the file's format.
        control->setup.channels = wave.channels;
        control->setup.rate = wave.rate;
        control->setup.bits = wave.bits;
        return 0;
    }
    return wave_header(control->setup.channels, control->setup.rate, control->setup.bits);
}

int wave_write(audio_control *control)
{
    long long n = audio_dest_write_samples(wave.dest, wave.pack, control);
    if (n < 0) {
        wave.write_failed = wave.pack != nullptr;
        return -1;
    }
    wave.data_length += n;
    wave.riff_length += n;
    return 0;
}

int wave_close()
{
    if (!wave.dest.stream)
        return 0;
    int r = 0;
    if (wave.bits == 0) {
        unsigned bits = 0;
        r = wave_header(2, 44100, bits);
    }

    // After a lost block the lengths would describe a file that is not
    // there: leave the placeholders instead.
    if (r == 0 && !wave.write_failed) {
        bool ok = true;
        if (wave.data_length & 1) {
            wave.riff_length += 1;
            if (std::fputc(0, wave.dest.stream) == EOF) {
                audio_error = ":fputc";
                r = -1;
                ok = false;
            }
        }
        if (ok && !audio_dest_flush(wave.dest)) {
            r = -1;
            ok = false;
        }
        unsigned char bytes[4];
        if (ok && wave.data_pos != -1) {
            audio_put_le32(bytes, audio_length32(wave.data_length));
            if (!audio_dest_patch(wave.dest, wave.data_pos + 4, bytes)) {
                r = -1;
                ok = false;
            }
        }
        if (ok) {
            // On a destination that cannot seek this fails and the
            // placeholder stays, which readers accept.
            audio_put_le32(bytes, audio_length32(wave.riff_length));
            int saved = errno;
            const char *saved_text = audio_error;
            if (!audio_dest_patch(wave.dest, 4, bytes)) {
                errno = saved;
                audio_error = saved_text;
            }
        }
    }

    r = audio_dest_close(wave.dest, r);
    wave.bits = 0;
    wave.pack = nullptr;
    return r;
}

}  // namespace

int audio_wave(audio_control *control)
{
    audio_error = nullptr;
    switch (control->command) {
    case AUDIO_CMD_OPEN:
        return wave_open(control->open.path);
    case AUDIO_CMD_SETUP:
        return wave_setup(control);
    case AUDIO_CMD_WRITE:
        return wave_write(control);
    case AUDIO_CMD_CLOSE:
        return wave_close();
    default:
        return 0;
    }
}
