#include "playback/playback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/animation.h"
#include "driver/session.h"
#include "platform/video_keys.h"
#include "playback/clock.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

// Opens a file of numbered records (see fixtures.h), starts the clock at a
// retrace, then forgets what the open itself read, polled and waited for.
// Retraces come every millisecond, so a wait ends within one of its deadline.
FliHeader open_numbered(std::int16_t frames, std::int16_t speed, int records = 0) {
    test::player_reset();
    fake().refresh_ns = 1000000;
    const std::string name =
        test::write_fixture("play.fli", test::numbered_records_file(frames, speed, records));
    FliHeader header{};
    EXPECT_EQ(open_animation(name.c_str(), &header, &screen, frame_buffer), 1);
    hook_timer_interrupt();
    set_fast_timer();
    fake().read_requests.clear();
    fake().seeks.clear();
    fake().retrace_reads = 0;
    fake().key_polls = 0;
    return header;
}

constexpr std::int32_t SECOND_RECORD = 128 + 16 + 6 + 1;  // behind record 1

struct PassCase {
    std::int16_t frames;
    std::int32_t count;
    std::vector<int> records;
    int polls;
    int retraces;  // speed 0: one per record shown, one per pass with no frame
};

TEST(PlayAnimation, PassesAndFramesPerPass) {
    const std::vector<PassCase> cases = {
        {3, 0, {}, 0, 0},
        {3, -1, {}, 0, 0},
        {3, INT32_MIN, {}, 0, 0},
        {3, 1, {2, 3}, 2, 2},  // the last pass leaves out the ring frame
        {3, 2, {2, 3, 4, 2, 3}, 5, 5},
        {2, 3, {2, 3, 2, 3, 2}, 5, 5},
        {1, 1, {}, 1, 1},  // a last pass with no frame still polls once and waits a retrace
        {1, 3, {2, 2}, 3, 3},
        {0, 1, {}, 1, 1},
        {0, 3, {}, 3, 3},
        {-1, 2, {}, 2, 2},
        {-32767, 2, {}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "frames " << c.frames << ", count " << c.count);
        FliHeader header = open_numbered(c.frames, 0, c.frames < 1 ? 1 : 0);
        EXPECT_EQ(play_animation("play.fli", &header, c.count), 1);
        EXPECT_EQ(test::records_read(), c.records);
        const std::size_t passes = c.count > 0 ? static_cast<std::size_t>(c.count) : 0;
        EXPECT_EQ(fake().seeks, std::vector<std::int32_t>(passes, SECOND_RECORD));
        EXPECT_EQ(fake().key_polls, c.polls);
        EXPECT_EQ(fake().retrace_reads, c.retraces);
        close_animation(&header);
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr std::int32_t SHOW_OF_ONE_FILE = 100000;  // the same rule, at a pace the sanitizers allow
#else
constexpr std::int32_t SHOW_OF_ONE_FILE = 1000000;
#endif

TEST(PlayAnimation, AShowOfOneFileRunsAllItsPasses) {
    struct ShowCase {
        std::int16_t frames;
        std::int32_t count;
    };
    for (const ShowCase c : {ShowCase{1, SHOW_OF_ONE_FILE}, ShowCase{3, 1000}}) {
        const std::int16_t frames = c.frames;
        SCOPED_TRACE(frames);
        FliHeader header = open_numbered(frames, 0);
        EXPECT_EQ(play_animation("play.fli", &header, c.count), 1);
        const std::vector<int> records = test::records_read();
        const auto passes = static_cast<std::size_t>(c.count);
        EXPECT_EQ(fake().seeks.size(), passes);
        ASSERT_EQ(records.size(), passes * static_cast<std::size_t>(frames) - 1);
        // Every pass but the last ends on the ring frame, the last one before it.
        const std::size_t per_pass = static_cast<std::size_t>(frames);
        std::size_t ring_frames = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(records[i], static_cast<int>(i % per_pass) + 2) << "record read " << i;
            if (records[i] == frames + 1) ++ring_frames;
        }
        EXPECT_EQ(ring_frames, passes - 1);
        close_animation(&header);
    }
}

struct KeyCase {
    const char* what;
    std::int16_t frames;
    std::vector<std::uint16_t> keys;
    std::uint16_t result;
    std::vector<int> records;
    int polls;
    std::size_t seeks;
    std::size_t keys_left;
};

TEST(PlayAnimation, KeysPolledOncePerFrame) {
    const std::uint16_t A = 0x1E61;
    const std::vector<KeyCase> cases = {
        {"Esc", 3, {KEY_ESC}, 0, {}, 1, 1, 0},
        {"Space", 3, {KEY_SPACE}, 1, {}, 1, 1, 0},
        {"Esc behind three keys", 3, {A, A, A, KEY_ESC}, 0, {2, 3, 4}, 4, 2, 0},
        {"Space behind one key", 3, {A, KEY_SPACE}, 1, {2}, 2, 1, 0},
        {"a code 0 is no key", 3, {0, KEY_ESC}, 0, {2}, 2, 1, 0},
        {"Space in the second pass", 3, {A, A, A, A, KEY_SPACE}, 1, {2, 3, 4, 2}, 5, 2, 0},
        {"one key taken per poll", 3, {KEY_ESC, A}, 0, {}, 1, 1, 1},
        {"Esc in a pass with no frame", 0, {KEY_ESC}, 0, {}, 1, 1, 0},
        {"Space in a pass with no frame", 0, {KEY_SPACE}, 1, {}, 1, 1, 0},
        {"Esc in the second pass with no frame", 0, {A, KEY_ESC}, 0, {}, 2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FliHeader header = open_numbered(c.frames, 0, c.frames < 1 ? 1 : 0);
        fake().keys.assign(c.keys.begin(), c.keys.end());
        EXPECT_EQ(play_animation("play.fli", &header, 3), c.result);
        EXPECT_EQ(test::records_read(), c.records);
        EXPECT_EQ(fake().key_polls, c.polls);
        EXPECT_EQ(fake().seeks.size(), c.seeks);
        EXPECT_EQ(fake().keys.size(), c.keys_left);
        close_animation(&header);
    }
}

TEST(PlayAnimation, AFailedSeekEndsTheShowBeforeAnythingOfThatPass) {
    {
        SCOPED_TRACE("the machine fails the seek");
        FliHeader header = open_numbered(3, 0);
        fake().fail_seeks = true;
        fake().keys.push_back(KEY_SPACE);
        EXPECT_EQ(play_animation("play.fli", &header, 5), 0);
        EXPECT_EQ(fake().seeks.size(), 1U);
        EXPECT_EQ(fake().key_polls, 0);
        EXPECT_TRUE(fake().read_requests.empty());
        close_animation(&header);
    }
    {
        SCOPED_TRACE("the open could not learn the position");
        FliHeader header = open_numbered(3, 0);
        set_header_second_frame_pos(header, -1);
        EXPECT_EQ(play_animation("play.fli", &header, 5), 0);
        EXPECT_EQ(fake().seeks, std::vector<std::int32_t>{-1});
        EXPECT_EQ(fake().key_polls, 0);
        EXPECT_TRUE(fake().read_requests.empty());
        close_animation(&header);
    }
    {
        SCOPED_TRACE("the seek of the second pass fails");
        FliHeader header = open_numbered(3, 0);
        fake().on_key_poll = [] {
            if (fake().key_polls == 3) fake().fail_seeks = true;
        };
        EXPECT_EQ(play_animation("play.fli", &header, 5), 0);
        EXPECT_EQ(test::records_read(), (std::vector<int>{2, 3, 4}));
        EXPECT_EQ(fake().seeks.size(), 2U);
        EXPECT_EQ(fake().key_polls, 3);
        close_animation(&header);
    }
}

// The clock moves only at retrace reads and where
// a case makes one frame late. Each poll notes the tick count: the reading
// that ended the wait before it.
struct PaceCase {
    std::int16_t speed;
    int late_poll;  // the poll after which reading and drawing take late_ticks
    std::uint32_t late_ticks;
    std::vector<std::uint32_t> poll_ticks;
    std::uint32_t end_ticks;
    int retraces;  // -1: not counted
};

TEST(PlayAnimation, PacingCountsFromTheReadingThatEndedTheWait) {
    constexpr std::uint64_t TICK_NS_ROUNDED_UP = 14215770;
    const std::vector<PaceCase> cases = {
        {5, 0, 0, {0, 5, 10, 15, 20}, 25, -1},
        {5, 3, 15, {0, 5, 10, 25, 30}, 35, -1},  // late: no wait, and no catching up after it
        {5, 3, 3, {0, 5, 10, 15, 20}, 25, -1},   // a little late: the wait is shorter
        {1, 0, 0, {0, 1, 2, 3, 4}, 5, -1},
        {0, 0, 0, {0, 0, 0, 0, 0}, 0, 5},  // no waits: only the retrace of each drawing
        {-1, 0, 0, {0, 0, 0, 0, 0}, 0, 5},
        {-32768, 0, 0, {0, 0, 0, 0, 0}, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", late " << c.late_ticks);
        FliHeader header = open_numbered(6, c.speed);
        std::vector<std::uint32_t> poll_ticks;
        int retraces_before_first_poll = -1;
        fake().on_key_poll = [&] {
            poll_ticks.push_back(read_ticks());
            if (fake().key_polls == 1) retraces_before_first_poll = fake().retrace_reads;
            if (fake().key_polls == c.late_poll) fake().now_ns += c.late_ticks * TICK_NS_ROUNDED_UP;
        };
        fake().on_status_read = [] {
            if (fake().retrace_reads > 1000000) throw std::runtime_error("the wait never ends");
        };
        EXPECT_EQ(play_animation("play.fli", &header, 1), 1);
        EXPECT_EQ(poll_ticks, c.poll_ticks);
        EXPECT_EQ(retraces_before_first_poll, 0) << "no wait before record 2";
        EXPECT_EQ(read_ticks(), c.end_ticks) << "the last frame is held too";
        if (c.retraces >= 0) {
            EXPECT_EQ(fake().retrace_reads, c.retraces);
        }
        close_animation(&header);
    }
}

}  // namespace
}  // namespace tw
