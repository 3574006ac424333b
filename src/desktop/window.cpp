#include "desktop/window.h"

#include <SDL_syswm.h>
#include <SDL_test_font.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/sdl_common.h"

namespace tw {
namespace {

// The most bytes of a file's name in the title.
constexpr std::size_t DESK_TITLE_ROOM = 480;

// The desktop entry's name without ".desktop" (data/tarnwick.desktop): docks
// match the windows to the entry by this class (its StartupWMClass).
constexpr char DESKTOP_ENTRY_NAME[] = "tarnwick";
// The largest factor the window opens at for a small picture.
constexpr int OPEN_SCALE_MAX = 3;

// Xlib's own handler of X errors, which ends the program.
XErrorHandler x_errors_before = nullptr;

// SDL wakes its event wait by sending an event to the window on a second
// connection of its own; one sent as the window is being destroyed (an event
// from another thread at that moment) finds no window. That costs nothing but
// the wake-up, so it does not end the program; every other X error goes to
// the handler there was.
int x_error(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
    return x_errors_before != nullptr ? x_errors_before(display, error) : 0;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Lines of text on a dark band: `top` (a band across the picture's top),
// `bottom` (across its foot) or, with neither, a box in its middle. The
// scale is the largest of 1..3 at which the longest line fits.
enum class Place : std::uint8_t { top, middle, bottom };

void draw_text(SDL_Renderer* renderer, const SDL_Rect& picture, const std::string& text, Place place) {
    const std::vector<std::string> lines = split_lines(text);
    if (lines.empty()) return;
    std::size_t longest = 0;
    for (const std::string& line : lines) longest = std::max(longest, line.size());
    const int wide = static_cast<int>(longest + 2) * FONT_CHARACTER_SIZE;
    const int tall = static_cast<int>(lines.size() + 1) * FONT_LINE_HEIGHT;
    int scale = std::min(picture.w / std::max(wide, 1), place == Place::middle ? picture.h / tall : 3);
    scale = std::clamp(scale, 1, 3);
    const int pad = FONT_CHARACTER_SIZE * scale / 2;
    const int line_height = FONT_LINE_HEIGHT * scale;
    const int band_height = static_cast<int>(lines.size()) * line_height + 2 * pad;
    SDL_Rect band{picture.x, picture.y, picture.w, band_height};
    if (place == Place::bottom) band.y = picture.y + picture.h - band_height;
    if (place == Place::middle) {
        band.w = std::min(picture.w, wide * scale);
        band.x = picture.x + (picture.w - band.w) / 2;
        band.y = picture.y + std::max(0, (picture.h - band_height) / 2);
    }
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 192);
    SDL_RenderFillRect(renderer, &band);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    SDL_RenderSetScale(renderer, static_cast<float>(scale), static_cast<float>(scale));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int width = static_cast<int>(lines[i].size()) * FONT_CHARACTER_SIZE * scale;
        const int x = place == Place::middle ? band.x + FONT_CHARACTER_SIZE * scale
                                             : picture.x + std::max(0, (picture.w - width) / 2);
        const int y = band.y + pad + static_cast<int>(i) * line_height;
        SDLTest_DrawString(renderer, x / scale, y / scale, lines[i].c_str());
    }
    SDL_RenderSetScale(renderer, 1.0F, 1.0F);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

bool ensure_texture(DeskWindow& w, int width, int height) {
    if (w.texture != nullptr && w.texture_width == width && w.texture_height == height) return true;
    if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
    w.texture =
        SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    w.uploaded = false;
    if (w.texture == nullptr) return false;
    SDL_SetTextureScaleMode(w.texture, SDL_ScaleModeNearest);
    w.texture_width = width;
    w.texture_height = height;
    return true;
}

}  // namespace

void desk_shown_size(double aspect, int picture_width, int picture_height, int* width, int* height) {
    *width = std::max(picture_width, 1);
    *height = std::max(picture_height, 1);
    if (!(aspect > 0.0) || aspect > 16384.0 || aspect < 1.0 / 16384.0) return;
    const double own = static_cast<double>(*width) / *height;
    if (aspect > own) {
        *width = static_cast<int>(std::lround(*height * aspect));
    } else if (aspect < own) {
        *height = static_cast<int>(std::lround(*width / aspect));
    }
    *width = std::clamp(*width, 1, 16384);
    *height = std::clamp(*height, 1, 16384);
}

SDL_Rect desk_picture_rect(int output_width, int output_height, int shown_width, int shown_height,
                           bool integer) {
    SDL_Rect rect{0, 0, output_width, output_height};
    if (shown_width <= 0 || shown_height <= 0) return rect;
    const int steps = std::min(output_width / shown_width, output_height / shown_height);
    if (integer && steps >= 1) {
        rect.w = shown_width * steps;
        rect.h = shown_height * steps;
    } else if (static_cast<long>(output_width) * shown_height >
               static_cast<long>(output_height) * shown_width) {
        rect.w = static_cast<int>(static_cast<long>(output_height) * shown_width / shown_height);
    } else {
        rect.h = static_cast<int>(static_cast<long>(output_width) * shown_height / shown_width);
    }
    rect.x = (output_width - rect.w) / 2;
    rect.y = (output_height - rect.h) / 2;
    return rect;
}

std::string desk_title(const std::string& path) { return window_title(path.c_str(), DESK_TITLE_ROOM); }

bool desk_window_open(DeskWindow& w, int width, int height, bool full_screen) {
    // Docks and task bars match a window to its desktop entry by the window's
    // class (X11) or application id (Wayland); a class the user set stays.
    setenv("SDL_VIDEO_X11_WMCLASS", DESKTOP_ENTRY_NAME, 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", DESKTOP_ENTRY_NAME, 0);
    // Without XDG_RUNTIME_DIR or WAYLAND_DISPLAY no Wayland compositor can be
    // reached; SDL is then asked for the other real displays alone.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    }
    // Before SDL's own handler, which hands on to it.
    if (x_errors_before == nullptr) x_errors_before = XSetErrorHandler(x_error);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        w.failure = std::string(std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr
                                    ? "DISPLAY is not set; SDL: "
                                    : "SDL: ") +
                    SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
        std::strcmp(driver, "evdev") == 0) {
        w.failure = std::string("SDL's video driver is '") + (driver != nullptr ? driver : "none") +
                    "', which shows nothing";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    if (width <= 0 || height <= 0) {
        // The largest whole step of the picture's shape up to three that fits
        // the desktop, or the shape shrunk to fit it.
        SDL_Rect usable{0, 0, 1024, 768};
        SDL_GetDisplayUsableBounds(0, &usable);
        int scale = OPEN_SCALE_MAX;
        while (scale > 1 && (w.shown_width * scale > usable.w || w.shown_height * scale > usable.h)) --scale;
        width = w.shown_width * scale;
        height = w.shown_height * scale;
        if (width > usable.w || height > usable.h) {
            const SDL_Rect fit = desk_picture_rect(usable.w, usable.h, w.shown_width, w.shown_height, false);
            width = std::max(fit.w, 1);
            height = std::max(fit.h, 1);
        }
    }
    w.window = SDL_CreateWindow("Tarnwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN |
                                    (full_screen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
    if (w.window != nullptr) w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    if (w.renderer != nullptr && sdl_renders_in_software(w.renderer)) {
        // A rasteriser on the CPU scales faster through SDL's own blitter
        // straight into a shared-memory image than through OpenGL.
        SDL_DestroyRenderer(w.renderer);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (w.renderer == nullptr) {
        w.failure = std::string("SDL: ") + SDL_GetError();
        desk_window_close(w);
        return false;
    }
    sdl_set_app_icon(w.window);
    SDL_SetWindowMinimumSize(w.window, 160, 120);
    w.stale = true;
    return true;
}

void desk_window_close(DeskWindow& w) {
    if (w.window == nullptr) return;
    SDLTest_CleanupTextDrawing();
    if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
    if (w.renderer != nullptr) SDL_DestroyRenderer(w.renderer);
    SDL_DestroyWindow(w.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    w.window = nullptr;
    w.renderer = nullptr;
    w.texture = nullptr;
    w.texture_width = 0;
    w.texture_height = 0;
    w.uploaded = false;
}

void desk_window_title(DeskWindow& w, const std::string& path) {
    if (w.window == nullptr) return;
    const std::string title = desk_title(path);
    SDL_SetWindowTitle(w.window, title.c_str());
    sdl_set_x11_title(w.window, title.c_str());
}

void desk_window_toggle_full_screen(DeskWindow& w) {
    if (w.window == nullptr) return;
    const Uint32 flags = SDL_GetWindowFlags(w.window);
    const bool full = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(w.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    w.stale = true;
}

void desk_window_take(DeskWindow& w, const PictureView& picture) {
    if (w.renderer == nullptr || picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0)
        return;
    if (!ensure_texture(w, picture.width, picture.height)) return;
    const int bytes = picture.rgb ? 3 : 1;
    const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(bytes);
    const std::size_t size = row_bytes * static_cast<std::size_t>(picture.height);
    // Every row when the colours, the kind or the size changed; else the rows
    // from the first that differs to the last that does.
    bool all = !w.uploaded || w.last_rgb != picture.rgb || w.last_pixels.size() != size;
    if (!all && !picture.rgb) all = std::memcmp(w.last_colors.data(), picture.colors, 768) != 0;
    int first = 0;
    int last = picture.height;
    if (!all) {
        first = picture.height;
        last = 0;
        for (int y = 0; y < picture.height; ++y) {
            const std::uint8_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
            if (std::memcmp(row, w.last_pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes) !=
                0) {
                first = std::min(first, y);
                last = y + 1;
            }
        }
        if (first >= last) return;
    }
    w.last_pixels.resize(size);
    w.last_rgb = picture.rgb;
    if (!picture.rgb) w.last_colors.assign(picture.colors, picture.colors + 768);
    std::uint32_t colors[256];
    if (!picture.rgb) {
        for (int i = 0; i < 256; ++i) {
            const std::uint8_t* c = picture.colors + 3 * i;
            colors[i] = static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 | c[2];
        }
    }
    const SDL_Rect rows{0, first, picture.width, last - first};
    void* locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(w.texture, &rows, &locked, &pitch) != 0) return;
    auto* out = static_cast<std::uint8_t*>(locked);
    for (int y = first; y < last; ++y, out += pitch) {
        const std::uint8_t* row = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
        std::memcpy(w.last_pixels.data() + static_cast<std::size_t>(y) * row_bytes, row, row_bytes);
        auto* to = reinterpret_cast<std::uint32_t*>(out);
        if (picture.rgb) {
            for (int x = 0; x < picture.width; ++x) {
                const std::uint8_t* p = row + 3 * x;
                to[x] = static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
            }
        } else {
            for (int x = 0; x < picture.width; ++x) to[x] = colors[row[x]];
        }
    }
    SDL_UnlockTexture(w.texture);
    w.uploaded = true;
    w.stale = true;
}

void desk_window_present(DeskWindow& w, const DeskOverlay& overlay) {
    if (w.renderer == nullptr) return;
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(w.renderer, &width, &height);
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    const SDL_Rect rect = desk_picture_rect(width, height, w.shown_width, w.shown_height, w.integer);
    if (w.texture != nullptr && w.uploaded) SDL_RenderCopy(w.renderer, w.texture, nullptr, &rect);
    if (!overlay.note.empty()) draw_text(w.renderer, rect, overlay.note, Place::bottom);
    if (!overlay.line.empty()) draw_text(w.renderer, rect, overlay.line, Place::top);
    if (!overlay.help.empty()) draw_text(w.renderer, rect, overlay.help, Place::middle);
    SDL_RenderPresent(w.renderer);
    if ((SDL_GetWindowFlags(w.window) & SDL_WINDOW_HIDDEN) != 0) SDL_ShowWindow(w.window);
    w.stale = false;
}

}  // namespace tw
