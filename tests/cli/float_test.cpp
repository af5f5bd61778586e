// Float output (--float): every container holds the same floats, which
// are the decoder's samples over 2^28 (within a 24-bit step of the 24-bit
// integer output, past full scale where gain takes them there); the
// formats without float samples and -b refuse it; sox, ffprobe and mpg123
// agree; files are written at exactly the rate asked for; and the chunk
// WAVE files keep for 64-bit lengths is passed over by every reader.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

const std::string stereo_sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";

std::vector<float> floats(const std::string &bytes, bool big_endian)
{
    std::vector<float> out(bytes.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint32_t v = big_endian ? be_at(bytes, 4 * i, 4) : le_at(bytes, 4 * i, 4);
        out[i] = std::bit_cast<float>(v);
    }
    return out;
}

// A float file read back: what its header says and its samples.
struct float_file {
    bool ok = false;
    unsigned channels = 0, rate = 0, bits = 0;
    uint64_t frames = 0;  // as the header counts them
    std::vector<float> samples;
};

// WAVE: format 3 with its fact chunk, then the data chunk.
float_file read_wave_float(const std::string &f)
{
    float_file r;
    if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0)
        return r;
    EXPECT_EQ(le_at(f, 4, 4), f.size() - 8);
    bool format = false, fact = false;
    for (size_t at = 12; at + 8 <= f.size();) {
        const std::string id = f.substr(at, 4);
        const size_t size = le_at(f, at + 4, 4), body = at + 8;
        if (id == "fmt ") {
            EXPECT_EQ(le_at(f, body, 2), 3u) << "WAVE_FORMAT_IEEE_FLOAT";
            r.channels = le_at(f, body + 2, 2);
            r.rate = le_at(f, body + 4, 4);
            EXPECT_EQ(le_at(f, body + 8, 4), r.rate * 4 * r.channels);
            EXPECT_EQ(le_at(f, body + 12, 2), 4 * r.channels);
            r.bits = le_at(f, body + 14, 2);
            format = true;
        } else if (id == "fact") {
            EXPECT_EQ(size, 4u);
            r.frames = le_at(f, body, 4);
            fact = true;
        } else if (id == "data") {
            EXPECT_TRUE(format && fact) << "format and fact chunks come first";
            EXPECT_EQ(body + size, f.size());
            r.samples = floats(f.substr(body, size), false);
            r.ok = format && fact;
            return r;
        }
        at = body + size + (size & 1);
    }
    return r;
}

// AIFF-C: FVER, COMM with compression type fl32, SSND.
float_file read_aifc_float(const std::string &f)
{
    float_file r;
    if (f.size() < 12 || f.compare(0, 4, "FORM") != 0 || f.compare(8, 4, "AIFC") != 0)
        return r;
    EXPECT_EQ(be_at(f, 4, 4), f.size() - 8);
    bool version = false, common = false;
    for (size_t at = 12; at + 8 <= f.size();) {
        const std::string id = f.substr(at, 4);
        const size_t size = be_at(f, at + 4, 4), body = at + 8;
        if (id == "FVER") {
            EXPECT_EQ(be_at(f, body, 4), 0xA2805140u);
            version = true;
        } else if (id == "COMM") {
            r.channels = be_at(f, body, 2);
            r.frames = be_at(f, body + 2, 4);
            r.bits = be_at(f, body + 6, 2);
            // The 80-bit rate of a whole number: exponent and the top 32 bits.
            const unsigned exponent = be_at(f, body + 8, 2) - 16383;
            r.rate = be_at(f, body + 10, 4) >> (31 - exponent);
            EXPECT_EQ(f.substr(body + 18, 4), "fl32");
            common = true;
        } else if (id == "SSND") {
            EXPECT_TRUE(version && common);
            EXPECT_EQ(be_at(f, body, 4), 0u);
            EXPECT_EQ(body + size, f.size());
            r.samples = floats(f.substr(body + 8, size - 8), true);
            r.ok = version && common;
            return r;
        }
        at = body + size + (size & 1);
    }
    return r;
}

