// The desktop viewer's show: the files named (or the demo) one after
// another in one window, each played by the viewer's reading and clock
// (shared/viewer.h, shared/view_state.h) with its sound, the keys acting on
// it, files dropped on the window or chosen with Ctrl+O as a new list, and a
// box at the end that lists the files that could not be played.
#pragma once

#include <string>
#include <vector>

namespace tw {

struct DeskOptions {
    bool integer = false;      // whole steps of scaling
    bool full_screen = false;  // start in full screen
    int width = 0;             // the window's size; 0: one of its own for the first picture
    int height = 0;
    bool note = false;  // say over the picture how to open files, until files are opened
};

// Plays the names (at least one). Gives 0 when the user ended the show, 1
// when no window could be opened or none of the files could be played.
int desk_show(const std::vector<std::string>& names, const DeskOptions& options);

}  // namespace tw
