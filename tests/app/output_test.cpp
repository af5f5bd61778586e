// Output negotiation through a fake output module, and the gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/message.h"
#include "src/output.h"
#include "src/player.h"

namespace {

// What the fake module was asked, and how it answers.
struct Command {
    audio_command command;
    // Recorded before the answer is applied, so these hold what was asked for and not what was
    // granted.
    unsigned channels, rate, bits;  // set-up request
    unsigned count;
    // Kept for comparing addresses, which shows whether the decoded arrays were passed on
    // directly. The samples behind them may change with the next block, so contents are checked
    // through the copies below.
    const lyn_fixed_t *left, *right;
    audio_quantize quantize;
    audio_levels *stats;
    std::vector<lyn_fixed_t> first, second;  // the samples written
};

// The module is a plain function without a context argument, so its record and its answers live in
// globals that SetUp resets.
std::vector<Command> received;
struct {
    unsigned channels, rate, bits;  // 0: keep the request
    bool fail_setup, fail_write;
} answer;
const char *warn_write = nullptr;  // left in audio_warning by a write that succeeds

// Follows the module convention: 0 for success, -1 for failure with the reason in audio_error.
// Failed commands are recorded too, so tests can count attempts.
int fake_module(audio_control *control)
{
    // Value-initialised, so fields that do not belong to the command at hand read as 0 or null.
    Command c{};
    c.command = control->command;
    if (control->command == AUDIO_CMD_SETUP) {
        c.channels = control->setup.channels;
        c.rate = control->setup.rate;
        c.bits = control->setup.bits;
        if (answer.fail_setup) {
            audio_error = "device refused the set-up";
            received.push_back(c);
            return -1;
        }
        // The granted values are written back into the control block, where the caller finds them.
        // For example, a request for 44100 Hz comes back as 44000.
        if (answer.channels)
            control->setup.channels = answer.channels;
        if (answer.rate)
            control->setup.rate = answer.rate;
        if (answer.bits)
            control->setup.bits = answer.bits;
    } else if (control->command == AUDIO_CMD_WRITE) {
        c.count = control->write.count;
        c.left = control->write.left;
        c.right = control->write.right;
        c.quantize = control->write.quantize;
        c.stats = control->write.stats;
        // The copy is made during the call because stream() refills the same arrays for later
        // blocks.
        c.first.assign(c.left, c.left + c.count);
        // A null right channel means mono output, and there is nothing to copy.
        if (c.right)
            c.second.assign(c.right, c.right + c.count);
        if (answer.fail_write) {
            audio_error = "device write failed";
            received.push_back(c);
            return -1;
        }
        // Assigned on every successful write, so a null warn_write also clears an earlier warning.
        audio_warning = warn_write;
    }
    received.push_back(c);
    return 0;
}

class SendOutput : public testing::Test {
protected:
    player p{};
    lyn_header header{};
    lyn_pcm pcm{};
    std::string err;

    void SetUp() override
    {
        // Tests call SetUp again in mid-test, when a converter may exist. It has to be freed
        // before the record is cleared, or its only pointer would be lost.
        resample_stream_free(p.converter);
        p = {};
        header = {};
        err.clear();
        received.clear();
        // All zero means that the device grants each request and that nothing fails.
        answer = {};
        warn_write = nullptr;
        p.output_module = fake_module;
        p.quantize = AUDIO_QUANT_ROUND;
        // A gain of exactly 1.0, so the samples are not scaled.
        p.gain_factor = LYN_FIXED_ONE;
        header.layer_no = LYN_LAYER_3;
        header.channel_mode = LYN_MODE_STEREO;
        header.sample_rate = 44100;
        // One block of 1152 samples at 44100 Hz lasts about 26 ms.
        lyn_timer_set(&header.frame_time, 0, 1152, 44100);
        stream(2, 44100, 1152);
    }
    void TearDown() override { resample_stream_free(p.converter); }

