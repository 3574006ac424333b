/*
 * Converts between nanoseconds and scan lines in integers, counting quarter lines because a second
 * holds no whole number of lines.
 */
#include "platform/retrace_timing.h"

namespace tw {

std::uint64_t lines_since(std::uint64_t origin_ns, std::uint64_t now_ns) {
    const std::uint64_t elapsed = now_ns - origin_ns;
    // Whole seconds are converted apart, so the remainder's product stays below 1.26e14 and cannot
    // overflow.
    const std::uint64_t quarters = (elapsed / NS_PER_SECOND) * QUARTER_LINES_PER_SECOND +
                                   (elapsed % NS_PER_SECOND) * QUARTER_LINES_PER_SECOND / NS_PER_SECOND;
    return quarters / 4;
}

std::uint64_t refresh_start_ns(std::uint64_t origin_ns, std::uint64_t refresh) {
    const std::uint64_t quarters = refresh * LINES_PER_REFRESH * 4;
    const std::uint64_t seconds = quarters / QUARTER_LINES_PER_SECOND;
    const std::uint64_t rest = quarters % QUARTER_LINES_PER_SECOND;
    // Rounded down, refresh 1 would start at 14,268,123 ns, where lines_since still gives 448;
    // rounded up to 14,268,124 it gives 449.
    const std::uint64_t fraction =
        (rest * NS_PER_SECOND + QUARTER_LINES_PER_SECOND - 1) / QUARTER_LINES_PER_SECOND;
    return origin_ns + seconds * NS_PER_SECOND + fraction;
}

}  // namespace tw
