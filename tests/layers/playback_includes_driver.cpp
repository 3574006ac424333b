// A file of the playback layer that includes a header of a layer above it: it
// must not build (tests/layers/CMakeLists.txt).
#include "driver/session.h"
