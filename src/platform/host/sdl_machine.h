// What the SDL2 machine shows of itself beyond the seam: presenting at once
// for the present-cost probe. The player uses the seam only.
#pragma once

namespace tw {

// Converts video memory through the DAC, uploads it and presents it now,
// whether or not anything changed. Does nothing while mode 13h is not set.
void sdl_machine_present();

}  // namespace tw
