#include "driver/entry.h"

#include <cstdio>

#include "driver/names.h"
#include "driver/play_list.h"
#include "driver/session.h"
#include "platform/messages.h"

namespace tw {
namespace {

// Line 5 carries the format's sign, a phi; the console is UTF-8, so it is
// written as U+03C6 rather than as the single code-page-437 byte.
void print_banner() {
    std::puts("");
    std::puts("");
    std::puts("");
    std::puts("");
    std::puts("Tarnwick \xCF\x86 Format: TARNWICK FILE.FLI ");
    std::puts(" ");
    std::puts("  ");
    echo_message(MessageKind::usage, "Tarnwick \xCF\x86 Format: TARNWICK FILE.FLI");
}

}  // namespace

int player_main(int argc, char** argv) {
    // Messages appear while the show runs, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (argc < 2) {
        print_banner();
    } else {
        for (int i = 1; i < argc; ++i) add_name(argv[i]);
    }
    reverse_names();
    if (name_list == nullptr) return 0;
    if (screen_open() == 0) return 0;
    play_all();
    screen_close();
    return 0;
}

}  // namespace tw
