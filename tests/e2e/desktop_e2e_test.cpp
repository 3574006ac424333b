// End-to-end tests of the desktop viewer (tarnwick-desktop): each test starts
// its own Xvfb, runs the viewer on fixtures written with the project's
// writer, types at it through XTest and reads the window's pixels back
// against the pictures `tarnwick-tool raw` writes of the same file, at the
// centre of each source pixel. Every wait is for a condition, with a
// generous time limit: nothing depends on the machine's speed.
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/dialog.h"
#include "desktop/keys.h"
#include "desktop/window.h"
#include "fli/writer.h"
#include "support/child_process.h"
#include "support/x_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace tw::testing;
using tw::fliw::Bytes;

constexpr double TICKS_PER_SECOND = 1193182.0 / 16962.0;
const std::string TITLE_SUFFIX = " \xE2\x80\x94 Tarnwick";

// ---- The X server and the window ------------------------------------------

std::uint32_t pixel_of(XImage* image, int x, int y) {
    return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFU;
}

void press(Display* d, Window w, KeySym key) { press_with(d, w, key, 0); }

// The CPU time (user and system) a process has taken so far.
double cpu_seconds(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return 0;
    char text[1024] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const std::string stat(text, n);
    const std::size_t after = stat.rfind(')');
    if (after == std::string::npos) return 0;
    // Fields 14 and 15 (utime, stime), counted from the state, field 3.
    std::size_t at = after + 2;
    for (int field = 3; field < 14 && at != std::string::npos; ++field) at = stat.find(' ', at) + 1;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    char* end = nullptr;
    const double user = std::strtod(stat.c_str() + at, &end);
    const double system = std::strtod(end, nullptr);
    return (user + system) / ticks;
}

// ---- The pictures ------------------------------------------------------

// The pictures of a file as `tarnwick-tool raw` writes them (RGB24).
struct Pictures {
    int width = 0;
    int height = 0;
    std::vector<Bytes> rgb;
};

// (Status 1 for a damaged file, the pictures before the damage written.)
Pictures tool_pictures(const std::string& file, int width, int height, int status = 0) {
    Pictures p;
    p.width = width;
    p.height = height;
    Child tool = spawn({TARNWICK_TOOL_BIN, "raw", file}, environment_without({}));
    EXPECT_EQ(wait_exit(tool, 60), status) << file;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    for (std::size_t at = 0; at + size <= tool.output.size(); at += size)
        p.rgb.emplace_back(tool.output.begin() + static_cast<long>(at),
                           tool.output.begin() + static_cast<long>(at + size));
    return p;
}

// Where a picture of that shape lies in a window: as large as fits, centred
// (in whole steps with `integer`).
struct Placement {
    int x = 0, y = 0, w = 0, h = 0;
};

Placement placement(Size window, int shown_width, int shown_height, bool integer = false) {
    Placement p{0, 0, window.width, window.height};
    const int steps = std::min(window.width / shown_width, window.height / shown_height);
    if (integer && steps >= 1) {
        p.w = shown_width * steps;
        p.h = shown_height * steps;
    } else if (static_cast<long>(window.width) * shown_height >
               static_cast<long>(window.height) * shown_width) {
        p.w = static_cast<int>(static_cast<long>(window.height) * shown_width / shown_height);
    } else {
        p.h = static_cast<int>(static_cast<long>(window.width) * shown_height / shown_width);
    }
    p.x = (window.width - p.w) / 2;
    p.y = (window.height - p.h) / 2;
    return p;
}