    // Fills both channels even for a mono stream, so a test can tell by address which of them was
    // used.
    void stream(unsigned channels, unsigned rate, unsigned length)
    {
        pcm.pcm_channels = static_cast<uint16_t>(channels);
        pcm.pcm_rate = rate;
        pcm.pcm_length = static_cast<uint16_t>(length);
        header.sample_rate = rate;
        for (unsigned i = 0; i < length; ++i) {
            // A ramp with a step of 4096, mirrored in the second channel. The last of 1152 samples
            // is 1151 * 4096 = 4714496, under 2 % of LYN_FIXED_ONE, so clipping plays no part.
            pcm.pcm_samples[0][i] = static_cast<lyn_fixed_t>(i) << 12;
            pcm.pcm_samples[1][i] = -(static_cast<lyn_fixed_t>(i) << 12);
        }
    }

    // Messages add up in err over several calls, which lets tests check that a warning comes once
    // per run and not once per block.
    lyn_flow send()
    {
        testing::internal::CaptureStderr();
        const lyn_flow result = send_output(&p, &header, &pcm);
        err += testing::internal::GetCapturedStderr();
        return result;
    }

    // Returns copies, so a result stays as it was when later blocks add to the record.
    std::vector<Command> of(audio_command command) const
    {
        std::vector<Command> v;
        for (const Command &c : received)
            if (c.command == command)
                v.push_back(c);
        return v;
    }

    // Warnings go through the player's reporter on standard error.
    void expect_message(const std::string &text)
    {
        EXPECT_NE(err.find("output: " + text), std::string::npos) << err;
    }
};

}  // namespace

TEST_F(SendOutput, ChannelSelection)
{
    // These addresses stay good through the SetUp calls below, as pcm is refilled in place and
    // never replaced.
    const lyn_fixed_t *first = pcm.pcm_samples[0], *second = pcm.pcm_samples[1];
    // The last two columns are addresses, not contents: at equal rates the decoded arrays go to
    // the module uncopied, and mono on two channels passes one array twice.
    struct Case {
        unsigned channels;
        int mode, select;
        unsigned device_channels;
        const lyn_fixed_t *left, *right;
    } cases[] = {
        {2, LYN_MODE_STEREO, SELECT_AS_DECODED, 2, first, second},
        {2, LYN_MODE_JOINT, SELECT_BOTH, 2, first, second},
        {2, LYN_MODE_STEREO, SELECT_FIRST, 1, first, nullptr},
        {2, LYN_MODE_STEREO, SELECT_SECOND, 1, second, nullptr},
        {2, LYN_MODE_DUAL, SELECT_DUAL_FIRST, 1, first, nullptr},
        {1, LYN_MODE_SINGLE, SELECT_AS_DECODED, 1, first, nullptr},
        {1, LYN_MODE_SINGLE, SELECT_BOTH, 2, first, first},
        {1, LYN_MODE_SINGLE, SELECT_MIX, 1, first, nullptr},
    };
    for (const Case &c : cases) {
        // Clears the negotiated format left by the previous row; without it a row with the same
        // format would see no set-up.
        SetUp();
        p.channel_select = c.select;
        header.channel_mode = c.mode;
        stream(c.channels, 44100, 1152);
        ASSERT_EQ(send(), LYN_FLOW_PROCEED);
        const auto setups = of(AUDIO_CMD_SETUP);
        const auto writes = of(AUDIO_CMD_WRITE);
        ASSERT_EQ(setups.size(), 1u);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(setups[0].channels, c.device_channels);
        EXPECT_EQ(setups[0].rate, 44100u);
        EXPECT_EQ(writes[0].count, 1152u);
        EXPECT_EQ(writes[0].left, c.left);
        EXPECT_EQ(writes[0].right, c.right);
        EXPECT_EQ(writes[0].quantize, AUDIO_QUANT_ROUND);
        EXPECT_EQ(writes[0].stats, &p.play_stats.levels);
        EXPECT_EQ(p.play_stats.frames_output, 1u);
        EXPECT_EQ(p.converter, nullptr);
    }
}

TEST_F(SendOutput, DualChannelWarnsOncePerRun)
{
    header.channel_mode = LYN_MODE_DUAL;
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    // The choice is stored in the player, so the second block finds a selection already made and
    // does not warn again.
    EXPECT_EQ(p.channel_select, SELECT_DUAL_FIRST);
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    const auto writes = of(AUDIO_CMD_WRITE);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].right, nullptr);
    expect_message("no channel selected for dual channel; using first");
    // The first and last occurrence are the same, so the text appears exactly once.
    EXPECT_EQ(err.find("using first"), err.rfind("using first"));
}

