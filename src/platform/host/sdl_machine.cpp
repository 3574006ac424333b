// The player's machine: an SDL2 window stands in for VGA mode 13h, SDL key
// events for the BIOS keyboard, POSIX descriptors for DOS files and the
// monotonic clock for the timer.
//
// The display is modelled on mode 13h's timing: 31,468.75 lines a second,
// 449 lines a refresh (70.086 Hz), the first two lines of every refresh being
// the vertical retrace. A read of the input status port during a retrace
// reports it at once; outside one it sleeps until the next retrace begins, so
// waiting for the retrace costs no CPU. The window shows what video memory and
// the DAC hold at the start of a retrace, and is redrawn only when one of them
// (or the window itself) changed since the last time.
#include "platform/host/sdl_machine.h"

#include <SDL.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "platform/vga_dac.h"

namespace tw {

std::uint8_t video_memory[VIDEO_MEMORY_SIZE] = {};

namespace {

constexpr int PICTURE_WIDTH = 320;
constexpr int PICTURE_HEIGHT = 200;
constexpr std::size_t PICTURE_BYTES = PICTURE_WIDTH * PICTURE_HEIGHT;

// Mode 13h timing. Four line periods make 125,875 per second exactly.
constexpr std::uint64_t QUARTER_LINES_PER_SECOND = 125875;
constexpr std::uint64_t LINES_PER_REFRESH = 449;
constexpr std::uint64_t RETRACE_LINES = 2;
constexpr std::uint64_t NS_PER_SECOND = 1000000000U;

// The BIOS keyboard buffer holds 15 keys (16 slots, one always free).
constexpr int KEY_SLOTS = 16;
constexpr std::uint16_t BIOS_KEY_ESC = 0x011B;

struct Display {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    std::uint64_t origin_ns;            // start of refresh 0
    std::uint64_t last_retrace;         // refresh whose retrace was last handled
    std::uint8_t shown[PICTURE_BYTES];  // video memory as last presented
    std::uint32_t shown_generation;     // DAC generation last presented
    bool stale;                         // the window needs a redraw regardless
    bool closing;                       // the window was closed: the show ends
};

struct Keyboard {
    std::uint16_t codes[KEY_SLOTS];
    int head;  // next key to read
    int tail;  // next free slot
};

VgaDac dac{};
std::uint8_t video_mode = VIDEO_MODE_TEXT;
Display display{};
Keyboard keyboard{};

// Lines scanned since the origin, in whole lines.
std::uint64_t lines_since(std::uint64_t origin_ns, std::uint64_t now_ns) {
    const std::uint64_t elapsed = now_ns - origin_ns;
    const std::uint64_t quarters = (elapsed / NS_PER_SECOND) * QUARTER_LINES_PER_SECOND +
                                   (elapsed % NS_PER_SECOND) * QUARTER_LINES_PER_SECOND / NS_PER_SECOND;
    return quarters / 4;
}

// Monotonic time at which refresh number `refresh` (and its retrace) begins,
// rounded up to the next nanosecond.
std::uint64_t refresh_start_ns(std::uint64_t origin_ns, std::uint64_t refresh) {
    const std::uint64_t quarters = refresh * LINES_PER_REFRESH * 4;
    const std::uint64_t seconds = quarters / QUARTER_LINES_PER_SECOND;
    const std::uint64_t rest = quarters % QUARTER_LINES_PER_SECOND;
    const std::uint64_t fraction =
        (rest * NS_PER_SECOND + QUARTER_LINES_PER_SECOND - 1) / QUARTER_LINES_PER_SECOND;
    return origin_ns + seconds * NS_PER_SECOND + fraction;
}

void sleep_until(std::uint64_t when_ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(when_ns / NS_PER_SECOND);
    ts.tv_nsec = static_cast<long>(when_ns % NS_PER_SECOND);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// ---- Keyboard -------------------------------------------------------------

void push_key(std::uint16_t code) {
    const int next = (keyboard.tail + 1) % KEY_SLOTS;
    if (next == keyboard.head) return;  // full: the key is lost, as on the BIOS
    keyboard.codes[keyboard.tail] = code;
    keyboard.tail = next;
}

// How a key's row of codes is chosen.
enum class KeyKind : std::uint8_t {
    plain,   // Shift picks the shifted code
    letter,  // Shift and Caps Lock each swap the case
    keypad,  // Shift and Num Lock each swap between digits and movement
};

// The BIOS codes of one key: without modifiers, with Shift, Ctrl and Alt.
// 0 where the BIOS reports nothing.
struct KeyRow {
    SDL_Scancode scancode;
    KeyKind kind;
    std::uint16_t normal;
    std::uint16_t shift;
    std::uint16_t ctrl;
    std::uint16_t alt;
};

// PC scan codes of the letters A to Z.
constexpr std::uint8_t LETTER_SCAN[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

constexpr KeyRow KEY_ROWS[] = {
    {SDL_SCANCODE_ESCAPE, KeyKind::plain, 0x011B, 0x011B, 0x011B, 0},
    {SDL_SCANCODE_1, KeyKind::plain, 0x0231, 0x0221, 0, 0x7800},
    {SDL_SCANCODE_2, KeyKind::plain, 0x0332, 0x0340, 0x0300, 0x7900},
    {SDL_SCANCODE_3, KeyKind::plain, 0x0433, 0x0423, 0, 0x7A00},
    {SDL_SCANCODE_4, KeyKind::plain, 0x0534, 0x0524, 0, 0x7B00},
    {SDL_SCANCODE_5, KeyKind::plain, 0x0635, 0x0625, 0, 0x7C00},
    {SDL_SCANCODE_6, KeyKind::plain, 0x0736, 0x075E, 0x071E, 0x7D00},
    {SDL_SCANCODE_7, KeyKind::plain, 0x0837, 0x0826, 0, 0x7E00},
    {SDL_SCANCODE_8, KeyKind::plain, 0x0938, 0x092A, 0, 0x7F00},
    {SDL_SCANCODE_9, KeyKind::plain, 0x0A39, 0x0A28, 0, 0x8000},
    {SDL_SCANCODE_0, KeyKind::plain, 0x0B30, 0x0B29, 0, 0x8100},
    {SDL_SCANCODE_MINUS, KeyKind::plain, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {SDL_SCANCODE_EQUALS, KeyKind::plain, 0x0D3D, 0x0D2B, 0, 0x8300},
    {SDL_SCANCODE_BACKSPACE, KeyKind::plain, 0x0E08, 0x0E08, 0x0E7F, 0},
    {SDL_SCANCODE_TAB, KeyKind::plain, 0x0F09, 0x0F00, 0, 0},
    {SDL_SCANCODE_LEFTBRACKET, KeyKind::plain, 0x1A5B, 0x1A7B, 0x1A1B, 0},
    {SDL_SCANCODE_RIGHTBRACKET, KeyKind::plain, 0x1B5D, 0x1B7D, 0x1B1D, 0},
    {SDL_SCANCODE_RETURN, KeyKind::plain, 0x1C0D, 0x1C0D, 0x1C0A, 0},
    {SDL_SCANCODE_SEMICOLON, KeyKind::plain, 0x273B, 0x273A, 0, 0},
    {SDL_SCANCODE_APOSTROPHE, KeyKind::plain, 0x2827, 0x2822, 0, 0},
    {SDL_SCANCODE_GRAVE, KeyKind::plain, 0x2960, 0x297E, 0, 0},
    {SDL_SCANCODE_BACKSLASH, KeyKind::plain, 0x2B5C, 0x2B7C, 0x2B1C, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, KeyKind::plain, 0x2B5C, 0x2B7C, 0x2B1C, 0},
    {SDL_SCANCODE_COMMA, KeyKind::plain, 0x332C, 0x333C, 0, 0},
    {SDL_SCANCODE_PERIOD, KeyKind::plain, 0x342E, 0x343E, 0, 0},
    {SDL_SCANCODE_SLASH, KeyKind::plain, 0x352F, 0x353F, 0, 0},
    {SDL_SCANCODE_SPACE, KeyKind::plain, 0x3920, 0x3920, 0x3920, 0x3920},
    {SDL_SCANCODE_F1, KeyKind::plain, 0x3B00, 0x5400, 0x5E00, 0x6800},
    {SDL_SCANCODE_F2, KeyKind::plain, 0x3C00, 0x5500, 0x5F00, 0x6900},
    {SDL_SCANCODE_F3, KeyKind::plain, 0x3D00, 0x5600, 0x6000, 0x6A00},
    {SDL_SCANCODE_F4, KeyKind::plain, 0x3E00, 0x5700, 0x6100, 0x6B00},
    {SDL_SCANCODE_F5, KeyKind::plain, 0x3F00, 0x5800, 0x6200, 0x6C00},
    {SDL_SCANCODE_F6, KeyKind::plain, 0x4000, 0x5900, 0x6300, 0x6D00},
    {SDL_SCANCODE_F7, KeyKind::plain, 0x4100, 0x5A00, 0x6400, 0x6E00},
    {SDL_SCANCODE_F8, KeyKind::plain, 0x4200, 0x5B00, 0x6500, 0x6F00},
    {SDL_SCANCODE_F9, KeyKind::plain, 0x4300, 0x5C00, 0x6600, 0x7000},
    {SDL_SCANCODE_F10, KeyKind::plain, 0x4400, 0x5D00, 0x6700, 0x7100},
    {SDL_SCANCODE_F12, KeyKind::plain, 0x8600, 0x8800, 0x8A00, 0x8C00},
    {SDL_SCANCODE_HOME, KeyKind::plain, 0x4700, 0x4700, 0x7700, 0},
    {SDL_SCANCODE_UP, KeyKind::plain, 0x4800, 0x4800, 0, 0},
    {SDL_SCANCODE_PAGEUP, KeyKind::plain, 0x4900, 0x4900, 0x8400, 0},
    {SDL_SCANCODE_LEFT, KeyKind::plain, 0x4B00, 0x4B00, 0x7300, 0},
    {SDL_SCANCODE_RIGHT, KeyKind::plain, 0x4D00, 0x4D00, 0x7400, 0},
    {SDL_SCANCODE_END, KeyKind::plain, 0x4F00, 0x4F00, 0x7500, 0},
    {SDL_SCANCODE_DOWN, KeyKind::plain, 0x5000, 0x5000, 0, 0},
    {SDL_SCANCODE_PAGEDOWN, KeyKind::plain, 0x5100, 0x5100, 0x7600, 0},
    {SDL_SCANCODE_INSERT, KeyKind::plain, 0x5200, 0x5200, 0, 0},
    {SDL_SCANCODE_DELETE, KeyKind::plain, 0x5300, 0x5300, 0, 0},
    {SDL_SCANCODE_KP_DIVIDE, KeyKind::plain, 0x352F, 0x352F, 0, 0},
    {SDL_SCANCODE_KP_MULTIPLY, KeyKind::plain, 0x372A, 0x372A, 0, 0},
    {SDL_SCANCODE_KP_MINUS, KeyKind::plain, 0x4A2D, 0x4A2D, 0, 0},
    {SDL_SCANCODE_KP_PLUS, KeyKind::plain, 0x4E2B, 0x4E2B, 0, 0},
    {SDL_SCANCODE_KP_ENTER, KeyKind::plain, 0x1C0D, 0x1C0D, 0x1C0A, 0},
    {SDL_SCANCODE_KP_7, KeyKind::keypad, 0x4700, 0x4737, 0x7700, 0},
    {SDL_SCANCODE_KP_8, KeyKind::keypad, 0x4800, 0x4838, 0, 0},
    {SDL_SCANCODE_KP_9, KeyKind::keypad, 0x4900, 0x4939, 0x8400, 0},
    {SDL_SCANCODE_KP_4, KeyKind::keypad, 0x4B00, 0x4B34, 0x7300, 0},
    {SDL_SCANCODE_KP_5, KeyKind::keypad, 0, 0x4C35, 0, 0},
    {SDL_SCANCODE_KP_6, KeyKind::keypad, 0x4D00, 0x4D36, 0x7400, 0},
    {SDL_SCANCODE_KP_1, KeyKind::keypad, 0x4F00, 0x4F31, 0x7500, 0},
    {SDL_SCANCODE_KP_2, KeyKind::keypad, 0x5000, 0x5032, 0, 0},
    {SDL_SCANCODE_KP_3, KeyKind::keypad, 0x5100, 0x5133, 0x7600, 0},
    {SDL_SCANCODE_KP_0, KeyKind::keypad, 0x5200, 0x5230, 0, 0},
    {SDL_SCANCODE_KP_PERIOD, KeyKind::keypad, 0x5300, 0x532E, 0, 0},
};

std::uint16_t code_from_row(const KeyRow& row, unsigned modifiers) {
    if ((modifiers & KMOD_ALT) != 0) return row.alt;
    if ((modifiers & KMOD_CTRL) != 0) return row.ctrl;
    bool shifted = (modifiers & KMOD_SHIFT) != 0;
    if (row.kind == KeyKind::letter && (modifiers & KMOD_CAPS) != 0) shifted = !shifted;
    if (row.kind == KeyKind::keypad && (modifiers & KMOD_NUM) != 0) shifted = !shifted;
    return shifted ? row.shift : row.normal;
}

// ---- Window ----------------------------------------------------------------

// The largest 4:3 window of 320 x 240 steps (each of the 200 lines 1.2 pixels
// tall) up to three steps that fits the desktop.
void default_window_size(int* width, int* height) {
    int scale = 3;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (scale > 1 && (PICTURE_WIDTH * scale > usable.w || 240 * scale > usable.h)) --scale;
    }
    *width = PICTURE_WIDTH * scale;
    *height = 240 * scale;
}

void close_window() {
    if (display.window == nullptr) return;
    if (display.texture != nullptr) SDL_DestroyTexture(display.texture);
    if (display.renderer != nullptr) SDL_DestroyRenderer(display.renderer);
    SDL_DestroyWindow(display.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    display.window = nullptr;
    display.renderer = nullptr;
    display.texture = nullptr;
    display.closing = false;
}

// Whether an OpenGL renderer draws on the CPU (Mesa's llvmpipe, softpipe or
// swrast, as under Xvfb or without a GPU driver).
bool renders_in_software(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (get_string == nullptr) return false;
    constexpr unsigned GL_RENDERER_NAME = 0x1F01;
    const auto* name = reinterpret_cast<const char*>(get_string(GL_RENDERER_NAME));
    if (name == nullptr) return false;
    return std::strstr(name, "llvmpipe") != nullptr || std::strstr(name, "softpipe") != nullptr ||
           std::strstr(name, "Software Rasterizer") != nullptr || std::strstr(name, "swrast") != nullptr;
}

bool open_window() {
    if (display.window != nullptr) return true;
    // Without XDG_RUNTIME_DIR or WAYLAND_DISPLAY no Wayland compositor can be
    // reached, and trying anyway only prints the client library's complaint on
    // standard error; SDL is then asked for the other real displays alone.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // Drivers that draw nowhere to be seen are no screen.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
        std::strcmp(driver, "evdev") == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    int width = 0;
    int height = 0;
    default_window_size(&width, &height);
    display.window =
        SDL_CreateWindow("Tarnwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (display.window != nullptr) display.renderer = SDL_CreateRenderer(display.window, -1, 0);
    if (display.renderer != nullptr && renders_in_software(display.renderer)) {
        // A rasteriser on the CPU scales faster through SDL's own blitter
        // straight into a shared-memory image than through OpenGL.
        SDL_DestroyRenderer(display.renderer);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        display.renderer = SDL_CreateRenderer(display.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (display.renderer != nullptr) {
        display.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_XRGB8888,
                                            SDL_TEXTUREACCESS_STREAMING, PICTURE_WIDTH, PICTURE_HEIGHT);
    }
    if (display.texture == nullptr) {
        close_window();
        return false;
    }
    SDL_SetTextureScaleMode(display.texture, SDL_ScaleModeNearest);
    SDL_SetWindowMinimumSize(display.window, PICTURE_WIDTH, 240);
    SDL_ShowWindow(display.window);
    display.origin_ns = machine_now_ns();
    display.last_retrace = 0;
    display.stale = true;
    display.closing = false;
    return true;
}

void toggle_fullscreen() {
    const Uint32 flags = SDL_GetWindowFlags(display.window);
    const bool full = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(display.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    display.stale = true;
}

void take_key_event(const SDL_KeyboardEvent& key) {
    const unsigned modifiers = key.keysym.mod;
    const SDL_Scancode scancode = key.keysym.scancode;
    // Alt+Enter and F11 belong to the window, not to the keyboard buffer.
    if (scancode == SDL_SCANCODE_F11 || (scancode == SDL_SCANCODE_RETURN && (modifiers & KMOD_ALT) != 0)) {
        if (key.repeat == 0) toggle_fullscreen();
        return;
    }
    const std::uint16_t code = sdl_bios_key_code(scancode, modifiers);
    if (code != 0) push_key(code);
}

void pump_events() {
    if (display.window == nullptr) return;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
            case SDL_QUIT:
                display.closing = true;
                break;
            case SDL_KEYDOWN:
                take_key_event(event.key);
                break;
            case SDL_WINDOWEVENT:
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        display.closing = true;
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_RESIZED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_RESTORED:
                        display.stale = true;
                        break;
                    default:
                        break;
                }
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                display.stale = true;
                break;
            default:
                break;
        }
    }
}

// The 4:3 picture, as large as fits, centred in the renderer's output.
SDL_Rect picture_rect() {
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(display.renderer, &width, &height);
    SDL_Rect rect{0, 0, width, height};
    if (static_cast<long>(width) * 3 > static_cast<long>(height) * 4) {
        rect.w = height * 4 / 3;
        rect.x = (width - rect.w) / 2;
    } else {
        rect.h = width * 3 / 4;
        rect.y = (height - rect.h) / 2;
    }
    return rect;
}

void present() {
    std::uint32_t colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i] = static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i])) << 16 |
                    static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i + 1])) << 8 |
                    static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i + 2]));
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(display.texture, nullptr, &pixels, &pitch) == 0) {
        const std::uint8_t* from = video_memory;
        auto* row = static_cast<std::uint8_t*>(pixels);
        for (int y = 0; y < PICTURE_HEIGHT; ++y, row += pitch, from += PICTURE_WIDTH) {
            auto* to = reinterpret_cast<std::uint32_t*>(row);
            for (int x = 0; x < PICTURE_WIDTH; ++x) to[x] = colors[from[x]];
        }
        SDL_UnlockTexture(display.texture);
    }
    SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
    SDL_RenderClear(display.renderer);
    const SDL_Rect rect = picture_rect();
    SDL_RenderCopy(display.renderer, display.texture, nullptr, &rect);
    SDL_RenderPresent(display.renderer);
    std::memcpy(display.shown, video_memory, PICTURE_BYTES);
    display.shown_generation = dac.generation;
    display.stale = false;
}

