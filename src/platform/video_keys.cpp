/*
 * Passes video mode, retrace and key requests on to the machine.
 */
#include "platform/video_keys.h"

namespace tw {

void set_video_mode(std::uint16_t mode) { machine_set_video_mode(static_cast<std::uint8_t>(mode)); }

std::uint16_t get_video_mode() { return machine_get_video_mode(); }

void wait_retrace() {
    // The body is empty because the port read itself may sleep until the retrace begins.
    while ((machine_port_read(PORT_INPUT_STATUS) & STATUS_VERTICAL_RETRACE) == 0) {
    }
}

std::uint16_t poll_key() {
    if (!machine_key_waiting()) return 0;
    return machine_read_key();
}

}  // namespace tw
