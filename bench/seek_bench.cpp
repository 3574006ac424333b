// Seeking with the viewer's index (src/shared/viewer.h): how long viewer_go
// takes to any picture of a 3,000-record file, and to step back one picture,
// against the aim of one picture at 70 a second (14 ms), beside a memcpy of
// one picture as the floor; and what building the index costs in time and
// memory. Run it on one core:
//
//   taskset -c N build/bench/tarnwick-seek-bench [--dir DIR] [--rounds R] [--samples S] [--pictures N]
//                                                [--only NAME]
//
// The files are written by the project's writer into DIR (kept, and used
// again by later runs of as many pictures) or into a temporary folder removed
// at the end; --pictures N writes files of N pictures instead, to see how the
// figures grow with the length (N-... in their names):
//   fli-320x200.fli        FLI, 3,000 pictures
//   flc8-640x480.flc       8-bit FLC
//   flc8-640x480-keys.flc  the same with a byte run every 100 records (key points)
//   flc16-640x480.flc      16-bit FLC
// Their content is what most files hold: a detailed background whose colours
// cycle, shapes moving over it (two of them textured, the texture moving with
// them) whose colours change; record 1 draws everything, every later record
// is a delta (no key point after record 1 but in the -keys file), and the
// ring frame turns the last picture back into the first.
//
// Each round times, interleaved one for one with a memcpy of one picture:
// viewer_go to S random pictures; S steps back (viewer_go(k - 1) after
// viewer_go(k), k random); and the step back from every place of the index
// (the worst case: the picture just before a snapshot or key point, which
// decodes from the place before it); and S presses of ',' (view_act's step
// back, paused, after view_go to a random picture). Every picture gone to is checked
// against a straight reading of the file first, so that the figures are
// those of exact seeks.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fli/format.h"
#include "fli/writer.h"
#include "shared/view_state.h"
#include "shared/viewer.h"
#include "view_path.h"

namespace {

namespace fs = std::filesystem;
using tw::fliw::Bytes;
using tw::fliw::chunk;
using tw::fliw::frame;
using Clock = std::chrono::steady_clock;

// Pictures a file (--pictures; 3,000 by default, the files the aim is for).
int PICTURES = 3000;
constexpr double AIM_MS = 1000.0 / 70;  // one picture at 70 a second: 14.3 ms

// ---- The pictures -------------------------------------------------------------

// A moving shape: its size, its path (a Lissajous figure over the picture),
// whether it is textured.
struct Shape {
    int w, h;
    double fx, fy, px, py;
    bool disc;
    bool textured;
};

std::vector<Shape> shapes(int height) {
    std::vector<Shape> s;
    for (int i = 0; i < 6; ++i) {
        const int size = height * (10 + 4 * i) / 100;
        s.push_back(Shape{size + (i % 2) * size / 2, size, 0.011 + 0.004 * i, 0.017 + 0.003 * i, 0.7 * i,
                          1.3 * i, i % 3 == 1, i % 3 == 2});
    }
    return s;
}

// Where shape s stands at picture k: its top left corner.
void place(const Shape& s, int k, int width, int height, int* x, int* y) {
    *x = static_cast<int>((width - s.w) * (0.5 + 0.5 * std::sin(k * s.fx + s.px)));
    *y = static_cast<int>((height - s.h) * (0.5 + 0.5 * std::sin(k * s.fy + s.py)));
}

bool inside(const Shape& s, int dx, int dy) {
    if (!s.disc) return true;
    const int rx = s.w / 2, ry = s.h / 2;
    const double ex = (dx - rx) / static_cast<double>(rx), ey = (dy - ry) / static_cast<double>(ry);
    return ex * ex + ey * ey <= 1.0;
}

// 8-bit pictures: the background's indices 16..143 (colours that cycle), the
// shapes' 200..205 (colours that pulse) and 224..231 (the textures).
struct Indexed {
    int width, height;
    Bytes background;
    std::vector<Shape> moving;
    Indexed(int w, int h)
        : width(w), height(h), background(static_cast<std::size_t>(w) * h), moving(shapes(h)) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                background[static_cast<std::size_t>(y) * w + x] =
                    static_cast<std::uint8_t>(16 + ((((x >> 3) + (y >> 3)) & 31) << 2 | ((x ^ y) & 3)));
        }
    }
    void draw(int k, Bytes& pixels, Bytes& palette, int maximum) const {
        pixels = background;
        for (std::size_t i = 0; i < moving.size(); ++i) {
            const Shape& s = moving[i];
            int x0 = 0, y0 = 0;
            place(s, k, width, height, &x0, &y0);
            for (int dy = 0; dy < s.h; ++dy) {
                std::uint8_t* row = &pixels[static_cast<std::size_t>(y0 + dy) * width + x0];
                for (int dx = 0; dx < s.w; ++dx) {
                    if (!inside(s, dx, dy)) continue;
                    row[dx] = s.textured ? static_cast<std::uint8_t>(224 + ((dx / 4 + dy / 4 + k / 2) & 7))
                                         : static_cast<std::uint8_t>(200 + i);
                }
            }
        }
        palette.assign(768, 0);
        const auto set = [&](int i, double r, double g, double b) {
            palette[3 * i] = static_cast<std::uint8_t>(r * maximum);
            palette[3 * i + 1] = static_cast<std::uint8_t>(g * maximum);
            palette[3 * i + 2] = static_cast<std::uint8_t>(b * maximum);
        };
        for (int i = 16; i < 144; ++i) {
            const double t = ((i - 16 + k) % 128) / 128.0 * 6.283;
            set(i, 0.5 + 0.4 * std::sin(t), 0.5 + 0.4 * std::sin(t + 2.1), 0.5 + 0.4 * std::sin(t + 4.2));
        }
        for (int i = 0; i < 6; ++i) {
            const double t = 0.5 + 0.5 * std::sin(k * 0.05 + i);
            set(200 + i, t, 1.0 - t, 0.3 + 0.1 * i);
        }
        for (int i = 0; i < 8; ++i) set(224 + i, i / 8.0, 0.2, 1.0 - i / 8.0);
    }
};

