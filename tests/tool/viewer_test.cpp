// The viewer's reading (shared/viewer.h): any picture of a file, exactly as a
// straight reading from the start gives it, in any order; the pictures of
// later passes through the ring frame; the timelines; the damage. And the
// viewer's clock and controls (shared/view_state.h). Fixtures are made with
// the project's writer; the reference is a plain Scan read from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

// A picture of value `value`, and an FLI_BRUN whose lines hold one packet of
// 100 pixels: the rest of each line keeps what was there. The walk notes
// nothing odd in it (the player reads each line's packets and stops there),
// so only replaying it alone tells that it is no key point.
Bytes partial_brun(std::uint8_t value) {
    Bytes payload;
    for (int y = 0; y < fliw::HEIGHT; ++y) {
        payload.push_back(1);
        payload.push_back(100);
        payload.push_back(value);
    }
    return payload;
}

Bytes fli_file_with_keys() {
    std::vector<fliw::Picture> p = fli_pictures(12, 100);
    std::vector<Bytes> records;
    records.push_back(frame({chunk(FLI_COLOR, fliw::color_full(p[0].palette)),
                             chunk(FLI_BRUN, fliw::brun_payload(p[0].pixels))}));
    for (std::size_t i = 1; i < p.size(); ++i) {
        std::vector<Bytes> chunks;
        const Bytes colours = fliw::color_delta(p[i - 1].palette, p[i].palette);
        if (!colours.empty()) chunks.push_back(chunk(FLI_COLOR, colours));
        if (i == 4) {
            // The sloppy byte run; picture 6 on is made from what it leaves.
            chunks.push_back(chunk(FLI_BRUN, partial_brun(77)));
            for (int y = 0; y < fliw::HEIGHT; ++y) {
                std::fill_n(p[i].pixels.begin() + y * fliw::WIDTH, 100, std::uint8_t{77});
                std::copy_n(p[i - 1].pixels.begin() + y * fliw::WIDTH + 100, fliw::WIDTH - 100,
                            p[i].pixels.begin() + y * fliw::WIDTH + 100);
            }
        } else if (i == 7 || i == 9) {
            chunks.push_back(chunk(FLI_BRUN, fliw::brun_payload(p[i].pixels)));
        } else {
            chunks.push_back(chunk(FLI_LC, fliw::lc_payload(p[i - 1].pixels, p[i].pixels)));
        }
        records.push_back(frame(chunks));
    }
    records.push_back(frame({chunk(FLI_COLOR, fliw::color_delta(p.back().palette, p[0].palette)),
                             chunk(FLI_LC, fliw::lc_payload(p.back().pixels, p[0].pixels))}));
    fliw::HeaderFields h;
    h.frames = static_cast<std::int16_t>(p.size());
    return fliw::file(h, records);
}

std::vector<std::int32_t> key_pictures(const Viewer& v) {
    std::vector<std::int32_t> keys;
    for (const ViewPlace& p : v.index.places) {
        if (p.key) keys.push_back(p.picture);
    }
    return keys;
}

// Key points are the full redraws that replay alone to the same picture:
// records 1, 8 and 10; the byte run of record 5, which leaves most of each
// line as it was, is none. Going anywhere stays exact.
TEST(Viewer, KeyPointsAreTheRecordsThatReplayAlone) {
    const std::string path = write_temp("keys.fli", fli_file_with_keys());
    Opened o(path);
    while (!viewer_index_step(o.v, 3)) {
    }
    EXPECT_EQ(key_pictures(o.v), (std::vector<std::int32_t>{1, 8, 10}));
    expect_exact(path, 2, 3);
    expect_exact(path, 0, 11);
}

// A long file: the snapshots are thinned to the bound, their spacing
// doubled, and every picture is still exact.
TEST(Viewer, ALongFileKeepsItsSnapshotsWithinTheBound) {
    fliw::FlcOptions o;
    o.speed_ms = 20;
    // Nothing but deltas after picture 1: no key point to lean on.
    std::vector<fliw::Image> p;
    for (int i = 0; i < 2000; ++i) p.push_back(flc_scene(24, 10, 0, i, false));
    const std::string path = write_temp("long.flc", fliw::flc_animation(p, o));
    Opened opened(path);
    Viewer& v = opened.v;
    while (!viewer_index_step(v, 50)) {
        ASSERT_LE(v.index.snapshots.size(), VIEW_SNAPSHOTS_MAX);
    }
    EXPECT_EQ(v.index.indexed, 2000);
    EXPECT_GT(v.index.snapshots.size(), VIEW_SNAPSHOTS_MAX / 2);
    EXPECT_GE(v.index.snapshot_every, VIEW_SNAPSHOT_RECORDS * 2);
    // The places are spread: none further from the one before than the spacing.
    std::int32_t before = 0;
    for (const ViewPlace& place : v.index.places) {
        EXPECT_LE(place.picture - before, v.index.snapshot_every);
        before = place.picture;
    }
    // The snapshots, the places (twice the most there are, for the vector's
    // growth) and the offsets (likewise).
    EXPECT_LE(v.index.bytes_held, VIEW_SNAPSHOTS_MAX * (24 * 10 + 768) +
                                      2 * VIEW_SNAPSHOTS_MAX * sizeof(ViewPlace) + 2 * 2000 * 8);
    expect_exact(path, 100, 5);
}

