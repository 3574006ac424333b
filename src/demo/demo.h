// The built-in demo animation, drawn in code.
#pragma once

#include "fli/writer.h"

namespace tw {

fliw::Bytes make_demo();

}  // namespace tw