// 16-bit pictures (RGB565): a steady background, the shapes' colours change.
struct Deep {
    int width, height;
    Bytes background;
    std::vector<Shape> moving;
    static void put(std::uint8_t* at, int r, int g, int b) {
        const auto v = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        at[0] = static_cast<std::uint8_t>(v & 0xFF);
        at[1] = static_cast<std::uint8_t>(v >> 8);
    }
    Deep(int w, int h)
        : width(w), height(h), background(static_cast<std::size_t>(w) * h * 2), moving(shapes(h)) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                put(&background[(static_cast<std::size_t>(y) * w + x) * 2], x * 255 / w, y * 255 / h,
                    ((x >> 4) + (y >> 4)) % 2 * 120 + ((x ^ y) & 7) * 8);
        }
    }
    void draw(int k, Bytes& pixels) const {
        pixels = background;
        for (std::size_t i = 0; i < moving.size(); ++i) {
            const Shape& s = moving[i];
            int x0 = 0, y0 = 0;
            place(s, k, width, height, &x0, &y0);
            const int pulse = static_cast<int>(127 + 120 * std::sin(k * 0.05 + static_cast<double>(i)));
            for (int dy = 0; dy < s.h; ++dy) {
                std::uint8_t* row = &pixels[(static_cast<std::size_t>(y0 + dy) * width + x0) * 2];
                for (int dx = 0; dx < s.w; ++dx) {
                    if (!inside(s, dx, dy)) continue;
                    if (s.textured) {
                        const int t = (dx / 4 + dy / 4 + k / 2) & 7;
                        put(row + 2 * dx, t * 32, 64, 255 - t * 32);
                    } else {
                        put(row + 2 * dx, pulse, 255 - pulse, 40 * static_cast<int>(i));
                    }
                }
            }
        }
    }
};

// ---- The files ------------------------------------------------------------------

Bytes padded(std::uint16_t type, Bytes payload) {
    if (payload.size() % 2 != 0) payload.push_back(0);
    return chunk(type, payload);
}

