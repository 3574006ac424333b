// End-to-end tests of the real player: each test starts its own Xvfb on a free
// display, runs tarnwick on fixtures written with the project's FLI writer,
// reads the window's pixels back and types at it through XTest.
// GoogleTest first: Xlib defines macros (None, Bool, Status) that clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fli/writer.h"
#include "support/child_process.h"
#include "support/x_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace tw::testing;
using tw::fliw::Bytes;
using tw::fliw::Picture;

constexpr double TICKS_PER_SECOND = 1193182.0 / 16962.0;

// ---- The X server and the window ------------------------------------------

// An X server of its own, and the test's connection to it.
struct XServer {
    Xvfb server;
    std::string name;  // ":N"
    Display* display = nullptr;
};

XServer start_xserver(const std::string& geometry = "1280x1024x24") {
    XServer x;
    x.server = start_xvfb(geometry, false);
    if (x.server.name.empty()) return x;
    x.name = x.server.name;
    x.display = XOpenDisplay(x.name.c_str());
    // Windows come and go while the tree is walked (SDL recreates its window
    // when it picks a renderer); a request on one that has gone is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return x;
}

void stop_xserver(XServer& x) {
    if (x.display != nullptr) XCloseDisplay(x.display);
    x.display = nullptr;
    stop_xvfb(x.server);
}

Window wait_for_window(Display* d, double seconds) {
    const double end = now_s() + seconds;
    for (;;) {
        const Window w = tarnwick_window(d);
        if (w != 0 || now_s() > end) return w;
        pause_ms(20);
    }
}

bool wait_window_gone(Display* d, double seconds) {
    const double end = now_s() + seconds;
    while (tarnwick_window(d) != 0) {
        if (now_s() > end) return false;
        pause_ms(20);
    }
    return true;
}

// 0xRRGGBB of the window's pixel.
std::uint32_t pixel(Display* d, Window w, int x, int y) {
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFFU;
    const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFU;
    XDestroyImage(image);
    return value;
}

struct Grab {
    XImage* image;
};

std::uint32_t grab_pixel(const Grab& g, int x, int y) {
    return static_cast<std::uint32_t>(XGetPixel(g.image, x, y)) & 0xFFFFFFU;
}

void ask_to_close(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
}

// Where the 320 x 200 picture lies in a window: 4:3, as large as fits, centred.
struct Placement {
    double x, y, w, h;
};

Placement placement(Size s) {
    if (s.width * 3 > s.height * 4) {
        const double w = s.height * 4 / 3;
        return {static_cast<double>((s.width - static_cast<int>(w)) / 2), 0, w,
                static_cast<double>(s.height)};
    }
    const double h = s.width * 3 / 4;
    return {0, static_cast<double>((s.height - static_cast<int>(h)) / 2), static_cast<double>(s.width), h};
}

// Window coordinates of the centre of picture pixel (px, py).
int window_x(const Placement& p, int px) { return static_cast<int>(p.x + (px + 0.5) * p.w / 320.0); }
int window_y(const Placement& p, int py) { return static_cast<int>(p.y + (py + 0.5) * p.h / 200.0); }

std::uint32_t shown_rgb(const Bytes& palette, int index) {
    auto widen = [](std::uint8_t v) { return static_cast<std::uint32_t>((v << 2) | (v >> 4)); };
    return widen(palette[3 * index]) << 16 | widen(palette[3 * index + 1]) << 8 |
           widen(palette[3 * index + 2]);
}

// ---- Fixtures ----------------------------------------------------------

// A palette of clearly different colours; index 0 stays black.
Bytes distinct_palette() {
    Bytes p(768, 0);
    for (int i = 1; i < 256; ++i) {
        p[3 * i] = static_cast<std::uint8_t>((i * 37) % 64);
        p[3 * i + 1] = static_cast<std::uint8_t>((i * 17 + 20) % 64);
        p[3 * i + 2] = static_cast<std::uint8_t>((i * 53 + 40) % 64);
    }
    return p;
}

// Pictures each filled with one colour: colour `first + k` for picture k.
std::vector<Picture> solid_pictures(int count, int first) {
    std::vector<Picture> pictures(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        pictures[static_cast<std::size_t>(k)].palette = distinct_palette();
        std::fill(pictures[static_cast<std::size_t>(k)].pixels.begin(),
                  pictures[static_cast<std::size_t>(k)].pixels.end(), static_cast<std::uint8_t>(first + k));
    }
    return pictures;
}