// The start of a retrace: the window takes what video memory and the DAC hold
// now, if that differs from what it shows.
void begin_retrace(std::uint64_t refresh) {
    display.last_retrace = refresh;
    pump_events();
    if (display.stale || display.shown_generation != dac.generation ||
        std::memcmp(display.shown, video_memory, PICTURE_BYTES) != 0) {
        present();
    }
}

// Whether the display is in a retrace now; a retrace begun since the last
// look is taken as its start.
bool catch_up_with_retrace() {
    const std::uint64_t lines = lines_since(display.origin_ns, machine_now_ns());
    const std::uint64_t refresh = lines / LINES_PER_REFRESH;
    if (refresh != display.last_retrace) begin_retrace(refresh);
    return lines % LINES_PER_REFRESH < RETRACE_LINES;
}

std::uint8_t read_input_status() {
    if (display.window == nullptr) return STATUS_VERTICAL_RETRACE;
    if (catch_up_with_retrace()) return STATUS_VERTICAL_RETRACE;
    const std::uint64_t next = lines_since(display.origin_ns, machine_now_ns()) / LINES_PER_REFRESH + 1;
    sleep_until(refresh_start_ns(display.origin_ns, next));
    begin_retrace(next);
    return STATUS_VERTICAL_RETRACE;
}

}  // namespace

