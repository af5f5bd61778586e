// Every bit depth from 4 to 32 in WAVE, AIFF and raw: each sample holds the
// requested significant bits, left-justified in the smallest whole-byte
// container, and sox reads all three files back to the same samples with
// that precision. Depths the quantisers cannot give are named in a warning.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using namespace trevo_test;

namespace {

const std::string sample = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";

// Samples of `size`-byte containers as 32-bit values (the container in the
// high bits); one byte is unsigned.
std::vector<int32_t> widen(const std::string &bytes, unsigned size, bool big_endian)
{
    std::vector<int32_t> out(bytes.size() / size);
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t v = big_endian ? be_at(bytes, i * size, size) : le_at(bytes, i * size, size);
        if (size == 1)
            v ^= 0x80;
        out[i] = static_cast<int32_t>(v << (32 - 8 * size));
    }
    return out;
}

// The precision sox finds in a file: the second number of "Bit-depth a/b"
// from its stats effect.
int sox_precision(const std::string &input_spec)
{
    RunResult r = run_shell("sox " + input_spec + " -n stats");
    std::istringstream lines(r.err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Bit-depth", 0) != 0)
            continue;
        size_t slash = line.find('/');
        return slash == std::string::npos ? -1 : std::atoi(line.c_str() + slash + 1);
    }
    return -1;
}

// Writes one decode of the sample at `depth` bits as raw, WAVE and AIFF
// files into `tmp` and checks their headers and samples against a 24-bit
// decode; returns the samples as 32-bit values and the significant bits.
struct depth_files {
    std::vector<int32_t> samples;
    unsigned bits = 0, size = 0;
};

depth_files write_and_check(unsigned depth, TempDir &tmp)
{
    depth_files result;
    // The quantisers give 28 bits at most; 32 is 24 bits over a zero byte.
    const unsigned bits = depth == 32 ? 24 : depth > 28 ? 28 : depth;
    const unsigned accepted = depth > 28 && depth < 32 ? 28 : depth;
    const unsigned size = (accepted + 7) / 8;
    const std::string warning =
        depth == accepted ? "" : "output: bit depth " + std::to_string(depth) + " not available; using 28\n";
    result.bits = bits;
    result.size = size;

    // The reference: 24-bit samples of the same decode.
    const std::string ref_path = tmp.file("ref.raw");
    EXPECT_EQ(run_trevo({"-q", "-d", "-b", "24", "-o", "raw:" + ref_path, sample}).status, 0);
    const bool host_big = std::endian::native == std::endian::big;
    const std::vector<int32_t> ref = widen(read_file(ref_path), 3, host_big);
    EXPECT_GT(ref.size(), 200000u);

    auto decode = [&](const std::string &dest) {
        RunResult r = run_trevo({"-q", "-d", "-b", std::to_string(depth), "-o", dest, sample});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, warning);
        return read_file(dest.substr(dest.find(':') + 1));
    };

    // Raw: host order, the value in the high bits of its container.
    const std::string raw = decode("raw:" + tmp.file("d.raw"));
    EXPECT_EQ(raw.size(), ref.size() * size);
    if (raw.size() != ref.size() * size)
        return result;
    const std::vector<int32_t> ours = widen(raw, size, host_big);
    const int64_t step = int64_t{1} << (32 - bits);
    const int64_t tolerance = int64_t{1} << (32 - (bits < 24 ? bits : 24));
    size_t off_grid = 0, far = 0, finest = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        off_grid += ours[i] % step != 0;
        far += std::llabs(int64_t{ours[i]} - ref[i]) > tolerance;
        finest += (ours[i] / step) % 2 != 0;
    }
    EXPECT_EQ(off_grid, 0u) << "bits below the depth are set";
    EXPECT_EQ(far, 0u) << "samples away from the 24-bit decode";
    EXPECT_GT(finest, ours.size() / 10) << "the lowest significant bit is hardly used";

    // WAVE: a plain PCM header naming the container; the same samples.
    const std::string wav = decode(tmp.file("d.wav"));
    const size_t head = wave_header_bytes, fmt = 48;
    EXPECT_EQ(wav.size(), head + raw.size() + (raw.size() & 1));
    if (wav.size() < head + raw.size())
        return result;
    EXPECT_EQ(le_at(wav, 4, 4), wav.size() - 8);
    EXPECT_EQ(le_at(wav, fmt + 8, 2), 1u);
    EXPECT_EQ(le_at(wav, fmt + 10, 2), 2u);
    EXPECT_EQ(le_at(wav, fmt + 20, 2), 2 * size);
    EXPECT_EQ(le_at(wav, fmt + 22, 2), 8 * size);
    EXPECT_EQ(le_at(wav, wave_data_length_at, 4), raw.size());
    EXPECT_TRUE(widen(wav.substr(head, raw.size()), size, false) == ours);

    // AIFF: the sample size field gives the significant bits.
    const std::string aif = decode(tmp.file("d.aif"));
    EXPECT_EQ(aif.size(), 54 + raw.size() + (raw.size() & 1));
    if (aif.size() < 54 + raw.size())
        return result;
    EXPECT_EQ(be_at(aif, 4, 4), aif.size() - 8);
    EXPECT_EQ(be_at(aif, 22, 4), ref.size() / 2);
    EXPECT_EQ(be_at(aif, 26, 2), accepted);
    EXPECT_EQ(be_at(aif, 42, 4), 8 + raw.size());
    std::string aif_samples = aif.substr(54, raw.size());
    if (size == 1)
        for (char &c : aif_samples)
            c = static_cast<char>(c ^ 0x80);  // signed here, unsigned in the others
    EXPECT_TRUE(widen(aif_samples, size, true) == ours);
    result.samples = ours;
    return result;
}

class Depth : public testing::TestWithParam<unsigned> {};

TEST_P(Depth, SignificantBitsInTheirContainer)
{
    TempDir tmp;
    write_and_check(GetParam(), tmp);
}

// The peer's view of the same files.
class PeerDepth : public testing::TestWithParam<unsigned> {};

TEST_P(PeerDepth, SoxReadsTheSamplesBack)
{
    SKIP_WITHOUT_TOOL("sox");
    TempDir tmp;
    const depth_files files = write_and_check(GetParam(), tmp);
    ASSERT_FALSE(files.samples.empty());
    const std::vector<int32_t> &ours = files.samples;
    const unsigned size = files.size, bits = files.bits;
    const bool host_big = std::endian::native == std::endian::big;

    // sox reads each file to the same 32-bit samples and finds the
    // requested precision in each.
    const std::string raw_spec = "-t raw -r 44100 -c 2 -e " + std::string(size == 1 ? "unsigned" : "signed") +
                                 " -b " + std::to_string(8 * size) + (host_big ? " -B " : " -L ") +
                                 shell_quote(tmp.file("d.raw"));
    for (const std::string &input :
         {shell_quote(tmp.file("d.wav")), shell_quote(tmp.file("d.aif")), raw_spec}) {
        SCOPED_TRACE(input);
        const std::string back = tmp.file("back.raw");
        RunResult r = run_shell("sox " + input + " -t raw -e signed -b 32 -L " + shell_quote(back));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(widen(read_file(back), 4, false) == ours);
        EXPECT_EQ(sox_precision(input), static_cast<int>(bits));
    }
}

std::string depth_name(const testing::TestParamInfo<unsigned> &info)
{
    return "bits" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(FourToThirtyTwo, Depth, testing::Range(4u, 33u), depth_name);
INSTANTIATE_TEST_SUITE_P(FourToThirtyTwo, PeerDepth, testing::Range(4u, 33u), depth_name);

}  // namespace
