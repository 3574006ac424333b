// The viewer's timeline of an FLI file against the player's own playback
// loop: play_animation runs on the fake machine, whose input status port is
// made to answer as the window's machine does (a read in a retrace at once,
// the clock moving on to the next tick within it; any other at the start of
// the next refresh, where the window takes what video memory holds; drawing
// a record takes the rest of the retrace it is drawn in),
// and the moments each picture is first seen are compared with the viewer's
// starts, picture by picture, into the second pass. A change to the loop, the
// clock or the model shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/animation.h"
#include "fli/vga_screen.h"
#include "fli/writer.h"
#include "platform/machine.h"
#include "platform/retrace_timing.h"
#include "playback/clock.h"
#include "playback/playback.h"
#include "shared/viewer.h"
#include "support/fake_machine.h"
#include "support/fixtures.h"

namespace tw {
namespace {

// Pictures whose first pixel is their number (the ring frame gives 1 again).
fliw::Bytes numbered_pictures(int count, std::int16_t speed, bool ring = true) {
    std::vector<fliw::Picture> pictures;
    for (int k = 1; k <= count; ++k) {
        fliw::Picture p;
        for (int c = 0; c < 768; ++c)
            p.palette[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((c + k) % 64);
        for (int x = 0; x < 40; ++x) p.pixels[static_cast<std::size_t>(320 * 10 + x + k)] = 9;
        p.pixels[0] = static_cast<std::uint8_t>(k);
        pictures.push_back(p);
    }
    fliw::AnimationOptions o;
    o.speed = speed;
    o.ring = ring;
    return fliw::animation(pictures, o);
}

struct Seen {
    std::int64_t at_ns;  // from the start of refresh 1
    int picture;         // the first pixel
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) { *os << "picture " << s.picture << " at " << s.at_ns; }

// What the player shows of the file in `passes` passes: each change of
// picture and when it is first seen.
std::vector<Seen> played(const std::string& path, std::int32_t passes) {
    test::player_reset();
    const std::uint64_t origin = fake().now_ns;  // refresh 0 starts here, and the tick count
    hook_timer_interrupt();
    set_fast_timer();
    std::uint64_t refresh = 0;
    bool fresh = true;  // the clock has just reached a retrace and nothing was drawn since
    std::size_t reads = fake().read_requests.size();
    std::vector<Seen> seen;
    fake().on_status_read = [&] {
        // A record's own wait for the retrace comes right after its file
        // reads; the record is drawn after it, which takes the rest of the
        // retrace.
        const bool drawing = fake().read_requests.size() != reads;
        reads = fake().read_requests.size();
        if (!drawing && fresh) {
            // The wait for the deadline, still in the retrace: the loop reads
            // on at once, and what it reads changes at the next tick.
            const std::uint64_t cycles = (std::uint64_t{read_ticks()} + 1) * FAST_TIMER_DIVISOR;
            const std::uint64_t tick =
                origin + cycles / TIMER_INPUT_HZ * NS_PER_SECOND +
                (cycles % TIMER_INPUT_HZ * NS_PER_SECOND + TIMER_INPUT_HZ - 1) / TIMER_INPUT_HZ;
            const std::uint64_t lines = lines_since(origin, tick);
            if (refresh_of(lines) == refresh && in_retrace(lines)) {
                fake().now_ns = tick;
                fake().status_script.push_back(STATUS_VERTICAL_RETRACE);
                return;
            }
        }
        if (!(drawing && fresh)) {
            ++refresh;
            fake().now_ns = refresh_start_ns(origin, refresh);
            const std::int64_t at = static_cast<std::int64_t>(fake().now_ns - refresh_start_ns(origin, 1));
            if (seen.empty() || seen.back().picture != video_memory[0]) seen.push_back({at, video_memory[0]});
        }
        fresh = !drawing;
        fake().status_script.push_back(STATUS_VERTICAL_RETRACE);
        if (refresh > 10000000) throw std::runtime_error("the wait never ends");
    };
    FliHeader header{};
    EXPECT_EQ(open_animation(path.c_str(), &header, &screen, frame_buffer), 1);
    EXPECT_EQ(play_animation(path.c_str(), &header, passes), PLAY_GO_ON);
    close_animation(&header);
    fake().on_status_read = nullptr;
    return seen;
}

// The viewer's timeline of the same: pass 1, then picture 1 and 2 of pass 2.
std::vector<Seen> timeline(const std::string& path) {
    Viewer v;
    std::string why;
    EXPECT_TRUE(viewer_open(v, path, &why)) << why;
    EXPECT_EQ(v.timing, ViewTiming::player);
    std::vector<Seen> out;
    for (std::int32_t k = 1; k <= v.count; ++k) out.push_back({viewer_start_ns(v, k, true), k});
    out.push_back({viewer_pass_ns(v, true), 1});
    if (v.count >= 2) out.push_back({viewer_pass_ns(v, true) + viewer_start_ns(v, 2, false), 2});
    viewer_close(v);
    return out;
}

struct TimelineCase {
    std::int16_t speed;
    int pictures;
};

TEST(ViewerTimeline, FliPicturesStartWhenThePlayerShowsThem) {
    const std::vector<TimelineCase> cases = {
        {5, 30},   {1, 40}, {2, 25},  {3, 20},      {7, 30}, {70, 6},
        {1000, 3}, {0, 20}, {-1, 20}, {-32768, 10}, {4, 2},
    };
    for (const TimelineCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << ", " << c.pictures << " pictures");
        const std::string path = test::write_fixture("timeline.fli", numbered_pictures(c.pictures, c.speed));
        std::vector<Seen> player = played(path, 3);
        const std::vector<Seen> model = timeline(path);
        ASSERT_GE(player.size(), model.size());
        player.resize(model.size());
        EXPECT_EQ(player, model);
    }
}

// A long file: the tick and the refresh drift apart by 0.37 % (a tick is
// 14.2158 ms, a refresh 14.2685 ms), so the waits that end a refresh late
// come and go along the pass; the model follows every one.
TEST(ViewerTimeline, ALongFileStaysInStepWithThePlayer) {
    for (const std::int16_t speed : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << "speed " << speed);
        const std::string path = test::write_fixture("long.fli", numbered_pictures(250, speed));
        std::vector<Seen> player = played(path, 2);
        const std::vector<Seen> model = timeline(path);
        player.resize(model.size() - 1);
        std::vector<Seen> pass(model.begin(), model.end() - 1);
        EXPECT_EQ(player, pass);
    }
}

}  // namespace
}  // namespace tw
