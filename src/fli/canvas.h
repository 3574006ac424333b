// A canvas of one read: the picture and its colours that the decoders draw
// into, owned by whoever reads (a value of its own, so that any number of
// reads run side by side, on threads or not). The player draws into the
// machine's video memory instead (fli/vga_screen.h); tarnwick-tool, the web
// page's reader and anything else that links the decoders draw into these.
#pragma once

#include <cstdint>
#include <vector>

#include "fli/format.h"

namespace tw {

struct Canvas {
    // What the decoders are handed: size, bytes a row, pixels, colour map and
    // the area positions wrap in, pointing into pixels and colors below. No
    // colour sink: a canvas is never shown.
    VideoScreen s{};
    std::uint8_t depth = 8;            // bits a pixel
    std::uint8_t bytes_per_pixel = 1;  // bytes a pixel in pixels
    bool six_bit = false;              // colors holds FLI's 6-bit values, not 8-bit ones
    std::vector<std::uint8_t> pixels;  // area bytes
    std::vector<std::uint8_t> colors;  // 256 x red, green, blue as the colour chunks wrote them
};
// s points into the canvas's own buffers: a made canvas may be moved, never
// copied.

// The canvas of an FLI file: 320 x 200 at 320 bytes a row in a 64 KiB window
// (positions wrap in it as in video memory), 6-bit colours, all 0.
void canvas_fli(Canvas& c);
// The canvas of an FLC file: width x height, width bytes a row, 8-bit colours,
// all 0. Gives false when that much memory cannot be had.
bool canvas_flc(Canvas& c, std::uint16_t width, std::uint16_t height);
// The canvas of a deep-colour FLC file: width x height pixels of the depth's
// bytes (2 for depth 15 and 16, 3 for 24), width x those bytes a row, all 0.
// Gives false when that much memory cannot be had.
bool canvas_deep(Canvas& c, std::uint16_t width, std::uint16_t height, std::uint8_t depth);
// The canvas's 256 colours as 8-bit red, green, blue: FLI's 6-bit values
// widened as (v << 2) | (v >> 4) of their low 6 bits, as the DAC shows them.
void canvas_rgb(const Canvas& c, std::uint8_t* rgb);

}  // namespace tw