Bytes fli_file() {
    const Indexed scene(320, 200);
    std::vector<Bytes> records;
    Bytes first_pixels, first_palette, pixels, palette;
    scene.draw(0, first_pixels, first_palette, 63);
    records.push_back(frame({padded(tw::FLI_COLOR, tw::fliw::color_full(first_palette)),
                             padded(tw::FLI_BRUN, tw::fliw::brun_payload(first_pixels))}));
    Bytes before = first_pixels, before_palette = first_palette;
    for (int k = 1; k <= PICTURES; ++k) {
        if (k < PICTURES) {
            scene.draw(k, pixels, palette, 63);
        } else {
            pixels = first_pixels;
            palette = first_palette;
        }
        std::vector<Bytes> chunks;
        const Bytes colors = tw::fliw::color_delta(before_palette, palette);
        if (!colors.empty()) chunks.push_back(padded(tw::FLI_COLOR, colors));
        const Bytes lc = tw::fliw::lc_payload(before, pixels);
        if (!lc.empty()) chunks.push_back(padded(tw::FLI_LC, lc));
        records.push_back(frame(chunks));
        before.swap(pixels);
        before_palette.swap(palette);
    }
    tw::fliw::HeaderFields h;
    h.frames = static_cast<std::int16_t>(PICTURES);
    return tw::fliw::file(h, records);
}

// An 8-bit FLC; key_every > 0: a byte run every that many records.
Bytes flc8_file(int width, int height, int key_every) {
    const Indexed scene(width, height);
    std::vector<Bytes> records;
    Bytes first_pixels, first_palette, pixels, palette;
    scene.draw(0, first_pixels, first_palette, 255);
    records.push_back(frame({padded(tw::COLOR_256, tw::fliw::color_full(first_palette)),
                             padded(tw::FLI_BRUN, tw::fliw::brun_payload(first_pixels, width, height))}));
    Bytes before = first_pixels, before_palette = first_palette;
    for (int k = 1; k <= PICTURES; ++k) {
        if (k < PICTURES) {
            scene.draw(k, pixels, palette, 255);
        } else {
            pixels = first_pixels;
            palette = first_palette;
        }
        std::vector<Bytes> chunks;
        const Bytes colors = tw::fliw::color_delta(before_palette, palette);
        if (!colors.empty()) chunks.push_back(padded(tw::COLOR_256, colors));
        if (key_every > 0 && k < PICTURES && k % key_every == 0) {
            chunks.push_back(padded(tw::FLI_BRUN, tw::fliw::brun_payload(pixels, width, height)));
        } else {
            const Bytes d = tw::fliw::delta_flc_payload(before, pixels, width, height);
            if (!d.empty()) chunks.push_back(padded(tw::DELTA_FLC, d));
        }
        records.push_back(frame(chunks));
        before.swap(pixels);
        before_palette.swap(palette);
    }
    tw::fliw::FlcHeaderFields h;
    h.width = static_cast<std::uint16_t>(width);
    h.height = static_cast<std::uint16_t>(height);
    return tw::fliw::flc_file(h, {}, records);
}

Bytes flc16_file(int width, int height) {
    const Deep scene(width, height);
    std::vector<Bytes> records;
    tw::fliw::DeepImage first = tw::fliw::blank_deep_image(width, height, 16);
    tw::fliw::DeepImage before = first, after = first;
    scene.draw(0, first.pixels);
    records.push_back(frame({padded(tw::DTA_BRUN, tw::fliw::dta_brun_payload(first))}));
    before.pixels = first.pixels;
    for (int k = 1; k <= PICTURES; ++k) {
        if (k < PICTURES) {
            scene.draw(k, after.pixels);
        } else {
            after.pixels = first.pixels;
        }
        std::vector<Bytes> chunks;
        const Bytes d = tw::fliw::deep_delta_payload(before, after);
        if (!d.empty()) chunks.push_back(padded(tw::DELTA_FLC, d));
        records.push_back(frame(chunks));
        before.pixels.swap(after.pixels);
    }
    tw::fliw::FlcHeaderFields h;
    h.width = static_cast<std::uint16_t>(width);
    h.height = static_cast<std::uint16_t>(height);
    h.depth = 16;
    return tw::fliw::flc_file(h, {}, records);
}

struct Fixture {
    const char* name;
    Bytes (*make)();
};

const Fixture FIXTURES[] = {
    {"fli-320x200.fli", [] { return fli_file(); }},
    {"flc8-640x480.flc", [] { return flc8_file(640, 480, 0); }},
    {"flc8-640x480-keys.flc", [] { return flc8_file(640, 480, 100); }},
    {"flc16-640x480.flc", [] { return flc16_file(640, 480); }},
};

// ---- Measuring ------------------------------------------------------------------

