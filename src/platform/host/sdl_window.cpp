/*
 * Shows the player's 320 x 200 picture in an SDL2 window and turns that window's events into key
 * codes and flags. SdlWindow carries all the state: sdl_window_open fills in window, renderer and
 * texture, and must have succeeded before sdl_window_present uses them. sdl_window_pump feeds the
 * key buffer and raises stale or closing; closing is left for the caller to act on.
 * sdl_window_outdated compares the picture with the copy that sdl_window_present kept, so an
 * unchanged frame need not be drawn again.
 */
#include "platform/host/sdl_window.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/sdl_common.h"
#include "platform/host/sdl_keys.h"

namespace tw {
namespace {

// The space after \x94 ends the hex escape. Sizeof gives 14: 13 bytes of text and the NUL.
constexpr char TITLE_SUFFIX[] = " \xE2\x80\x94 Tarnwick";

// The window is 4:3: each of the 200 lines shows 1.2 pixels tall.
constexpr int SHOWN_HEIGHT = 240;

// The largest 4:3 window of 320 x 240 steps up to three steps that fits the
// desktop.
void default_window_size(int* width, int* height) {
    // Starts at 960 x 720 and steps down: a usable area of 1280 x 700 is too low for 720, so the
    // result is 640 x 480. Scale 1 is the floor even on a smaller desktop, and 3 stays when the
    // bounds cannot be had.
    int scale = 3;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (scale > 1 && (SCREEN_WIDTH * scale > usable.w || SHOWN_HEIGHT * scale > usable.h)) --scale;
    }
    *width = SCREEN_WIDTH * scale;
    *height = SHOWN_HEIGHT * scale;
}

void toggle_fullscreen(SdlWindow& w) {
    const Uint32 flags = SDL_GetWindowFlags(w.window);
    // SDL_WINDOW_FULLSCREEN_DESKTOP is more than one bit and includes SDL_WINDOW_FULLSCREEN, so
    // the masked value is compared with the whole constant, not with zero.
    const bool full = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Neither pixels nor palette change here, so without the flag sdl_window_outdated could see no
    // reason to redraw.
    w.stale = true;
}

void take_key_event(SdlWindow& w, KeyBuffer& keys, const SDL_KeyboardEvent& key) {
    const unsigned modifiers = key.keysym.mod;
    const SDL_Scancode scancode = key.keysym.scancode;
    // Alt+Enter and F11 belong to the window, not to the keyboard buffer.
    if (scancode == SDL_SCANCODE_F11 || (scancode == SDL_SCANCODE_RETURN && (modifiers & KMOD_ALT) != 0)) {
        // Auto-repeat of a held key would flip the mode back and forth; repeats are swallowed
        // without reaching the buffer.
        if (key.repeat == 0) toggle_fullscreen(w);
        return;
    }
    const std::uint16_t code = sdl_bios_key_code(scancode, modifiers);
    // Code 0 must stay out of the buffer, because key_buffer_pop gives 0 for "none waiting".
    if (code != 0) key_buffer_push(keys, code);
}

// The 4:3 picture, as large as fits, centred in the renderer's output.
SDL_Rect picture_rect(SDL_Renderer* renderer) {
    int width = 0;
    int height = 0;
    // Asks for the size in pixels, which can exceed the window's own units under
    // SDL_WINDOW_ALLOW_HIGHDPI.
    SDL_GetRendererOutputSize(renderer, &width, &height);
    SDL_Rect rect{0, 0, width, height};
    // Cross-multiplied to compare the ratios without fractions. For 1920 x 1080, 5760 > 4320, so
    // the picture is 1440 wide with 240 left on each side; for 1200 x 1000 it is 900 high with 50
    // above and below.
    if (static_cast<long>(width) * 3 > static_cast<long>(height) * 4) {
        rect.w = height * 4 / 3;
        rect.x = (width - rect.w) / 2;
    } else {
        rect.h = width * 3 / 4;
        rect.y = (height - rect.h) / 2;
    }
    return rect;
}

}  // namespace

// The limit passed is 512 - 14 - 4 = 494. A name that runs over it by one four-byte escape takes
// 498, and with 13 bytes of suffix and the NUL fills the 512 exactly; the unbounded copy below
// depends on this sum.
void sdl_window_name_file(SdlWindow& w, const char* path) {
    // The name's bytes leave room for the suffix and one escape.
    const std::string title = window_title(path, sizeof w.title - sizeof TITLE_SUFFIX - 4);
    std::memcpy(w.title, title.c_str(), title.size() + 1);
    // The title is stored before this test, so a name given early is still there when
    // sdl_window_open creates the window.
    if (w.window == nullptr) return;
    SDL_SetWindowTitle(w.window, w.title);
    sdl_set_x11_title(w.window, w.title);
}

