// The viewer's reading (shared/viewer.h): any picture of a file, exactly as a
// straight reading from the start gives it, in any order; the pictures of
// later passes through the ring frame; the timelines; the damage. And the
// viewer's clock and controls (shared/view_state.h). Fixtures are made with
// the project's writer; the reference is a plain Scan read from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "flc_fixtures.h"
#include "fli/format.h"
#include "shared/scan.h"
#include "shared/view_state.h"
#include "shared/viewer.h"
#include "tool_support.h"
#include "wav.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;
using fliw::chunk;
using fliw::frame;

// A picture as 8-bit RGB, row after row, for comparing.
using Rgb = std::vector<std::uint8_t>;

Rgb rgb_of(const PictureView& p) {
    Rgb out;
    out.reserve(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row = p.pixels + static_cast<std::size_t>(y) * p.stride;
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* c = view_color(p, row, x);
            out.insert(out.end(), c, c + 3);
        }
    }
    return out;
}

// What a straight reading shows: each picture in order, and what the ring
// frame leaves (empty without one).
struct Straight {
    std::vector<Rgb> pictures;
    Rgb ring;
    FileStatus status = FileStatus::ok;
};

Straight read_straight(const std::string& path) {
    Straight out;
    Scan s;
    EXPECT_TRUE(scan_open(s, path)) << s.damage.problem;
    for (;;) {
        const Step step = scan_next(s);
        if (step == Step::picture) out.pictures.push_back(rgb_of(scan_picture(s)));
        if (step == Step::ring) out.ring = rgb_of(scan_picture(s));
        if (step == Step::end || step == Step::ring || step == Step::failed) break;
    }
    out.status = s.status;
    scan_close(s);
    return out;
}

struct Opened {
    Viewer v;
    explicit Opened(const std::string& path) {
        std::string why;
        EXPECT_TRUE(viewer_open(v, path, &why)) << why;
    }
    ~Opened() { viewer_close(v); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

Rgb shown(Viewer& v) { return rgb_of(viewer_picture(v)); }

// Every picture, in a shuffled order, then each one back from the next:
// equal to the straight reading.
void expect_exact(const std::string& path, int index_records_each, unsigned seed) {
    const Straight ref = read_straight(path);
    Opened o(path);
    Viewer& v = o.v;
    ASSERT_EQ(v.count, static_cast<std::int32_t>(ref.pictures.size()));
    if (index_records_each > 0) {
        while (!viewer_index_step(v, index_records_each)) {
        }
    }
    std::vector<std::int32_t> order(ref.pictures.size());
    std::iota(order.begin(), order.end(), 1);
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    for (const std::int32_t k : order) {
        ASSERT_TRUE(viewer_go(v, k)) << k;
        ASSERT_EQ(v.shown, k);
        ASSERT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(k) - 1]) << "picture " << k;
    }
    for (std::int32_t k = v.count; k >= 2; --k) {
        ASSERT_TRUE(viewer_go(v, k));
        ASSERT_TRUE(viewer_go(v, k - 1));
        ASSERT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(k) - 2]) << "back to " << k - 1;
    }
}

// FLI pictures whose colours change every few pictures.
std::vector<fliw::Picture> fli_pictures(int n, int scene_every) {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < n; ++i) p.push_back(picture(i / scene_every, i));
    return p;
}

std::vector<fliw::Image> flc_pictures(int w, int h, int n, int scene_every) {
    std::vector<fliw::Image> p;
    for (int i = 0; i < n; ++i) p.push_back(flc_scene(w, h, i / scene_every, i, false));
    return p;
}

fliw::DeepImage deep_picture(int w, int h, int depth, int n) {
    fliw::DeepImage im = fliw::blank_deep_image(w, h, depth);
    const int bytes = fliw::deep_bytes_per_pixel(depth);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool box = x >= (n * 3) % w && x < (n * 3) % w + 6 && y >= n % h && y < n % h + 5;
            for (int b = 0; b < bytes; ++b) {
                im.pixels[static_cast<std::size_t>((y * w + x) * bytes + b)] = static_cast<std::uint8_t>(
                    box ? 0xE0 + b * 7 + n : (x * 5 + y * 3 + b * 40 + n / 4) & 0xFF);
            }
        }
    }
    return im;
}

struct ExactCase {
    std::string name;
    std::function<Bytes()> make;
    int index_each;  // records a step of the index built first (0: go builds it as it goes)
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ViewerExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ViewerExact, EveryPictureInAnyOrderIsTheStraightReadings) {
    const ExactCase& c = GetParam();
    const std::string path = write_temp(c.name + ".flic", c.make());
    expect_exact(path, c.index_each, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ViewerExact,
    ::testing::Values(ExactCase{"fli_colours", [] { return fliw::animation(fli_pictures(40, 7), {}); }, 0},
                      ExactCase{"fli_colours_indexed",
                                [] { return fliw::animation(fli_pictures(40, 7), {}); }, 5},
                      ExactCase{"flc_odd_width",
                                [] {
                                    fliw::FlcOptions o;
                                    return fliw::flc_animation(flc_pictures(121, 37, 45, 6), o);
                                },
                                0},
                      ExactCase{"flc_no_ring",
                                [] {
                                    fliw::FlcOptions o;
                                    o.ring = false;
                                    return fliw::flc_animation(flc_pictures(64, 30, 20, 6), o);
                                },
                                3},
                      ExactCase{"deep16",
                                [] {
                                    std::vector<fliw::DeepImage> im;
                                    for (int i = 0; i < 36; ++i) im.push_back(deep_picture(33, 21, 16, i));
                                    return fliw::deep_animation(im, {});
                                },
                                0},
                      ExactCase{"deep24",
                                [] {
                                    std::vector<fliw::DeepImage> im;
                                    for (int i = 0; i < 36; ++i) im.push_back(deep_picture(29, 17, 24, i));
                                    fliw::DeepOptions o;
                                    o.delta = DTA_LC;
                                    return fliw::deep_animation(im, o);
                                },
                                4}),
    [](const ::testing::TestParamInfo<ExactCase>& i) { return i.param.name; });

// Pass 2 goes on through the ring frame: its picture 1 is what the ring
// frame drew, its picture 2 record 2 over that.
TEST(Viewer, ForwardGoesThroughTheRingFrameIntoTheNextPass) {
    const std::vector<fliw::Picture> p = fli_pictures(6, 2);
    const std::string path = write_temp("ring.fli", fliw::animation(p, {}));
    const Straight ref = read_straight(path);
    ASSERT_FALSE(ref.ring.empty());
    Opened o(path);
    Viewer& v = o.v;
    for (int pass = 1; pass <= 3; ++pass) {
        for (std::int32_t k = 1; k <= v.count; ++k) {
            ASSERT_TRUE(viewer_forward(v)) << pass << " " << k;
            ASSERT_EQ(v.shown, k);
            ASSERT_EQ(v.pass, pass);
            if (pass > 1 && k == 1) {
                EXPECT_TRUE(shown(v) == ref.ring);
            } else {
                EXPECT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(k) - 1]) << pass << " " << k;
            }
        }
    }
    EXPECT_TRUE(v.ring);
}

}  // namespace
}  // namespace tw::tooltest