// The process's resident memory now, in bytes (VmRSS).
std::uint64_t resident() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char text[256];
    std::uint64_t kb = 0;
    while (std::fgets(text, sizeof text, f) != nullptr) {
        if (std::sscanf(text, "VmRSS: %" SCNu64, &kb) == 1) break;
    }
    std::fclose(f);
    return kb * 1024;
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median() const {
        if (ms.empty()) return 0;
        std::vector<double> s = ms;
        std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end());
        return s[s.size() / 2];
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// A memcpy of one picture, the floor under any seek: the bytes that must at
// least be written.
struct Floor {
    Bytes from, to;
    explicit Floor(std::size_t bytes) : from(bytes, 1), to(bytes, 0) {}
    double time() {
        const Clock::time_point t0 = Clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        asm volatile("" : : "r"(to.data()) : "memory");
        const double ms = ms_since(t0);
        from[0] = static_cast<std::uint8_t>(from[0] + to[1]);
        return ms;
    }
};

struct Rand {
    std::uint64_t state;
    std::uint32_t below(std::uint32_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % n);
    }
};

void line(const char* what, const Figures& f, const Figures& floor) {
    std::printf(
        "    %-28s median %6.3f ms  worst %6.3f ms  (%4zu)  memcpy median %5.1f us, worst %5.1f us%s\n", what,
        f.median(), f.worst(), f.ms.size(), floor.median() * 1000, floor.worst() * 1000,
        f.worst() <= AIM_MS ? "" : "  ABOVE THE AIM");
}

