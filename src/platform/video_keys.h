// The video and keyboard services the player stands on: the BIOS video mode,
// the wait for the vertical retrace, and the key poll.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace tw {

void set_video_mode(std::uint16_t mode);
std::uint16_t get_video_mode();
// Returns once the display is in vertical retrace; at once if it already is.
void wait_retrace();
// The next key's code (scan code high, character low), or 0 when none is
// waiting. Never waits; every key it gives is consumed.
std::uint16_t poll_key();

}  // namespace tw
