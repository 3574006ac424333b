/*
 * Prepares the picture and colour map that decoders draw into. The three set-up functions share
 * make, which zeroes both buffers, and then adjust what their format needs; six_bit later tells
 * canvas_rgb whether the colours must be widened.
 */
#include "fli/canvas.h"

#include <algorithm>
#include <new>

#include "platform/machine.h"
#include "platform/vga_dac.h"

namespace tw {
namespace {

constexpr std::size_t COLOR_BYTES = 768;

// Sets the canvas to all 0 in a buffer of area bytes, reusing the one it has.
void make(Canvas& c, std::uint16_t width, std::uint16_t height, std::uint32_t area) {
    c.pixels.assign(area, 0);
    c.colors.assign(COLOR_BYTES, 0);
    c.depth = 8;
    c.bytes_per_pixel = 1;
    // Built after both assigns, since either may move its buffer and leave earlier pointers
    // dangling.
    c.s = VideoScreen{0, 0, width, height, width, c.pixels.data(), c.colors.data(), area};
}

}  // namespace

void canvas_fli(Canvas& c) {
    make(c, SCREEN_WIDTH, SCREEN_HEIGHT, VIDEO_MEMORY_SIZE);
    c.six_bit = true;
}

bool canvas_flc(Canvas& c, std::uint16_t width, std::uint16_t height) {
    try {
        // Widened before multiplying: 65535 x 65535 overflows a 32-bit int but fits the unsigned
        // type.
        make(c, width, height, std::uint32_t{width} * height);
    } catch (const std::bad_alloc&) {
        // An empty canvas replaces the partly made one, so s keeps no pointer into a replaced
        // buffer.
        c = Canvas{};
        return false;
    }
    c.six_bit = false;
    return true;
}

bool canvas_deep(Canvas& c, std::uint16_t width, std::uint16_t height, std::uint8_t depth) {
    const std::uint8_t bytes = depth == 24 ? 3 : 2;
    const auto row = static_cast<std::uint16_t>(width * bytes);
    try {
        make(c, width, height, std::uint32_t{row} * height);
    } catch (const std::bad_alloc&) {
        c = Canvas{};
        return false;
    }
    // make assumed one byte a pixel; width stays in pixels, so 320 at depth 24 has rows of 960
    // bytes.
    c.s.bytes_per_row = row;
    c.depth = depth;
    c.bytes_per_pixel = bytes;
    c.six_bit = false;
    return true;
}

void canvas_rgb(const Canvas& c, std::uint8_t* rgb) {
    if (!c.six_bit) {
        std::copy(c.colors.begin(), c.colors.end(), rgb);
        return;
    }
    for (std::size_t i = 0; i < c.colors.size(); ++i) rgb[i] = widen_6_to_8(c.colors[i]);
}

}  // namespace tw
