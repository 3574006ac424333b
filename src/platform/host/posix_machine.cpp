// The monotonic clock as every native host serves it. The SDL2 and the headless
// machines link this with the POSIX file services (posix_machine_files.cpp);
// the tests' fake machine serves its own.
#include <time.h>

#include "platform/machine.h"

namespace tw {

std::uint64_t machine_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000U + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace tw
