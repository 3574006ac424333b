#include "driver/desktop.h"

#include <cstdio>
#include <cstdlib>

#include "driver/names.h"
#include "driver/play_list.h"
#include "driver/session.h"
#include "platform/machine.h"

namespace tw {
namespace {

// The names of the show that ended are no longer needed.
void forget_names() {
    while (name_list != nullptr) {
        NameNode* next = name_list->next;
        std::free(name_list->name);
        std::free(name_list);
        name_list = next;
    }
}

// The files of the drop waiting as the next show; false when there is none.
bool take_drop() {
    const char* name = machine_next_dropped();
    if (name == nullptr) return false;
    forget_names();
    for (; name != nullptr; name = machine_next_dropped()) add_name(name);
    reverse_names();
    return true;
}

}  // namespace

int desktop_show(int count, const char* const* names) {
    // Messages appear while the show runs, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    for (int i = 0; i < count; ++i) add_name(names[i]);
    reverse_names();
    if (name_list == nullptr) return 0;
    if (screen_open() == 0) return 1;
    do {
        play_all();
    } while (take_drop());
    screen_close();
    return 0;
}

}  // namespace tw
