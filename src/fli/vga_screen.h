// What the player decodes into and reads with: the one screen record (mode
// 13h video memory, 320 x 200, 320 bytes a row, its FLI_COLOR chunks to the
// DAC), its colour map, the frame buffer that holds one frame record at a time
// (allocated by screen_open), and the player's frame decoder. These stand for
// the VGA card and need the machine; canvases of their own (fli/canvas.h) do
// not.
#pragma once

#include <cstdint>

#include "fli/decoder.h"
#include "fli/format.h"

namespace tw {

extern VideoScreen screen;
extern std::uint8_t color_map[768];
extern std::uint8_t* frame_buffer;

// The player's frame decoder: with show nonzero one wait for the vertical
// retrace first (the machine may present the picture there), then walk_frame
// with the FLI table and no notes, the colours of a shown frame also to the
// canvas's colour sink.
void decode_frame(VideoScreen* s, const std::uint8_t* frame, std::uint32_t length, std::uint16_t show);
// FLI_COLOR payload [payload, end) to the DAC, through the VGA ports: the
// screen's colour sink.
void load_colors_to_dac(const std::uint8_t* payload, const std::uint8_t* end);

}  // namespace tw
