#include "platform/host/sdl_common.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/app_icon.h"

namespace tw {

// Whether an OpenGL renderer draws on the CPU (Mesa's llvmpipe, softpipe or
// swrast, as under Xvfb or without a GPU driver).
bool sdl_renders_in_software(SDL_Renderer* renderer) {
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

// The icon in the window's title bar and task switcher, drawn in code.
void sdl_set_app_icon(SDL_Window* window) {
    constexpr int ICON_SIZE = 64;
    static std::uint8_t rgba[ICON_SIZE * ICON_SIZE * 4];
    draw_app_icon(ICON_SIZE, 4, rgba);
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(rgba, ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
    if (icon == nullptr) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

// The title as UTF-8 in the X window's _NET_WM_NAME and WM_NAME, which this
// SDL (2.26) leaves at the title the window was created with, or fills with
// the bytes taken for Latin-1.
void sdl_set_x11_title(SDL_Window* window, const char* title) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    Display* x = info.info.x11.display;
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    const auto* bytes = reinterpret_cast<const unsigned char*>(title);
    const int length = static_cast<int>(std::strlen(title));
    XChangeProperty(x, info.info.x11.window, XInternAtom(x, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    bytes, length);
    XChangeProperty(x, info.info.x11.window, XA_WM_NAME, utf8, 8, PropModeReplace, bytes, length);
    XFlush(x);
}

// Whether a program of that name is on PATH.
std::string window_title(const char* path, std::size_t room) {
    const char* name = std::strrchr(path, '/');
    name = name != nullptr && name[1] != '\0' ? name + 1 : path;
    std::string title;
    const auto* at = reinterpret_cast<const unsigned char*>(name);
    while (*at != 0 && title.size() < room) {
        // The length of the UTF-8 sequence starting here, 0 when it is none
        // (a sequence cut by the end meets the NUL, which continues none).
        std::size_t length = 0;
        if (*at >= 0x20 && *at < 0x7F)
            length = 1;
        else if (*at >= 0xC2 && *at <= 0xDF)
            length = 2;
        else if (*at >= 0xE0 && *at <= 0xEF)
            length = 3;
        else if (*at >= 0xF0 && *at <= 0xF4)
            length = 4;
        for (std::size_t i = 1; i < length; ++i) {
            if ((at[i] & 0xC0) != 0x80) length = 0;
        }
        if (length > 0) {
            if (title.size() + length > room) break;
            title.append(reinterpret_cast<const char*>(at), length);
            at += length;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", *at);
        title += escaped;
        ++at;
    }
    return title + " \xE2\x80\x94 Tarnwick";
}

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string folders = path;
    std::size_t at = 0;
    while (at <= folders.size()) {
        std::size_t end = folders.find(':', at);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

const char* desktop_dialog_program() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const bool kde = desktop != nullptr && std::strstr(desktop, "KDE") != nullptr;
    if (kde && on_path("kdialog")) return "kdialog";
    if (on_path("zenity")) return "zenity";
    if (on_path("kdialog")) return "kdialog";
    return nullptr;
}

}  // namespace tw
