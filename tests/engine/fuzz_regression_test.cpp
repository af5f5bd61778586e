// Inputs that once broke a fuzz target, replayed the way the target runs
// them. Under `make sanitize` an out-of-bounds access fails the test. The
// file name's prefix names the target: frame-, id3-, id3-compressed-,
// decoder-, encoder-tag-, options-, tagfile-, resample-.
#include <dirent.h>

#include <string>
#include <vector>

#include "engine/frame.h"
#include "engine/lyn.h"
#include "engine/stream.h"
#include "fuzz/decoder_input.h"
#include "fuzz/encoder_tag_input.h"
#include "fuzz/id3_compressed_input.h"
#include "fuzz/id3_file_input.h"
#include "fuzz/options_input.h"
#include "fuzz/resample_input.h"
#include "id3/id3.h"
#include "support.h"

using namespace trevo_test;

namespace {

// Lists the full paths of the kept inputs whose file name begins with `prefix`, in whatever order
// readdir returns them. A directory that cannot be opened gives an empty list, the same as no
// match.
std::vector<std::string> regressions(const std::string &prefix)
{
    std::vector<std::string> files;
    std::string dir = std::string(TREVO_SOURCE_DIR) + "/fuzz/regressions";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            // rfind with position 0 can match only at the very start, so "id3-" does not pick up
            // "tagfile-id3-x". It does pick up "id3-compressed-" names, so those files go through
            // TagInputs as well.
            if (name.rfind(prefix, 0) == 0)
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

}  // namespace

TEST(FuzzRegression, FrameInputs)
{
    // Static objects shared by every file and option value; the init calls in the loop reset them
    // before each pass.
    static lyn_stream stream;
    static lyn_frame frame;
    static lyn_synth synth;
    for (const auto &path : regressions("frame-")) {
        std::string data = read_file(path);
        std::vector<unsigned char> buffer(data.begin(), data.end());
        // The zero guard bytes go after the input and count towards the length handed to the
        // stream, as in run_engine.
        buffer.resize(buffer.size() + LYN_GUARD_BYTES, 0);
        // Covers every combination of the three lowest option bits: 5, for example, sets bits 0
        // and 2.
        for (int options = 0; options < 8; ++options) {
            lyn_stream_init(&stream);
            lyn_frame_init(&frame);
            lyn_synth_init(&synth);
            stream.option_flags = options;
            lyn_stream_buffer(&stream, buffer.data(), buffer.size());
            int frames = 0;
            // Bounds the calls, failed ones included, so `frames` reaches 100000 only if every
            // single call decoded a frame.
            for (int guard = 0; guard < 100000; ++guard) {
                if (lyn_frame_decode(&frame, &stream) == -1) {
                    // A recoverable error uses up one pass and decoding goes on; running out of
                    // data is not recoverable and ends the loop.
                    if (!lyn_error_recoverable(stream.error_code))
                        break;
                    continue;
                }
                lyn_synth_frame(&synth, &frame);
                ++frames;
            }
            lyn_frame_finish(&frame);
            lyn_stream_finish(&stream);
            EXPECT_LT(frames, 100000) << path;
        }
    }
}

TEST(FuzzRegression, TagInputs)
{
    for (const auto &path : regressions("id3-")) {
        std::string data = read_file(path);
        const auto *bytes = reinterpret_cast<const id3_byte_t *>(data.data());
        (void)id3_tag_query(bytes, static_cast<uint32_t>(data.size()));
        // The parser returns null when it makes no tag of the bytes; otherwise the caller owns the
        // tag and must delete it.
        if (id3_tag *tag = id3_tag_parse(bytes, static_cast<uint32_t>(data.size())))
            id3_tag_delete(tag);
    }
}

TEST(FuzzRegression, CompressedTagInputs)
{
    // Kept inputs whose outcome the target's rules must allow.
    std::vector<std::string> files = regressions("id3-compressed-");
    // Without this check an empty list would skip the loop and pass with nothing replayed.
    EXPECT_FALSE(files.empty());
    for (const auto &path : files) {
        std::string data = read_file(path);
        EXPECT_TRUE(
            trevo_fuzz::run_id3_compressed(reinterpret_cast<const uint8_t *>(data.data()), data.size()))
            << path;
    }
}

TEST(FuzzRegression, DecoderInputs)
{
    for (const auto &path : regressions("decoder-")) {
        std::string data = read_file(path);
        // No result is checked here: the input passes if the run returns without a crash or
        // sanitizer report.
        trevo_fuzz::run_decoder(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
}

TEST(FuzzRegression, EncoderTagInputs)
{
    for (const auto &path : regressions("encoder-tag-")) {
        std::string data = read_file(path);
        trevo_fuzz::run_encoder_tag(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
}

TEST(FuzzRegression, OptionInputs)
{
    for (const auto &path : regressions("options-")) {
        std::string data = read_file(path);
        (void)trevo_fuzz::run_option_reader(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
}

TEST(FuzzRegression, TagFileInputs)
{
    for (const auto &path : regressions("tagfile-")) {
        std::string data = read_file(path);
        trevo_fuzz::run_id3_file(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
}

TEST(FuzzRegression, ResamplerInputs)
{
    for (const auto &path : regressions("resample-")) {
        std::string data = read_file(path);
        trevo_fuzz::run_resampler(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
}
