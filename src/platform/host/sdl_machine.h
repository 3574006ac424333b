// What the SDL2 machine shows of itself beyond the seam: presenting at once
// for the present-cost probe, and the desktop program's mode. The player uses
// the seam only.
#pragma once

namespace tw {

// Converts video memory through the DAC, uploads it and presents it now,
// whether or not anything changed. Does nothing while mode 13h is not set.
void sdl_machine_present();

// The desktop program's machine: its window takes dropped files and Ctrl+O
// (an open dialog) as drops, with `note` it says so over the picture until
// the first drop, and the lines printed are shown in a box at the end (with
// the hints a box adds).
void sdl_machine_desktop(bool note);

// The message box's part of the desktop mode (sdl_message_box.cpp).
void sdl_message_box_desktop();

}  // namespace tw