// Pictures of 1 MiB and more: fewer snapshots, within the memory bound,
// taken by bytes of records (every record here holds more than
// VIEW_SNAPSHOT_BYTES) as well as by records.
TEST(Viewer, LargePicturesKeepFewerSnapshots) {
    constexpr int W = 1024;
    constexpr int H = 1100;
    std::vector<fliw::Image> p;
    for (int i = 0; i < 20; ++i) {
        fliw::Image im = fliw::blank_image(W, H);
        for (std::size_t j = 0; j < im.pixels.size(); ++j)
            im.pixels[j] = static_cast<std::uint8_t>((j * 7 + static_cast<std::size_t>(i) * (j % 13)) & 0xFF);
        p.push_back(im);
    }
    // Deltas alone after picture 1 (no key point to lean on).
    std::vector<Bytes> records;
    records.push_back(frame({chunk(COLOR_256, fliw::color_full(p[0].palette)),
                             chunk(FLI_BRUN, fliw::brun_payload(p[0].pixels, W, H))}));
    for (std::size_t i = 1; i <= p.size(); ++i)
        records.push_back(frame(
            {chunk(DELTA_FLC, fliw::delta_flc_payload(p[i - 1].pixels, p[i % p.size()].pixels, W, H))}));
    fliw::FlcHeaderFields f;
    f.width = W;
    f.height = H;
    const std::string path = write_temp("large.flc", fliw::flc_file(f, {}, records));
    const Straight ref = read_straight(path);
    Opened o(path);
    Viewer& v = o.v;
    while (!viewer_index_step(v, 4)) {
    }
    const std::size_t picture = std::size_t{W} * H + 768;
    EXPECT_EQ(v.index.snapshots_max, VIEW_SNAPSHOT_MEMORY / picture);
    EXPECT_LT(v.index.snapshots_max, VIEW_SNAPSHOTS_MAX);
    EXPECT_GE(v.index.snapshots.size(), 19U) << "one after every record, by its bytes";
    EXPECT_LE(v.index.snapshots.size() * picture, VIEW_SNAPSHOT_MEMORY);
    for (const std::int32_t k : {17, 3, 20, 1, 9, 8}) {
        ASSERT_TRUE(viewer_go(v, k));
        EXPECT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(k) - 1]) << k;
    }
}

// Without a ring frame, the picture after the last is picture 1 again.
TEST(Viewer, WithoutARingFrameForwardStartsOver) {
    fliw::FlcOptions o;
    o.ring = false;
    const std::string path = write_temp("noring.flc", fliw::flc_animation(flc_pictures(40, 20, 5, 2), o));
    const Straight ref = read_straight(path);
    Opened opened(path);
    Viewer& v = opened.v;
    EXPECT_FALSE(v.ring);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(viewer_forward(v));
        EXPECT_EQ(v.shown, i % 5 + 1);
        EXPECT_EQ(v.pass, i / 5 + 1);
        EXPECT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(i % 5)]) << i;
    }
}

// A unit animation: its pictures in order, each direction's own ring frame
// passed over; going anywhere is exact.
TEST(Viewer, AUnitAnimationsDirectionRingFramesAreNoPictures) {
    std::vector<std::vector<fliw::Image>> dirs;
    for (int d = 0; d < 3; ++d) {
        std::vector<fliw::Image> direction;
        for (int f = 0; f < 4; ++f) direction.push_back(flc_scene(30, 20, d, d * 4 + f, false));
        dirs.push_back(direction);
    }
    const std::string path = write_temp("unit.flc", fliw::unit_animation(dirs, {}));
    const Straight ref = read_straight(path);
    ASSERT_EQ(ref.pictures.size(), 12U);
    Opened opened(path);
    Viewer& v = opened.v;
    ASSERT_EQ(v.scan.variant, Variant::directions);
    ASSERT_EQ(v.count, 12);
    for (std::int32_t k = 1; k <= 12; ++k) {
        ASSERT_TRUE(viewer_forward(v));
        EXPECT_EQ(v.shown, k);
        EXPECT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(k) - 1]) << k;
    }
    // The last record, the last direction's own ring frame, is no picture
    // either: the next pass starts with record 1's picture.
    ASSERT_TRUE(viewer_forward(v));
    EXPECT_EQ(v.shown, 1);
    EXPECT_EQ(v.pass, 2);
    EXPECT_TRUE(shown(v) == ref.pictures[0]);
    expect_exact(path, 0, 2);
}