// Sun audio: encoding 6, big-endian floats after the 24-byte header.
float_file read_au_float(const std::string &f)
{
    float_file r;
    if (f.size() < 24 || f.compare(0, 4, ".snd") != 0)
        return r;
    EXPECT_EQ(be_at(f, 4, 4), 24u);
    EXPECT_EQ(be_at(f, 8, 4), f.size() - 24);
    EXPECT_EQ(be_at(f, 12, 4), 6u);
    r.rate = be_at(f, 16, 4);
    r.channels = be_at(f, 20, 4);
    r.bits = 32;
    r.samples = floats(f.substr(24), true);
    r.frames = r.channels ? r.samples.size() / r.channels : 0;
    r.ok = true;
    return r;
}

struct Container {
    const char *name, *file;
    float_file (*read)(const std::string &);
};
const Container containers[] = {
    {"wave", "f.wav", read_wave_float},
    {"aiff", "f.aiff", read_aifc_float},
    {"snd", "f.au", read_au_float},
};

struct Stream {
    const char *name;
    std::string path;
    unsigned channels, rate;
};
const Stream streams[] = {
    {"stereo", stereo_sample, 2, 44100},
    {"mono", fixture_path("l3-lsf-mono.mp3"), 1, 22050},
};

const char *const accuracies[] = {"limited", "full"};

// The host's raw float output of a stream.
std::vector<float> raw_floats(const std::string &path, std::vector<std::string> extra, TempDir &tmp)
{
    const std::string raw = tmp.file("f.raw");
    std::vector<std::string> args = {"-q", "--float", "-o", "raw:" + raw};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    RunResult r = run_trevo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return floats(read_file(raw), std::endian::native == std::endian::big);
}

// Each container, mono and stereo, in both accuracies: the header as
// written and the very floats of the raw output; those within one 24-bit
// step of the 24-bit integers (rounded, not dithered) of the same decode.
TEST(Float, EveryContainerHoldsTheSameFloats)
{
    for (const Stream &s : streams) {
        for (const char *accuracy : accuracies) {
            SCOPED_TRACE(std::string(s.name) + " " + accuracy);
            TempDir tmp;
            const std::string acc = std::string("--accuracy=") + accuracy;
            const std::vector<float> raw = raw_floats(s.path, {acc}, tmp);
            ASSERT_GT(raw.size(), 10000u);

            RunResult r = run_trevo({"-q", "-d", "-b", "24", acc, "-o", "raw:" + tmp.file("i.raw"), s.path});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string ints = read_file(tmp.file("i.raw"));
            ASSERT_EQ(ints.size(), raw.size() * 3);
            double worst = 0;
            for (size_t i = 0; i < raw.size(); ++i) {
                const uint32_t u = le_at(ints, 3 * i, 3);
                const double v = static_cast<int32_t>(u << 8) / 2147483648.0;
                worst = std::max(worst, std::fabs(raw[i] - v));
            }
            EXPECT_LE(worst, 1.0 / (1 << 23)) << "away from the 24-bit samples";

            for (const Container &c : containers) {
                SCOPED_TRACE(c.name);
                const std::string path = tmp.file(c.file);
                r = run_trevo({"-q", "--float", acc, "-o", path, s.path});
                ASSERT_EQ(r.status, 0) << r.err;
                const float_file f = c.read(read_file(path));
                ASSERT_TRUE(f.ok);
                EXPECT_EQ(f.channels, s.channels);
                EXPECT_EQ(f.rate, s.rate);
                EXPECT_EQ(f.bits, 32u);
                EXPECT_EQ(f.frames * s.channels, raw.size());
                ASSERT_EQ(f.samples.size(), raw.size());
                EXPECT_EQ(std::memcmp(f.samples.data(), raw.data(), raw.size() * 4), 0);
            }
        }
    }
}

