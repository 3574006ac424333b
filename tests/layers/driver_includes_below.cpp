// A file of the driver layer that includes the layers below it: it builds.
#include "driver/stop.h"
#include "fli/format.h"
#include "platform/machine.h"
#include "playback/clock.h"
