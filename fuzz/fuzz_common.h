// What both fuzz targets share: the player's state put back to its start
// before each input, and the checks made after it.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>

#include "fli/format.h"
#include "fli/vga_screen.h"
#include "platform/host/headless_machine.h"
#include "platform/machine.h"

namespace tw::fuzz {

// frame_buffer as the player holds it: one 65,058-byte heap block, allocated
// once and reused for every record.
inline std::uint8_t* player_frame_buffer() {
    if (frame_buffer == nullptr) frame_buffer = new std::uint8_t[FRAME_BUFFER_SIZE];
    return frame_buffer;
}

// Video memory, the DAC and color_map back to zero, as at program start, so
// that every input decodes the same way whatever ran before it.
inline void reset_state() {
    headless_reset();
    std::memset(color_map, 0, sizeof color_map);
}

// Every frame the player decodes is shown, so each colour stored in color_map
// went to the DAC as well: starting from zero, the two must agree (the DAC
// keeps the low 6 bits of each value).
inline void check_dac_matches_color_map() {
    const VgaDac& dac = headless_dac();
    for (std::size_t i = 0; i < sizeof color_map; ++i) {
        if (dac.rgb[i] != (color_map[i] & 0x3F)) __builtin_trap();
    }
}

// Marks the bytes of the buffer behind the held record as unreadable, so that
// a read past the record's end is reported even though it stays inside the
// buffer; and gives them back afterwards.
inline void poison_tail(std::uint8_t* buffer, std::size_t held) {
    ASAN_POISON_MEMORY_REGION(buffer + held, FRAME_BUFFER_SIZE - held);
}
inline void unpoison(std::uint8_t* buffer) { ASAN_UNPOISON_MEMORY_REGION(buffer, FRAME_BUFFER_SIZE); }

}  // namespace tw::fuzz
