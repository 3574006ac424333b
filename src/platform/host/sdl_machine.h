// What the SDL2 machine shows of itself beyond the seam, for the present-cost
// probe. The player uses the seam only.
#pragma once

#include <cstdint>

namespace tw {

// Converts video memory through the DAC, uploads it and presents it now,
// whether or not anything changed. Does nothing while mode 13h is not set.
void sdl_machine_present();

// BIOS key code for an SDL scancode with the given SDL key modifiers, or 0 for
// a key the BIOS keyboard service would not report.
std::uint16_t sdl_bios_key_code(int scancode, unsigned modifiers);

}  // namespace tw
