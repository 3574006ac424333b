// The viewer's reading path on one whole file, as the desktop program and the
// page drive it, checked against a straight reading (a Scan from the start,
// picture by picture): viewer_open, the index built a few records at a time
// to its end, viewer_go to every picture (or a sample of them) in a shuffled
// order and to each one back from the next, viewer_forward across the ring
// frame, and the clock's controls (view_act, view_tick, view_line). Every
// picture the viewer shows before the damage must be the straight reading's,
// pixels and colours alike. Shared by the fuzz target fuzz_view and the test
// that runs the fuzz corpus and the malformed samples through it in process.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shared/scan.h"
#include "shared/view_state.h"
#include "shared/viewer.h"

namespace tw::fuzz {

// A 64-bit hash of a picture on a canvas: its pixels row after row and, for
// an indexed picture, its 256 colours.
inline std::uint64_t picture_hash(const PictureView& p) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(p.width) << 32 ^
                      static_cast<std::uint64_t>(p.height);
    const auto mix = [&h](const std::uint8_t* bytes, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, bytes + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
            h ^= h >> 29;
        }
        for (; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ULL;
        h ^= h >> 31;
    };
    if (p.width <= 0 || p.height <= 0 || p.pixels == nullptr) return h;
    const std::size_t row = static_cast<std::size_t>(p.width) * (p.rgb ? 3 : 1);
    for (int y = 0; y < p.height; ++y) mix(p.pixels + static_cast<std::size_t>(y) * p.stride, row);
    if (!p.rgb && p.colors != nullptr) mix(p.colors, 768);
    return h;
}

// What a straight reading shows: a hash of each picture in order and of what
// the ring frame leaves.
struct StraightRead {
    bool opened = false;
    std::vector<std::uint64_t> pictures;
    bool ring = false;
    std::uint64_t ring_hash = 0;
    FileStatus status = FileStatus::ok;
    Variant variant = Variant::plain;
};

inline StraightRead read_straight(const std::string& path) {
    StraightRead out;
    static Scan s;  // its buffers kept from one file to the next, as scan_open allows
    out.opened = scan_open(s, path);
    if (out.opened) {
        out.variant = s.variant;
        for (;;) {
            const Step step = scan_next(s);
            if (step == Step::picture) {
                out.pictures.push_back(picture_hash(scan_picture(s)));
            } else if (step == Step::ring) {
                out.ring = true;
                out.ring_hash = picture_hash(scan_picture(s));
            } else if (step == Step::end || step == Step::failed) {
                break;
            }
        }
    }
    out.status = s.status;
    scan_close(s);
    return out;
}

// What a run of the path found: the fault (empty when none) and the figures.
struct ViewRun {
    std::string fault;
    bool opened = false;
    std::int32_t count = 0;       // the viewer's pictures in a pass
    std::int32_t damaged_at = 0;  // the viewer's damage
    std::int32_t checked = 0;     // pictures compared with the straight reading
    std::size_t gos = 0;          // viewer_go calls checked
};

struct ViewPathOptions {
    std::uint32_t seed = 1;
    // The most pictures gone to in the shuffled order (and back from); the
    // rest are left out, chosen by the seed. 0: all of them.
    std::size_t max_gos = 0;
    int index_records = 7;  // records a viewer_index_step
    int actions = 24;       // controls pressed
};

namespace detail {

// A small generator of its own, the same on every machine.
struct Rand {
    std::uint64_t state;
    explicit Rand(std::uint32_t seed) : state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
};

inline std::string at(const char* what, std::int32_t k) {
    return std::string(what) + " " + std::to_string(k);
}

}  // namespace detail