// What cannot be: CD audio and the hexadecimal text have no float samples,
// and a float has no other depth. The run ends before any output is made.
TEST(Float, Refusals)
{
    struct Case {
        std::vector<std::string> args;
        const char *file, *message;
    };
    const Case cases[] = {
        {{"--float", "-o"}, "x.cdr", "--float is not available with CD audio or hexadecimal output"},
        {{"--float", "-o"}, "x.hex", "--float is not available with CD audio or hexadecimal output"},
        {{"--float", "-b", "24", "-o"}, "x.wav", "--float and --bit-depth cannot be used together"},
        {{"-b", "16", "--float", "-o"}, "x.aiff", "--float and --bit-depth cannot be used together"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TempDir tmp;
        std::vector<std::string> args = c.args;
        args.push_back(tmp.file(c.file));
        args.push_back(stereo_sample);
        RunResult r = run_trevo(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("trevo MPEG Audio"), std::string::npos) << "no banner before the refusal";
        EXPECT_FALSE(file_exists(tmp.file(c.file)));
    }
}

// +12 dB on a tone at half scale: the floats peak near 2.0, beyond what
// integers hold, and the summary counts what integers would have clipped.
TEST(Float, GainGoesPastFullScale)
{
    TempDir tmp;
    const std::string tone = fixture_path("filter-stereo.mp3");  // left: 440 Hz at half scale
    const std::vector<float> plain = raw_floats(tone, {}, tmp);
    const std::vector<float> loud = raw_floats(tone, {"-a", "12"}, tmp);
    ASSERT_EQ(plain.size(), loud.size());
    float peak_plain = 0, peak_loud = 0;
    for (size_t i = 0; i < plain.size(); i += 2) {
        peak_plain = std::max(peak_plain, std::fabs(plain[i]));
        peak_loud = std::max(peak_loud, std::fabs(loud[i]));
    }
    EXPECT_NEAR(peak_plain, 0.5, 0.03);
    EXPECT_NEAR(peak_loud, 2.0, 0.12);
    EXPECT_NEAR(peak_loud / peak_plain, std::pow(10.0, 12 / 20.0), 0.02);

    RunResult f = run_trevo({"--float", "-a", "12", "-o", tmp.file("f.wav"), tone});
    RunResult i = run_trevo({"-a", "12", "-o", tmp.file("i.wav"), tone});
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(i.status, 0);
    const auto summary = [](const std::string &err) { return err.substr(err.rfind("frames decoded")); };
    EXPECT_NE(summary(f.err).find("clipped samples"), std::string::npos) << f.err;
    EXPECT_EQ(summary(f.err), summary(i.err));
}

// Channel selection, fade-in, half rate and conversion give the floats of
// what they give as integers: within a 24-bit step of the 24-bit output.
TEST(Float, FiltersApplyAsToIntegers)
{
    const std::vector<std::vector<std::string>> option_sets = {
        {"-m"}, {"-2"}, {"-S"}, {"--fade-in=0.5"}, {"--downsample"}, {"-R", "48000"}, {"-G", "-a", "-3"},
    };
    for (const auto &options : option_sets) {
        SCOPED_TRACE(options.front());
        TempDir tmp;
        const std::string path = options.front() == "-S" ? fixture_path("l3-lsf-mono.mp3") : stereo_sample;
        const std::vector<float> raw = raw_floats(path, options, tmp);
        std::vector<std::string> args = {"-q", "-d", "-b", "24", "-o", "raw:" + tmp.file("i.raw")};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(path);
        RunResult r = run_trevo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string ints = read_file(tmp.file("i.raw"));
        ASSERT_EQ(ints.size(), raw.size() * 3);
        ASSERT_GT(raw.size(), 1000u);
        size_t far = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            const double v = static_cast<int32_t>(le_at(ints, 3 * i, 3) << 8) / 2147483648.0;
            far += std::fabs(raw[i] - v) > 1.0 / (1 << 23);
        }
        EXPECT_EQ(far, 0u);
    }
}

