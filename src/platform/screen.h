// Screen and keyboard services: the video mode, the key poll, and the bracket
// around a run of the player on the screen.
#pragma once

#include <cstdint>

namespace tw {

inline constexpr std::uint16_t KEY_ESC = 0x011B;
inline constexpr std::uint16_t KEY_SPACE = 0x3920;

extern std::uint16_t saved_video_mode;
extern std::uint8_t timer_hooked;
extern std::uint8_t* frame_buffer;

void set_video_mode(std::uint16_t mode);
std::uint16_t get_video_mode();
// The next key's code (scan code high, character low), or 0 when none is
// waiting. Never waits; every key it gives is consumed.
std::uint16_t poll_key();
// Switches to mode 13h, allocates frame_buffer and starts the tick clock.
// Gives 1, or 0 (with its message) when mode 13h cannot be had.
std::uint16_t screen_open();
// Puts back the mode found by screen_open and, once hooked, the timer.
void screen_close();

}  // namespace tw
