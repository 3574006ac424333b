// The ordered work of check -j: every piece of work done once, on any thread,
// and every result taken once, on the calling thread, in index order, only
// after its work is done; a result that cannot be taken stops it cleanly.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw::tooltest {
namespace {

TEST(OrderedWork, ResultsAreTakenOnTheCallingThreadInOrderEachAfterItsWork) {
    const struct {
        std::size_t count;
        int workers;
    } cases[] = {{0, 4}, {1, 4}, {3, 8}, {500, 1}, {500, 2}, {2000, 4}, {2000, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " on " << c.workers);
        const std::thread::id caller = std::this_thread::get_id();
        const std::unique_ptr<std::atomic<int>[]> worked(new std::atomic<int>[c.count + 1]());
        std::vector<std::size_t> taken;
        std::atomic<bool> elsewhere{false};
        bool off_caller = false;
        bool early = false;
        tool::run_in_order(
            c.count, c.workers,
            [&](std::size_t i) {
                // Some pieces take long, so that later ones finish first.
                if (i % 97 == 5) std::this_thread::sleep_for(std::chrono::milliseconds(3));
                if (std::this_thread::get_id() != caller) elsewhere = true;
                worked[i].fetch_add(1);
            },
            [&](std::size_t i) {
                if (std::this_thread::get_id() != caller) off_caller = true;
                if (worked[i].load() != 1) early = true;
                taken.push_back(i);
            });
        EXPECT_FALSE(off_caller);
        EXPECT_FALSE(early);
        ASSERT_EQ(taken.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(taken[i], i);
            EXPECT_EQ(worked[i].load(), 1) << i;
        }
        // Several workers share the work out; one does it all here.
        if (c.workers == 1) {
            EXPECT_FALSE(elsewhere.load());
        } else if (c.count >= 500) {
            EXPECT_TRUE(elsewhere.load());
        }
    }
}

// A result that cannot be taken stops the work cleanly and goes on to the
// caller, the threads ended.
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

}  // namespace
}  // namespace tw::tooltest
