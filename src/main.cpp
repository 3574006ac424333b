#include "driver/entry.h"
#include "driver/session.h"
#include "platform/host/posix_files.h"
#include "platform/host/signals.h"

int main(int argc, char** argv) {
    // Ctrl-C, SIGTERM and SIGHUP end the show wherever it is, the display put
    // back as Esc leaves it.
    tw::host_signals_install([] { tw::screen_close(); });
    tw::posix_files_whole_only(true);
    return tw::player_main(argc, argv);
}
