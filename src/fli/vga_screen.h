// What the player decodes into and reads with: the one screen record (mode
// 13h video memory, 320 x 200, 320 bytes a row), its colour map, and the frame
// buffer that holds one frame record at a time (allocated by screen_open).
#pragma once

#include <cstdint>

#include "fli/format.h"

namespace tw {

extern VideoScreen screen;
extern std::uint8_t color_map[768];
extern std::uint8_t* frame_buffer;

}  // namespace tw