// Two pictures, then a frame record with a bad magic (the third of three).
Bytes damaged_animation() {
    const auto pictures = solid_pictures(2, 1);
    Bytes first = tw::fliw::frame({tw::fliw::chunk(11, tw::fliw::color_full(pictures[0].palette)),
                                   tw::fliw::chunk(15, tw::fliw::brun_payload(pictures[0].pixels))});
    Bytes second = tw::fliw::frame({tw::fliw::chunk(15, tw::fliw::brun_payload(pictures[1].pixels))});
    Bytes damaged = tw::fliw::frame_raw(16, 0x1234, 0, {});
    tw::fliw::HeaderFields fields;
    fields.speed = 35;
    fields.frames = 3;
    return tw::fliw::file(fields, {first, second, damaged});
}

// Bands ten lines tall across stripes 32 pixels wide: colour 1 + band * 10 +
// stripe. A picture stretched wrongly, placed wrongly or drawn in the wrong
// colours shows other colours at the cells' centres.
Picture grid_picture() {
    Picture p;
    p.palette = distinct_palette();
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x)
            p.pixels[y * 320 + x] = static_cast<std::uint8_t>(1 + (y / 10) * 10 + x / 32);
    }
    return p;
}

class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnwick-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        end_child(player_);
        stop_xserver(x_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(tw::fliw::write_file(path, bytes));
        return path;
    }

    void start_x(const std::string& geometry = "1280x1024x24") {
        x_ = start_xserver(geometry);
        ASSERT_NE(x_.display, nullptr) << "Xvfb did not start";
    }

    void play(const std::vector<std::string>& files, const std::vector<std::string>& more_env = {},
              const char* program = TARNWICK_PLAYER_BIN) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), files.begin(), files.end());
        // Variables of more_env take the place of the test's own.
        std::vector<std::string> left_out{"DISPLAY",
                                          "WAYLAND_DISPLAY",
                                          "SDL_VIDEODRIVER",
                                          "TARNWICK_MESSAGE_BOX",
                                          "SDL_VIDEO_X11_WMCLASS",
                                          "SDL_VIDEO_WAYLAND_WMCLASS"};
        for (const auto& v : more_env) left_out.push_back(v.substr(0, v.find('=')));
        auto env = environment_without(left_out);
        if (!x_.name.empty()) env.push_back("DISPLAY=" + x_.name);
        env.insert(env.end(), more_env.begin(), more_env.end());
        player_ = spawn(argv, env);
        ASSERT_GT(player_.pid, 0);
    }

    // Starts the X server and the player and waits for the window.
    Window play_in_window(const std::vector<std::string>& files) {
        start_x();
        if (x_.display == nullptr) return 0;
        play(files);
        const Window w = wait_for_window(x_.display, 10);
        EXPECT_NE(w, 0U) << "no window; the player printed: " << player_.output;
        return w;
    }

    // Waits until the window's centre shows `rgb`.
    bool centre_shows(Window w, std::uint32_t rgb, double seconds) {
        const double end = now_s() + seconds;
        const Size s = window_size(x_.display, w);
        for (;;) {
            if (pixel(x_.display, w, s.width / 2, s.height / 2) == rgb) return true;
            if (now_s() > end) return false;
            pause_ms(2);
        }
    }

    // The next colour the window's centre shows that is neither `now` nor in
    // `ignored`.
    std::uint32_t next_centre_colour(Window w, std::uint32_t now, const std::vector<std::uint32_t>& ignored,
                                     double seconds) {
        const double end = now_s() + seconds;
        const Size s = window_size(x_.display, w);
        while (now_s() < end) {
            const std::uint32_t c = pixel(x_.display, w, s.width / 2, s.height / 2);
            if (c != now && std::find(ignored.begin(), ignored.end(), c) == ignored.end()) return c;
            pause_ms(1);
        }
        return now;
    }

    fs::path dir_;
    XServer x_;
    Child player_;
};

