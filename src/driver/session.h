// The bracket around a show: the switch to mode 13h with the frame buffer and
// the tick clock, and the way back to the display and timer found at start.
#pragma once

#include <cstdint>

#include "fli/vga_screen.h"

namespace tw {

extern std::uint16_t saved_video_mode;
extern std::uint8_t timer_hooked;

// Switches to mode 13h, allocates frame_buffer and starts the tick clock.
// Gives 1, or 0 (with its message) when mode 13h cannot be had.
std::uint16_t screen_open();
// Puts back the mode found by screen_open and, once hooked, the timer.
void screen_close();

}  // namespace tw