TEST_F(SendOutput, SetsUpAgainOnlyWhenChannelsOrRateChange)
{
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    // Two blocks of the same format share one set-up. The channel change and then the rate change
    // below bring the total to three, for four writes.
    EXPECT_EQ(of(AUDIO_CMD_SETUP).size(), 1u);
    stream(1, 44100, 1152);
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    stream(1, 48000, 1152);
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    const auto setups = of(AUDIO_CMD_SETUP);
    ASSERT_EQ(setups.size(), 3u);
    EXPECT_EQ(setups[1].channels, 1u);
    EXPECT_EQ(setups[2].rate, 48000u);
    EXPECT_EQ(p.rate_decoded, 48000u);
    EXPECT_EQ(p.channels_decoded, 1u);
    EXPECT_EQ(of(AUDIO_CMD_WRITE).size(), 4u);
    EXPECT_EQ(p.play_stats.frames_output, 4u);
}

TEST_F(SendOutput, FallBackWarnings)
{
    p.bits_request = 24;
    p.rate_request = 44100;
    // In order: channels, rate, bits, then the two failure switches. Each of the three values
    // differs from the request, so each gives its own warning.
    answer = {1, 44000, 16, false, false};
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    const auto setups = of(AUDIO_CMD_SETUP);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].bits, 24u);
    // The device fields keep what was granted, while the recorded set-up above keeps the 24 bits
    // that were asked for.
    EXPECT_EQ(p.channels_device, 1u);
    EXPECT_EQ(p.rate_device, 44000u);
    EXPECT_EQ(p.bits_device, 16u);
    expect_message("stereo output not available; using first channel (use -m to mix)");
    expect_message("bit depth 24 not available; using 16");
    expect_message("sample frequency 44100 Hz not available; using 44000 Hz");
    // 100 Hz is within 2 % of 44100: no resampling, the device runs slow.
    EXPECT_EQ(p.converter, nullptr);
    const auto writes = of(AUDIO_CMD_WRITE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].count, 1152u);
    EXPECT_EQ(writes[0].left, pcm.pcm_samples[0]);
    EXPECT_EQ(writes[0].right, nullptr);

    // A mono stream on a stereo-only device gets its channel twice.
    SetUp();
    // The opposite mismatch: one decoded channel, and a device that insists on two.
    answer.channels = 2;
    stream(1, 44100, 1152);
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    expect_message("mono output not available; forcing stereo");
    EXPECT_EQ(of(AUDIO_CMD_WRITE)[0].right, pcm.pcm_samples[0]);
}

TEST_F(SendOutput, VeryQuietGivesNoWarnings)
{
    // The level that -Q sets. The dual channel mode, the bit depth and the rate would each print a
    // message at the normal level.
    p.message_level = -2;
    p.bits_request = 24;
    header.channel_mode = LYN_MODE_DUAL;
    answer = {2, 32000, 16, false, false};
    send();
    EXPECT_EQ(err, "");
}

// The samples written so far, one channel, in order.
std::vector<lyn_fixed_t> written(const std::vector<Command> &writes, bool second = false)
{
    // How many samples a single write carries is up to the converter, so the tests judge the
    // joined stream and not the separate writes.
    std::vector<lyn_fixed_t> all;
    for (const Command &c : writes)
        all.insert(all.end(), (second ? c.second : c.first).begin(), (second ? c.second : c.first).end());
    return all;
}

