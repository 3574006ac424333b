// The ordered work of check -j: every piece of work done once, on any thread,
// and every result taken once, on the calling thread, in index order, only
// after its work is done.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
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

}  // namespace
}  // namespace tw::tooltest
