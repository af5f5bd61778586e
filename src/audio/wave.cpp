// RIFF/WAVE writer: little-endian PCM, 8-bit unsigned or 16/24/32-bit
// signed, or 32-bit IEEE float (with the "fact" chunk that format asks
// for). The header goes out with placeholder lengths as soon as the
// format is known; close patches them when the destination can seek. A
// depth that is not a whole number of bytes is written as the next
// whole-byte depth whose samples carry the requested bits, left-justified
// with zero bits below.
//
// A file that can be patched reserves a "JUNK" chunk after the RIFF
// header, which every reader passes over. Should the file outgrow the
// 32-bit lengths, close turns it into RF64: the chunk becomes "ds64" with
// the 64-bit lengths, and the 32-bit fields say 0xFFFFFFFF. On a
// destination that cannot seek no chunk is reserved and the lengths stay
// the 0xFFFFFFFF placeholders ("unknown").
#include <cstdio>
#include <cstring>

#include "src/audio/audio.h"
#include "src/audio/file.h"

namespace {

struct wave_state {
    audio_dest dest;
    audio_packfunc_t pack = nullptr;
    unsigned channels = 0, rate = 0, bits = 0;  // bits 0: not set up yet
    uint64_t riff_length = 0;                   // bytes after the first 8
    uint64_t data_length = 0;                   // sample bytes written
    uint64_t frames = 0;                        // sample frames written
    long data_pos = -1;                         // "data" chunk header, -1 if unknown
    long fact_pos = -1;                         // "fact" chunk header of float files
    bool reserved = false;                      // a JUNK chunk stands ready for ds64
    audio_encoding encoding = AUDIO_ENC_LINEAR;
    bool write_failed = false;
};

// The reserved chunk: room for the ds64 body (RIFF size, data size and
// sample count in 64 bits, and an empty table).
constexpr unsigned ds64_body = 28;
constexpr long ds64_pos = 12;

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
    wave.frames = 0;
    wave.data_pos = wave.fact_pos = -1;
    wave.encoding = AUDIO_ENC_LINEAR;
    wave.write_failed = false;

    // Only a destination whose header can be rewritten gets the room for
    // the 64-bit lengths.
    const int saved = errno;
    wave.reserved = std::ftell(wave.dest.stream) == ds64_pos;
    errno = saved;
    if (wave.reserved) {
        unsigned char junk[8 + ds64_body] = {'J', 'U', 'N', 'K'};
        audio_put_le32(junk + 4, ds64_body);
        if (!audio_dest_write(wave.dest, junk, sizeof junk)) {
            audio_dest_abandon(wave.dest);
            return -1;
        }
        wave.riff_length += sizeof junk;
    }
    return 0;
}

int wave_header(unsigned channels, unsigned rate, unsigned &bits_ref, audio_encoding &encoding_ref)
{
    const bool is_float = encoding_ref == AUDIO_ENC_FLOAT;
    unsigned bits = is_float ? 32 : audio_linear_bits(bits_ref);
    unsigned bytes = audio_container_bytes(bits);
    unsigned align = bytes * channels;

    // Float samples: WAVE_FORMAT_IEEE_FLOAT, whose format chunk carries the
    // (empty) extension size.
    unsigned char fmt[26] = {'f', 'm', 't', ' '};
    const unsigned fmt_body = is_float ? 18 : 16;
    audio_put_le32(fmt + 4, fmt_body);
    audio_put_le16(fmt + 8, is_float ? 3 : 1);
    audio_put_le16(fmt + 10, channels);
    audio_put_le32(fmt + 12, rate);
    audio_put_le32(fmt + 16, rate * align);
    audio_put_le16(fmt + 20, align);
    // The container's bits: readers (sox among them) take no PCM depth
    // between whole bytes, in this chunk or in the extensible one. The
    // samples hold the requested bits, left-justified, the rest zero.
    audio_put_le16(fmt + 22, 8 * bytes);
    audio_put_le16(fmt + 24, 0);
    if (!audio_dest_write(wave.dest, fmt, 8 + fmt_body))
        return -1;
    wave.riff_length += 8 + fmt_body;

    if (is_float) {
        // The sample frames per channel, patched at close like the lengths.
        wave.fact_pos = std::ftell(wave.dest.stream);
        unsigned char fact[12] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        if (!audio_dest_write(wave.dest, fact, sizeof fact))
            return -1;
        wave.riff_length += sizeof fact;
    }

    wave.data_pos = std::ftell(wave.dest.stream);

    unsigned char data[8] = {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};
    if (!audio_dest_write(wave.dest, data, sizeof data))
        return -1;
    wave.riff_length += 8;
    wave.data_length = 0;

    bits_ref = bits;
    // Eight bits and fewer are unsigned in this format.
    wave.pack = is_float ? audio_pcm_f32le : audio_pcm_packer(bits, false, true);
    wave.encoding = encoding_ref = is_float ? AUDIO_ENC_FLOAT : AUDIO_ENC_LINEAR;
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
        control->setup.encoding = wave.encoding;
        return 0;
    }
    return wave_header(control->setup.channels, control->setup.rate, control->setup.bits,
                       control->setup.encoding);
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
    wave.frames += control->write.count;
    return 0;
}

int wave_close()
{
    if (!wave.dest.stream)
        return 0;
    int r = 0;
    if (wave.bits == 0) {
        unsigned bits = 0;
        audio_encoding encoding = AUDIO_ENC_LINEAR;
        r = wave_header(2, 44100, bits, encoding);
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
        // Past the 32-bit lengths (only where the room for ds64 was kept;
        // elsewhere they saturate at "unknown").
        const bool rf64 = wave.reserved && wave.riff_length > 0xFFFFFFFFu;
        unsigned char bytes[8 + ds64_body];
        if (ok && wave.fact_pos != -1) {
            audio_put_le32(bytes, audio_length32(wave.frames));
            if (!audio_dest_patch(wave.dest, wave.fact_pos + 8, bytes)) {
                r = -1;
                ok = false;
            }
        }
        if (ok && wave.data_pos != -1) {
            audio_put_le32(bytes, rf64 ? 0xFFFFFFFFu : audio_length32(wave.data_length));
            if (!audio_dest_patch(wave.dest, wave.data_pos + 4, bytes)) {
                r = -1;
                ok = false;
            }
        }
        if (ok && rf64) {
            const unsigned char ds64_id[4] = {'d', 's', '6', '4'};
            std::memcpy(bytes, ds64_id, 4);
            audio_put_le32(bytes + 4, ds64_body);
            audio_put_le64(bytes + 8, wave.riff_length);
            audio_put_le64(bytes + 16, wave.data_length);
            audio_put_le64(bytes + 24, wave.frames);
            audio_put_le32(bytes + 32, 0);  // no table of other chunks' sizes
            const unsigned char rf64_head[8] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF};
            if (!audio_dest_patch(wave.dest, ds64_pos, bytes, sizeof bytes) ||
                !audio_dest_patch(wave.dest, 0, rf64_head, sizeof rf64_head)) {
                r = -1;
                ok = false;
            }
        } else if (ok) {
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
