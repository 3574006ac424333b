// Work spread over threads when something goes wrong: a result that cannot
// be taken stops the work cleanly, and an encoder that gets fewer threads
// than asked still writes the same file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "flic_encode.h"
#include "parallel.h"

namespace tw {
namespace {

TEST(RunInOrder, ATakeThatThrowsStopsTheWorkAndGoesOn) {
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::atomic<int> worked{0};
        std::vector<std::size_t> taken;
        const auto run = [&] {
            tool::run_in_order(
                2000, workers,
                [&](std::size_t i) {
                    // Slow enough after the failure for a stop to show.
                    if (i > 5) std::this_thread::sleep_for(std::chrono::microseconds(200));
                    worked.fetch_add(1);
                },
                [&](std::size_t i) {
                    if (i == 5) throw std::runtime_error("cannot take 5");
                    taken.push_back(i);
                });
        };
        EXPECT_THROW(run(), std::runtime_error);
        EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        EXPECT_LT(worked.load(), 1000) << "the work went on after the failure";
    }
}

enc::Bytes encode(int jobs, std::size_t* threads_made = nullptr) {
    enc::Settings s;
    s.format = enc::Format::flc;
    s.width = 64;
    s.height = 48;
    s.jobs = jobs;
    enc::Encoder e;
    enc::encoder_begin(e, s);
    if (threads_made != nullptr) *threads_made = e.threads.size();
    for (int n = 0; n < 40; ++n) {
        enc::Picture p = enc::encoder_picture(e);
        for (std::size_t i = 0; i < p.pixels.size(); ++i)
            p.pixels[i] = static_cast<std::uint8_t>((i / 7 + static_cast<std::size_t>(n) * (i % 5)) % 19);
        for (int c = 0; c < 768; ++c) p.palette[c] = static_cast<std::uint8_t>(c * 3 + n / 10);
        enc::encoder_add(e, std::move(p));
    }
    return enc::encoder_finish(e);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_RESERVES_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_RESERVES_ADDRESS_SPACE 1
#endif
#endif

// In a child: encodes on 64 threads with address space for the pictures
// and megabytes more, too little for even one thread's stack of 8 MB, and
// exits 0 when no thread could be made and the file is the one wanted.
[[maybe_unused]] void encode_with_little_room(const enc::Bytes& want) {
    long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr || std::fscanf(f, "%ld", &pages) != 1) std::_Exit(3);
    std::fclose(f);
    const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (rlim_t{4} << 20);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
    std::size_t made = 0;
    const enc::Bytes got = encode(64, &made);
    if (made != 0) std::_Exit(6);
    std::_Exit(got == want ? 0 : 5);
}

// Threads need address space for their stacks: with too little of it left,
// the system makes none of the 64 asked for, and this thread encodes.
TEST(Encoder, FewerThreadsThanAskedMakeTheSameFile) {
#ifdef TARNWICK_RESERVES_ADDRESS_SPACE
    GTEST_SKIP() << "the sanitizers reserve address space that a limit on it would break";
#else
    const enc::Bytes want = encode(1);
    ASSERT_FALSE(want.empty());
    // A fresh process: a forked one could reuse the stacks of threads that
    // earlier tests ended, and need no new address space for them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(encode_with_little_room(want), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace tw