void sdl_window_close(SdlWindow& w) {
    if (w.window == nullptr) return;
    // The texture goes before its renderer, since SDL_DestroyRenderer frees the textures that
    // belong to it, and the renderer before its window.
    if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
    if (w.renderer != nullptr) SDL_DestroyRenderer(w.renderer);
    SDL_DestroyWindow(w.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    w.window = nullptr;
    w.renderer = nullptr;
    w.texture = nullptr;
    w.closing = false;
}

bool sdl_window_open(SdlWindow& w) {
    if (w.window != nullptr) return true;
    // Without XDG_RUNTIME_DIR or WAYLAND_DISPLAY no Wayland compositor can be
    // reached, and trying anyway only prints the client library's complaint on
    // standard error; SDL is then asked for the other real displays alone.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        // Must come before SDL_InitSubSystem, which picks the driver.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    }
    // The player's own handlers end it on SIGINT and SIGTERM (signals.h).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::snprintf(w.failure, sizeof w.failure, "%s%s",
                      std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr
                          ? "DISPLAY is not set; SDL: "
                          : "SDL: ",
                      SDL_GetError());
        return false;
    }
    // Drivers that draw nowhere to be seen are no screen.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
        std::strcmp(driver, "evdev") == 0) {
        std::snprintf(w.failure, sizeof w.failure, "SDL's video driver is '%s', which shows nothing",
                      driver != nullptr ? driver : "none");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    int width = 0;
    int height = 0;
    default_window_size(&width, &height);
    w.window = SDL_CreateWindow(w.title[0] != '\0' ? w.title : "Tarnwick", SDL_WINDOWPOS_CENTERED,
                                SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    // Flags of 0 ask for no vsync, so presenting is not tied to the display's refresh.
    if (w.window != nullptr) w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    if (w.renderer != nullptr && sdl_renders_in_software(w.renderer)) {
        // A rasteriser on the CPU scales faster through SDL's own blitter
        // straight into a shared-memory image than through OpenGL.
        SDL_DestroyRenderer(w.renderer);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (w.renderer != nullptr) {
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      SCREEN_WIDTH, SCREEN_HEIGHT);
    }
    // A failed window or renderer leaves the texture null as well, so one test covers all three.
    // The error text is saved before the teardown, whose SDL calls could replace it.
    if (w.texture == nullptr) {
        std::snprintf(w.failure, sizeof w.failure, "SDL: %s", SDL_GetError());
        sdl_window_close(w);
        return false;
    }
    SDL_SetTextureScaleMode(w.texture, SDL_ScaleModeNearest);
    sdl_set_app_icon(w.window);
    if (w.title[0] != '\0') sdl_set_x11_title(w.window, w.title);
    SDL_SetWindowMinimumSize(w.window, SCREEN_WIDTH, SHOWN_HEIGHT);
    SDL_ShowWindow(w.window);
    // Forces the first present even if the picture happens to equal what shown holds.
    w.stale = true;
    w.closing = false;
    return true;
}

void sdl_window_pump(SdlWindow& w, KeyBuffer& keys) {
    if (w.window == nullptr) return;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
            case SDL_DROPFILE:
            case SDL_DROPTEXT:
                // SDL hands the dropped string over to the application, which has to free it
                // though the drop is ignored.
                if (event.drop.file != nullptr) SDL_free(event.drop.file);
                break;
            case SDL_QUIT:
                w.closing = true;
                break;
            case SDL_KEYDOWN:
                take_key_event(w, keys, event.key);
                break;
            case SDL_WINDOWEVENT:
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        w.closing = true;
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_RESIZED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_RESTORED:
                        w.stale = true;
                        break;
                    default:
                        break;
                }
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                w.stale = true;
                break;
            default:
                break;
        }
    }
}

bool sdl_window_outdated(const SdlWindow& w, const std::uint8_t* pixels, const VgaDac& dac) {
    // Cheapest tests first: the 64,000 bytes are compared just when the flag and the palette
    // generation give no answer.
    return w.stale || w.shown_generation != dac.generation || std::memcmp(w.shown, pixels, SCREEN_BYTES) != 0;
}

void sdl_window_present(SdlWindow& w, const std::uint8_t* pixels, const VgaDac& dac) {
    std::uint32_t colors[256];
    // Entry i sits at rgb[3 * i], red first, and is packed as 0x00RRGGBB to match the texture's
    // XRGB8888. Building the table once saves converting 64,000 pixels one by one.
    for (int i = 0; i < 256; ++i) {
        colors[i] = static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i])) << 16 |
                    static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i + 1])) << 8 |
                    static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i + 2]));
    }
    void* locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(w.texture, nullptr, &locked, &pitch) == 0) {
        const std::uint8_t* from = pixels;
        auto* row = static_cast<std::uint8_t*>(locked);
        // Rows advance by pitch, counted in bytes, because SDL may pad them beyond 320 * 4 = 1280.
        for (int y = 0; y < SCREEN_HEIGHT; ++y, row += pitch, from += SCREEN_WIDTH) {
            auto* to = reinterpret_cast<std::uint32_t*>(row);
            for (int x = 0; x < SCREEN_WIDTH; ++x) to[x] = colors[from[x]];
        }
        SDL_UnlockTexture(w.texture);
    }
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    // Clearing paints the bars beside the 4:3 picture black; the back buffer's contents are not
    // kept after a present.
    SDL_RenderClear(w.renderer);
    const SDL_Rect rect = picture_rect(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, &rect);
    SDL_RenderPresent(w.renderer);
    // A copy, not the pointer, since the caller's pixels may change in place before the next
    // comparison.
    std::memcpy(w.shown, pixels, SCREEN_BYTES);
    w.shown_generation = dac.generation;
    w.stale = false;
}

}  // namespace tw
