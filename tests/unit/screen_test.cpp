/*
 * Checks key polling and the opening and closing of the screen against a fake machine, which
 * records mode changes and lets the test move time by hand. Whether the clock runs is seen from
 * outside: time is moved on one second and the tick count is read. Opening saves the old video
 * mode and starts the clock; closing depends on what opening left behind.
 */
#include "driver/session.h"
#include "platform/video_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/machine.h"
#include "playback/clock.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

// The expected list sets the number of polls, so the extra poll shows that an empty queue gives 0
// and does not wait.
TEST(PollKey, GivesEachWaitingKeyOnceAndZeroWhenNoneWaits) {
    struct KeyCase {
        std::vector<std::uint16_t> waiting;
        std::vector<std::uint16_t> polled;  // one poll more than keys waiting
    };
    const std::vector<KeyCase> cases = {
        {{}, {0}},
        {{KEY_ESC}, {0x011B, 0}},
        {{KEY_SPACE, 0x1E61, 0x1C0D}, {0x3920, 0x1E61, 0x1C0D, 0}},
        {{0x0000, KEY_ESC}, {0, 0x011B, 0}},  // a code 0 is consumed too, and reads as no key
    };
    for (const auto& c : cases) {
        test::player_reset();
        fake().keys.assign(c.waiting.begin(), c.waiting.end());
        std::vector<std::uint16_t> polled;
        for (std::size_t i = 0; i < c.polled.size(); ++i) polled.push_back(poll_key());
        EXPECT_EQ(polled, c.polled);
        EXPECT_TRUE(fake().keys.empty());
        EXPECT_EQ(fake().key_polls, static_cast<int>(c.polled.size()));
    }
}

TEST(ScreenOpen, SwitchesToMode13hAllocatesAndStartsTheClock) {
    test::player_reset();
    // A mode chosen here shows that screen_open saves the mode it finds.
    fake().video_mode = 0x07;
    const std::uint8_t* before = frame_buffer;
    test::capture_stdout_begin();
    EXPECT_EQ(screen_open(), 1);
    EXPECT_EQ(test::capture_stdout_end(), "");
    EXPECT_EQ(saved_video_mode, 0x07);
    EXPECT_EQ(fake().video_mode, VIDEO_MODE_13H);
    EXPECT_NE(frame_buffer, nullptr);
    EXPECT_NE(frame_buffer, before);
    // 65057 is the last index of the buffer.
    frame_buffer[65057] = 1;  // the whole 65,058 bytes are there (the sanitizers check)
    EXPECT_EQ(timer_hooked, 1);
    fake().now_ns += 1000000000;
    // A tick lasts about 14.2 ms, so one second holds 70 whole ticks.
    EXPECT_EQ(read_ticks(), 70U);
}

// The mode is tried first, so a failure leaves the saved mode, the buffer and the clock as they
// were.
TEST(ScreenOpen, WithoutMode13hPrintsItsLineAndUndoesNothing) {
    test::player_reset();
    fake().mode_13h_available = false;
    const std::uint8_t* before = frame_buffer;
    test::capture_stdout_begin();
    EXPECT_EQ(screen_open(), 0);
    EXPECT_EQ(test::capture_stdout_end(), "Couldn't get a 320x200 256 color VGA screen\n");
    EXPECT_EQ(fake().mode_sets, std::vector<std::uint8_t>{VIDEO_MODE_13H}) << "the mode is not set back";
    EXPECT_EQ(saved_video_mode, VIDEO_MODE_TEXT);
    EXPECT_EQ(frame_buffer, before);
    EXPECT_EQ(timer_hooked, 0);
    fake().now_ns += 1000000000;
    EXPECT_EQ(read_ticks(), 0U) << "the clock is not started";
}

// With no screen_open before it there is no mode to put back, and a clock started by other means
// keeps running.
TEST(ScreenClose, BeforeScreenOpenSetsMode0AndLeavesTheTimer) {
    test::player_reset();
    hook_timer_interrupt();  // a running clock shows whether restore_timer was called
    set_fast_timer();
    screen_close();
    EXPECT_EQ(fake().mode_sets, std::vector<std::uint8_t>{0});
    fake().now_ns += 1000000000;
    EXPECT_EQ(read_ticks(), 70U);
}

TEST(ScreenClose, PutsBackTheSavedModeAndStopsTheClockEachTime) {
    test::player_reset();
    ASSERT_EQ(screen_open(), 1);
    fake().now_ns += 1000000000;
    screen_close();
    EXPECT_EQ(fake().video_mode, VIDEO_MODE_TEXT);
    // Another second passes after the close; a clock still running would read 140.
    fake().now_ns += 1000000000;
    EXPECT_EQ(read_ticks(), 70U) << "the count stops at the close";
    screen_close();
    // The second close sets the saved mode again, hence three entries: one from the open and two
    // from the closes.
    EXPECT_EQ(fake().mode_sets,
              (std::vector<std::uint8_t>{VIDEO_MODE_13H, VIDEO_MODE_TEXT, VIDEO_MODE_TEXT}));
    EXPECT_EQ(timer_hooked, 1) << "never cleared";
    EXPECT_EQ(read_ticks(), 70U);
}

}  // namespace
}  // namespace tw