// Directions of one picture each: every other record is a direction's own
// ring frame, and the passes after the first count them as the first does.
TEST(Viewer, AUnitAnimationOfOnePictureADirectionLoops) {
    std::vector<std::vector<fliw::Image>> dirs;
    for (int d = 0; d < 4; ++d) dirs.push_back({flc_scene(20, 12, d, d, false)});
    const std::string path = write_temp("unit1.flc", fliw::unit_animation(dirs, {}));
    const Straight ref = read_straight(path);
    ASSERT_EQ(ref.pictures.size(), 4U);
    Opened opened(path);
    Viewer& v = opened.v;
    ASSERT_EQ(v.scan.variant, Variant::directions);
    for (int i = 0; i < 14; ++i) {
        ASSERT_TRUE(viewer_forward(v)) << i;
        EXPECT_EQ(v.shown, i % 4 + 1);
        EXPECT_EQ(v.pass, i / 4 + 1);
        EXPECT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(i % 4)]) << i;
    }
}

// Damage in a record's header: found by the layout's reading at open; every
// picture before it plays, going to it or past it leaves the one before.
TEST(Viewer, DamageMidFileStopsThePassBeforeIt) {
    std::vector<fliw::Picture> p = fli_pictures(10, 3);
    const Bytes good = fliw::animation(p, {});
    // Record 6's magic made wrong: find it by walking the records' sizes.
    Bytes bad = good;
    std::size_t at = 128;
    for (int r = 1; r < 6; ++r) at += bad[at] | (bad[at + 1] << 8) | (bad[at + 2] << 16);
    bad[at + 4] = 0x34;
    bad[at + 5] = 0x12;
    const std::string path = write_temp("damaged.fli", bad);
    const Straight ref = read_straight(path);
    ASSERT_EQ(ref.pictures.size(), 5U);
    Opened opened(path);
    Viewer& v = opened.v;
    EXPECT_EQ(v.damaged_at, 6);
    EXPECT_EQ(v.count, 5);
    EXPECT_NE(v.damage.find("frame magic 0x1234"), std::string::npos) << v.damage;
    for (const std::int32_t k : {6, 9, 3}) {
        const bool ok = viewer_go(v, k);
        EXPECT_EQ(ok, k < 6) << k;
        const std::int32_t expect = k < 6 ? k : 5;
        EXPECT_EQ(v.shown, expect);
        EXPECT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(expect) - 1]) << k;
    }
    ASSERT_TRUE(viewer_go(v, 5));
    EXPECT_FALSE(viewer_forward(v));
    EXPECT_EQ(v.shown, 5);
    EXPECT_TRUE(shown(v) == ref.pictures[4]);
}

// Damage only the decoding finds: the last record cut inside its chunks
// (the layout alone reads it as whole but for its padding). The file opens;
// going there finds it and leaves the picture before.
TEST(Viewer, DamageFoundWhenReached) {
    fliw::FlcOptions o;
    o.ring = false;
    Bytes file = fliw::flc_animation(flc_pictures(50, 30, 6, 2), o);
    file.erase(file.end() - 40, file.end());
    const std::string path = write_temp("cut.flc", file);
    const Straight ref = read_straight(path);
    ASSERT_EQ(ref.status, FileStatus::damaged);
    ASSERT_EQ(ref.pictures.size(), 5U);
    Opened opened(path);
    Viewer& v = opened.v;
    EXPECT_EQ(v.damaged_at, 0) << "not known before it is reached";
    EXPECT_EQ(v.count, 6);
    EXPECT_FALSE(viewer_go(v, 6));
    EXPECT_EQ(v.damaged_at, 6);
    EXPECT_EQ(v.count, 5);
    EXPECT_FALSE(v.damage.empty());
    EXPECT_EQ(v.shown, 5);
    EXPECT_TRUE(shown(v) == ref.pictures[4]);
    for (std::int32_t k = 1; k <= 5; ++k) {
        ASSERT_TRUE(viewer_go(v, k));
        EXPECT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(k) - 1]);
    }
}

