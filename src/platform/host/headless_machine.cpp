// A machine with no display: video memory and the DAC in memory, mode 13h
// always available, the retrace always under way, no keyboard. tarnwick-tool,
// the fuzzers and the benchmarks decode through it.
#include "platform/host/headless_machine.h"

#include "platform/machine.h"

namespace tw {

std::uint8_t video_memory[VIDEO_MEMORY_SIZE] = {};

namespace {
VgaDac dac{};
std::uint8_t video_mode = VIDEO_MODE_TEXT;
}  // namespace

const VgaDac& headless_dac() { return dac; }
void headless_reset() {
    dac = VgaDac{};
    for (auto& b : video_memory) b = 0;
}

void machine_port_write(std::uint16_t port, std::uint8_t value) {
    if (port == PORT_DAC_WRITE_INDEX) dac_write_index(dac, value);
    if (port == PORT_DAC_DATA) dac_write_data(dac, value);
}

std::uint8_t machine_port_read(std::uint16_t port) {
    return port == PORT_INPUT_STATUS ? STATUS_VERTICAL_RETRACE : 0xFF;
}

void machine_set_video_mode(std::uint8_t mode) { video_mode = mode; }
std::uint8_t machine_get_video_mode() { return video_mode; }
bool machine_key_waiting() { return false; }
std::uint16_t machine_read_key() { return 0; }
void machine_note_message(MessageKind /*kind*/, const char* /*text*/) {}
void machine_note_animation(const char* /*name*/) {}

}  // namespace tw
