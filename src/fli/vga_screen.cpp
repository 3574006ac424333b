/*
 * Ties decoding to the VGA: the screen describes video memory and carries load_colors_to_dac,
 * while decode_frame hands a record's chunks to the walker.
 */
#include "fli/vga_screen.h"

#include "fli/colors.h"
#include "platform/machine.h"
#include "platform/video_keys.h"

namespace tw {

void load_colors_to_dac(const std::uint8_t* payload, const std::uint8_t* end) {
    walk_colors(Payload{payload, end}, ChunkNotes{nullptr, 0}, [](unsigned index, const std::uint8_t* rgb) {
        // The DAC takes the index once, then red, green and blue in turn through one data port, so
        // the order of these writes matters.
        machine_port_write(PORT_DAC_WRITE_INDEX, static_cast<std::uint8_t>(index));
        machine_port_write(PORT_DAC_DATA, rgb[0]);
        machine_port_write(PORT_DAC_DATA, rgb[1]);
        machine_port_write(PORT_DAC_DATA, rgb[2]);
    });
}

std::uint8_t color_map[768] = {};
VideoScreen screen = {0,
                      0,
                      SCREEN_WIDTH,
                      SCREEN_HEIGHT,
                      SCREEN_WIDTH,
                      video_memory,
                      color_map,
                      VIDEO_MEMORY_SIZE,
                      load_colors_to_dac};
std::uint8_t* frame_buffer = nullptr;

void decode_frame(VideoScreen* s, const std::uint8_t* frame, std::uint32_t length, std::uint16_t show) {
    // Waiting first lets drawing begin at the retrace; with show 0 decoding starts at once.
    if (show != 0) wait_retrace();
    walk_frame(FLI_CHUNKS, s, frame, length, show, nullptr);
}

}  // namespace tw