class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnwick-desk-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        server_ = start_xvfb("1280x1024x24", false);
        ASSERT_FALSE(server_.name.empty()) << "Xvfb did not start";
        display_ = XOpenDisplay(server_.name.c_str());
        ASSERT_NE(display_, nullptr);
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    void TearDown() override {
        end_child(viewer_);
        if (display_ != nullptr) XCloseDisplay(display_);
        stop_xvfb(server_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string write(const std::string& name, const Bytes& bytes) {
        std::string path = (dir_ / name).string();
        EXPECT_TRUE(tw::fliw::write_file(path, bytes));
        return path;
    }

    // Starts the viewer on the arguments and waits for its window.
    Window view(const std::vector<std::string>& args, const std::vector<std::string>& more_env = {}) {
        std::vector<std::string> argv{TARNWICK_DESKTOP_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> left_out{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER",
                                          "SDL_VIDEO_X11_WMCLASS"};
        for (const auto& v : more_env) left_out.push_back(v.substr(0, v.find('=')));
        auto env = environment_without(left_out);
        env.push_back("DISPLAY=" + server_.name);
        if (std::find_if(more_env.begin(), more_env.end(), [](const std::string& v) {
                return v.rfind("SDL_AUDIODRIVER=", 0) == 0;
            }) == more_env.end())
            env.emplace_back("SDL_AUDIODRIVER=dummy");
        env.insert(env.end(), more_env.begin(), more_env.end());
        viewer_ = spawn(argv, env);
        EXPECT_GT(viewer_.pid, 0);
        const double end = now_s() + 20;
        Window w = 0;
        while (w == 0 && now_s() < end) {
            w = tarnwick_window(display_);
            if (w == 0) pause_ms(20);
        }
        EXPECT_NE(w, 0U) << "no window; the viewer printed: " << viewer_.output;
        return w;
    }

    // How many source pixels of picture `k` (0-based) the window shows wrong,
    // at each source pixel's centre, from picture row `from_row` on.
    long wrong_pixels(Window w, const Pictures& p, std::size_t k, int shown_width, int shown_height,
                      int from_row = 0, bool integer = false) {
        const Size s = window_size(display_, w);
        XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(s.width),
                                  static_cast<unsigned>(s.height), AllPlanes, ZPixmap);
        if (image == nullptr) return -1;
        const Placement at = placement(s, shown_width, shown_height, integer);
        long wrong = 0;
        const Bytes& rgb = p.rgb[k];
        for (int y = from_row; y < p.height; ++y) {
            const int wy = at.y + static_cast<int>((y + 0.5) * at.h / p.height);
            for (int x = 0; x < p.width; ++x) {
                const int wx = at.x + static_cast<int>((x + 0.5) * at.w / p.width);
                const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
                const std::uint32_t want = static_cast<std::uint32_t>(rgb[i]) << 16 |
                                           static_cast<std::uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2];
                wrong += pixel_of(image, wx, wy) != want;
            }
        }
        XDestroyImage(image);
        return wrong;
    }

    // Waits until the window shows picture k exactly (below the line's band
    // at the top, which covers no more than a fifth of the picture).
    bool shows(Window w, const Pictures& p, std::size_t k, int shown_width, int shown_height, double seconds,
               bool under_line = false) {
        const double end = now_s() + seconds;
        const int from = under_line ? 0 : p.height / 5;
        for (;;) {
            if (wrong_pixels(w, p, k, shown_width, shown_height, from) == 0) return true;
            if (now_s() > end) return false;
            pause_ms(20);
        }
    }

    // Which picture (0-based) the window shows below the line, or -1.
    int which(Window w, const Pictures& p, int shown_width, int shown_height) {
        for (std::size_t k = 0; k < p.rgb.size(); ++k) {
            if (wrong_pixels(w, p, k, shown_width, shown_height, p.height / 5) == 0)
                return static_cast<int>(k);
        }
        return -1;
    }

    // A stand-in for zenity that writes its arguments, one a line, to
    // bin/zenity.args and ends at once, and the environment that has the
    // viewer find it: its box at the end then waits for nobody.
    std::vector<std::string> box_stand_in() {
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        const fs::path zenity = bin / "zenity";
        std::FILE* f = std::fopen(zenity.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        std::fprintf(f, "#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done >\"%s/zenity.args\"\n",
                     bin.c_str());
        std::fclose(f);
        chmod(zenity.c_str(), 0755);
        return {"PATH=" + bin.string() + ":/usr/bin:/bin", "XDG_CURRENT_DESKTOP=GNOME"};
    }

    void type(Window w, const std::string& keys) {
        for (const char c : keys) {
            KeySym key = 0;
            if (c >= '0' && c <= '9') key = XK_0 + (c - '0');
            if (c == '\n') key = XK_Return;
            if (c == '.') key = XK_period;
            if (c == ',') key = XK_comma;
            ASSERT_NE(key, 0U) << c;
            press(display_, w, key);
        }
    }

    fs::path dir_;
    Xvfb server_;
    Display* display_ = nullptr;
    Child viewer_;
};

// ---- Fixtures ----------------------------------------------------------

// FLI pictures that differ everywhere: diagonal bands that move by picture,
// with a palette that changes every fifth picture.
std::vector<tw::fliw::Picture> moving_pictures(int count) {
    std::vector<tw::fliw::Picture> pictures(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        auto& p = pictures[static_cast<std::size_t>(k)];
        p.palette.assign(768, 0);
        for (int i = 0; i < 256; ++i) {
            p.palette[3 * i] = static_cast<std::uint8_t>((i * 37 + (k / 5) * 9) % 64);
            p.palette[3 * i + 1] = static_cast<std::uint8_t>((i * 17 + 20) % 64);
            p.palette[3 * i + 2] = static_cast<std::uint8_t>((i * 53 + 40 + k / 5) % 64);
        }
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 320; ++x)
                p.pixels[static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(1 + (x / 4 + y / 3 + k * 5) % 250);
        }
    }
    return pictures;
}

// Two pictures, then a frame record with a bad magic (the third of three).
Bytes damaged_fli() {
    const auto pictures = moving_pictures(2);
    const Bytes first = tw::fliw::frame({tw::fliw::chunk(11, tw::fliw::color_full(pictures[0].palette)),
                                         tw::fliw::chunk(15, tw::fliw::brun_payload(pictures[0].pixels))});
    const Bytes second = tw::fliw::frame({tw::fliw::chunk(15, tw::fliw::brun_payload(pictures[1].pixels))});
    const Bytes damaged = tw::fliw::frame_raw(16, 0x1234, 0, {});
    tw::fliw::HeaderFields fields;
    fields.speed = 20;
    fields.frames = 3;
    return tw::fliw::file(fields, {first, second, damaged});
}