// The root mean square difference of two runs of floats over their common
// length, in units of full scale.
double rms_difference(const std::vector<float> &a, const std::vector<float> &b)
{
    const size_t n = std::min(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (double{a[i]} - b[i]) * (double{a[i]} - b[i]);
    return n ? std::sqrt(sum / n) : 1.0;
}

// mpg123's float output of the same stream: about one 16-bit step apart in
// limited accuracy, far less in full accuracy.
TEST(PeerFloat, MatchesMpg123)
{
    SKIP_WITHOUT_TOOL("mpg123");
    TempDir tmp;
    RunResult m = run_shell("mpg123 -q -e f32 -s " + shell_quote(stereo_sample) + " >" +
                            shell_quote(tmp.file("m.f32")));
    ASSERT_EQ(m.status, 0) << m.err;
    const std::vector<float> theirs =
        floats(read_file(tmp.file("m.f32")), std::endian::native == std::endian::big);
    ASSERT_GT(theirs.size(), 100000u);
    // mpg123 leaves out the encoder's delay and padding.
    const std::vector<float> limited = raw_floats(stereo_sample, {"--gapless"}, tmp);
    const std::vector<float> full = raw_floats(stereo_sample, {"--gapless", "--accuracy=full"}, tmp);
    EXPECT_EQ(limited.size(), theirs.size());
    const double rms_limited = rms_difference(limited, theirs), rms_full = rms_difference(full, theirs);
    EXPECT_LT(rms_limited, 3e-5);
    EXPECT_LT(rms_full, 1e-6);
    std::printf("RMS difference to mpg123 -e f32: %.3g limited, %.3g full accuracy\n", rms_limited, rms_full);
}

// sox and ffprobe read each float file back with its format, rate,
// channels and length, and sox's samples are ours.
TEST(PeerFloat, SoxAndFfprobeReadEveryContainer)
{
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("ffprobe");
    struct Probe {
        const char *file, *codec;
    };
    const Probe probes[] = {{"f.wav", "pcm_f32le"}, {"f.aiff", "pcm_f32be"}, {"f.au", "pcm_f32be"}};
    for (const Stream &s : streams) {
        SCOPED_TRACE(s.name);
        TempDir tmp;
        const std::vector<float> raw = raw_floats(s.path, {}, tmp);
        const size_t frames = raw.size() / s.channels;
        for (const Probe &p : probes) {
            SCOPED_TRACE(p.file);
            const std::string path = tmp.file(p.file);
            ASSERT_EQ(run_trevo({"-q", "--float", "-o", path, s.path}).status, 0);
            RunResult r = run_shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,"
                                    "duration_ts -of default=nw=1 " +
                                    shell_quote(path));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find(std::string("codec_name=") + p.codec), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("sample_rate=" + std::to_string(s.rate)), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("channels=" + std::to_string(s.channels)), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("duration_ts=" + std::to_string(frames)), std::string::npos) << r.out;

            r = run_shell("soxi " + shell_quote(path) + " 2>/dev/null");
            EXPECT_NE(r.out.find("32-bit Floating Point PCM"), std::string::npos) << r.out;
            r = run_shell("soxi -s " + shell_quote(path) + "; soxi -r " + shell_quote(path) + "; soxi -c " +
                          shell_quote(path));
            EXPECT_EQ(r.out, std::to_string(frames) + "\n" + std::to_string(s.rate) + "\n" +
                                 std::to_string(s.channels) + "\n");

            const std::string back = tmp.file("back.f32");
            r = run_shell("sox -V1 " + shell_quote(path) + " -t f32 -L " + shell_quote(back));
            ASSERT_EQ(r.status, 0) << r.err;
            // sox goes through its 32-bit integers and back, which may
            // round a value by a float step.
            const std::vector<float> values = floats(read_file(back), false);
            ASSERT_EQ(values.size(), raw.size());
            double worst = 0;
            for (size_t i = 0; i < raw.size(); ++i)
                worst = std::max(worst, std::fabs(double{values[i]} - raw[i]));
            EXPECT_LE(worst, std::ldexp(1.0, -24));
        }
    }
}

// Zero crossings upward of a channel, by linear interpolation: the tone's
// frequency from the first to the last, in cycles per sample.
double cycles_per_sample(const std::vector<double> &x)
{
    double first = -1, last = -1;
    unsigned crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) / (last - first) : 0;
}

