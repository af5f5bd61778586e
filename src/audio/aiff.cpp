// AIFF writer: big-endian signed PCM of 1 to 32 bits, or 32-bit float in
// an AIFF-C file (compression type "fl32", with the format version chunk
// AIFF-C asks for). Like the WAVE writer it streams: placeholder lengths
// first, patched at close when the destination can seek. The sample size
// field gives the significant bits; each sample fills the next whole
// number of bytes, left-justified with zero bits below, as the format
// defines. The form's length is a 32-bit field and the format has no
// larger form: the file stops at that limit with an error, its header
// describing what it holds.
#include <cstdio>
#include <cstring>

#include "src/audio/audio.h"
#include "src/audio/file.h"
#include "src/i18n.h"

namespace {

struct aiff_state {
    audio_dest dest;
    audio_packfunc_t pack = nullptr;
    unsigned channels = 0, rate = 0, bits = 0;  // bits 0: not set up yet
    uint64_t form_length = 0;                   // bytes after the first 8
    uint64_t ssnd_length = 0;                   // 8 plus the sample bytes
    uint64_t frames = 0;
    long comm_pos = -1, ssnd_pos = -1;  // chunk headers, -1 if unknown
    long frames_pos = -1;               // the frame count in the COMM chunk
    audio_encoding encoding = AUDIO_ENC_LINEAR;
    bool write_failed = false;
    bool full = false;  // the form reached its largest length
};

// The largest form: its length after the first 8 bytes in 32 bits.
constexpr uint64_t form_limit = 0xFFFFFFFFu;

// AIFF-C version 1 (the date of its definition, as the format gives it).
constexpr uint32_t aifc_version1 = 0xA2805140u;
// The float compression's name as a Pascal string padded to an even length.
constexpr char fl32_name[] = "\x15"
                             "32-bit floating point";

aiff_state aiff;

// The sample rate as an 80-bit extended number: sign, 15-bit exponent
// biased by 16383, and a 64-bit mantissa with an explicit leading one.
void aiff_rate(unsigned char out[10], unsigned rate)
{
    for (int i = 0; i < 10; ++i)
        out[i] = 0;
    int32_t r = static_cast<int32_t>(rate);
    if (r == 0)
        return;
    unsigned sign = r < 0 ? 1 : 0;
    uint32_t m = r < 0 ? 0u - static_cast<uint32_t>(r) : static_cast<uint32_t>(r);
    int e = 31 - __builtin_clz(m);
    unsigned exponent = 16383 + static_cast<unsigned>(e);
    out[0] = static_cast<unsigned char>(sign * 128 + ((exponent >> 8) & 0x7F));
    out[1] = static_cast<unsigned char>(exponent);
    audio_put_be32(out + 2, m << (31 - e));
}

// The form header is written with the format, which decides its type.
int aiff_open(const char *path)
{
    if (audio_dest_open(aiff.dest, path, "wb") != 0)
        return -1;
    aiff.pack = nullptr;
    aiff.channels = aiff.rate = aiff.bits = 0;
    aiff.form_length = 4;
    aiff.ssnd_length = 0;
    aiff.frames = 0;
    aiff.comm_pos = aiff.ssnd_pos = aiff.frames_pos = -1;
    aiff.encoding = AUDIO_ENC_LINEAR;
    aiff.write_failed = false;
    aiff.full = false;
    return 0;
}

int aiff_header(unsigned channels, unsigned rate, unsigned &bits_ref, audio_encoding &encoding_ref)
{
    const bool is_float = encoding_ref == AUDIO_ENC_FLOAT;
    unsigned bits = is_float ? 32 : audio_linear_bits(bits_ref);

    if (!aiff.dest.stream) {
        errno = EBADF;
        audio_error = ":fwrite";
        return -1;
    }
    unsigned char head[12] = {'F', 'O', 'R', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 'A', 'I', 'F', 'F'};
    if (is_float)
        head[11] = 'C';
    if (!audio_dest_write(aiff.dest, head, sizeof head))
        return -1;
    aiff.form_length = 4;
    if (is_float) {
        unsigned char fver[12] = {'F', 'V', 'E', 'R'};
        audio_put_be32(fver + 4, 4);
        audio_put_be32(fver + 8, aifc_version1);
        if (!audio_dest_write(aiff.dest, fver, sizeof fver))
            return -1;
        aiff.form_length += sizeof fver;
    }

    aiff.comm_pos = std::ftell(aiff.dest.stream);
    aiff.frames_pos = aiff.comm_pos == -1 ? -1 : aiff.comm_pos + 10;
    constexpr unsigned name_bytes = sizeof fl32_name - 1;
    static_assert(name_bytes % 2 == 0, "the name is padded to an even length");
    unsigned char comm[26 + 4 + name_bytes] = {'C', 'O', 'M', 'M'};
    const unsigned comm_body = is_float ? 18 + 4 + name_bytes : 18;
    audio_put_be32(comm + 4, comm_body);
    audio_put_be16(comm + 8, channels);
    audio_put_be32(comm + 10, 0xFFFFFFFFu);
    audio_put_be16(comm + 14, bits);
    aiff_rate(comm + 16, rate);
    if (is_float) {
        const unsigned char type[4] = {'f', 'l', '3', '2'};
        std::memcpy(comm + 26, type, 4);
        std::memcpy(comm + 30, fl32_name, name_bytes);
    }
    if (!audio_dest_write(aiff.dest, comm, 8 + comm_body))
        return -1;
    aiff.form_length += 8 + comm_body;

    aiff.ssnd_pos = std::ftell(aiff.dest.stream);
    unsigned char ssnd[16] = {'S', 'S', 'N', 'D', 0xFF, 0xFF, 0xFF, 0xFF};
    if (!audio_dest_write(aiff.dest, ssnd, sizeof ssnd))
        return -1;
    aiff.form_length += 16;
    aiff.ssnd_length = 8;

    bits_ref = bits;
    aiff.pack = is_float ? audio_pcm_f32be : audio_pcm_packer(bits, true, false);
    aiff.encoding = encoding_ref = is_float ? AUDIO_ENC_FLOAT : AUDIO_ENC_LINEAR;
    aiff.frames = 0;
    aiff.bits = bits;
    aiff.channels = channels;
    aiff.rate = rate;
    return 0;
}

int aiff_setup(audio_control *control)
{
    if (aiff.bits != 0) {
        control->setup.channels = aiff.channels;
        control->setup.rate = aiff.rate;
        control->setup.bits = aiff.bits;
        control->setup.encoding = aiff.encoding;
        return 0;
    }
    return aiff_header(control->setup.channels, control->setup.rate, control->setup.bits,
                       control->setup.encoding);
}

int aiff_full()
{
    aiff.full = true;
    errno = EFBIG;
    audio_error = _("%s: largest AIFF file size reached");
    return -1;
}

int aiff_write(audio_control *control)
{
    if (aiff.full)
        return aiff_full();
    // The whole frames that still fit the form (with a pad byte to spare).
    unsigned count = control->write.count;
    if (aiff.pack) {
        const uint64_t frame = uint64_t{audio_container_bytes(aiff.bits)} * (control->write.right ? 2 : 1);
        const uint64_t room = form_limit - 1 - aiff.form_length;
        if (count * frame > room)
            count = static_cast<unsigned>(room / frame);
    }
    long long n = 0;
    if (count > 0) {
        audio_control part = *control;
        part.write.count = count;
        n = audio_dest_write_samples(aiff.dest, aiff.pack, &part);
        if (n < 0) {
            aiff.write_failed = aiff.pack != nullptr;
            return -1;
        }
    }
    aiff.ssnd_length += n;
    aiff.form_length += n;
    aiff.frames += count;
    if (count < control->write.count)
        return aiff_full();
    return 0;
}

int aiff_close()
{
    if (!aiff.dest.stream)
        return 0;
    int r = 0;
    if (aiff.bits == 0) {
        unsigned bits = 0;
        audio_encoding encoding = AUDIO_ENC_LINEAR;
        r = aiff_header(2, 44100, bits, encoding);
    }

    // After a lost block the lengths would describe a file that is not
    // there: leave the placeholders instead.
    if (r == 0 && !aiff.write_failed) {
        bool ok = true;
        if (aiff.ssnd_length & 1) {
            aiff.form_length += 1;
            if (std::fputc(0, aiff.dest.stream) == EOF) {
                audio_error = ":fputc";
                r = -1;
                ok = false;
            }
        }
        if (ok && !audio_dest_flush(aiff.dest)) {
            r = -1;
            ok = false;
        }
        unsigned char bytes[4];
        if (ok && aiff.frames_pos != -1) {
            audio_put_be32(bytes, audio_length32(aiff.frames));
            if (!audio_dest_patch(aiff.dest, aiff.frames_pos, bytes)) {
                r = -1;
                ok = false;
            }
        }
        if (ok && aiff.ssnd_pos != -1) {
            audio_put_be32(bytes, audio_length32(aiff.ssnd_length));
            if (!audio_dest_patch(aiff.dest, aiff.ssnd_pos + 4, bytes)) {
                r = -1;
                ok = false;
            }
        }
        if (ok) {
            // Fails on a destination that cannot seek; the placeholder stays.
            audio_put_be32(bytes, audio_length32(aiff.form_length));
            int saved = errno;
            const char *saved_text = audio_error;
            if (!audio_dest_patch(aiff.dest, 4, bytes)) {
                errno = saved;
                audio_error = saved_text;
            }
        }
    }

    r = audio_dest_close(aiff.dest, r);
    aiff.bits = 0;
    aiff.pack = nullptr;
    return r;
}

}  // namespace

int audio_aiff(audio_control *control)
{
    audio_error = nullptr;
    switch (control->command) {
    case AUDIO_CMD_OPEN:
        return aiff_open(control->open.path);
    case AUDIO_CMD_SETUP:
        return aiff_setup(control);
    case AUDIO_CMD_WRITE:
        return aiff_write(control);
    case AUDIO_CMD_CLOSE:
        return aiff_close();
    default:
        return 0;
    }
}
