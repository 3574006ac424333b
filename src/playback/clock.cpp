// There is no timer interrupt to take over on this host. The tick count is
// derived from the machine's monotonic clock instead: the number of whole
// periods of the fast timer since set_fast_timer, so it cannot drift, needs no
// thread, and every reading is one consistent value. The host's own
// timekeeping is never touched.
#include "playback/clock.h"

#include "platform/machine.h"

namespace tw {
namespace {

bool tick_running = false;         // between set_fast_timer and restore_timer
std::uint64_t tick_origin_ns = 0;  // monotonic time of set_fast_timer
std::uint32_t tick_count = 0;      // the value while the clock is not running

std::uint32_t ticks_since(std::uint64_t origin_ns) {
    const std::uint64_t elapsed = machine_now_ns() - origin_ns;
    const std::uint64_t seconds = elapsed / 1000000000U;
    const std::uint64_t rest = elapsed % 1000000000U;
    const std::uint64_t cycles = seconds * TIMER_INPUT_HZ + rest * TIMER_INPUT_HZ / 1000000000U;
    return static_cast<std::uint32_t>(cycles / FAST_TIMER_DIVISOR);
}

}  // namespace

void hook_timer_interrupt() {
    tick_count = 0;
    tick_running = false;
}

void set_fast_timer() {
    if (tick_running) return;
    tick_origin_ns = machine_now_ns();
    tick_running = true;
}

void restore_timer() {
    if (!tick_running) return;
    tick_count += ticks_since(tick_origin_ns);
    tick_running = false;
}

std::uint32_t read_ticks() {
    if (!tick_running) return tick_count;
    return tick_count + ticks_since(tick_origin_ns);
}

}  // namespace tw
