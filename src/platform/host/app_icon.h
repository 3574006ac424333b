// The application icon (data/tarnwick.svg) drawn in code: a monitor showing
// the demo's tunnel of colour rings and one of its shaded balls. The window
// of the player shows it, and tarnwick-mkicon writes it as the package's PNG
// icons, so that both are the same picture and the player needs no file.
#pragma once

#include <cstdint>

namespace tw {

// Draws the icon as size x size RGBA pixels (8 bits each, not premultiplied),
// row after row, averaging grid x grid samples per pixel.
void draw_app_icon(int size, int grid, std::uint8_t* rgba);

}  // namespace tw
