/*
 * Stores palette writes as a running position, so one index write can precede many colours.
 */
#include "platform/vga_dac.h"

namespace tw {

void dac_write_index(VgaDac& dac, std::uint8_t index) {
    dac.write_index = index;
    dac.component = 0;
}

void dac_write_data(VgaDac& dac, std::uint8_t value) {
    dac.rgb[dac.write_index * 3 + dac.component] = static_cast<std::uint8_t>(value & 0x3F);
    ++dac.generation;
    if (++dac.component == 3) {
        dac.component = 0;
        // The cast wraps entry 255 to 0, keeping the rgb index at most 767.
        dac.write_index = static_cast<std::uint8_t>(dac.write_index + 1);
    }
}

}  // namespace tw
