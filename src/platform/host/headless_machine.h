// What the headless machine shows of itself beyond the seam.
#pragma once

#include "platform/vga_dac.h"

namespace tw {

// The DAC as the decoded frames left it.
const VgaDac& headless_dac();
// Video memory and the DAC back to all zero.
void headless_reset();

}  // namespace tw