// The 12-byte header: exact pictures at the fixed 5/70 s.
TEST(Viewer, TheTwelveByteHeaderPlaysAtItsFixedPace) {
    std::vector<fliw::Image> p = flc_pictures(40, 24, 6, 2);
    for (auto& im : p) {
        for (auto& c : im.palette) c = static_cast<std::uint8_t>(c >> 2);
    }
    std::vector<Bytes> records;
    records.push_back(frame({chunk(COLOR_256, fliw::color_full(p[0].palette)),
                             chunk(FLI_BRUN, fliw::brun_payload(p[0].pixels, 40, 24))}));
    for (std::size_t i = 1; i <= p.size(); ++i) {
        const fliw::Image& a = p[i - 1];
        const fliw::Image& b = p[i % p.size()];
        std::vector<Bytes> chunks;
        const Bytes colours = fliw::color_delta(a.palette, b.palette);
        if (!colours.empty()) chunks.push_back(chunk(COLOR_256, colours));
        const Bytes delta = fliw::delta_flc_payload(a.pixels, b.pixels, 40, 24);
        if (!delta.empty()) chunks.push_back(chunk(DELTA_FLC, delta));
        records.push_back(frame(chunks));
    }
    const std::string path = write_temp("short.flc", fliw::short_header_file(40, 24, records));
    Opened o(path);
    ASSERT_EQ(o.v.scan.variant, Variant::short_header);
    EXPECT_EQ(o.v.timing, ViewTiming::fixed);
    for (std::int32_t k = 1; k <= 7; ++k)
        EXPECT_EQ(viewer_start_ns(o.v, k, true), ((k - 1) * 5 * 1'000'000'000LL + 35) / 70) << k;
    EXPECT_EQ(viewer_pass_ns(o.v, false), 6 * 5 * 1'000'000'000LL / 70 + 1);
    expect_exact(path, 0, 4);
}

// FLC timing: the header's milliseconds, or the records' own delays.
TEST(Viewer, FlcTimelinesFollowTheHeaderOrTheRecords) {
    fliw::FlcOptions o;
    o.speed_ms = 40;
    const std::string plain = write_temp("ms.flc", fliw::flc_animation(flc_pictures(20, 10, 4, 2), o));
    Opened a(plain);
    EXPECT_EQ(a.v.timing, ViewTiming::milliseconds);
    EXPECT_EQ(a.v.starts, (std::vector<std::int64_t>{0, 40'000'000, 80'000'000, 120'000'000, 160'000'000}));
    EXPECT_EQ(viewer_picture_at(a.v, 39'999'999, true), 1);
    EXPECT_EQ(viewer_picture_at(a.v, 40'000'000, true), 2);
    EXPECT_EQ(viewer_picture_at(a.v, 500'000'000, true), 4);
    o.delays = {100, 0, 25, 300};
    const std::string timed = write_temp("delays.flc", fliw::flc_animation(flc_pictures(20, 10, 4, 2), o));
    Opened b(timed);
    EXPECT_EQ(b.v.timing, ViewTiming::delays);
    EXPECT_EQ(b.v.starts, (std::vector<std::int64_t>{0, 100'000'000, 140'000'000, 165'000'000, 465'000'000}));
    EXPECT_EQ(viewer_picture_at(b.v, 164'000'000, false), 3);
}

// Sound blocks: every sample as `tarnwick-tool sound` gathers them, each
// picture starting at its block's first sample, and the pictures exact.
TEST(Viewer, SoundSamplesAndTheirPictures) {
    const std::vector<fliw::Image> p = flc_pictures(32, 16, 6, 2);
    const Bytes plain = fliw::flc_animation(p, {});
    std::vector<Bytes> blocks;
    std::vector<std::uint64_t> expect_starts{0};
    std::uint64_t total = 0;
    for (int b = 0; b < 8; ++b) {
        Bytes samples(static_cast<std::size_t>(b == 0 ? 2205 : 2205 + b * 10));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * (b + 1));
        blocks.push_back(fliw::sound_block(22050, samples));
        total += samples.size();
        if (b < 5) expect_starts.push_back(total);
    }
    expect_starts.push_back(total);
    const std::string path = write_temp("sound.flc", fliw::with_sound(plain, blocks));
    tool::GatheredSound gathered;
    Scan scan;
    scan.sound_sink = SoundSink{tool::gather_sound, &gathered};
    ASSERT_TRUE(scan_open(scan, path));
    scan_all(scan);
    Opened o(path);
    Viewer& v = o.v;
    EXPECT_EQ(v.timing, ViewTiming::sound);
    EXPECT_EQ(v.rate, gathered.rate);
    EXPECT_TRUE(v.samples == gathered.samples);
    EXPECT_EQ(v.samples.size(), total);
    EXPECT_EQ(v.picture_sample, expect_starts);
    // And the WAV the command writes: its data chunk holds the same samples.
    const std::string wav = temp_dir() + "/viewer_sound.wav";
    ASSERT_EQ(tool({"sound", "--force", path, wav}).status, 0);
    const std::string written = read_file(wav);
    const std::size_t data = written.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::string tool_samples = written.substr(data + 8, total);
    EXPECT_EQ(written.size() - (data + 8), total + (total & 1));
    EXPECT_TRUE(std::equal(v.samples.begin(), v.samples.end(), tool_samples.begin(), tool_samples.end(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    for (std::int32_t k = 1; k <= 6; ++k) {
        EXPECT_EQ(viewer_start_ns(v, k, true),
                  static_cast<std::int64_t>(
                      (expect_starts[static_cast<std::size_t>(k) - 1] * 1'000'000'000ULL + 11025) / 22050));
    }
    expect_exact(path, 0, 8);
}

// ---- the clock and the controls ----

constexpr std::int64_t MS = 1'000'000;

// One thing done to the state: an action at a time, or a tick at a time.
struct Doing {
    std::int64_t at_ms;
    ViewAction action = ViewAction::none;  // none: a tick
    int digit = 0;
};

struct StateCase {
    std::string name;
    std::vector<Doing> doing;
    std::int32_t shown;  // the picture on the canvas after the last
    bool paused;
    std::string line_part;  // in view_line after the last
    std::int64_t due_ms;    // the last tick's due time (-1: none)
    std::int32_t pass = 1;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

Doing act(std::int64_t at_ms, ViewAction a, int digit = 0) { return {at_ms, a, digit}; }
Doing tick(std::int64_t at_ms) { return {at_ms}; }

// 100 pictures of 100 ms (a pass of 10 s), a ring frame.
const std::string& hundred_pictures() {
    static const std::string path = [] {
        fliw::FlcOptions o;
        o.speed_ms = 100;
        return write_temp("hundred.flc", fliw::flc_animation(flc_pictures(16, 8, 100, 10), o));
    }();
    return path;
}

class ViewStateTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(ViewStateTable, ActionsAndTheirEffect) {
    const StateCase& c = GetParam();
    Opened o(hundred_pictures());
    Viewer& v = o.v;
    const Straight ref = read_straight(hundred_pictures());
    ViewState s;
    view_start(v, s, 0);
    std::int64_t due = 0;
    for (const Doing& d : c.doing) {
        if (d.action == ViewAction::none) {
            bool changed = false;
            due = view_tick(v, s, d.at_ms * MS, -1, &changed);
            // Never a due time that is not ahead: the caller sleeps until it.
            if (due >= 0) {
                EXPECT_GT(due, d.at_ms * MS);
            }
        } else {
            view_act(v, s, d.action, d.digit, d.at_ms * MS);
        }
    }
    EXPECT_EQ(v.shown, c.shown);
    EXPECT_EQ(s.paused, c.paused);
    EXPECT_EQ(s.pass, c.pass);
    EXPECT_NE(view_line(v, s).find(c.line_part), std::string::npos) << view_line(v, s);
    EXPECT_EQ(due < 0 ? -1 : due / MS, c.due_ms);
    if (v.shown >= 1 && s.pass == 1) {
        EXPECT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(v.shown) - 1]);
    }
}

using A = ViewAction;
INSTANTIATE_TEST_SUITE_P(
    Actions, ViewStateTable,
    ::testing::Values(
        StateCase{"start", {tick(0)}, 1, false, "1 / 100  0:00.00 / 0:10.00  1x", 100},
        StateCase{"plays_on", {tick(0), tick(250)}, 3, false, "3 / 100  0:00.20", 300},
        StateCase{"pause_holds", {tick(0), tick(250), act(260, A::pause), tick(900)}, 3, true, "paused", -1},
        StateCase{"resume_goes_on_from_there",
                  {tick(250), act(260, A::pause), act(5000, A::pause), tick(5045)},
                  4,
                  false,
                  "4 / 100",
                  5140},
        StateCase{"step_forward_pauses", {tick(250), act(260, A::step_forward)}, 4, true, "paused", 300},
        StateCase{"step_back", {tick(250), act(260, A::step_back), tick(270)}, 2, true, "2 / 100", -1},
        StateCase{
            "step_back_from_1_is_the_last", {tick(0), act(10, A::step_back)}, 100, true, "100 / 100", 100},
        StateCase{
            "jump_forward_5s", {tick(250), act(250, A::jump_forward), tick(250)}, 53, false, "0:05.20", 300},
        StateCase{
            "jump_back_5s", {tick(7250), act(7250, A::jump_back), tick(7250)}, 23, false, "23 / 100", 7300},
        StateCase{"jump_back_clamped_to_0",
                  {tick(250), act(250, A::jump_back), tick(250)},
                  1,
                  false,
                  "1 / 100",
                  350},
        StateCase{"jump_forward_clamped_to_the_last",
                  {tick(8000), act(8000, A::jump_forward), tick(8000)},
                  100,
                  false,
                  "100 / 100",
                  8000},
        StateCase{"home", {tick(4250), act(4250, A::first), tick(4250)}, 1, false, "1 / 100", 4350},
        StateCase{"page_forward", {tick(250), act(250, A::page_forward)}, 13, false, "13 / 100", 300},
        StateCase{"page_back_clamped", {tick(250), act(250, A::page_back)}, 1, false, "1 / 100", 300},
        StateCase{
            "digits_typed", {tick(0), act(1, A::digit, 4), act(2, A::digit, 2)}, 1, false, "go to: 42_", 100},
        StateCase{"digits_erased",
                  {tick(0), act(1, A::digit, 4), act(2, A::digit, 2), act(3, A::erase)},
                  1,
                  false,
                  "go to: 4_",
                  100},
        StateCase{"enter_goes_there",
                  {tick(0), act(1, A::digit, 4), act(2, A::digit, 2), act(3, A::enter), tick(3)},
                  42,
                  false,
                  "42 / 100",
                  103},
        StateCase{"enter_out_of_range_clamped",
                  {tick(0), act(1, A::digit, 9), act(2, A::digit, 9), act(3, A::digit, 9), act(4, A::enter)},
                  100,
                  false,
                  "no picture 999: 100",
                  100},
        StateCase{"faster", {tick(0), act(0, A::faster), tick(100)}, 3, false, "2x", 150},
        StateCase{"slower", {tick(0), act(0, A::slower), tick(300)}, 2, false, "1/2x", 400},
        StateCase{
            "slowest_is_an_eighth",
            {tick(0), act(0, A::slower), act(0, A::slower), act(0, A::slower), act(0, A::slower), tick(0)},
            1,
            false,
            "1/8x",
            800},
        StateCase{
            "fastest_is_8",
            {tick(0), act(0, A::faster), act(0, A::faster), act(0, A::faster), act(0, A::faster), tick(100)},
            9,
            false,
            "8x",
            112},
        StateCase{"loops_into_pass_2", {tick(0), tick(10050)}, 1, false, "1 / 100", 10100, 2},
        StateCase{"loop_off_stops_at_the_last",
                  {tick(0), act(1, A::loop), tick(10050)},
                  100,
                  false,
                  "loop off",
                  -1},
        StateCase{"ended_plays_again_from_1",
                  {tick(0), act(1, A::loop), tick(10050), act(10060, A::pause), tick(10060)},
                  1,
                  false,
                  "1 / 100",
                  10160},
        StateCase{"step_forward_at_the_last_with_loop_off_stays",
                  {tick(9950), act(9960, A::loop), act(9970, A::step_forward)},
                  100,
                  true,
                  "loop off",
                  10000},
        StateCase{"step_forward_at_the_last_loops",
                  {tick(9950), act(9970, A::step_forward)},
                  1,
                  true,
                  "1 / 100",
                  10000,
                  2},
        StateCase{"help_and_caller_keys_leave_the_picture",
                  {tick(250), act(251, A::help), act(252, A::full_screen), act(253, A::next_file), tick(260)},
                  3,
                  false,
                  "3 / 100",
                  300}),
    [](const ::testing::TestParamInfo<StateCase>& i) { return i.param.name; });

TEST(ViewState, TheLineShowsAfterAnActionForItsTime) {
    Opened o(hundred_pictures());
    ViewState s;
    view_start(o.v, s, 0);
    EXPECT_EQ(s.line_until_ns, VIEW_LINE_NS);
    view_act(o.v, s, ViewAction::help, 0, 5 * 1'000'000'000LL);
    EXPECT_TRUE(s.help);
    EXPECT_EQ(s.line_until_ns, 5 * 1'000'000'000LL + VIEW_LINE_NS);
    view_act(o.v, s, ViewAction::help, 0, 6 * 1'000'000'000LL);
    EXPECT_FALSE(s.help);
}

TEST(ViewState, TheHelpNamesEveryKey) {
    const std::string help = VIEW_KEYS_HELP;
    for (const char* key : {"Space", ". ,", "Right Left", "PgDn PgUp", "Home", "0-9 Enter", "Backspace",
                            "] [", "l ", "f ", "< >", "? F1", "Esc q"}) {
        EXPECT_NE(help.find(key), std::string::npos) << key;
    }
}

// A file with sound: the sound plays at speed 1 when playing, and paces the
// pictures by the samples played; at another speed the clock does.
TEST(ViewState, SoundPacesThePicturesAtSpeedOne) {
    const Bytes plain = fliw::flc_animation(flc_pictures(16, 8, 10, 3), {});
    std::vector<Bytes> blocks;
    for (int b = 0; b < 11; ++b) blocks.push_back(fliw::sound_block(11025, Bytes(1103, 128)));
    const std::string path = write_temp("paced.flc", fliw::with_sound(plain, blocks));
    Opened o(path);
    Viewer& v = o.v;
    ASSERT_EQ(v.timing, ViewTiming::sound);
    ViewState s;
    view_start(v, s, 0);
    EXPECT_TRUE(s.sound_on);
    EXPECT_TRUE(s.sound_restart);
    EXPECT_EQ(s.sound_from, 0U);
    s.sound_restart = false;  // the caller's device plays from there
    bool changed = false;
    // The clock says picture 5, the sound has reached picture 3's samples.
    view_tick(v, s, 450 * MS, 2 * 1103 + 10, &changed);
    EXPECT_EQ(v.shown, 3);
    view_tick(v, s, 460 * MS, 4 * 1103, &changed);
    EXPECT_EQ(v.shown, 5);
    // Paused, or at another speed: no sound.
    view_act(v, s, ViewAction::pause, 0, 470 * MS);
    EXPECT_FALSE(s.sound_on);
    view_act(v, s, ViewAction::pause, 0, 480 * MS);
    EXPECT_TRUE(s.sound_on);
    EXPECT_TRUE(s.sound_restart);
    // Where the sound was at the pause: 10 ms after its last report.
    EXPECT_EQ(s.sound_from, 4U * 1103 + 110);
    view_act(v, s, ViewAction::faster, 0, 480 * MS);
    EXPECT_FALSE(s.sound_on);
    view_tick(v, s, 580 * MS, 0, &changed);  // 200 ms of the animation on, by the clock
    EXPECT_EQ(v.shown, 7);
}

// A unit animation: the digits choose a direction, which then loops alone.
TEST(ViewState, DigitsChooseADirectionOfAUnitAnimation) {
    std::vector<std::vector<fliw::Image>> dirs;
    for (int d = 0; d < 3; ++d) {
        std::vector<fliw::Image> direction;
        for (int f = 0; f < 4; ++f) direction.push_back(flc_scene(30, 20, d, d * 4 + f, false));
        dirs.push_back(direction);
    }
    fliw::UnitOptions u;
    u.speed_ms = 50;
    const std::string path = write_temp("unit_state.flc", fliw::unit_animation(dirs, u));
    const Straight ref = read_straight(path);
    Opened o(path);
    Viewer& v = o.v;
    ViewState s;
    view_start(v, s, 0);
    view_act(v, s, ViewAction::digit, 2, 0);
    EXPECT_EQ(s.direction, 2);
    EXPECT_EQ(v.shown, 5);
    EXPECT_NE(view_line(v, s).find("direction 2/3"), std::string::npos) << view_line(v, s);
    bool changed = false;
    view_tick(v, s, 160 * MS, -1, &changed);
    EXPECT_EQ(v.shown, 8);
    view_tick(v, s, 210 * MS, -1, &changed);
    EXPECT_EQ(v.shown, 5) << "round again within direction 2";
    EXPECT_TRUE(shown(v) == ref.pictures[4]);
    view_act(v, s, ViewAction::digit, 0, 220 * MS);
    EXPECT_EQ(s.direction, 0);
    EXPECT_EQ(v.shown, 5) << "all directions in turn, from where it stands";
    view_act(v, s, ViewAction::digit, 4, 230 * MS);
    EXPECT_EQ(s.direction, 0) << "no direction 4";
    view_tick(v, s, 500 * MS, -1, &changed);
    EXPECT_EQ(v.shown, 11);
}

// view_go: as typing the number and Enter, and in a unit animation too.
TEST(ViewState, GoingToAPictureSetsTheClockThere) {
    Opened o(hundred_pictures());
    ViewState s;
    view_start(o.v, s, 0);
    s.typed = "7";
    EXPECT_TRUE(view_go(o.v, s, 61, 500 * MS));
    EXPECT_EQ(o.v.shown, 61);
    EXPECT_TRUE(s.typed.empty());
    EXPECT_EQ(s.position_ns, 6000 * MS);
    EXPECT_EQ(s.line_until_ns, 500 * MS + VIEW_LINE_NS);
    bool changed = false;
    EXPECT_EQ(view_tick(o.v, s, 550 * MS, -1, &changed), 600 * MS);
    EXPECT_EQ(o.v.shown, 61);
    view_go(o.v, s, 1000, 600 * MS);
    EXPECT_EQ(o.v.shown, 100);
}

TEST(Viewer, RefusedFilesSayWhyInTheToolsWords) {
    Viewer v;
    std::string why;
    EXPECT_FALSE(viewer_open(v, write_temp("not.fli", Bytes(300, 0x41)), &why));
    EXPECT_EQ(why, "not an FLI file: header magic 0x4141, 0xAF11 expected");
    EXPECT_FALSE(viewer_open(v, temp_dir() + "/missing.fli", &why));
    EXPECT_EQ(why, "cannot open: No such file or directory");
    EXPECT_FALSE(viewer_open(v, write_temp("short.fli", Bytes(60, 0)), &why));
    EXPECT_EQ(why, "file header cut short: the file holds 60 of its 128 bytes");
    viewer_close(v);
}

TEST(Viewer, AspectOfThePicture) {
    struct Case {
        int width, height;
        std::uint16_t ax, ay;
        double aspect;
    };
    for (const Case& c : {Case{320, 200, 1, 1, 4.0 / 3.0}, Case{320, 200, 0, 0, 4.0 / 3.0},
                          Case{320, 200, 6, 5, 320.0 * 6 / (200 * 5)}, Case{64, 48, 1, 1, 64.0 / 48},
                          Case{100, 50, 2, 1, 4.0}}) {
        fliw::FlcHeaderFields f;
        f.width = static_cast<std::uint16_t>(c.width);
        f.height = static_cast<std::uint16_t>(c.height);
        f.aspect_x = c.ax;
        f.aspect_y = c.ay;
        const fliw::Image im = fliw::blank_image(c.width, c.height);
        const Bytes record = frame({chunk(COLOR_256, fliw::color_full(im.palette)), chunk(FLI_BLACK, {})});
        Opened o(write_temp("aspect.flc", fliw::flc_file(f, {}, {record, frame({})})));
        EXPECT_DOUBLE_EQ(viewer_aspect(o.v), c.aspect)
            << c.width << "x" << c.height << " " << c.ax << ":" << c.ay;
    }
    Opened fli(write_temp("aspect.fli", fliw::animation(fli_pictures(2, 1), {})));
    EXPECT_DOUBLE_EQ(viewer_aspect(fli.v), 4.0 / 3.0);
}

// Damage in record 1: nothing to show, and every action and tick is safe.
TEST(ViewState, AFileDamagedAtItsFirstPictureShowsNothingAndSaysWhy) {
    Bytes file = fliw::animation(fli_pictures(3, 1), {});
    file[128 + 4] = 0x00;  // record 1's magic
    Opened o(write_temp("first.fli", file));
    Viewer& v = o.v;
    EXPECT_EQ(v.damaged_at, 1);
    EXPECT_EQ(v.count, 0);
    ViewState s;
    view_start(v, s, 0);
    bool changed = true;
    EXPECT_EQ(view_tick(v, s, 0, -1, &changed), -1);
    EXPECT_FALSE(changed);
    for (int a = 0; a <= static_cast<int>(ViewAction::previous_file); ++a) {
        view_act(v, s, static_cast<ViewAction>(a), 1, a * MS);
        EXPECT_EQ(view_tick(v, s, a * MS, -1, &changed), -1);
    }
    EXPECT_FALSE(view_go(v, s, 2, 0));
    EXPECT_FALSE(viewer_go(v, 1));
    EXPECT_FALSE(viewer_forward(v));
    EXPECT_EQ(v.shown, 0);
    EXPECT_NE(view_line(v, s).find("0 / 0"), std::string::npos) << view_line(v, s);
    EXPECT_NE(view_line(v, s).find("damaged at picture 1"), std::string::npos) << view_line(v, s);
}

// The sample files, sloppy and damaged ones among them: each opens as the
// tool's scan does (or is refused in its words), and every picture that a
// straight reading shows, in a shuffled order, is that reading's.
TEST(Viewer, TheSamplesPicturesAreExact) {
    if (!samples_present()) GTEST_SKIP() << "samples not found at " << samples_dir() << " (TARNWICK_SAMPLES)";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(samples_dir())) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        Scan probe;
        const bool opens = scan_open(probe, path);
        const std::string problem = probe.damage.problem;
        scan_close(probe);
        Viewer v;
        std::string why;
        ASSERT_EQ(viewer_open(v, path, &why), opens);
        if (!opens) {
            EXPECT_EQ(why, problem);
            continue;
        }
        ++files;
        const Straight ref = read_straight(path);
        std::vector<std::int32_t> order(ref.pictures.size());
        std::iota(order.begin(), order.end(), 1);
        std::mt19937 random(static_cast<unsigned>(files));
        std::shuffle(order.begin(), order.end(), random);
        for (const std::int32_t k : order) {
            ASSERT_TRUE(viewer_go(v, k)) << k;
            ASSERT_TRUE(shown(v) == ref.pictures[static_cast<std::size_t>(k) - 1]) << "picture " << k;
        }
        const auto count = static_cast<std::int32_t>(ref.pictures.size());
        EXPECT_FALSE(viewer_go(v, count + 1));
        if (ref.status == FileStatus::damaged) {
            EXPECT_EQ(v.damaged_at, count + 1);
            EXPECT_EQ(v.shown, count);
        }
        viewer_close(v);
    }
    EXPECT_GT(files, 3);
}
}  // namespace
}  // namespace tw::tooltest