TEST_F(SendOutput, ResamplesWhenTheDeviceRateDiffers)
{
    // 22050 to 44100 Hz doubles the count: three blocks of 1152 become 3 * 2304 = 6912 samples,
    // but only after the flush, as the converter holds some back.
    stream(2, 22050, 1152);
    p.rate_request = 44100;
    for (int block = 0; block < 3; ++block)
        ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    ASSERT_NE(p.converter, nullptr);
    expect_message("resampling 22050 Hz to 44100 Hz");
    // The output lines up with the input: the first written sample is the
    // first decoded one, and once flushed there are exactly twice as many.
    ASSERT_EQ(flush_output(&p), 0);
    auto writes = of(AUDIO_CMD_WRITE);
    const auto left = written(writes), right = written(writes, true);
    ASSERT_EQ(left.size(), 3u * 2304);
    ASSERT_EQ(right.size(), left.size());
    // Converted samples come from other buffers than the decoded ones, and stereo needs one for
    // each channel.
    for (const Command &c : writes) {
        EXPECT_NE(c.left, pcm.pcm_samples[0]);
        EXPECT_NE(c.right, nullptr);
        EXPECT_NE(c.right, c.left);
    }
    EXPECT_NEAR(left[0], pcm.pcm_samples[0][0], 64);
    // The ramp falls back to its start at every block: away from those
    // edges the converted ramp stays on it, and the right channel mirrors
    // the left.
    for (size_t i = 2304 + 600; i < 2304 + 1700; ++i) {
        EXPECT_NEAR(left[i], static_cast<double>(i - 2304) / 2 * 4096, 4096.0 * 0.01) << i;
        EXPECT_NEAR(right[i], -left[i], 2) << i;
    }
    // Flushing again has nothing more to give.
    ASSERT_EQ(flush_output(&p), 0);
    EXPECT_EQ(of(AUDIO_CMD_WRITE).size(), writes.size());

    // A stereo-only device with a mono stream: one conversion, sent twice.
    SetUp();
    // No rate is requested here; the device itself answers 44100 Hz to a 22050 Hz stream, which
    // brings in the converter just the same.
    answer = {2, 44100, 16, false, false};
    stream(1, 22050, 1152);
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    writes = of(AUDIO_CMD_WRITE);
    ASSERT_FALSE(writes.empty());
    for (const Command &c : writes)
        EXPECT_EQ(c.left, c.right);

    // Back to a matching rate: what the converter held is written first,
    // in full, then the block as it is.
    stream(1, 44100, 1152);
    ASSERT_EQ(send(), LYN_FLOW_PROCEED);
    EXPECT_EQ(p.converter, nullptr);
    writes = of(AUDIO_CMD_WRITE);
    // Two converted blocks of 2304 and one unconverted block of 1152 make 5760. A smaller total
    // would mean that the converter's tail was dropped at the change of rate.
    ASSERT_EQ(written(writes).size(), 2u * 2304 + 1152);
    EXPECT_EQ(writes.back().count, 1152u);
    EXPECT_EQ(writes.back().left, pcm.pcm_samples[0]);
}

TEST_F(SendOutput, RefusedRatioAbortsAndRetriesNextBlock)
{
    stream(2, 48000, 1152);
    // The stream is at 48000 Hz, nearly seven times this rate, and the converter refuses that
    // ratio.
    answer.rate = 7000;
    EXPECT_EQ(send(), LYN_FLOW_ABORT);
    expect_message("cannot resample 48000 Hz to 7000 Hz");
    // The decoded rate must not be left at 48000: the next block would then look already set up
    // and skip the negotiation. With 0 it differs again, hence two set-ups after two blocks.
    EXPECT_EQ(p.rate_decoded, 0u);
    EXPECT_EQ(p.converter, nullptr);
    EXPECT_TRUE(of(AUDIO_CMD_WRITE).empty());
    EXPECT_EQ(send(), LYN_FLOW_ABORT);
    EXPECT_EQ(of(AUDIO_CMD_SETUP).size(), 2u);
}

TEST_F(SendOutput, ModuleFailuresAbort)
{
    answer.fail_setup = true;
    EXPECT_EQ(send(), LYN_FLOW_ABORT);
    expect_message("device refused the set-up");
    // A refused set-up ends the block before any samples reach the module.
    EXPECT_TRUE(of(AUDIO_CMD_WRITE).empty());

    SetUp();
    answer.fail_write = true;
    EXPECT_EQ(send(), LYN_FLOW_ABORT);
    expect_message("device write failed");
    // Only blocks that were really written are counted.
    EXPECT_EQ(p.play_stats.frames_output, 0u);
}

