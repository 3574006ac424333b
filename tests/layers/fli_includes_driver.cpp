// A file of the fli layer that includes a header of a layer above it: it
// must not build (tests/layers/CMakeLists.txt).
#include "driver/stop.h"
