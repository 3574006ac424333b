/*
 * Checks the tick count of the playback clock against a fake machine whose time the tests set by
 * hand in nanoseconds. hook_timer_interrupt zeroes the count, set_fast_timer starts it and
 * restore_timer freezes it, so the order of these calls decides what read_ticks returns. The time
 * and the clock's state are shared between tests, which is why each case begins with a reset.
 */
#include "playback/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

// An origin that is no multiple of anything the clock divides by.
constexpr std::uint64_t ORIGIN_NS = 1234567891;

// The origin must be set before the timer calls, because elapsed time is measured from the moment
// of set_fast_timer.
void start_clock() {
    test::player_reset();
    fake().now_ns = ORIGIN_NS;
    hook_timer_interrupt();
    set_fast_timer();
}

TEST(Clock, CountsWholePeriodsOfTheFastTimer) {
    struct TickCase {
        std::uint64_t after_ns;
        std::uint32_t ticks;
    };
    // One tick is 16,962 / 1,193,182 s, 14,215,769.26 ns.
    const std::vector<TickCase> cases = {
        {0, 0},
        {14215769, 0},
        {14215770, 1},
        {999999999, 70},
        {1000000000, 70},
        {60000000000, 4220},
        {931644654377, 65535},  // about 15.5 minutes: the low 16 bits about to wrap
        {931644654378, 65536},
        {3600000000000, 253239},
        {86400000000000, 6077757},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after_ns);
        start_clock();
        fake().now_ns = ORIGIN_NS + c.after_ns;
        EXPECT_EQ(read_ticks(), c.ticks);
    }
}

TEST(Clock, NoJumpAcrossThe16BitBoundary) {
    start_clock();
    std::uint32_t previous = 0;
    fake().now_ns = ORIGIN_NS + 931600000000;
    previous = read_ticks();
    EXPECT_EQ(previous, 65532U);
    // 200 steps of 0.5 ms cover 100 ms, about seven ticks, and carry the count from 65532 over
    // 65536.
    for (int step = 0; step < 200; ++step) {
        fake().now_ns += 500000;  // 0.5 ms
        const std::uint32_t now = read_ticks();
        // The difference is unsigned, so a count that falls back also fails: it wraps to a huge
        // value.
        ASSERT_LE(now - previous, 1U) << "at step " << step;
        previous = now;
    }
    EXPECT_EQ(previous, 65539U);
}

TEST(Clock, ZeroFromTheHookAndCountingFromTheFastTimer) {
    test::player_reset();
    fake().now_ns = ORIGIN_NS;
    hook_timer_interrupt();
    fake().now_ns += 5000000000;
    EXPECT_EQ(read_ticks(), 0U) << "not counting before set_fast_timer";
    set_fast_timer();
    EXPECT_EQ(read_ticks(), 0U);
    fake().now_ns += 1000000000;
    EXPECT_EQ(read_ticks(), 70U) << "counted from set_fast_timer, not from the hook";
}

TEST(Clock, RestoreStopsTheCountWhichKeepsItsValue) {
    start_clock();
    fake().now_ns += 1000000000;
    restore_timer();
    EXPECT_EQ(read_ticks(), 70U);
    fake().now_ns += 10000000000;
    EXPECT_EQ(read_ticks(), 70U);
    // A second restore must leave the frozen count alone.
    restore_timer();
    EXPECT_EQ(read_ticks(), 70U);
    hook_timer_interrupt();
    EXPECT_EQ(read_ticks(), 0U) << "the hook starts the count at 0";
}

}  // namespace
}  // namespace tw
