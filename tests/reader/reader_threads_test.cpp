// Readers in different threads are independent: 8 threads, each with 8
// readers open at once over different streams and read in turns (with
// seeks), give what one reader gives alone. Built with -fsanitize=thread
// by `make tsan`, which runs this test alone.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "reader_support.h"
#include "support.h"

using namespace trevo_test;
using namespace reader_test;

namespace {

// Reads each stream once on the main thread for the expected PCM, then has every worker decode all
// of them again. The workers share the input bytes and channel counts read-only and write only
// their own slots of the results, so no lock is needed. The comparison waits until all workers are
// joined.
TEST(ReaderThreads, EightThreadsOfEightReadersAgree)
{
    const char *names[] = {"tests/fixtures/l3-vbr.mp3",      "tests/fixtures/l2-joint-crc.mp2",
                           "tests/fixtures/l3-lsf-mono.mp3", "tests/fixtures/tone8k.mp3",
                           "tests/fixtures/l3-free640.mp3",  "tests/vectors/l1-fl4.bit",
                           "tests/fixtures/song.mp3",        "tests/fixtures/filter-dual.mp3"};
    constexpr int streams = 8, threads = 8;
    std::vector<std::string> bytes, want;
    std::vector<int> channels;
    for (const char *name : names) {
        bytes.push_back(read_file(std::string(TREVO_SOURCE_DIR) + "/" + name));
        lyn_reader_info info{};
        want.push_back(read_all(bytes.back(), LYN_SAMPLE_S16, 0, &info));
        channels.push_back(info.channels);
        // An empty reference would match a worker that also decoded nothing.
        ASSERT_FALSE(want.back().empty()) << name;
    }

    // Sized before any thread starts, so no element moves while workers write to it.
    std::vector<std::vector<std::string>> got(threads, std::vector<std::string>(streams));
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop changes it while the worker runs.
        workers.emplace_back([&, t] {
            lyn_reader *readers[streams];
            for (int s = 0; s < streams; ++s) {
                // Each thread starts on a different stream: reader 6 of thread 3 opens stream 1.
                const int k = (s + t) % streams;
                int error = 1;
                readers[s] =
                    lyn_reader_open_memory(bytes[size_t(k)].data(), bytes[size_t(k)].size(), nullptr, &error);
                if (!readers[s])
                    ++failures[size_t(t)];
            }
            if (failures[size_t(t)])
                return;
            // A seek into the middle and back first, so that each reader
            // builds its index while the others decode.
            for (int s = 0; s < streams; ++s) {
                // Targets run from 1000 in thread 0 to 1259 in thread 7; the return to 0 makes the
                // output comparable with a read from the start.
                if (lyn_reader_seek(readers[s], 1000 + 37 * t) != 0 || lyn_reader_seek(readers[s], 0) != 0)
                    ++failures[size_t(t)];
            }
            std::vector<char> buf(2 * 2 * 700);
            bool more = true;
            while (more) {
                more = false;
                for (int s = 0; s < streams; ++s) {
                    const int k = (s + t) % streams;
                    const long n = lyn_reader_read(readers[s], buf.data(), 700);
                    // An error leaves more unset, so a failing reader cannot keep the loop going
                    // by itself.
                    if (n < 0)
                        ++failures[size_t(t)];
                    if (n > 0) {
                        // n counts frames: 700 stereo frames are 2800 bytes, 700 mono frames 1400.
                        got[size_t(t)][size_t(k)].append(buf.data(),
                                                         size_t(n) * 2 * size_t(channels[size_t(k)]));
                        more = true;
                    }
                }
            }
            for (lyn_reader *r : readers)
                lyn_reader_close(r);
        });
    }
    for (std::thread &w : workers)
        w.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[size_t(t)], 0) << "thread " << t;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both PCM strings.
        for (int k = 0; k < streams; ++k)
            EXPECT_TRUE(got[size_t(t)][size_t(k)] == want[size_t(k)]) << "thread " << t << ", " << names[k];
    }
}

}  // namespace
