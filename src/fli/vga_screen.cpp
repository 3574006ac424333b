#include "fli/vga_screen.h"

#include "platform/machine.h"

namespace tw {

std::uint8_t color_map[768] = {};
VideoScreen screen = {
    0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_WIDTH, video_memory, color_map, VIDEO_MEMORY_SIZE};
std::uint8_t* frame_buffer = nullptr;

}  // namespace tw
