/*
 * Defines the 320 x 200 screen over video memory, sharing color_map.
 */
#include "fli/format.h"
#include "platform/machine.h"

namespace tw {

std::uint8_t color_map[768] = {};
VideoScreen screen = {0, 0, 320, 200, 320, video_memory, color_map};

}  // namespace tw
