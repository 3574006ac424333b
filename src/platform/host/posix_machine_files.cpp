// The machine's file services on POSIX descriptors, as every real host serves
// them: the SDL2, headless and web machines link this; the tests' fake machine
// serves its own.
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

}  // namespace tw
