// The playback loop: shows the frame records of one open animation at its
// speed for a number of passes, polling the keyboard before each frame.
#pragma once

#include <cstdint>

#include "fli/format.h"

namespace tw {

// Gives 0 when the show is to end (Esc, or the move back to the second frame
// failed), 1 when it goes on (the passes are done, or Space).
std::uint16_t play_animation(const char* name, const FliHeader* header, std::int32_t count);

}  // namespace tw