// The window shows the picture of record 1 in the DAC's colours, 4:3, at the
// default size and letterboxed after a resize.
TEST_F(PlayerTest, WindowShowsFirstPictureAtFourThree) {
    const Picture grid = grid_picture();
    tw::fliw::AnimationOptions slow;
    slow.speed = 200;
    const std::string file = write("grid.fli", tw::fliw::animation({grid, grid}, slow));
    const Window w = play_in_window({file});
    ASSERT_NE(w, 0U);

    const Size default_size = window_size(x_.display, w);
    EXPECT_EQ(default_size.width, 960);
    EXPECT_EQ(default_size.height, 720);

    struct Case {
        const char* what;
        Size size;  // {0, 0}: as opened
    };
    const Case cases[] = {
        {"default window", {0, 0}},
        {"wide window, bars left and right", {1000, 500}},
        {"tall window, bars above and below", {500, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.size.width != 0) {
            XResizeWindow(x_.display, w, static_cast<unsigned>(c.size.width),
                          static_cast<unsigned>(c.size.height));
            XSync(x_.display, False);
            const double end = now_s() + 3;
            while (now_s() < end && (window_size(x_.display, w).width != c.size.width ||
                                     window_size(x_.display, w).height != c.size.height)) {
                pause_ms(10);
            }
        }
        const Size s = window_size(x_.display, w);
        const Placement p = placement(s);
        // The top left cell's colour, then the whole picture once it is there.
        const std::uint32_t first_cell = shown_rgb(grid.palette, grid.pixels[0]);
        const double end = now_s() + 3;
        while (now_s() < end && pixel(x_.display, w, window_x(p, 5), window_y(p, 5)) != first_cell)
            pause_ms(10);
        pause_ms(100);  // a redraw after the resize
        Grab g{XGetImage(x_.display, w, 0, 0, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                         AllPlanes, ZPixmap)};
        ASSERT_NE(g.image, nullptr);
        int wrong = 0;
        for (int band = 0; band < 20; ++band) {
            for (int stripe = 0; stripe < 10; ++stripe) {
                // Near the cell's corners as well as at its centre.
                for (const auto& [px, py] :
                     {std::pair{stripe * 32 + 16, band * 10 + 5}, std::pair{stripe * 32 + 1, band * 10 + 1},
                      std::pair{stripe * 32 + 30, band * 10 + 8}}) {
                    const std::uint32_t want = shown_rgb(grid.palette, grid.pixels[py * 320 + px]);
                    const std::uint32_t got = grab_pixel(g, window_x(p, px), window_y(p, py));
                    if (got != want && ++wrong <= 5) {
                        ADD_FAILURE()
                            << "picture pixel (" << px << ", " << py << ") at window (" << window_x(p, px)
                            << ", " << window_y(p, py) << "): got " << std::hex << got << ", want " << want;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        // The bars beside or above the picture are black.
        if (p.x >= 4) {
            EXPECT_EQ(grab_pixel(g, static_cast<int>(p.x) / 2, s.height / 2), 0U);
            EXPECT_EQ(grab_pixel(g, s.width - 1 - static_cast<int>(p.x) / 2, s.height / 2), 0U);
        }
        if (p.y >= 4) {
            EXPECT_EQ(grab_pixel(g, s.width / 2, static_cast<int>(p.y) / 2), 0U);
            EXPECT_EQ(grab_pixel(g, s.width / 2, s.height - 1 - static_cast<int>(p.y) / 2), 0U);
        }
        XDestroyImage(g.image);
    }
    EXPECT_TRUE(running(player_));
}

// Space during a show of one file starts it again: the picture after the one
// on the screen is record 2, not the next one.
TEST_F(PlayerTest, SpaceStartsASingleFileAgain) {
    const auto pictures = solid_pictures(6, 1);  // colours 1 to 6
    tw::fliw::AnimationOptions options;
    options.speed = 40;
    const std::string file = write("six.fli", tw::fliw::animation(pictures, options));
    const Window w = play_in_window({file});
    ASSERT_NE(w, 0U);
    const Bytes& palette = pictures[0].palette;
    ASSERT_TRUE(centre_shows(w, shown_rgb(palette, 4), 5)) << "picture 4 never appeared";
    press(x_.display, w, XK_space);
    // Record 1 may flash by on the way: it is followed at once by record 2.
    EXPECT_EQ(next_centre_colour(w, shown_rgb(palette, 4), {shown_rgb(palette, 1)}, 3),
              shown_rgb(palette, 2));
    EXPECT_EQ(next_centre_colour(w, shown_rgb(palette, 2), {}, 3), shown_rgb(palette, 3));
    EXPECT_TRUE(running(player_));
}

// Esc, and closing the window, end the show with status 0, the window gone
// and nothing printed.
TEST_F(PlayerTest, EscOrClosingTheWindowEndsTheShow) {
    const auto pictures = solid_pictures(3, 1);
    tw::fliw::AnimationOptions options;
    options.speed = 10;
    const std::string file = write("three.fli", tw::fliw::animation(pictures, options));
    start_x();
    struct Case {
        const char* what;
        bool close_window;
    };
    for (const Case c : {Case{"Esc", false}, Case{"window closed", true}}) {
        SCOPED_TRACE(c.what);
        play({file});
        const Window w = wait_for_window(x_.display, 10);
        ASSERT_NE(w, 0U);
        ASSERT_TRUE(centre_shows(w, shown_rgb(pictures[0].palette, 2), 5));
        EXPECT_TRUE(running(player_));
        if (c.close_window) {
            ask_to_close(x_.display, w);
        } else {
            press(x_.display, w, XK_Escape);
        }
        EXPECT_EQ(wait_exit(player_, 5), 0);
        EXPECT_EQ(player_.output, "");
        EXPECT_TRUE(wait_window_gone(x_.display, 2));
        end_child(player_);
    }
}

// A frame record with a bad magic ends the show with its message and status
// 255, and the window is gone.
TEST_F(PlayerTest, DamagedFrameStopsWithMessage) {
    const std::string file = write("damaged.fli", damaged_animation());
    const Window w = play_in_window({file});
    ASSERT_NE(w, 0U);
    EXPECT_EQ(wait_exit(player_, 5), 255);
    EXPECT_EQ(player_.output, " Not a FLI Animation. " + file + " appears to be damaged\n");
    EXPECT_TRUE(wait_window_gone(x_.display, 2));
}

// A file that cannot be opened is reported on standard output while the
// other file plays on.
TEST_F(PlayerTest, MissingFileReportedWhileAnotherPlays) {
    const auto pictures = solid_pictures(4, 7);
    tw::fliw::AnimationOptions options;
    options.speed = 5;
    const std::string good = write("good.fli", tw::fliw::animation(pictures, options));
    const std::string missing = (dir_ / "missing.fli").string();
    const Window w = play_in_window({missing, good});
    ASSERT_NE(w, 0U);
    const std::string line = "Couldn't find " + missing + "\n";
    ASSERT_TRUE(output_contains(player_, line, 5));
    // The other file's pictures are shown, and the next cycle reports again.
    EXPECT_TRUE(centre_shows(w, shown_rgb(pictures[0].palette, 9), 5));
    ASSERT_TRUE(output_contains(player_, line + line, 5)) << player_.output;
    EXPECT_TRUE(running(player_));
    EXPECT_NE(tarnwick_window(x_.display), 0U);
    press(x_.display, w, XK_Escape);
    EXPECT_EQ(wait_exit(player_, 5), 0);
}

// Without a display mode 13h cannot be had: the message and status 0 as
// before, and on standard error one line that says why and what to do.
TEST_F(PlayerTest, NoDisplayGivesTheVgaMessage) {
    tw::fliw::AnimationOptions options;
    const std::string file = write("one.fli", tw::fliw::animation(solid_pictures(2, 1), options));
    const std::string err = (dir_ / "stderr").string();
    auto env = environment_without({"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    ChildIo io;
    io.stderr_path = err;
    player_ = spawn({TARNWICK_PLAYER_BIN, file}, env, io);
    ASSERT_GT(player_.pid, 0);
    EXPECT_EQ(wait_exit(player_, 10), 0);
    EXPECT_EQ(player_.output, "Couldn't get a 320x200 256 color VGA screen\n");
    std::string said;
    if (std::FILE* f = std::fopen(err.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f) != nullptr) said += line;
        std::fclose(f);
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("tarnwick: no window: DISPLAY is not set; SDL: "), std::string::npos) << said;
    EXPECT_NE(said.find("set DISPLAY, or try it under Xvfb"), std::string::npos) << said;
}

// SIGTERM, SIGINT and SIGHUP end the player wherever it is, inside an open
// that blocks too (a FIFO that no program writes), with the window gone as
// after Esc; it ends by that signal.
TEST_F(PlayerTest, SignalsEndTheShowEvenInsideABlockingOpen) {
    const auto pictures = solid_pictures(3, 1);
    tw::fliw::AnimationOptions options;
    options.speed = 10;
    const std::string file = write("three.fli", tw::fliw::animation(pictures, options));
    const std::string fifo = (dir_ / "silent.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    start_x();
    struct Case {
        const char* where;
        std::string name;
    };
    for (const Case& c : {Case{"playing", file}, Case{"in a blocking open", fifo}}) {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(c.where) + ", signal " + std::to_string(sig));
            play({c.name});
            const Window w = wait_for_window(x_.display, 10);
            ASSERT_NE(w, 0U);
            if (c.name == file) {
                ASSERT_TRUE(centre_shows(w, shown_rgb(pictures[0].palette, 2), 5));
            } else {
                pause_ms(300);  // well inside the open by now
            }
            ASSERT_TRUE(running(player_));
            kill(player_.pid, sig);
            EXPECT_EQ(wait_exit(player_, 5), 128 + sig);
            EXPECT_TRUE(player_.signalled);
            EXPECT_EQ(player_.signal, sig);
            EXPECT_EQ(player_.output, "");
            EXPECT_TRUE(wait_window_gone(x_.display, 2));
            end_child(player_);
        }
    }
}

// A file that cannot be read again from its start (a FIFO or a pipe with the
// animation in it) cannot be played: the player says it could not read all
// of it and stops with status 255, where it used to end without a word.
TEST_F(PlayerTest, AFileThatCannotBeReadWholeIsReported) {
    tw::fliw::AnimationOptions options;
    const Bytes animation = tw::fliw::animation(solid_pictures(3, 1), options);
    const std::string fifo = (dir_ / "fed.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    start_x();
    for (const bool through_pipe : {false, true}) {
        SCOPED_TRACE(through_pipe ? "pipe" : "FIFO");
        int fds[2] = {-1, -1};
        std::string name = fifo;
        ChildIo io;
        if (through_pipe) {
            ASSERT_EQ(pipe(fds), 0);
            name = "/dev/fd/" + std::to_string(fds[0]);
            io.keep_fd = fds[0];
        }
        std::vector<std::string> argv{TARNWICK_PLAYER_BIN, name};
        auto env = environment_without({"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
        env.push_back("DISPLAY=" + x_.name);
        player_ = spawn(argv, env, io);
        ASSERT_GT(player_.pid, 0);
        int writer = fds[1];
        if (!through_pipe) {
            const double end = now_s() + 10;
            while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && now_s() < end) pause_ms(10);
            ASSERT_GE(writer, 0) << "the player never opened the FIFO";
        } else {
            close(fds[0]);
        }
        // As much as the pipe takes; the player reads none of it.
        const ssize_t put = ::write(writer, animation.data(), 4096);
        EXPECT_EQ(put, 4096);
        EXPECT_EQ(wait_exit(player_, 10), 255);
        close(writer);
        EXPECT_EQ(player_.output, "Couldn't read all of " + name + "\n\n");
        EXPECT_EQ(tarnwick_window(x_.display), 0U);
        end_child(player_);
    }
}

// Under TARNWICK_MESSAGE_BOX the message that ends the show is printed as
// always, then shown in a message box once the window is gone; the player
// ends with its status when the box is dismissed, and by the signal when
// SIGTERM or SIGINT comes while the box waits. Without the variable the tests
// above see no box: the player ends at once.
TEST_F(PlayerTest, MessageBoxShowsTheStopAfterTheWindowIsGone) {
    const std::string file = write("damaged.fli", damaged_animation());
    const std::string line = " Not a FLI Animation. " + file + " appears to be damaged\n";
    struct Case {
        const char* what;
        int signal;  // 0: the box is dismissed with Return
    };
    for (const Case c : {Case{"dismissed", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
        SCOPED_TRACE(c.what);
        start_x();
        play({file}, {"TARNWICK_MESSAGE_BOX=1"});
        const Window w = wait_for_window(x_.display, 10);
        ASSERT_NE(w, 0U) << player_.output;
        ASSERT_TRUE(output_contains(player_, line, 5)) << player_.output;
        Window box = 0;
        const double end = now_s() + 10;
        while (now_s() < end && (box == 0 || box == w)) {
            box = tarnwick_window(x_.display);
            pause_ms(20);
        }
        ASSERT_NE(box, 0U) << "no message box";
        ASSERT_NE(box, w) << "the player's window is still there";
        const Size s = window_size(x_.display, box);
        EXPECT_LT(s.width, 960);
        EXPECT_TRUE(running(player_)) << "the player waits for the box";
        if (c.signal == 0) {
            press(x_.display, box, XK_Return);
            EXPECT_EQ(wait_exit(player_, 5), 255);
            EXPECT_TRUE(wait_window_gone(x_.display, 2));
        } else {
            kill(player_.pid, c.signal);
            EXPECT_EQ(wait_exit(player_, 5), 128 + c.signal);
            EXPECT_TRUE(player_.signalled);
        }
        EXPECT_EQ(player_.output, line);
        end_child(player_);
        stop_xserver(x_);
    }
}

// Writes the window's image as an 8-bit RGB PNG.
bool write_png(const std::string& path, XImage* image) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(image->width),
                     static_cast<png_uint_32>(image->height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        std::vector<png_byte> row(static_cast<std::size_t>(image->width) * 3);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const std::uint32_t rgb = grab_pixel(Grab{image}, x, y);
                row[static_cast<std::size_t>(x) * 3] = static_cast<png_byte>(rgb >> 16);
                row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(rgb >> 8);
                row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(rgb);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

// The built-in demo fills the window with its scene: many colours, none of
// them outside the picture's 4:3 place. With TARNWICK_SCREENSHOT=PATH the test
// also saves the window at 640 x 480 as a PNG there (the README's screenshot).
TEST_F(PlayerTest, DemoFillsTheWindow) {
    const Window w = play_in_window({TARNWICK_DEMO_FLI});
    ASSERT_NE(w, 0U);
    XResizeWindow(x_.display, w, 640, 480);
    XSync(x_.display, False);
    const double end = now_s() + 3;
    while (now_s() < end && window_size(x_.display, w).width != 640) pause_ms(10);
    pause_ms(1200);  // faded in: the tunnel, the name and the balls
    const Size s = window_size(x_.display, w);
    ASSERT_EQ(s.width, 640);
    ASSERT_EQ(s.height, 480);
    Grab g{XGetImage(x_.display, w, 0, 0, 640, 480, AllPlanes, ZPixmap)};
    ASSERT_NE(g.image, nullptr);
    std::set<std::uint32_t> colours;
    for (int y = 0; y < 480; y += 2) {
        for (int x = 0; x < 640; x += 2) colours.insert(grab_pixel(g, x, y));
    }
    EXPECT_GT(colours.size(), 100U);
    if (const char* path = std::getenv("TARNWICK_SCREENSHOT")) {
        EXPECT_TRUE(write_png(path, g.image)) << path;
    }
    XDestroyImage(g.image);
    EXPECT_TRUE(running(player_));
}

// Speed 2 shows 70.344 / 2 = 35.17 pictures a second, counted as changes of
// the window's colour over about three seconds.
TEST_F(PlayerTest, SpeedTwoShowsThirtyFivePicturesASecond) {
    const auto pictures = solid_pictures(50, 1);
    tw::fliw::AnimationOptions options;
    options.speed = 2;
    const std::string file = write("fast.fli", tw::fliw::animation(pictures, options));
    const Window w = play_in_window({file});
    ASSERT_NE(w, 0U);
    ASSERT_TRUE(centre_shows(w, shown_rgb(pictures[0].palette, 3), 5));
    const Size s = window_size(x_.display, w);
    std::uint32_t last = pixel(x_.display, w, s.width / 2, s.height / 2);
    std::vector<double> changes;
    const double end = now_s() + 3;
    while (now_s() < end) {
        const std::uint32_t c = pixel(x_.display, w, s.width / 2, s.height / 2);
        if (c != last) changes.push_back(now_s());
        last = c;
    }
    ASSERT_GE(changes.size(), 20U);
    const double rate = static_cast<double>(changes.size() - 1) / (changes.back() - changes.front());
    const double want = TICKS_PER_SECOND / 2;
    EXPECT_NEAR(rate, want, want * 0.05) << changes.size() << " changes";
    RecordProperty("pictures_per_second", std::to_string(rate));
    std::printf("measured %.2f pictures a second (want %.2f)\n", rate, want);
}

// ---- The desktop program and what a desktop shows of the player ----------

std::string window_title(Display* d, Window w) { return window_name(d, w); }

// Waits until the player's window bears the title.
bool title_becomes(Display* d, const std::string& title, double seconds) {
    const double end = now_s() + seconds;
    for (;;) {
        const Window w = tarnwick_window(d);
        if (w != 0 && window_title(d, w) == title) return true;
        if (now_s() > end) return false;
        pause_ms(10);
    }
}

// The width of the window's _NET_WM_ICON (its first icon), or 0.
long icon_width(Display* d, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
    if (XGetWindowProperty(d, w, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
            Success ||
        data == nullptr) {
        return 0;
    }
    const long width = items >= 2 ? reinterpret_cast<long*>(data)[0] : 0;
    XFree(data);
    return width;
}

void press_ctrl(Display* d, Window w, KeySym key) {
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(d, key);
    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
}

// A stand-in for a dialog program: writes its arguments, one a line, to
// ARGS_FILE and prints `answer`.
void write_dialog_program(const fs::path& folder, const std::string& program, const std::string& answer) {
    fs::create_directories(folder);
    const fs::path path = folder / program;
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done >\"%s/%s.args\"\n",
                 folder.c_str(), program.c_str());
    if (!answer.empty()) std::fprintf(f, "printf '%%s\\n' '%s'\n", answer.c_str());
    std::fclose(f);
    chmod(path.c_str(), 0755);
}

std::string read_text(const fs::path& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return text;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
}

// Without a file the desktop program plays the demo, named in the title, with
// its icon and a note drawn over the foot of the picture; Ctrl+O runs the file
// dialog, and the file chosen plays as a new show, exact to the pixel where
// the note was.
TEST_F(PlayerTest, DesktopProgramPlaysTheDemoAndOpensAFile) {
    const auto pictures = solid_pictures(3, 20);
    tw::fliw::AnimationOptions options;
    options.speed = 10;
    const std::string chosen = write("chosen.fli", tw::fliw::animation(pictures, options));
    const fs::path bin = dir_ / "bin";
    write_dialog_program(bin, "zenity", chosen);
    start_x();
    play({}, {"PATH=" + bin.string() + ":/usr/bin:/bin", "XDG_CURRENT_DESKTOP=GNOME"}, TARNWICK_DESKTOP_BIN);
    ASSERT_TRUE(title_becomes(x_.display, "demo.fli \xE2\x80\x94 Tarnwick", 10)) << player_.output;
    const Window w = tarnwick_window(x_.display);
    EXPECT_EQ(icon_width(x_.display, w), 64);
    // The note: a dark band with light letters along the foot of the picture.
    pause_ms(300);
    const Size s = window_size(x_.display, w);
    const Placement p = placement(s);
    const int band_y = static_cast<int>(p.y + p.h * 0.96);
    XImage* row = XGetImage(x_.display, w, 0, band_y, static_cast<unsigned>(s.width), 1, AllPlanes, ZPixmap);
    ASSERT_NE(row, nullptr);
    int dark_or_white = 0;
    int counted = 0;
    for (int x = static_cast<int>(p.x) + 2; x < static_cast<int>(p.x + p.w) - 2; ++x, ++counted) {
        const std::uint32_t c = grab_pixel(Grab{row}, x, 0);
        const unsigned top = std::max({c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF});
        if (top < 80 || c == 0xFFFFFF) ++dark_or_white;
    }
    XDestroyImage(row);
    EXPECT_GT(dark_or_white, counted * 9 / 10) << "no note over the foot of the picture";

    press_ctrl(x_.display, w, XK_o);
    ASSERT_TRUE(title_becomes(x_.display, "chosen.fli \xE2\x80\x94 Tarnwick", 10)) << player_.output;
    EXPECT_NE(read_text(bin / "zenity.args").find("--file-selection"), std::string::npos);
    const Window shown = tarnwick_window(x_.display);
    const std::uint32_t first = shown_rgb(pictures[0].palette, 20);
    const std::uint32_t second = shown_rgb(pictures[0].palette, 21);
    const std::uint32_t third = shown_rgb(pictures[0].palette, 22);
    bool exact = false;
    const double end = now_s() + 5;
    while (!exact && now_s() < end) {
        const std::uint32_t c = pixel(x_.display, shown, s.width / 2, band_y);
        exact = c == first || c == second || c == third;
        pause_ms(5);
    }
    EXPECT_TRUE(exact) << "the note is still drawn over the picture";
    press(x_.display, shown, XK_Escape);
    EXPECT_EQ(wait_exit(player_, 5), 0);
    EXPECT_EQ(player_.output, "");
}

// The title names the file playing, by its own name, control characters
// shown as \xNN, and follows the list from file to file.
TEST_F(PlayerTest, TitleNamesTheFilePlaying) {
    const auto pictures = solid_pictures(2, 1);
    tw::fliw::AnimationOptions options;
    options.speed = 10;
    const std::string first = write("first.fli", tw::fliw::animation(pictures, options));
    const std::string second = write("sec\tond.fli", tw::fliw::animation(pictures, options));
    start_x();
    play({first, second});
    EXPECT_TRUE(title_becomes(x_.display, "first.fli \xE2\x80\x94 Tarnwick", 10)) << player_.output;
    EXPECT_TRUE(title_becomes(x_.display, "sec\\x09ond.fli \xE2\x80\x94 Tarnwick", 10));
    EXPECT_TRUE(title_becomes(x_.display, "first.fli \xE2\x80\x94 Tarnwick", 10)) << "the next cycle";
    press(x_.display, tarnwick_window(x_.display), XK_Escape);
    EXPECT_EQ(wait_exit(player_, 5), 0);
}

// The window's class (WM_CLASS) as "name/class", or "".
std::string window_class(Display* d, Window w) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) == 0) return "";
    std::string text = std::string(hint.res_name != nullptr ? hint.res_name : "") + "/" +
                       (hint.res_class != nullptr ? hint.res_class : "");
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return text;
}

// The value of KEY in the desktop entry, or "".
std::string entry_value(const std::string& key) {
    std::FILE* f = std::fopen(TARNWICK_DESKTOP_ENTRY, "r");
    if (f == nullptr) return "";
    char line[1024];
    std::string value;
    while (value.empty() && std::fgets(line, sizeof line, f) != nullptr) {
        const std::string text(line);
        if (text.rfind(key + "=", 0) == 0)
            value = text.substr(key.size() + 1, text.find('\n') - key.size() - 1);
    }
    std::fclose(f);
    return value;
}

// A dock matches the desktop program's window to its desktop entry: the
// window bears the entry's name (tarnwick.desktop) as its class, which is the
// entry's StartupWMClass too; the player's own window has it from the
// program's name.
TEST_F(PlayerTest, WindowsBearTheDesktopEntrysClass) {
    const std::string entry = fs::path(TARNWICK_DESKTOP_ENTRY).stem().string();
    EXPECT_EQ(entry_value("StartupWMClass"), entry);
    const auto pictures = solid_pictures(2, 1);
    tw::fliw::AnimationOptions options;
    options.speed = 10;
    struct Case {
        const char* what;
        const char* program;
        const char* file;  // a name of its own, for a title of its own
    };
    const Case cases[] = {
        {"the desktop program's window", TARNWICK_DESKTOP_BIN, "desktop.fli"},
        {"the player's window", TARNWICK_PLAYER_BIN, "player.fli"},
    };
    start_x();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play({write(c.file, tw::fliw::animation(pictures, options))}, {}, c.program);
        ASSERT_TRUE(title_becomes(x_.display, std::string(c.file) + " \xE2\x80\x94 Tarnwick", 10))
            << player_.output;
        EXPECT_EQ(window_class(x_.display, tarnwick_window(x_.display)), entry + "/" + entry);
        end_child(player_);
    }
}

// The box for a damaged file with a path of 250 characters and more fits a
// 1024 x 768 screen, whether zenity or SDL draws it. (The desktop viewer's
// box is tarnwick-desktop's own: desktop_e2e_test.cpp.)
TEST_F(PlayerTest, MessageBoxesFitTheScreen) {
    fs::path deep = dir_;
    for (int i = 0; i < 5; ++i)
        deep /= "a-folder-with-a-rather-long-name-of-fifty-chars-" + std::to_string(i);
    fs::create_directories(deep);
    const std::string name = "the-damaged-animation-itself.fli";
    const std::string damaged = (deep / name).string();
    ASSERT_TRUE(tw::fliw::write_file(damaged, damaged_animation()));
    ASSERT_GE(damaged.size(), 250U);
    start_x("1024x768x24");

    // The boxes as drawn: zenity's where it is installed, SDL's where no
    // dialog program is.
    struct Case {
        const char* what;
        std::string path;
    };
    for (const Case& c : {Case{"zenity", "/usr/bin:/bin"}, Case{"SDL", (dir_ / "nothing").string()}}) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "zenity" && access("/usr/bin/zenity", X_OK) != 0) continue;
        play({damaged}, {"TARNWICK_MESSAGE_BOX=1", "PATH=" + c.path});
        Window box = 0;
        const double end = now_s() + 15;
        while (now_s() < end && !(box != 0 && window_name(x_.display, box) == "Tarnwick")) {
            box = tarnwick_window(x_.display);
            pause_ms(50);
        }
        ASSERT_NE(box, 0U) << "no box";
        pause_ms(500);  // the box settles at its size
        XWindowAttributes a{};
        XGetWindowAttributes(x_.display, box, &a);
        EXPECT_LE(a.width, 1024);
        EXPECT_LE(a.height, 768);
        EXPECT_GE(a.x, 0);
        EXPECT_LE(a.x + a.width, 1024);
        press(x_.display, box, XK_Return);
        EXPECT_EQ(wait_exit(player_, 10), 255);
        end_child(player_);
    }
}

}  // namespace
