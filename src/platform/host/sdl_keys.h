// The key mapping of the SDL2 machine: SDL scancodes and modifiers to BIOS
// key codes.
#pragma once

#include <cstdint>

namespace tw {

// BIOS key code for an SDL scancode with the given SDL key modifiers, or 0 for
// a key the BIOS keyboard service would not report.
std::uint16_t sdl_bios_key_code(int scancode, unsigned modifiers);

}  // namespace tw