Bytes moving_fli(int count, std::int16_t speed) {
    tw::fliw::AnimationOptions options;
    options.speed = speed;
    return tw::fliw::animation(moving_pictures(count), options);
}

Bytes moving_flc(int count, int width, int height, std::uint32_t speed_ms) {
    std::vector<tw::fliw::Image> images;
    for (int k = 0; k < count; ++k) {
        tw::fliw::Image image = tw::fliw::blank_image(width, height);
        for (int i = 0; i < 256; ++i) {
            image.palette[3 * i] = static_cast<std::uint8_t>(i * 7 + k * 3);
            image.palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
            image.palette[3 * i + 2] = static_cast<std::uint8_t>(i * 13);
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>((x / 5 + y / 7 + k * 9) % 256);
        }
        images.push_back(std::move(image));
    }
    tw::fliw::FlcOptions options;
    options.speed_ms = speed_ms;
    return tw::fliw::flc_animation(images, options);
}

Bytes moving_deep(int count, int width, int height, std::uint32_t speed_ms) {
    std::vector<tw::fliw::DeepImage> images;
    for (int k = 0; k < count; ++k) {
        tw::fliw::DeepImage image = tw::fliw::blank_deep_image(width, height, 16);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto word = static_cast<std::uint16_t>(((x + k * 3) % 32) << 11 | ((y + k) % 64) << 5 |
                                                             ((x + y) / 4 % 32));
                const std::size_t i = static_cast<std::size_t>(y * width + x) * 2;
                image.pixels[i] = static_cast<std::uint8_t>(word & 0xFF);
                image.pixels[i + 1] = static_cast<std::uint8_t>(word >> 8);
            }
        }
        images.push_back(std::move(image));
    }
    tw::fliw::DeepOptions options;
    options.speed_ms = speed_ms;
    return tw::fliw::deep_animation(images, options);
}

// ---- Tests -------------------------------------------------------------

// Space pauses; '.' and ',' step one picture on and back, Home goes to the
// first, each picture exact with its colours (a palette change among them);
// 'q' ends with status 0.
TEST_F(DesktopTest, PauseStepAndHomeShowExactPictures) {
    const std::string file = write("steps.fli", moving_fli(12, 8));
    const Pictures p = tool_pictures(file, 320, 200);
    ASSERT_EQ(p.rgb.size(), 12U);
    const Window w = view({file});
    ASSERT_NE(w, 0U);
    ASSERT_TRUE(shows(w, p, 0, 320, 240, 20) || which(w, p, 320, 240) >= 0) << "no picture of the file";
    press(display_, w, XK_space);
    press(display_, w, XK_Home);
    ASSERT_TRUE(shows(w, p, 0, 320, 240, 20)) << "Home: picture 1";
    struct Step {
        char key;
        std::size_t picture;  // 0-based
    };
    for (const Step step :
         {Step{'.', 1}, Step{'.', 2}, Step{'.', 3}, Step{',', 2}, Step{'.', 3}, Step{'.', 4}, Step{'.', 5}}) {
        SCOPED_TRACE(std::string(1, step.key) + " to picture " + std::to_string(step.picture + 1));
        type(w, std::string(1, step.key));
        ASSERT_TRUE(shows(w, p, step.picture, 320, 240, 20));
    }
    // Paused: it stays.
    pause_ms(600);
    EXPECT_EQ(wrong_pixels(w, p, 5, 320, 240, 40), 0);
    press(display_, w, XK_q);
    EXPECT_EQ(wait_exit(viewer_, 20), 0);
}

// The line over the picture shows at a key and hides after two seconds; the
// picture under it is exact once it has gone, and it was never in it. The
// help (F1) stays until F1 again.
TEST_F(DesktopTest, TheLineShowsThenHidesOverAnExactPicture) {
    const std::string file = write("line.fli", moving_fli(4, 8));
    const Pictures p = tool_pictures(file, 320, 200);
    const Window w = view({file});
    ASSERT_NE(w, 0U);
    press(display_, w, XK_space);
    press(display_, w, XK_Home);
    ASSERT_TRUE(shows(w, p, 0, 320, 240, 20));
    press(display_, w, XK_period);  // the line, anew
    ASSERT_TRUE(shows(w, p, 1, 320, 240, 20));
    // The line covers part of the top rows now.
    const long covered = wrong_pixels(w, p, 1, 320, 240, 0);
    EXPECT_GT(covered, 100) << "no line over the picture";
    EXPECT_TRUE(shows(w, p, 1, 320, 240, 20, true)) << "the line did not go";
    // F1: the keys over the middle of the picture, until F1 again.
    press(display_, w, XK_F1);
    const double end = now_s() + 20;
    while (wrong_pixels(w, p, 1, 320, 240, 80) < 1000 && now_s() < end) pause_ms(20);
    EXPECT_GE(wrong_pixels(w, p, 1, 320, 240, 80), 1000) << "no help over the picture";
    pause_ms(2500);
    EXPECT_GE(wrong_pixels(w, p, 1, 320, 240, 80), 1000) << "the help went by itself";
    press(display_, w, XK_F1);
    EXPECT_TRUE(shows(w, p, 1, 320, 240, 20, true)) << "the help did not go";
}