std::uint16_t sdl_bios_key_code(int scancode, unsigned modifiers) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        const int letter = scancode - SDL_SCANCODE_A;
        const auto scan = static_cast<std::uint16_t>(LETTER_SCAN[letter] << 8);
        const KeyRow row{static_cast<SDL_Scancode>(scancode),
                         KeyKind::letter,
                         static_cast<std::uint16_t>(scan | ('a' + letter)),
                         static_cast<std::uint16_t>(scan | ('A' + letter)),
                         static_cast<std::uint16_t>(scan | (letter + 1)),
                         scan};
        return code_from_row(row, modifiers);
    }
    for (const KeyRow& row : KEY_ROWS) {
        if (row.scancode == scancode) return code_from_row(row, modifiers);
    }
    return 0;
}

void sdl_machine_present() {
    if (display.window == nullptr) return;
    present();
}

void machine_port_write(std::uint16_t port, std::uint8_t value) {
    if (port == PORT_DAC_WRITE_INDEX) dac_write_index(dac, value);
    if (port == PORT_DAC_DATA) dac_write_data(dac, value);
}

std::uint8_t machine_port_read(std::uint16_t port) {
    return port == PORT_INPUT_STATUS ? read_input_status() : 0xFF;
}

// Mode 13h is the window; every other mode is the terminal the player was
// started from, so setting one closes the window.
void machine_set_video_mode(std::uint8_t mode) {
    if (mode == VIDEO_MODE_13H) {
        if (open_window()) video_mode = mode;
        return;
    }
    close_window();
    video_mode = mode;
}

std::uint8_t machine_get_video_mode() { return video_mode; }

// A closed window stands for Esc, ahead of the keys already waiting.
bool machine_key_waiting() {
    if (display.window != nullptr) {
        pump_events();
        catch_up_with_retrace();
    }
    return display.closing || keyboard.head != keyboard.tail;
}

std::uint16_t machine_read_key() {
    if (display.closing) return BIOS_KEY_ESC;
    if (keyboard.head == keyboard.tail) return 0;
    const std::uint16_t code = keyboard.codes[keyboard.head];
    keyboard.head = (keyboard.head + 1) % KEY_SLOTS;
    return code;
}

}  // namespace tw
