// The sound device module's commands on ALSA's "null" PCM, which takes any
// format: set-up answers, set-up again, halts of both kinds between writes,
// and commands out of order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/audio/audio.h"

namespace {

#define SKIP_WITHOUT_DEVICE()                                                                                \
    do {                                                                                                     \
        if (!audio_device)                                                                                   \
            GTEST_SKIP() << "built without a sound device output (Debian package libasound2-dev)";           \
    } while (0)

int command(audio_command which)
{
    audio_control c;
    audio_control_init(&c, which);
    return audio_device(&c);
}

int open_device(const char *name)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_OPEN);
    c.open.path = name;
    return audio_device(&c);
}

struct Accepted {
    unsigned channels, rate, bits;
};

Accepted setup(unsigned channels, unsigned rate, unsigned bits, int *result = nullptr)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_SETUP);
    c.setup.channels = channels;
    c.setup.rate = rate;
    c.setup.bits = bits;
    const int r = audio_device(&c);
    if (result)
        *result = r;
    return {c.setup.channels, c.setup.rate, c.setup.bits};
}

lyn_fixed_t block[1152];
audio_levels levels;

int write_block(bool stereo)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_WRITE);
    c.write.count = 1152;
    c.write.left = block;
    c.write.right = stereo ? block : nullptr;
    c.write.stats = &levels;
    return audio_device(&c);
}

int halt(int discard)
{
    audio_control c;
    audio_control_init(&c, AUDIO_CMD_HALT);
    c.halt.discard = discard;
    return audio_device(&c);
}

TEST(AudioAlsa, SetUpAnswersAndPlaying)
{
    SKIP_WITHOUT_DEVICE();
    for (unsigned i = 0; i < 1152; ++i)
        block[i] = static_cast<lyn_fixed_t>((i * 40503u) % 0x10000000u) - 0x08000000;
    ASSERT_EQ(open_device("null"), 0) << audio_error;

    struct Case {
        unsigned bits, accepted;
    } depths[] = {{0, 16}, {8, 16}, {16, 16}, {20, 24}, {24, 24}, {28, 32}, {32, 32}, {64, 32}};
    for (const Case &d : depths) {
        SCOPED_TRACE(d.bits);
        const Accepted a = setup(2, 44100, d.bits);
        EXPECT_EQ(a.bits, d.accepted);
        EXPECT_EQ(a.channels, 2u);
        EXPECT_EQ(a.rate, 44100u);
        EXPECT_EQ(write_block(true), 0) << audio_error;
    }

    // A new set-up while playing (mono, another rate) plays on.
    const Accepted mono = setup(1, 22050, 16);
    EXPECT_EQ(mono.channels, 1u);
    EXPECT_EQ(mono.rate, 22050u);
    levels = {};
    EXPECT_EQ(write_block(false), 0) << audio_error;
    EXPECT_GT(levels.peak, 0x07000000);  // the packer counted the samples

    // Pause and resume, stop and play again, halts repeated.
    EXPECT_EQ(halt(0), 0);
    EXPECT_EQ(halt(0), 0);
    EXPECT_EQ(write_block(false), 0) << audio_error;
    EXPECT_EQ(halt(1), 0);
    EXPECT_EQ(halt(1), 0);
    EXPECT_EQ(write_block(false), 0) << audio_error;
    EXPECT_EQ(halt(0), 0);
    EXPECT_EQ(halt(1), 0);

    audio_control unknown{};
    unknown.command = static_cast<audio_command>(7);
    EXPECT_EQ(audio_device(&unknown), 0);

    EXPECT_EQ(command(AUDIO_CMD_CLOSE), 0) << audio_error;
    EXPECT_EQ(audio_error, nullptr);
}

TEST(AudioAlsa, CommandsOutOfOrder)
{
    SKIP_WITHOUT_DEVICE();
    // Halting before any set-up does nothing; writing fails with a text.
    ASSERT_EQ(open_device("null"), 0) << audio_error;
    EXPECT_EQ(halt(0), 0);
    EXPECT_EQ(halt(1), 0);
    EXPECT_EQ(write_block(true), -1);
    ASSERT_NE(audio_error, nullptr);
    EXPECT_EQ(std::string(audio_error).rfind("null: ", 0), 0u) << audio_error;
    EXPECT_EQ(command(AUDIO_CMD_CLOSE), 0);
    // Closing again, or without an open device, is harmless.
    EXPECT_EQ(command(AUDIO_CMD_CLOSE), 0);

    // A failed open names the device; a "%" in it stays printable as a
    // format.
    EXPECT_EQ(open_device("no-such-pcm-100%"), -1);
    ASSERT_NE(audio_error, nullptr);
    EXPECT_EQ(std::string(audio_error).rfind("no-such-pcm-100%%: ", 0), 0u) << audio_error;
    int result = 0;
    setup(2, 44100, 16, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(command(AUDIO_CMD_CLOSE), 0);
}

}  // namespace