bool measure(const std::string& path, int rounds, int samples, Rand& rand) {
    std::printf("%s (%s bytes)\n", fs::path(path).filename().c_str(),
                tw::thousands(static_cast<std::uint64_t>(fs::file_size(path))).c_str());
    // The index: built as the desktop program builds it, 8 records a step.
    static tw::Viewer v;
    Figures build, step, open;
    std::int64_t grew = 0;
    for (int run = 0; run < 3; ++run) {
        const std::uint64_t before = resident();
        const Clock::time_point t0 = Clock::now();
        std::string why;
        if (!tw::viewer_open(v, path, &why)) {
            std::printf("  cannot open: %s\n", why.c_str());
            return false;
        }
        open.add(ms_since(t0));
        for (;;) {
            const Clock::time_point s0 = Clock::now();
            const bool done = tw::viewer_index_step(v, 8);
            step.add(ms_since(s0));
            if (done) break;
        }
        build.add(ms_since(t0));
        if (run == 0) grew = static_cast<std::int64_t>(resident()) - static_cast<std::int64_t>(before);
        if (run < 2) tw::viewer_close(v);
    }
    const tw::ViewIndex& x = v.index;
    std::size_t keys = 0;
    for (const tw::ViewPlace& p : x.places) keys += p.key ? 1 : 0;
    std::printf(
        "  open %.1f ms; open and index %.1f ms (median of 3), longest index step of 8 records %.2f ms\n",
        open.median(), build.median(), step.worst());
    std::printf(
        "  index: %zu places (%zu key points, %zu snapshots, one every %d records), %s bytes held;\n"
        "  the process's resident memory grew by %s bytes from before the first viewer_open to its index's "
        "end\n",
        x.places.size(), keys, x.snapshots.size(), x.snapshot_every, tw::thousands(x.bytes_held).c_str(),
        grew < 0 ? ("-" + tw::thousands(static_cast<std::uint64_t>(-grew))).c_str()
                 : tw::thousands(static_cast<std::uint64_t>(grew)).c_str());
    if (v.count != PICTURES || v.damaged_at != 0) {
        std::printf("  %d pictures, damaged at %d: not the file this bench writes\n", v.count, v.damaged_at);
        return false;
    }

    // Exactness first: every picture gone to below is compared with a
    // straight reading.
    const tw::fuzz::StraightRead straight = tw::fuzz::read_straight(path);
    if (straight.pictures.size() != static_cast<std::size_t>(v.count)) {
        std::printf("  a straight reading has %zu pictures\n", straight.pictures.size());
        return false;
    }
    bool exact = true;
    const auto go = [&](std::int32_t k) {
        const Clock::time_point t0 = Clock::now();
        const bool ok = tw::viewer_go(v, k);
        const double ms = ms_since(t0);
        if (!ok || tw::fuzz::picture_hash(tw::viewer_picture(v)) !=
                       straight.pictures[static_cast<std::size_t>(k - 1)])
            exact = false;
        return ms;
    };
    const tw::PictureView view = tw::viewer_picture(v);
    Floor floor(static_cast<std::size_t>(view.height) * view.stride);

    Figures all_go, all_back, all_worst, all_key, all_floor;
    for (int round = 1; round <= rounds; ++round) {
        Figures random_go, back, worst, key, fl;
        for (int i = 0; i < samples; ++i) {
            fl.add(floor.time());
            random_go.add(
                go(1 + static_cast<std::int32_t>(rand.below(static_cast<std::uint32_t>(PICTURES)))));
        }
        for (int i = 0; i < samples; ++i) {
            const auto k =
                static_cast<std::int32_t>(2 + rand.below(static_cast<std::uint32_t>(PICTURES - 1)));
            (void)go(k);
            fl.add(floor.time());
            back.add(go(k - 1));
        }
        for (const tw::ViewPlace& p : x.places) {
            if (p.picture < 2) continue;
            (void)go(p.picture);
            fl.add(floor.time());
            worst.add(go(p.picture - 1));
        }
        // The key ',' as the desktop program and the page press it: the
        // clock's step back, paused at a random picture.
        tw::ViewState state;
        tw::view_start(v, state, 0);
        (void)tw::view_act(v, state, tw::ViewAction::pause, 0, 0);
        for (int i = 0; i < samples; ++i) {
            const auto k =
                static_cast<std::int32_t>(2 + rand.below(static_cast<std::uint32_t>(PICTURES - 1)));
            (void)tw::view_go(v, state, k, 0);
            fl.add(floor.time());
            const Clock::time_point t0 = Clock::now();
            (void)tw::view_act(v, state, tw::ViewAction::step_back, 0, 0);
            key.add(ms_since(t0));
            if (v.shown != k - 1 || tw::fuzz::picture_hash(tw::viewer_picture(v)) !=
                                        straight.pictures[static_cast<std::size_t>(k - 2)])
                exact = false;
        }
        std::printf("  round %d\n", round);
        line("go to a random picture", random_go, fl);
        line("step back from a random one", back, fl);
        line("step back before each place", worst, fl);
        line("',' paused at a random one", key, fl);
        for (double m : random_go.ms) all_go.add(m);
        for (double m : back.ms) all_back.add(m);
        for (double m : worst.ms) all_worst.add(m);
        for (double m : key.ms) all_key.add(m);
        for (double m : fl.ms) all_floor.add(m);
    }
    std::printf("  all rounds\n");
    line("go to a random picture", all_go, all_floor);
    line("step back from a random one", all_back, all_floor);
    line("step back before each place", all_worst, all_floor);
    line("',' paused at a random one", all_key, all_floor);
    std::printf("  every picture gone to %s a straight reading's\n", exact ? "was" : "was NOT always");
    tw::viewer_close(v);
    return exact;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    std::string only;
    int rounds = 5;
    int samples = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--samples" && i + 1 < argc) {
            samples = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--pictures" && i + 1 < argc) {
            PICTURES = std::clamp(std::atoi(argv[++i]), 2, 32767);
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: tarnwick-seek-bench [--dir DIR] [--rounds R] [--samples S] [--pictures N] "
                         "[--only NAME]\n");
            return 2;
        }
    }
    const bool temporary = dir.empty();
    if (temporary) {
        char name[] = "/tmp/tarnwick-seek-bench.XXXXXX";
        if (mkdtemp(name) == nullptr) return 1;
        dir = name;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int allowed = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : -1;
    std::printf("%d picture records a file, %d rounds of %d samples, on %d core%s; aim %.1f ms\n", PICTURES,
                rounds, samples, allowed, allowed == 1 ? "" : "s (pin it: taskset -c N)", AIM_MS);
    Rand rand{12345};
    bool ok = true;
    for (const Fixture& f : FIXTURES) {
        if (!only.empty() && only != f.name) continue;
        const std::string path =
            dir + "/" + (PICTURES == 3000 ? std::string() : std::to_string(PICTURES) + "-") + f.name;
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            const Clock::time_point t0 = Clock::now();
            if (!tw::fliw::write_file(path, f.make())) {
                std::fprintf(stderr, "tarnwick-seek-bench: cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("(%s written in %.1f s)\n", path.c_str(), ms_since(t0) / 1000);
        }
        ok &= measure(path, rounds, samples, rand);
    }
    if (temporary) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return ok ? 0 : 1;
}
