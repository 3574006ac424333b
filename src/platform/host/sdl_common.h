// What the player's SDL2 window and the desktop viewer's share: the icon,
// the title in UTF-8, whether a renderer draws on the CPU, and the desktop's
// dialog program.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <string>

namespace tw {

// Whether an OpenGL renderer draws on the CPU (Mesa's llvmpipe, softpipe or
// swrast, as under Xvfb or without a GPU driver).
bool sdl_renders_in_software(SDL_Renderer* renderer);
// The icon in the window's title bar and task switcher, drawn in code.
void sdl_set_app_icon(SDL_Window* window);
// The title as UTF-8 in the X window's _NET_WM_NAME and WM_NAME, which this
// SDL (2.26) leaves at the title the window was created with, or fills with
// the bytes taken for Latin-1.
void sdl_set_x11_title(SDL_Window* window, const char* title);
// "NAME — Tarnwick": NAME the file's own name without its folders, at most
// `room` bytes of it, control characters and bytes that are no UTF-8 shown
// as \xNN.
std::string window_title(const char* path, std::size_t room);
// Whether a program of that name is on PATH.
bool on_path(const char* program);
// The desktop's dialog program: kdialog on a KDE desktop, else zenity, else
// kdialog, whichever is on PATH; nullptr when neither is.
const char* desktop_dialog_program();

}  // namespace tw