// Digits and Enter go to that picture, exactly, in a 640 x 480 FLC (square
// pixels) and in a 16-bit FLC (named .fli); → and ← jump 5 seconds, PgUp and
// PgDn a tenth.
TEST_F(DesktopTest, DigitsAndEnterGoToAPicture) {
    struct Case {
        const char* what;
        const char* name;
        Bytes bytes;
        int width, height;
        std::uint32_t speed_ms;
    };
    const Case cases[] = {
        {"640 x 480 FLC", "go.flc", moving_flc(60, 640, 480, 100), 640, 480, 100},
        {"16-bit FLC, named .fli: its content decides", "deep.fli", moving_deep(60, 256, 192, 100), 256, 192,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = write(c.name, c.bytes);
        const Pictures p = tool_pictures(file, c.width, c.height);
        ASSERT_EQ(p.rgb.size(), 60U);
        const Window w = view({file});
        ASSERT_NE(w, 0U);
        press(display_, w, XK_space);
        type(w, "37\n");
        ASSERT_TRUE(shows(w, p, 36, c.width, c.height, 20)) << "picture 37";
        type(w, "5\n");
        ASSERT_TRUE(shows(w, p, 4, c.width, c.height, 20)) << "picture 5";
        // 5 s on at 100 ms a picture: picture 55.
        press(display_, w, XK_Right);
        ASSERT_TRUE(shows(w, p, 54, c.width, c.height, 20)) << "picture 55, 5 s on";
        // A tenth (6 pictures) back, then 5 s back: before the start, picture 1.
        press(display_, w, XK_Prior);
        ASSERT_TRUE(shows(w, p, 48, c.width, c.height, 20)) << "picture 49, PgUp";
        press(display_, w, XK_Next);
        ASSERT_TRUE(shows(w, p, 54, c.width, c.height, 20)) << "picture 55, PgDn";
        press(display_, w, XK_Left);
        ASSERT_TRUE(shows(w, p, 4, c.width, c.height, 20)) << "picture 5, 5 s back";
        press(display_, w, XK_Left);
        ASSERT_TRUE(shows(w, p, 0, c.width, c.height, 20)) << "picture 1, 5 s back from 0.4 s";
        press(display_, w, XK_Escape);
        EXPECT_EQ(wait_exit(viewer_, 20), 0);
        end_child(viewer_);
    }
}

// Several files: looping, the first repeats (its last picture, then its
// first again, under its own title); with 'l' (loop off) the next starts at
// the end of one, the choice kept, and the last stops on its last picture.
TEST_F(DesktopTest, LoopOffPlaysTheNextFileAndStopsAtTheLast) {
    const std::string first = write("first.fli", moving_fli(8, 3));
    const std::string last = write("last.flc", moving_flc(6, 320, 240, 50));
    const Pictures p = tool_pictures(first, 320, 200);
    const Pictures q = tool_pictures(last, 320, 240);
    ASSERT_EQ(q.rgb.size(), 6U);
    const std::string missing = (dir_ / "missing.fli").string();
    const Window w = view({first, last, missing}, box_stand_in());
    ASSERT_NE(w, 0U);
    ASSERT_TRUE(shows(w, p, 7, 320, 240, 20)) << "the first file's last picture";
    ASSERT_TRUE(shows(w, p, 0, 320, 240, 20)) << "the first file again";
    EXPECT_EQ(window_name(display_, w), "first.fli" + TITLE_SUFFIX);
    press(display_, w, XK_l);
    const double end = now_s() + 20;
    while (window_name(display_, w) != "last.flc" + TITLE_SUFFIX && now_s() < end) pause_ms(20);
    ASSERT_EQ(window_name(display_, w), "last.flc" + TITLE_SUFFIX);
    ASSERT_TRUE(shows(w, q, 5, 320, 240, 20)) << "the last picture";
    // It stays there (the file after it cannot be opened), and later still,
    // sleeping: a second and a half there take far less than a second of CPU.
    const double cpu_before = cpu_seconds(viewer_.pid);
    for (int i = 0; i < 5; ++i) {
        pause_ms(300);
        EXPECT_EQ(wrong_pixels(w, q, 5, 320, 240, 48), 0);
    }
    EXPECT_LT(cpu_seconds(viewer_.pid) - cpu_before, 0.5) << "the viewer does not sleep at the end";
    EXPECT_EQ(window_name(display_, w), "last.flc" + TITLE_SUFFIX);
    press(display_, w, XK_q);
    EXPECT_EQ(wait_exit(viewer_, 20), 0);
}

// A unit animation: a digit plays that direction alone, '.' steps round
// within it (from its last picture to its first).
TEST_F(DesktopTest, DigitsChooseAUnitsDirection) {
    constexpr int PICTURES = 4;
    std::vector<std::vector<tw::fliw::Image>> directions(3);
    for (std::size_t d = 0; d < directions.size(); ++d) {
        for (int k = 0; k < PICTURES; ++k) {
            tw::fliw::Image image = tw::fliw::blank_image(128, 96);
            for (int i = 0; i < 256; ++i) {
                image.palette[3 * i] = static_cast<std::uint8_t>(i * 5);
                image.palette[3 * i + 1] = static_cast<std::uint8_t>(i * 11);
                image.palette[3 * i + 2] = static_cast<std::uint8_t>(255 - i);
            }
            for (std::size_t i = 0; i < image.pixels.size(); ++i)
                image.pixels[i] =
                    static_cast<std::uint8_t>(i / 128 / 8 * 7 + d * 40 + static_cast<std::size_t>(k) * 9);
            directions[d].push_back(std::move(image));
        }
    }
    tw::fliw::UnitOptions options;
    options.speed_ms = 100;
    const std::string file = write("unit.flc", tw::fliw::unit_animation(directions, options));
    const Pictures p = tool_pictures(file, 128, 96);
    ASSERT_EQ(p.rgb.size(), 12U);
    const Window w = view({file});
    ASSERT_NE(w, 0U);
    press(display_, w, XK_space);
    type(w, "2");
    ASSERT_TRUE(shows(w, p, 4, 128, 96, 20)) << "direction 2's first picture";
    for (const std::size_t k : {5U, 6U, 7U, 4U, 5U}) {
        type(w, ".");
        ASSERT_TRUE(shows(w, p, k, 128, 96, 20)) << "picture " << k + 1;
    }
    type(w, "3");
    ASSERT_TRUE(shows(w, p, 8, 128, 96, 20)) << "direction 3's first picture";
    press(display_, w, XK_q);
    EXPECT_EQ(wait_exit(viewer_, 20), 0);
}

// --size gives the window's size; --integer shows the picture in whole
// steps (three of 320 x 240 in 1000 x 800), 'i' as large as fits again.
TEST_F(DesktopTest, SizeAndWholeSteps) {
    const std::string file = write("steps.fli", moving_fli(3, 8));
    const Pictures p = tool_pictures(file, 320, 200);
    const Window w = view({"--size", "1000x800", "--integer", file});
    ASSERT_NE(w, 0U);
    const Size s = window_size(display_, w);
    EXPECT_EQ(s.width, 1000);
    EXPECT_EQ(s.height, 800);
    press(display_, w, XK_space);
    press(display_, w, XK_Home);
    auto shown_in = [&](bool integer) {
        const double end = now_s() + 20;
        while (now_s() < end) {
            if (wrong_pixels(w, p, 0, 320, 240, 40, integer) == 0) return true;
            pause_ms(20);
        }
        return false;
    };
    EXPECT_TRUE(shown_in(true)) << "in whole steps";
    press(display_, w, XK_i);
    EXPECT_TRUE(shown_in(false)) << "as large as fits";
    press(display_, w, XK_q);
    EXPECT_EQ(wait_exit(viewer_, 20), 0) << viewer_.output;
}

// An FLI plays at the player's pace: speed 2 shows 70.344 / 2 = 35.17
// pictures a second, counted as changes of the window's colour (the same
// probe as the player's).
TEST_F(DesktopTest, SpeedTwoShowsThirtyFivePicturesASecond) {
    std::vector<tw::fliw::Picture> pictures(50);
    for (int k = 0; k < 50; ++k) {
        auto& p = pictures[static_cast<std::size_t>(k)];
        p.palette.assign(768, 0);
        for (int i = 1; i < 256; ++i) {
            p.palette[3 * i] = static_cast<std::uint8_t>((i * 37) % 64);
            p.palette[3 * i + 1] = static_cast<std::uint8_t>((i * 17 + 20) % 64);
            p.palette[3 * i + 2] = static_cast<std::uint8_t>((i * 53 + 40) % 64);
        }
        std::fill(p.pixels.begin(), p.pixels.end(), static_cast<std::uint8_t>(1 + k));
    }
    tw::fliw::AnimationOptions options;
    options.speed = 2;
    const std::string file = write("fast.fli", tw::fliw::animation(pictures, options));
    const Window w = view({file});
    ASSERT_NE(w, 0U);
    const Size s = window_size(display_, w);
    auto centre = [&] {
        XImage* image =
            XGetImage(display_, w, s.width / 2, s.height / 2 + s.height / 4, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xFFFFFFFFU;
        const std::uint32_t c = pixel_of(image, 0, 0);
        XDestroyImage(image);
        return c;
    };
    pause_ms(500);
    std::uint32_t last = centre();
    std::vector<double> changes;
    const double end = now_s() + 3;
    while (now_s() < end) {
        const std::uint32_t c = centre();
        if (c != last) changes.push_back(now_s());
        last = c;
    }
    ASSERT_GE(changes.size(), 20U);
    const double rate = static_cast<double>(changes.size() - 1) / (changes.back() - changes.front());
    const double want = TICKS_PER_SECOND / 2;
    EXPECT_NEAR(rate, want, want * 0.05) << changes.size() << " changes";
    RecordProperty("pictures_per_second", std::to_string(rate));
}

// The sound through SDL's disk driver: the samples written are the file's,
// as `tarnwick-tool sound` gives them, one stream across the blocks (after
// the silence the device plays before it starts).
TEST_F(DesktopTest, SoundPlaysTheFilesSamples) {
    constexpr int PICTURES = 6;
    constexpr std::size_t BLOCK = 2205;  // 0.2 s at 11,025 a second
    std::vector<tw::fliw::Picture> pictures = moving_pictures(PICTURES);
    tw::fliw::AnimationOptions options;
    options.speed = 14;
    const Bytes animation = tw::fliw::animation(pictures, options);
    std::vector<Bytes> blocks;
    for (int b = 0; b < PICTURES; ++b) {
        Bytes samples(BLOCK);
        for (std::size_t i = 0; i < BLOCK; ++i)
            samples[i] = static_cast<std::uint8_t>(i * (b + 3) % 97 + (i % 2 == 0 ? 20 : 150));
        blocks.push_back(tw::fliw::sound_block(11025, samples));
    }
    const std::string file = write("sound.fli", tw::fliw::with_sound(animation, blocks));
    const std::string wav = (dir_ / "sound.wav").string();
    Child tool = spawn({TARNWICK_TOOL_BIN, "sound", file, wav}, environment_without({}));
    ASSERT_EQ(wait_exit(tool, 60), 0) << tool.output;
    std::string samples;
    {
        std::FILE* f = std::fopen(wav.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) samples.append(chunk, n);
        std::fclose(f);
    }
    ASSERT_GE(samples.size(), 44 + BLOCK * PICTURES);
    samples = samples.substr(44, BLOCK * PICTURES);
    const std::string played_path = (dir_ / "played.raw").string();
    const Window w = view({file}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + played_path});
    ASSERT_NE(w, 0U);
    // Wait until a whole pass and more has been written.
    std::string played;
    const double end = now_s() + 40;
    for (;;) {
        struct stat st {};
        if (stat(played_path.c_str(), &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= samples.size() * 2 + 8192)
            break;
        ASSERT_LT(now_s(), end) << "the sound did not play";
        pause_ms(100);
    }
    press(display_, w, XK_q);
    EXPECT_EQ(wait_exit(viewer_, 20), 0);
    {
        std::FILE* f = std::fopen(played_path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) played.append(chunk, n);
        std::fclose(f);
    }
    const std::size_t start = played.find_first_not_of('\x80');
    ASSERT_NE(start, std::string::npos) << "only silence";
    ASSERT_GE(played.size(), start + samples.size());
    const std::string first_pass = played.substr(start, samples.size());
    std::size_t differ = 0;
    while (differ < samples.size() && first_pass[differ] == samples[differ]) ++differ;
    EXPECT_EQ(differ, samples.size()) << "the samples played differ from the file's at " << differ;
}

// Characters (UTF-8 sequences) in a line.
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Refused files are told in a box at the end, in the tool's words, wrapped
// to 64 columns with the file's own name whole however long its path, and so
// is the damage of a damaged file, whose pictures before it play; the files
// that play whole are not in it. '>' goes to the next file.
TEST_F(DesktopTest, TheBoxListsTheFilesThatCouldNotBePlayed) {
    const std::string good = write("good.fli", moving_fli(3, 10));
    fs::path deep = dir_;
    for (int i = 0; i < 5; ++i)
        deep /= "a-folder-with-a-rather-long-name-of-fifty-chars-" + std::to_string(i);
    fs::create_directories(deep);
    const std::string text = (deep / "notes-that-are-no-animation.fli").string();
    ASSERT_TRUE(tw::fliw::write_file(text, Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'}));
    ASSERT_GE(text.size(), 250U);
    Child check = spawn({TARNWICK_TOOL_BIN, "check", text}, environment_without({}));
    wait_exit(check, 60);
    const std::vector<std::string> box = box_stand_in();
    const fs::path bin = dir_ / "bin";
    // Two pictures, then a record with a bad magic: the damage is told, the
    // pictures before it play.
    const std::string damaged = write("damaged.fli", damaged_fli());
    const Pictures two = tool_pictures(damaged, 320, 200, 1);
    ASSERT_EQ(two.rgb.size(), 2U);
    const Window w = view({text, damaged, good}, box);
    ASSERT_NE(w, 0U);
    EXPECT_EQ(window_name(display_, w), "damaged.fli" + TITLE_SUFFIX);
    EXPECT_TRUE(shows(w, two, 0, 320, 240, 20));
    EXPECT_TRUE(shows(w, two, 1, 320, 240, 20));
    press_with(display_, w, XK_greater, XK_Shift_L);
    const double end = now_s() + 20;
    while (window_name(display_, w) != "good.fli" + TITLE_SUFFIX && now_s() < end) pause_ms(20);
    EXPECT_EQ(window_name(display_, w), "good.fli" + TITLE_SUFFIX);
    press(display_, w, XK_q);
    EXPECT_EQ(wait_exit(viewer_, 20), 0);
    std::string args;
    std::FILE* a = std::fopen((bin / "zenity.args").c_str(), "r");
    ASSERT_NE(a, nullptr) << "no box";
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, a)) > 0) args.append(chunk, n);
    std::fclose(a);
    const std::size_t text_at = args.find("--text\n");
    ASSERT_NE(text_at, std::string::npos) << args;
    const std::string shown = args.substr(text_at + 7);
    EXPECT_NE(shown.find("notes-that-are-no-animation.fli"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("good.fli"), std::string::npos) << shown;
    std::string flat_shown = shown;
    std::replace(flat_shown.begin(), flat_shown.end(), '\n', ' ');
    EXPECT_NE(flat_shown.find("damaged.fli: damaged at picture 3"), std::string::npos) << shown;
    // The tool's words for it (what `check` says after the name).
    const std::string line = check.output.substr(0, check.output.find('\n'));
    std::string words;
    for (const std::string kind : {": refused: ", ": damaged: "}) {
        if (line.find(kind) != std::string::npos) words = line.substr(line.find(kind) + kind.size());
    }
    ASSERT_FALSE(words.empty()) << check.output;
    std::string flat = shown;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_NE(flat.find(words.substr(0, 20)), std::string::npos) << shown << "\nthe tool: " << check.output;
    std::size_t at = 0;
    while (at < shown.size()) {
        const std::size_t end = std::min(shown.find('\n', at), shown.size());
        EXPECT_LE(columns(shown.substr(at, end - at)), 64U) << shown.substr(at, end - at);
        at = end + 1;
    }
}

// --help lists the options and the keys, and every option it names is in
// the man page.
TEST_F(DesktopTest, HelpListsTheOptionsAndTheKeys) {
    Child help = spawn({TARNWICK_DESKTOP_BIN, "--help"}, environment_without({}));
    ASSERT_EQ(wait_exit(help, 20), 0);
    for (const char* text :
         {"--integer", "--fullscreen", "--size", "--version", "Space", "Home", "Ctrl+O", "F11"})
        EXPECT_NE(help.output.find(text), std::string::npos) << text;
    std::string man;
    std::FILE* f = std::fopen(TARNWICK_DESKTOP_MAN, "r");
    ASSERT_NE(f, nullptr);
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) man.append(chunk, n);
    std::fclose(f);
    std::size_t at = 0;
    int options = 0;
    while ((at = help.output.find("--", at)) != std::string::npos) {
        std::size_t end = at + 2;
        while (end < help.output.size() &&
               (std::isalnum(static_cast<unsigned char>(help.output[end])) != 0 || help.output[end] == '-'))
            ++end;
        const std::string option = help.output.substr(at, end - at);
        at = end;
        if (option == "--") continue;
        ++options;
        std::string groff;  // every '-' written "\-"
        for (const char c : option) groff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(man.find(groff), std::string::npos) << option << " is not in the man page";
    }
    EXPECT_GE(options, 5);
}

// ---- The pieces, without a display ----------------------------------------

// The rectangle the picture fills: as large as fits, centred, its shape
// kept; in whole steps where asked and one fits.
TEST(DesktopPieces, PictureRectangle) {
    struct Case {
        const char* what;
        int output_width, output_height, shown_width, shown_height;
        bool integer;
        SDL_Rect want;
    };
    const Case cases[] = {
        {"the window's own shape", 960, 720, 320, 240, false, {0, 0, 960, 720}},
        {"wide: bars left and right", 1000, 500, 320, 240, false, {167, 0, 666, 500}},
        {"tall: bars above and below", 500, 700, 320, 240, false, {0, 162, 500, 375}},
        {"square pixels of 640 x 480 in 1280 x 960", 1280, 960, 640, 480, false, {0, 0, 1280, 960}},
        {"whole steps: three of 320 x 240", 1000, 800, 320, 240, true, {20, 40, 960, 720}},
        {"whole steps: none fits, as large as fits", 300, 200, 320, 240, true, {17, 0, 266, 200}},
        {"whole steps of a wide picture", 1000, 1000, 400, 100, true, {100, 400, 800, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SDL_Rect r =
            tw::desk_picture_rect(c.output_width, c.output_height, c.shown_width, c.shown_height, c.integer);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

// The size a picture is shown at for its aspect (viewer_aspect's): its
// pixels stretched, never shrunk.
TEST(DesktopPieces, ShownSize) {
    struct Case {
        const char* what;
        double aspect;
        int width, height;
        int want_width, want_height;
    };
    const Case cases[] = {
        {"320 x 200 at 4:3: taller", 4.0 / 3.0, 320, 200, 320, 240},
        {"640 x 480 at 4:3: as it is", 4.0 / 3.0, 640, 480, 640, 480},
        {"320 x 400 at 4:3: wider", 4.0 / 3.0, 320, 400, 533, 400},
        {"square pixels", 256.0 / 192.0, 256, 192, 256, 192},
        {"no aspect: as it is", 0.0, 100, 50, 100, 50},
        {"an absurd aspect: as it is", 1e9, 100, 50, 100, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int width = 0;
        int height = 0;
        tw::desk_shown_size(c.aspect, c.width, c.height, &width, &height);
        EXPECT_EQ(width, c.want_width);
        EXPECT_EQ(height, c.want_height);
    }
}

// The keys: characters typed (the layout's) and keys pressed.
TEST(DesktopPieces, Keys) {
    using tw::DeskCommand;
    using tw::ViewAction;
    struct Text {
        char c;
        DeskCommand command;
        ViewAction action;
        int digit;
    };
    const Text texts[] = {
        {' ', DeskCommand::view, ViewAction::pause, 0},
        {'.', DeskCommand::view, ViewAction::step_forward, 0},
        {',', DeskCommand::view, ViewAction::step_back, 0},
        {'[', DeskCommand::view, ViewAction::slower, 0},
        {']', DeskCommand::view, ViewAction::faster, 0},
        {'l', DeskCommand::view, ViewAction::loop, 0},
        {'f', DeskCommand::view, ViewAction::full_screen, 0},
        {'q', DeskCommand::view, ViewAction::quit, 0},
        {'?', DeskCommand::view, ViewAction::help, 0},
        {'<', DeskCommand::view, ViewAction::previous_file, 0},
        {'>', DeskCommand::view, ViewAction::next_file, 0},
        {'0', DeskCommand::view, ViewAction::digit, 0},
        {'7', DeskCommand::view, ViewAction::digit, 7},
        {'i', DeskCommand::integer, ViewAction::none, 0},
        {'x', DeskCommand::none, ViewAction::none, 0},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(std::string(1, t.c));
        const tw::DeskKey key = tw::desk_key_from_text(t.c);
        EXPECT_EQ(key.command, t.command);
        EXPECT_EQ(key.action, t.action);
        EXPECT_EQ(key.digit, t.digit);
    }
    struct Down {
        const char* what;
        SDL_Keycode key;
        std::uint16_t modifiers;
        DeskCommand command;
        ViewAction action;
    };
    const Down downs[] = {
        {"Esc", SDLK_ESCAPE, 0, DeskCommand::view, ViewAction::quit},
        {"Right", SDLK_RIGHT, 0, DeskCommand::view, ViewAction::jump_forward},
        {"Left", SDLK_LEFT, 0, DeskCommand::view, ViewAction::jump_back},
        {"Home", SDLK_HOME, 0, DeskCommand::view, ViewAction::first},
        {"PgDn", SDLK_PAGEDOWN, 0, DeskCommand::view, ViewAction::page_forward},
        {"PgUp", SDLK_PAGEUP, 0, DeskCommand::view, ViewAction::page_back},
        {"Enter", SDLK_RETURN, 0, DeskCommand::view, ViewAction::enter},
        {"keypad Enter", SDLK_KP_ENTER, 0, DeskCommand::view, ViewAction::enter},
        {"Alt+Enter", SDLK_RETURN, KMOD_LALT, DeskCommand::view, ViewAction::full_screen},
        {"F11", SDLK_F11, 0, DeskCommand::view, ViewAction::full_screen},
        {"F1", SDLK_F1, 0, DeskCommand::view, ViewAction::help},
        {"Backspace", SDLK_BACKSPACE, 0, DeskCommand::view, ViewAction::erase},
        {"Ctrl+O", SDLK_o, KMOD_LCTRL, DeskCommand::open_files, ViewAction::none},
        {"o alone types", SDLK_o, 0, DeskCommand::none, ViewAction::none},
    };
    for (const Down& d : downs) {
        SCOPED_TRACE(d.what);
        const tw::DeskKey key = tw::desk_key_from_keydown(d.key, d.modifiers);
        EXPECT_EQ(key.command, d.command);
        EXPECT_EQ(key.action, d.action);
    }
}

// The title: the file's own name, control characters and bytes that are no
// UTF-8 shown as \xNN.
TEST(DesktopPieces, Title) {
    EXPECT_EQ(tw::desk_title("/a/b/c.fli"), "c.fli" + TITLE_SUFFIX);
    EXPECT_EQ(tw::desk_title("sec\tond.fli"), "sec\\x09ond.fli" + TITLE_SUFFIX);
    EXPECT_EQ(tw::desk_title("caf\xC3\xA9.flc"), "caf\xC3\xA9.flc" + TITLE_SUFFIX);
    EXPECT_EQ(tw::desk_title("bad\xC3.flc"), "bad\\xC3.flc" + TITLE_SUFFIX);
}

// The box's text: wrapped to the columns, a long path shortened in its
// middle with its own name whole, "(and N more)" past the rows.
TEST(DesktopPieces, BoxText) {
    std::string path;
    for (int i = 0; i < 6; ++i) path += "/a-folder-with-a-long-name-" + std::to_string(i);
    path += "/the-file-itself.fli";
    const std::string text =
        tw::desk_box_text({path + ": file header cut short: the file holds 3 of its 128 bytes"}, 64, 24);
    EXPECT_NE(text.find("the-file-itself.fli"), std::string::npos) << text;
    EXPECT_NE(text.find("cut short"), std::string::npos) << text;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        EXPECT_LE(columns(text.substr(at, end - at)), 64U) << text;
        at = end + 1;
    }
    const std::vector<std::string> many(40, "one line");
    const std::string cut = tw::desk_box_text(many, 64, 24);
    EXPECT_NE(cut.find("(and 17 more)"), std::string::npos) << cut;
    EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 23);
}

}  // namespace
