// The sound device output through real ALSA without a sound card: an ALSA
// configuration of the test's own defines PCMs of type "file" over the
// "null" PCM, which write exactly what was played into a file or a FIFO.
// The FIFO, read by the test, stands in for the device's clock: the player
// gets on only as fast as the test takes the audio.
#include "pty_run.h"
#include "support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace trevo_test;

namespace {

// 116 frames of 1152 samples, 44100 Hz stereo, with lame's information frame.
const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";
constexpr size_t sample_bytes = 132300 * 2 * 2;  // the 3 s lame was given, as 16-bit stereo

const char system_config[] = "/usr/share/alsa/alsa.conf";

bool alsa_built()
{
    RunResult r = run_trevo({"--help"});
    return r.out.find("\n  alsa    ") != std::string::npos;
}

#define SKIP_WITHOUT_ALSA()                                                                                  \
    do {                                                                                                     \
        if (!alsa_built())                                                                                   \
            GTEST_SKIP() << "trevo built without ALSA support (Debian package libasound2-dev)";              \
    } while (0)

class AlsaOutput : public testing::Test {
public:
    void SetUp() override
    {
        SKIP_WITHOUT_ALSA();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        write_file(config, "pcm.capture {\n"
                           "  type file\n"
                           "  slave.pcm \"null\"\n"
                           "  file \"" +
                               captured +
                               "\"\n"
                               "  format \"raw\"\n"
                               "}\n"
                               // A device whose rate is fixed: the plug converts
                               // formats but resamples only when asked to.
                               "pcm.fixed48 {\n"
                               "  type plug\n"
                               "  slave { pcm \"capture\"; rate 48000 }\n"
                               "}\n"
                               "pcm.fixed44k {\n"
                               "  type plug\n"
                               "  slave { pcm \"capture\"; rate 44000 }\n"
                               "}\n"
                               "pcm.paced {\n"
                               "  type file\n"
                               "  slave.pcm \"null\"\n"
                               "  file \"" +
                               fifo +
                               "\"\n"
                               "  format \"raw\"\n"
                               "}\n"
                               // A device of linear formats only (no float).
                               "pcm.linear16 {\n"
                               "  type linear\n"
                               "  slave { pcm \"capture\"; format S16_LE }\n"
                               "}\n"
                               // Writes fail as when the device goes away.
                               "pcm.broken {\n"
                               "  type file\n"
                               "  slave.pcm \"null\"\n"
                               "  file \"/dev/full\"\n"
                               "  format \"raw\"\n"
                               "}\n");
        env_value = std::string(system_config) + ":" + config;
        env = "ALSA_CONFIG_PATH=" + shell_quote(env_value);
    }

    // What `-o raw:` writes with the same options.
    std::string raw_output(std::vector<std::string> args)
    {
        const std::string out = tmp.file("reference.raw");
        args.insert(args.begin(), {"-q", "-o", "raw:" + out});
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(out);
    }

    RunResult play(const std::string &device, std::vector<std::string> args)
    {
        std::remove(captured.c_str());
        args.insert(args.begin(), {"-o", "alsa:" + device});
        return run_trevo(args, "/dev/null", env);
    }

