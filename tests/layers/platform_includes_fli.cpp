// A file of the platform layer that includes a header of a layer above it: it
// must not build (tests/layers/CMakeLists.txt).
#include "fli/format.h"
