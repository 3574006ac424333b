// Mode 13h's refresh timing as a model on a monotonic clock: 31,468.75 lines a
// second, 449 lines a refresh (70.086 Hz), the first two lines of every
// refresh being the vertical retrace. A machine with a real display uses it to
// answer the input status port: during a retrace at once, outside one by
// sleeping until the next retrace begins.
#pragma once

#include <cstdint>

namespace tw {

// Four line periods make 125,875 a second exactly.
inline constexpr std::uint64_t QUARTER_LINES_PER_SECOND = 125875;
inline constexpr std::uint64_t LINES_PER_REFRESH = 449;
inline constexpr std::uint64_t RETRACE_LINES = 2;
inline constexpr std::uint64_t NS_PER_SECOND = 1000000000U;

// Whole lines scanned from origin_ns to now_ns.
std::uint64_t lines_since(std::uint64_t origin_ns, std::uint64_t now_ns);
// The refresh under way after that many lines, and whether it is in its retrace.
inline std::uint64_t refresh_of(std::uint64_t lines) { return lines / LINES_PER_REFRESH; }
inline bool in_retrace(std::uint64_t lines) { return lines % LINES_PER_REFRESH < RETRACE_LINES; }
// Monotonic time at which refresh number `refresh` (and its retrace) begins,
// rounded up to the next nanosecond.
std::uint64_t refresh_start_ns(std::uint64_t origin_ns, std::uint64_t refresh);

}  // namespace tw
