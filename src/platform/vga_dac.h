// A model of the VGA DAC as the hardware behaves: a write to the write-index
// port selects an entry, three writes to the data port set its red, green and
// blue (each kept to its low 6 bits), then the index moves on to the next entry.
#pragma once

#include <cstdint>

namespace tw {

struct VgaDac {
    std::uint8_t rgb[256 * 3];  // 6-bit values
    std::uint8_t write_index;   // entry the next data writes go to
    std::uint8_t component;     // 0 red, 1 green, 2 blue
    std::uint32_t generation;   // bumped on every data write, for redraw checks
};

void dac_write_index(VgaDac& dac, std::uint8_t index);
void dac_write_data(VgaDac& dac, std::uint8_t value);

// A 6-bit DAC value widened to 8 bits the way the picture is shown.
constexpr std::uint8_t widen_6_to_8(std::uint8_t v) {
    return static_cast<std::uint8_t>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4));
}

}  // namespace tw
