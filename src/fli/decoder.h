// The frame decoder: walks the chunks of one frame record held in memory and
// applies them, colours to the DAC and the colour map, pixels to video memory.
#pragma once

#include <cstdint>

#include "fli/format.h"

namespace tw {

// Applies every chunk of the frame record [frame, frame + length). length is
// the number of bytes of the record actually held (16 or more); nothing
// outside them is read. With show nonzero the frame is displayed: one wait for
// the vertical retrace first, and FLI_COLOR chunks also go to the DAC.
void decode_frame(VideoScreen* s, const std::uint8_t* frame, std::uint32_t length, std::uint16_t show);

// FLI_COLOR payload [payload, end) into a 768-byte colour map, or the DAC.
void store_colors(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* map);
void load_colors_to_dac(const std::uint8_t* payload, const std::uint8_t* end);

}  // namespace tw