// A rate within 2 % of the decoded one is converted for a file, which then
// plays at the pitch of the stream: 44000 Hz from 44100 Hz keeps the 440 Hz
// tone at 440 Hz and has 44000/44100 of the samples.
TEST(Float, FilesAreWrittenAtExactlyTheRateAskedFor)
{
    TempDir tmp;
    const std::string tone = fixture_path("filter-stereo.mp3");
    const std::string plain = tmp.file("plain.wav"), near = tmp.file("near.wav");
    ASSERT_EQ(run_trevo({"-q", "-o", plain, tone}).status, 0);
    RunResult r = run_trevo({"-o", near, "-R", "44000", tone});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("resampling 44100 Hz to 44000 Hz"), std::string::npos) << r.err;
    const wave_data a = read_wave(plain), b = read_wave(near);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.rate, 44100u);
    EXPECT_EQ(b.rate, 44000u);
    EXPECT_NEAR(static_cast<double>(b.frames()), a.frames() * 44000.0 / 44100.0, 1.0);
    // Away from the ends, where the converter starts and stops.
    const std::vector<double> left = b.channel(0);
    const std::vector<double> middle(left.begin() + 4400, left.end() - 4400);
    EXPECT_NEAR(cycles_per_sample(middle) * 44000, 440.0, 0.05);
    const std::vector<double> before = a.channel(0);
    EXPECT_NEAR(cycles_per_sample({before.begin() + 4410, before.end() - 4410}) * 44100, 440.0, 0.05);
}

}  // namespace

namespace {

// A WAVE file under the 32-bit limit, with the JUNK chunk it keeps for the
// 64-bit lengths: sox, ffprobe and Python's wave module read it as a plain
// PCM file, with the samples of the raw output.
TEST(PeerWave, ReadersPassOverTheReservedChunk)
{
    SKIP_WITHOUT_TOOL("python3");
    SKIP_WITHOUT_TOOL("sox");
    SKIP_WITHOUT_TOOL("ffprobe");
    TempDir tmp;
    const std::string wav = tmp.file("s.wav"), raw = tmp.file("s.raw");
    for (const std::vector<std::string> &extra :
         std::vector<std::vector<std::string>>{{}, {"-m", "-b", "24"}}) {
        std::vector<std::string> args = {"-q", "-d"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> to_raw = args, to_wav = args;
        to_raw.insert(to_raw.end(), {"-o", "raw:" + raw, stereo_sample});
        to_wav.insert(to_wav.end(), {"-o", wav, stereo_sample});
        ASSERT_EQ(run_trevo(to_raw).status, 0);
        ASSERT_EQ(run_trevo(to_wav).status, 0);
        const std::string pcm = read_file(raw);
        const unsigned channels = extra.empty() ? 2 : 1, width = extra.empty() ? 2 : 3;
        const size_t frames = pcm.size() / (channels * width);
        ASSERT_EQ(read_file(wav).substr(12, 4), "JUNK");

        RunResult r =
            run_shell("python3 -c 'import sys, wave\n"
                      "w = wave.open(sys.argv[1])\n"
                      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                      "sys.stderr.buffer.write(w.readframes(w.getnframes()))' " +
                      shell_quote(wav));
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
        EXPECT_EQ(r.out, std::to_string(channels) + " " + std::to_string(width) + " 44100 " +
                             std::to_string(frames) + "\n");
        EXPECT_TRUE(r.err == pcm) << "Python's samples differ";

        r = run_shell("sox -V1 " + shell_quote(wav) + " -t raw " + shell_quote(tmp.file("sox.raw")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(tmp.file("sox.raw")) == pcm) << "sox's samples differ";

        r = run_shell(
            "ffprobe -v error -show_entries stream=codec_name,channels,duration_ts -of default=nw=1 " +
            shell_quote(wav));
        EXPECT_EQ(r.out, std::string("codec_name=") + (width == 2 ? "pcm_s16le" : "pcm_s24le") +
                             "\nchannels=" + std::to_string(channels) +
                             "\nduration_ts=" + std::to_string(frames) + "\n");
    }
}

}  // namespace
