// Heap allocation that never gives null, and the one fatal stop.
#pragma once

#include <cstddef>

namespace tw {

// A new heap block of size bytes, never released; stops with "Out of Memory"
// when the heap cannot supply it.
void* alloc_or_stop(std::size_t size);
// Puts back the display and the timer, prints text as one line on standard
// output and ends the process with status 255.
[[noreturn]] void stop_with_message(const char* text);

}  // namespace tw
