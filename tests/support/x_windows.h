// The windows of Tarnwick's programs on a test's X server, as the end-to-end
// tests find them, measure them and type at them (XTest).
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace tw::testing {

// The window's name, in UTF-8 where it is set so (as on SDL's message box).
std::string window_name(Display* d, Window w);
// A window of the programs when it is on the screen: one that names the file
// playing ("a.fli — Tarnwick") or a message box ("Tarnwick"); else 0.
Window tarnwick_window(Display* d);

struct Size {
    int width = 0;
    int height = 0;
};
Size window_size(Display* d, Window w);

// Gives the window the focus and types the key, with a modifier held (0:
// none).
void press_with(Display* d, Window w, KeySym key, KeySym modifier);
inline void press(Display* d, Window w, KeySym key) { press_with(d, w, key, 0); }

}  // namespace tw::testing
