// The playback loop: shows the frame records of one open animation at its
// speed for a number of passes, polling the keyboard before each frame.
#pragma once

#include <cstdint>

#include "fli/format.h"

namespace tw {

// What play_animation gives: the show ends (Esc, or the move back to the
// second frame failed), or it goes on (the passes are done, or Space); or a
// frame record could not be read, cut short or damaged, which the caller
// stops on. The screen shows the frames before it.
inline constexpr std::uint16_t PLAY_END_SHOW = 0;
inline constexpr std::uint16_t PLAY_GO_ON = 1;
inline constexpr std::uint16_t PLAY_SHORT_READ = 2;
inline constexpr std::uint16_t PLAY_DAMAGED = 3;

// name is the animation's as the caller shows it; the loop itself prints
// nothing, and the caller names the file when it stops on a record.
std::uint16_t play_animation(const char* name, const FliHeader* header, std::int32_t count);

}  // namespace tw
