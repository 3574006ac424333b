// The parts of the machine that every real host serves the same way: DOS-style
// files on POSIX descriptors and the monotonic clock. The SDL2 and the headless
// machines link this; the tests' fake machine serves its own.
#include <time.h>

#include "platform/host/posix_files.h"
#include "platform/machine.h"

namespace tw {

std::uint16_t machine_file_open(const char* name) { return posix_file_open(name); }
int machine_file_open_error() { return posix_file_open_error(); }
void machine_file_close(std::uint16_t handle) { posix_file_close(handle); }
std::int32_t machine_file_read(std::uint16_t handle, void* buffer, std::uint16_t count) {
    return posix_file_read(handle, buffer, count);
}
std::int64_t machine_file_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin) {
    return posix_file_seek(handle, offset, origin);
}
std::int64_t machine_file_size(std::uint16_t handle) { return posix_file_size(handle); }

std::uint64_t machine_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000U + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace tw
