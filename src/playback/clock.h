// The player's tick clock: about 70.344 ticks a second (the timer's
// 1,193,182 Hz input divided by 16,962), counted from the hook.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace tw {

// Installs the clock: the tick count is 0 from here on.
void hook_timer_interrupt();
// Starts the count advancing at the fast rate.
void set_fast_timer();
// Removes the clock: the count stops advancing and keeps its last value.
void restore_timer();
// The tick count as one consistent 32-bit value.
std::uint32_t read_ticks();

}  // namespace tw