    TempDir tmp;
    std::string config = tmp.file("asound.conf");
    std::string captured = tmp.file("captured.raw");
    std::string fifo = tmp.file("device.fifo");
    std::string env_value, env;
};

TEST_F(AlsaOutput, PlaysTheSameSamplesAsRawOutput)
{
    struct Case {
        std::vector<std::string> options;
    } cases[] = {
        {{}},                            // 16-bit stereo 44100 Hz
        {{"-m"}},                        // mono
        {{"--downsample"}},              // 22050 Hz
        {{"-m", "--downsample"}},        // mono 22050 Hz
        {{"-b", "24"}},                  // 24-bit
        {{"-b", "24", "-1"}},            // 24-bit mono
        {{"-b", "24", "--downsample"}},  // 24-bit 22050 Hz
        {{"-b", "32", "-d"}},            // 32-bit, rounded
    };
    for (const Case &c : cases) {
        std::string name;
        for (const auto &o : c.options)
            name += o + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = c.options;
        args.push_back(sample);
        const std::string expected = raw_output(args);
        args.insert(args.begin(), "-q");
        RunResult r = play("capture", args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_GT(expected.size(), 100000u);
        EXPECT_TRUE(read_file(captured) == expected)
            << read_file(captured).size() << " bytes captured, " << expected.size() << " expected";
    }
}

TEST_F(AlsaOutput, EveryRateRatioPlaysAllItsSamples)
{
    // The rate converter's pieces grow with the ratio: at 192000 / 8000
    // one frame of 576 samples becomes 13824, twice what the device module
    // packs at once. Every sample reaches the device, as it reaches a file.
    const std::string tone8k = fixture_path("tone8k.mp3");
    const struct {
        const std::string *file;
        const char *rate;
    } cases[] = {
        {&tone8k, "8000"},  {&tone8k, "16000"},  {&tone8k, "44100"},  {&tone8k, "48000"},
        {&tone8k, "96000"}, {&tone8k, "192000"}, {&sample, "192000"}, {&sample, "8000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.file + " -R " + c.rate);
        const std::string expected = raw_output({"-R", c.rate, *c.file});
        RunResult r = play("capture", {"-q", "-R", c.rate, *c.file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
        EXPECT_GT(expected.size(), 10000u);
        const std::string got = read_file(captured);
        EXPECT_TRUE(got == expected) << got.size() << " bytes captured, " << expected.size() << " expected";
    }
}

TEST_F(AlsaOutput, DeviceFormatComesBackToThePlayer)
{
    // A refused rate goes through the player's resampler, as -R would.
    RunResult r = play("fixed48", {sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("output: sample frequency 44100 Hz not available; using 48000 Hz\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("output: resampling 44100 Hz to 48000 Hz\n"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(captured) == raw_output({"-R", "48000", sample}));

    // Within 2 % the device simply runs at its own rate.
    r = play("fixed44k", {sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("output: sample frequency 44100 Hz not available; using 44000 Hz\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("resampling"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(captured) == raw_output({sample}));

    // A depth the device has no format for: the nearest one it has.
    r = play("capture", {"-b", "8", sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("output: bit depth 8 not available; using 16\n"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(captured) == raw_output({"-b", "16", sample}));
}

// Float samples where the device takes them; otherwise integers, which
// only -v mentions.
TEST_F(AlsaOutput, FloatWhereTheDeviceTakesIt)
{
    RunResult r = play("capture", {"-q", "--float", sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(captured) == raw_output({"--float", sample}));

    r = play("linear16", {"-q", "--float", sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(captured) == raw_output({sample}));
    r = play("linear16", {"-v", "--float", sample});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("output: float samples not available; using 16-bit integers\n"), std::string::npos)
        << r.err;
}

TEST_F(AlsaOutput, FailuresGiveTheLibraryMessageAndStatus4)
{
    struct Case {
        std::string device, prefix;
    } cases[] = {
        {"hw:9", "audio: hw:9: "},
        {"no-such-pcm", "audio: no-such-pcm: "},
        {"broken", "output: broken: "},  // writes fail while playing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        RunResult r = play(c.device, {"-q", sample});
        EXPECT_EQ(r.status, 4);
        // One line of ours, with the library's text and none of its own
        // diagnostics.
        ASSERT_EQ(r.err.rfind(c.prefix, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), c.prefix.size() + 2) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// Without -o the program plays on the device "default" (in a build whose
// default output is the sound device), exactly what -o raw: writes; where
// that device cannot be opened it says so and how to decode without it.
TEST_F(AlsaOutput, NoOutputOptionPlaysOnTheDefaultDevice)
{
    const std::string defaults = tmp.file("default.conf");
    write_file(defaults, "pcm.!default {\n"
                         "  type file\n"
                         "  slave.pcm \"null\"\n"
                         "  file \"" +
                             captured +
                             "\"\n"
                             "  format \"raw\"\n"
                             "}\n");
    const std::string missing = tmp.file("missing.conf");
    write_file(missing, "pcm.!default {\n  type hw\n  card 31\n}\n");
    const std::string with_default = "ALSA_CONFIG_PATH=" + shell_quote(env_value + ":" + defaults);
    const std::string without_device = "ALSA_CONFIG_PATH=" + shell_quote(env_value + ":" + missing);
    const std::string expected = raw_output({sample});
    ASSERT_GT(expected.size(), 100000u);

    struct Case {
        std::vector<std::string> options;
        bool plays;  // on the device "default"
    } cases[] = {
#ifdef TREVO_AUDIO_DEFAULT_ALSA
        {{}, true},
#else
        {{}, false},
#endif
        {{"-o", "alsa"}, true},  // a bare type name
        {{"-o", "alsa:"}, true},
        {{"-o", "null"}, false},
        {{"-o", "null:"}, false},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const auto &o : c.options)
            name += o + " ";
        SCOPED_TRACE(name);
        std::remove(captured.c_str());
        std::vector<std::string> args = c.options;
        args.push_back(sample);
        RunResult r = run_trevo(args, "/dev/null", with_default);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.plays) {
            EXPECT_TRUE(read_file(captured) == expected) << read_file(captured).size() << " bytes captured";
        } else {
            EXPECT_FALSE(file_exists(captured));
        }

        // No device: status 4 and the message names the device and -o null.
        r = run_trevo(args, "/dev/null", without_device);
        if (c.plays) {
            EXPECT_EQ(r.status, 4);
            EXPECT_NE(r.err.find("audio: default: "), std::string::npos) << r.err;
            if (c.options.empty()) {
                EXPECT_NE(r.err.find("-o null"), std::string::npos) << r.err;
            }
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }

    // The banner names the output used without -o.
    RunResult r = run_trevo({sample}, "/dev/null", with_default);
#ifdef TREVO_AUDIO_DEFAULT_ALSA
    EXPECT_NE(r.err.find(" (output: alsa:default)\n"), std::string::npos) << r.err;
#else
    EXPECT_NE(r.err.find(" (output: null)\n"), std::string::npos) << r.err;
#endif
}

// The player on a pseudo-terminal (so keyboard control is on by default)
// playing to the FIFO device.
class PtyPlayer {
public:
    PtyPlayer(const std::string &fifo_path, const std::string &config_path, std::vector<std::string> args)
    {
        fifo_ = open(fifo_path.c_str(), O_RDONLY | O_NONBLOCK);
        // The FIFO holds a known amount (0.37 s of 16-bit stereo at 44100
        // Hz) whatever the system's page size.
        if (fifo_ >= 0)
            fcntl(fifo_, F_SETPIPE_SZ, 65536);
        pid_ = pty_spawn(
            std::move(args), nullptr,
            [&] {
                close(fifo_);
                setenv("ALSA_CONFIG_PATH", config_path.c_str(), 1);
            },
            &master_);
    }
    ~PtyPlayer()
    {
        pty_end(pid_, exited_, master_);
        if (fifo_ >= 0)
            close(fifo_);
    }
    bool started() const { return fifo_ >= 0 && pid_ > 0; }

    // Follows the run, taking what the device was given up to `limit`
    // bytes in all, until `until` holds or the time runs out. Returns
    // whether it held.
    template <class Until>
    bool pump(Until until, int timeout_ms = 20000, size_t limit = SIZE_MAX)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!until()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            const bool hold = audio.size() >= limit;
            struct pollfd pf = {hold ? master_ : fifo_, POLLIN, 0};
            poll(&pf, 1, 10);
            if (!hold)
                take(limit - audio.size());
            read_screen();
            if (!exited_) {
                int status;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited_ = true;
                    status_ = status;
                }
            }
        }
        return true;
    }

    bool take_bytes(size_t total)
    {
        return pump([&] { return audio.size() >= total; }, 20000, total);
    }
    bool screen_shows(const std::string &text)
    {
        return pump([&] { return screen.find(text) != std::string::npos; });
    }
    // Everything up to the end of the run; false if it does not end.
    bool finish()
    {
        bool ok = pump([&] { return exited_; });
        take(SIZE_MAX);
        read_screen();
        return ok;
    }
    // Watches the terminal for `ms` milliseconds without taking audio.
    void hold_for(int ms)
    {
        pump([] { return false; }, ms, audio.size());
    }
    // True when nothing reaches the device for `ms` milliseconds.
    bool silent_for(int ms)
    {
        const size_t before = audio.size();
        pump([] { return false; }, ms);
        return audio.size() == before;
    }

    void type(const char *keys) { (void)!write(master_, keys, std::strlen(keys)); }
    int exit_status() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    bool terminal_restored() const
    {
        struct termios t;
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }

    std::string audio, screen;

private:
    void take(size_t most)
    {
        char buf[65536];
        while (most > 0) {
            const ssize_t got = read(fifo_, buf, sizeof buf < most ? sizeof buf : most);
            if (got <= 0)
                break;
            audio.append(buf, static_cast<size_t>(got));
            most -= static_cast<size_t>(got);
        }
    }
    void read_screen()
    {
        char buf[4096];
        ssize_t got;
        while ((got = read(master_, buf, sizeof buf)) > 0)
            screen.append(buf, static_cast<size_t>(got));
    }

    int fifo_ = -1, master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool is_prefix_of(const std::string &part, const std::string &whole)
{
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

TEST_F(AlsaOutput, TheDevicePacesTheStatusLine)
{
    PtyPlayer run(fifo, env_value, {"-v", "-o", "alsa:paced", sample});
    ASSERT_TRUE(run.started());
    // Half a second taken: the time shown cannot be much further on (the
    // FIFO holds a fraction of a second), though the file lasts three.
    ASSERT_TRUE(run.take_bytes(88200));
    run.hold_for(300);
    EXPECT_NE(run.screen.find(" 00:00:00/00:00:03 0% Layer III"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find(" 00:00:02/"), std::string::npos) << run.screen;
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.exit_status(), 0) << run.screen;
    EXPECT_NE(run.screen.find(" 00:00:03/00:00:03 "), std::string::npos) << run.screen;
    EXPECT_EQ(run.audio.size(), sample_bytes);
}

TEST_F(AlsaOutput, KeysQuitSkipPauseAndResume)
{
    const std::string reference = raw_output({"-d", sample});
    ASSERT_EQ(reference.size(), sample_bytes);

    {
        SCOPED_TRACE("q quits at once");
        PtyPlayer run(fifo, env_value, {"-d", "-o", "alsa:paced", sample, sample});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.take_bytes(50000));
        run.type("q");
        ASSERT_TRUE(run.finish()) << run.screen;
        EXPECT_EQ(run.exit_status(), 0) << run.screen;
        EXPECT_LT(run.audio.size(), sample_bytes / 2);
        EXPECT_TRUE(is_prefix_of(run.audio, reference));
        EXPECT_EQ(count_of(run.screen, " frames decoded ("), 1u) << run.screen;
        EXPECT_TRUE(run.terminal_restored());
    }
    {
        SCOPED_TRACE("f skips to the next file");
        PtyPlayer run(fifo, env_value, {"-d", "-o", "alsa:paced", sample, sample});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.take_bytes(50000));
        run.type("f");
        ASSERT_TRUE(run.finish()) << run.screen;
        EXPECT_EQ(run.exit_status(), 0) << run.screen;
        ASSERT_GT(run.audio.size(), sample_bytes);
        EXPECT_LT(run.audio.size(), sample_bytes * 3 / 2);
        const size_t cut = run.audio.size() - sample_bytes;
        EXPECT_TRUE(is_prefix_of(run.audio.substr(0, cut), reference));
        EXPECT_TRUE(run.audio.substr(cut) == reference);
        EXPECT_EQ(count_of(run.screen, " frames decoded ("), 2u) << run.screen;
    }
    {
        SCOPED_TRACE("p pauses, p resumes, nothing lost");
        PtyPlayer run(fifo, env_value, {"-d", "-o", "alsa:paced", sample});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.take_bytes(50000));
        run.type("p");
        ASSERT_TRUE(run.screen_shows(" --Paused--")) << run.screen;
        // What was written before the pause drains away; then nothing
        // comes while paused.
        run.silent_for(300);
        EXPECT_TRUE(run.silent_for(500));
        EXPECT_LT(run.audio.size(), sample_bytes);
        run.type("p");
        ASSERT_TRUE(run.finish()) << run.screen;
        EXPECT_EQ(run.exit_status(), 0) << run.screen;
        EXPECT_TRUE(run.audio == reference) << run.audio.size() << " bytes";
        EXPECT_TRUE(run.terminal_restored());
    }
}

// The seeking keys move playback by exactly their amount: the output
// follows a full decode up to some sample, then goes on with the full
// decode's samples that far ahead or back (from the file's start where the
// seek back would reach before it).
struct SeekCase {
    const char *keys;
    double before;  // seconds taken from the device before the key
    long shift;     // seconds moved
};

void check_seeks(AlsaOutput &t, const std::string &file, const std::vector<SeekCase> &cases)
{
    const std::string reference = t.raw_output({"-d", file});
    constexpr size_t second = 44100 * 4;  // bytes of 16-bit stereo
    for (const SeekCase &c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " after " + std::to_string(c.before) + " s");
        PtyPlayer run(t.fifo, t.env_value, {"-d", "-o", "alsa:paced", file});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.take_bytes(static_cast<size_t>(c.before * second)));
        run.type(c.keys);
        ASSERT_TRUE(run.finish()) << run.screen;
        EXPECT_EQ(run.exit_status(), 0) << run.screen;

        // Where the output leaves the full decode.
        size_t at = 0;
        while (at < run.audio.size() && at < reference.size() && run.audio[at] == reference[at])
            ++at;
        at -= at % 4;
        ASSERT_GE(at, static_cast<size_t>(c.before * second) / 2);
        ASSERT_LT(at, static_cast<size_t>(c.before * second) + 2 * second);
        long from = static_cast<long>(at) + c.shift * static_cast<long>(second);
        if (from < 0)
            from = 0;
        const std::string rest = run.audio.substr(at);
        const std::string expected = reference.substr(static_cast<size_t>(from));
        EXPECT_EQ(rest.size(), expected.size());
        EXPECT_TRUE(rest == expected) << "output from byte " << at << " is not the decode from byte " << from;
    }
}

TEST_F(AlsaOutput, SeekingKeysMoveByTheirAmountExactly)
{
    // Padded as the standard does it, a seek forward jumps to the frames
    // it needs; without the padding it passes over the frames in between.
    for (bool padded : {true, false}) {
        SCOPED_TRACE(padded ? "padded" : "never padded");
        const std::string file = tmp.file("noise.mp2");
        write_file(file, noise_stream(100, 1, padded));
        check_seeks(
            *this, file,
            {{".", 5, 10}, {":", 5, 60}, {",", 30, -10}, {";", 70, -60}, {",", 4, -10}, {"..", 5, 20}});
    }
}

// Layer III from lame, where the run-up covers the bit reservoir too: a
// constant bit rate file with its information frame (forward seeks jump)
// and a variable one (frames passed over).
class PeerAlsaSeek : public AlsaOutput {};

TEST_F(PeerAlsaSeek, LameLayerIIIIsExact)
{
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("lame");
    const std::string wav = tmp.file("noise.wav"), cbr = tmp.file("cbr.mp3"), vbr = tmp.file("vbr.mp3");
    RunResult r =
        run_shell("sox -n -r 44100 -c 2 -b 16 " + shell_quote(wav) +
                  " synth 75 pinknoise vol 0.3 && lame --quiet -b 128 " + shell_quote(wav) + " " +
                  shell_quote(cbr) + " && lame --quiet -V 4 " + shell_quote(wav) + " " + shell_quote(vbr));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &file : {cbr, vbr}) {
        SCOPED_TRACE(file);
        check_seeks(*this, file, {{".", 5, 10}, {":", 5, 60}, {";", 70, -60}});
    }
}

// Past the end of a file a seek goes on with the next file, from its start.
TEST_F(AlsaOutput, SeekingPastTheEndPlaysTheNextFileFromItsStart)
{
    const std::string first = tmp.file("first.mp2"), next = tmp.file("next.mp2");
    write_file(first, noise_stream(12, 7));
    write_file(next, noise_stream(12, 8));
    const std::string one = raw_output({"-d", first}), two = raw_output({"-d", next});
    PtyPlayer run(fifo, env_value, {"-d", "-o", "alsa:paced", first, next});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.take_bytes(3 * 44100 * 4));
    run.type(".");
    ASSERT_TRUE(run.finish()) << run.screen;
    EXPECT_EQ(run.exit_status(), 0) << run.screen;
    ASSERT_GT(run.audio.size(), two.size());
    const size_t cut = run.audio.size() - two.size();
    EXPECT_TRUE(is_prefix_of(run.audio.substr(0, cut), one));
    EXPECT_LT(cut, one.size());
    EXPECT_TRUE(run.audio.substr(cut) == two);
    EXPECT_EQ(run.screen.find("beyond the end"), std::string::npos) << run.screen;
}

TEST_F(AlsaOutput, DeviceFailureOnATerminal)
{
    PtyPlayer run(fifo, env_value, {"-o", "alsa:broken", sample});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.finish()) << run.screen;
    EXPECT_EQ(run.exit_status(), 4) << run.screen;
    EXPECT_NE(run.screen.find("output: broken: "), std::string::npos) << run.screen;
    EXPECT_TRUE(run.terminal_restored());
}

}  // namespace

// Runs in every build: with ALSA the type is listed, without it the
// program says that it has no sound device support.
TEST(AlsaSupport, ListedOrRefused)
{
    RunResult help = run_trevo({"--help"});
    if (help.out.find("\n  alsa    ALSA sound device") != std::string::npos)
        return;
    for (const char *type : {"alsa:", "ALSA:-", "alsa:hw:0"}) {
        RunResult r = run_trevo({"-o", type, sample});
        EXPECT_EQ(r.status, 1) << type;
        EXPECT_NE(r.err.find(": this build has no sound device support\n"), std::string::npos) << r.err;
    }
}
