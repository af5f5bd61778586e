// Drives an output module through its command records, as the player does.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "src/audio/audio.h"
#include "src/audio/file.h"

namespace audio_test {

struct Format {
    unsigned channels, rate, bits;
};

inline int open_module(audio_ctlfunc_t module, const char *path)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_OPEN);
    c.open.path = path;
    return module(&c);
}

// Returns the module's result; the accepted values come back in `s`.
inline int setup_module(audio_ctlfunc_t module, Format &s)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_SETUP);
    c.setup.channels = s.channels;
    c.setup.rate = s.rate;
    c.setup.bits = s.bits;
    int r = module(&c);
    s = {c.setup.channels, c.setup.rate, c.setup.bits};
    return r;
}

inline int write_module(audio_ctlfunc_t module, const std::vector<lyn_fixed_t> &left,
                        const std::vector<lyn_fixed_t> *right, audio_levels &stats,
                        audio_quantize quantize = AUDIO_QUANT_ROUND)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_WRITE);
    c.write.count = static_cast<unsigned>(left.size());
    c.write.left = left.data();
    c.write.right = right ? right->data() : nullptr;
    c.write.quantize = quantize;
    c.write.stats = &stats;
    return module(&c);
}

inline int close_module(audio_ctlfunc_t module)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_CLOSE);
    return module(&c);
}

// Stereo frames whose bytes, even as two-byte mu-law frames, are more than
// the writers' stream buffer holds: a write of them reaches the file.
constexpr unsigned FRAMES_PAST_THE_BUFFER = AUDIO_DEST_BUFFER_BYTES / 2 + 1;

// A test signal in full-scale fixed point: a ramp folded into a triangle
// wave, different per channel, with a little overshoot to exercise clipping.
inline std::vector<lyn_fixed_t> signal(unsigned count, unsigned seed)
{
    std::vector<lyn_fixed_t> v(count);
    uint32_t x = seed * 2654435761u + 1;
    for (unsigned i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        int64_t tri = static_cast<int64_t>((i * (seed + 3) * 0x00400000u) & 0x3FFFFFFFu) - 0x20000000;
        if (tri > 0x10000000)
            tri = 0x20000000 - tri;
        else if (tri < -0x10000000)
            tri = -0x20000000 - tri;
        v[i] = static_cast<lyn_fixed_t>(tri + (static_cast<int32_t>(x) >> 8));
    }
    return v;
}

inline uint32_t le32(const std::string &s, size_t at)
{
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
inline uint32_t le16(const std::string &s, size_t at)
{
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) | b(1) << 8;
}
inline uint32_t be32(const std::string &s, size_t at)
{
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
inline uint32_t be16(const std::string &s, size_t at)
{
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 8 | b(1);
}

// Points standard output at a pipe while `body` runs (at most a pipe's
// worth of output), and returns what went through it.
template <class Body>
std::string capture_stdout_pipe(Body body)
{
    std::fflush(stdout);
    int saved = ::dup(1);
    int p[2];
    if (::pipe(p) != 0)
        return {};
    ::dup2(p[1], 1);
    ::close(p[1]);
    body();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    return out;
}

}  // namespace audio_test