// Runs the path on the file at path; the fault says what went wrong first.
inline ViewRun run_view_path(const std::string& path, const ViewPathOptions& o) {
    using detail::at;
    ViewRun r;
    const StraightRead straight = read_straight(path);
    static Viewer v;
    std::string why;
    r.opened = viewer_open(v, path, &why);
    if (!r.opened) {
        viewer_close(v);
        if (straight.opened && straight.status == FileStatus::ok)
            r.fault = "the viewer refused a file that a straight reading reads: " + why;
        return r;
    }
    // The index, a few records at a time, to its end; the reading is bounded
    // by the file, so a step that never ends is a fault.
    std::size_t steps = 0;
    const std::size_t most_steps =
        16 + static_cast<std::size_t>(std::max<std::int64_t>(v.scan.file_size, 0)) / 4;
    while (!viewer_index_step(v, o.index_records)) {
        if (++steps > most_steps) {
            r.fault = "the index never completes";
            viewer_close(v);
            return r;
        }
    }
    r.count = v.count;
    r.damaged_at = v.damaged_at;
    const std::int32_t last = v.damaged_at != 0 ? std::min(v.count, v.damaged_at - 1) : v.count;
    const auto known = static_cast<std::int32_t>(straight.pictures.size());
    detail::Rand rand(o.seed);
    const auto fail = [&](std::string what) {
        if (r.fault.empty()) r.fault = std::move(what);
    };
    if (last < 0 || v.count < 0) fail("a count below 0");
    // The viewer shows exactly the pictures a straight reading reaches.
    if (last != known)
        fail("the viewer has " + std::to_string(last) + " pictures before its damage, a straight reading " +
             std::to_string(known));
    const std::int32_t shared = std::min(last, known);
    const auto same = [&](std::int32_t k) {
        return v.shown == k &&
               picture_hash(viewer_picture(v)) == straight.pictures[static_cast<std::size_t>(k - 1)];
    };
    const auto go = [&](std::int32_t k) {
        ++r.gos;
        if (!viewer_go(v, k)) return fail(at("viewer_go failed at picture", k));
        if (!same(k)) fail(at("viewer_go gave another picture than a straight reading at", k));
    };

    // Forward through the last pictures and across the ring frame (or back
    // to the start where there is none), then a few pictures of pass 2; and
    // across it again from the last picture gone to (the reading restored
    // from the index, as after a seek near the end).
    const auto cross = [&](int crossing) {
        if (shared < 1) return;
        go(std::max(1, shared - 2));
        while (v.shown < shared) {
            const std::int32_t from = v.shown;
            if (!viewer_forward(v)) return fail(at("viewer_forward failed after picture", from));
            if (!same(from + 1))
                fail(at("viewer_forward gave another picture than a straight reading at", from + 1));
        }
        for (int again = 0; again < 2; ++again) {
            if (again == 1) go(shared);
            if (shared != v.count || v.damaged_at != 0 || v.shown != shared) return;
            if (!viewer_forward(v)) return fail("viewer_forward failed after the last picture");
            if (v.shown != 1 || v.pass != 2)
                return fail("viewer_forward after the last picture is not picture 1 of pass 2");
            if (straight.variant != Variant::directions) {
                const std::uint64_t want =
                    v.ring && straight.ring ? straight.ring_hash : straight.pictures[0];
                if (picture_hash(viewer_picture(v)) != want)
                    fail(v.ring
                             ? at("pass 2's picture 1 is not what the ring frame drew, crossing",
                                  2 * crossing - 1 + again)
                             : at("pass 2's picture 1 is not picture 1, crossing", 2 * crossing - 1 + again));
            }
            for (int i = 0; i < 3 && v.shown < v.count; ++i) {
                const std::int32_t from = v.shown;
                if (!viewer_forward(v)) break;
                if (v.shown != from + 1 || v.pass != 2) fail("pass 2 does not go on picture by picture");
            }
        }
    };
    // First on the reading as it stands after the index is built (nothing
    // decoded on it yet).
    cross(1);

    // Every picture (or a sample) in a shuffled order, and each one back
    // from the next: the worst case of a step back.
    std::vector<std::int32_t> order(static_cast<std::size_t>(std::max(shared, 0)));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i + 1);
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[rand.below(static_cast<std::uint32_t>(i))]);
    if (o.max_gos != 0 && order.size() > o.max_gos) order.resize(o.max_gos);
    for (const std::int32_t k : order) go(k);
    for (const std::int32_t k : order) {
        if (k < 2) continue;
        go(k);
        go(k - 1);
    }
    std::vector<bool> seen(static_cast<std::size_t>(std::max(shared, 0)) + 1, false);
    for (const std::int32_t k : order) seen[static_cast<std::size_t>(k)] = true;
    r.checked = static_cast<std::int32_t>(std::count(seen.begin(), seen.end(), true));

    cross(2);

    // Outside the pictures: refused, and at the damage the picture before it stays.
    if (viewer_go(v, 0)) fail("viewer_go(0) succeeded");
    if (v.damaged_at != 0) {
        if (viewer_go(v, v.damaged_at)) fail(at("viewer_go succeeded at the damage, picture", v.damaged_at));
        if (last >= 1 && last <= known && !same(last)) fail("the picture before the damage did not stay");
    } else if (viewer_go(v, v.count + 1)) {
        fail("viewer_go succeeded past the last picture");
    }

    // The controls, pressed in an order of the seed, the clock moving on.
    static const ViewAction ACTIONS[] = {
        ViewAction::pause,     ViewAction::step_forward, ViewAction::step_back,    ViewAction::jump_forward,
        ViewAction::jump_back, ViewAction::first,        ViewAction::page_forward, ViewAction::page_back,
        ViewAction::digit,     ViewAction::enter,        ViewAction::erase,        ViewAction::slower,
        ViewAction::faster,    ViewAction::loop,         ViewAction::help,         ViewAction::none,
    };
    ViewState s;
    std::int64_t now = 1'000'000;
    std::int64_t sound_since = now;
    view_start(v, s, now);
    for (int i = 0; i < o.actions; ++i) {
        const ViewAction a = ACTIONS[rand.below(sizeof ACTIONS / sizeof ACTIONS[0])];
        (void)view_act(v, s, a, static_cast<int>(rand.below(10)), now);
        now += static_cast<std::int64_t>(rand.below(400)) * 1'000'000;
        if (s.sound_restart) {
            s.sound_restart = false;
            sound_since = now;
        }
        const std::int64_t played =
            v.rate == 0 ? -1 : (now - sound_since) / 1000 * static_cast<std::int64_t>(v.rate) / 1'000'000;
        bool changed = false;
        const std::int64_t due = view_tick(v, s, now, played, &changed);
        if (due >= 0 && due < now) fail("view_tick gave a time already past");
        if (v.shown < 0 || v.shown > std::max(v.count, 0))
            fail(at("the picture shown is out of range:", v.shown));
        if (v.pass == 1 && v.shown >= 1 && v.shown <= shared && !same(v.shown))
            fail(at("the controls showed another picture than a straight reading at", v.shown));
        // The line names the picture shown and the damage, as the tool does.
        const std::string text = view_line(v, s);
        if (text.rfind(std::to_string(v.shown) + " / " + std::to_string(v.count), 0) != 0)
            fail("the line does not start with the picture shown: " + text);
        const std::string damage = "damaged at picture " + std::to_string(v.damaged_at);
        if ((v.damaged_at != 0) != (text.find(damage) != std::string::npos))
            fail("the line does not tell the damage as it is: " + text);
        const PictureView view = viewer_picture(v);
        if (view.width <= 0 || view.height <= 0) fail("no picture");
    }
    viewer_close(v);
    return r;
}

}  // namespace tw::fuzz
