// Placeholder until the window lands: a machine that cannot give mode 13h.
#include <time.h>

#include "platform/host/posix_files.h"
#include "platform/machine.h"
#include "platform/vga_dac.h"

namespace tw {

std::uint8_t video_memory[VIDEO_MEMORY_SIZE] = {};

namespace {
VgaDac dac{};
std::uint8_t video_mode = VIDEO_MODE_TEXT;
}  // namespace

void machine_port_write(std::uint16_t port, std::uint8_t value) {
    if (port == PORT_DAC_WRITE_INDEX) dac_write_index(dac, value);
    if (port == PORT_DAC_DATA) dac_write_data(dac, value);
}
std::uint8_t machine_port_read(std::uint16_t port) {
    return port == PORT_INPUT_STATUS ? STATUS_VERTICAL_RETRACE : 0xFF;
}
void machine_set_video_mode(std::uint8_t mode) {
    if (mode != VIDEO_MODE_13H) video_mode = mode;
}
std::uint8_t machine_get_video_mode() { return video_mode; }
bool machine_key_waiting() { return false; }
std::uint16_t machine_read_key() { return 0; }
std::uint16_t machine_file_open(const char* name) { return posix_file_open(name); }
void machine_file_close(std::uint16_t handle) { posix_file_close(handle); }
std::int32_t machine_file_read(std::uint16_t handle, void* buffer, std::uint16_t count) {
    return posix_file_read(handle, buffer, count);
}
std::int64_t machine_file_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin) {
    return posix_file_seek(handle, offset, origin);
}
std::uint64_t machine_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000U + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace tw
