// The ending signals in the browser: there are none. A page ends a run of the
// player with Esc (or leaves it, which ends everything), so the calls that
// wait need no way out beside it.
#include "platform/host/signals.h"

namespace tw {

void host_signals_install(void (*)()) {}
void host_end_if_signalled() {}

}  // namespace tw