TEST_F(SendOutput, DeviceWarningOncePerFile)
{
    warn_write = "dev: underrun";
    send();
    send();
    // Comparing the whole text shows that the second write, which warned as well, added nothing.
    EXPECT_EQ(err, "output: dev: underrun\n");
    // The next file (its first block) may warn again; a quiet write does not.
    p.play_stats.frames_output = 0;
    err.clear();
    send();
    expect_message("dev: underrun");
    // A counter of 0 makes the next block the first of a file, but with no warning from the module
    // there is nothing to print.
    warn_write = nullptr;
    p.play_stats.frames_output = 0;
    err.clear();
    send();
    EXPECT_EQ(err, "");

    warn_write = "dev: underrun";
    p.message_level = -2;
    p.play_stats.frames_output = 0;
    send();
    EXPECT_EQ(err, "");
    // This global outlives the fixture, so it is cleared for the tests that run after this one.
    audio_warning = nullptr;
}

TEST(UpdateGain, TargetsAndClamps)
{
    player p{};
    // A stale factor, to show that it is worked out again even when no target is named and both
    // shares are 0 dB.
    p.gain_factor = 12345;
    EXPECT_EQ(update_gain(&p, 0, 0.0), 0.0);
    EXPECT_EQ(p.gain_factor, LYN_FIXED_ONE);

    // -a 18 with a +3 dB file adjustment: the user's share gives way.
    p.user_gain_db = 18.0;
    // 18 + 3 = 21 dB is over the ceiling of 18. The file's share is kept whole and the user's is
    // cut to 18 - 3 = 15.
    EXPECT_EQ(update_gain(&p, GAIN_FILE_ADJUST, 3.0), 18.0);
    EXPECT_EQ(p.user_gain_db, 15.0);
    EXPECT_EQ(p.file_adjust_db, 3.0);
    // Decibels become a factor by 10^(dB/20), then are scaled by 2^28 and rounded. At 18 dB this
    // is about 7.94, just under the 8.0 that a signed 32-bit value with 28 fraction bits cannot
    // hold.
    EXPECT_EQ(p.gain_factor, static_cast<lyn_fixed_t>(std::pow(10.0, 0.9) * 268435456.0 + 0.5));

    // -300 + 3 is held at the floor of -175, so the user's share becomes -175 - 3 = -178, below
    // the floor itself; the limit applies to the sum.
    EXPECT_EQ(update_gain(&p, GAIN_USER, -300.0), -175.0);
    EXPECT_EQ(p.user_gain_db, -178.0);
    // 10^-8.75 * 2^28 is about 0.48, less than one unit, so either 0 or 1 is accepted.
    EXPECT_GE(p.gain_factor, 0);
    EXPECT_LE(p.gain_factor, 1);

    // User gain back to 0 and the file adjustment cancelled: exactly 1.0.
    update_gain(&p, GAIN_USER, 0.0);
    // GAIN_ADD changes the file's share by the amount given instead of replacing it: 3 - 3 = 0.
    EXPECT_EQ(update_gain(&p, GAIN_FILE_ADJUST | GAIN_ADD, -3.0), 0.0);
    EXPECT_EQ(p.gain_factor, LYN_FIXED_ONE);

    EXPECT_DOUBLE_EQ(update_gain(&p, GAIN_USER, -6.0), -6.0);
    EXPECT_EQ(p.gain_factor, static_cast<lyn_fixed_t>(std::pow(10.0, -0.3) * 268435456.0 + 0.5));

    // "+" forty times from 0 dB stops at the +18 dB ceiling.
    update_gain(&p, GAIN_USER, 0.0);
    double total = 0;
    // Forty steps of 0.5 would make 20 dB; the ceiling is reached after 36. The user's share stays
    // at 18 as well, so the extra steps are not stored up and a later step down takes effect at
    // once.
    for (int i = 0; i < 40; ++i)
        total = update_gain(&p, GAIN_USER | GAIN_ADD, 0.5);
    EXPECT_EQ(total, 18.0);
    EXPECT_EQ(p.user_gain_db, 18.0);
}
