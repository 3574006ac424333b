/*
 * Ends the process when memory runs out, with the display put back before the message is printed.
 */
#include "driver/stop.h"

#include <cstdio>
#include <cstdlib>

#include "driver/session.h"
#include "platform/messages.h"

namespace tw {

void* alloc_or_stop(std::size_t size) {
    // malloc(0) may give null, which would look like a full heap.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) stop_with_message("Out of Memory");
    return block;
}

void stop_with_message(const char* text) {
    screen_close();
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    echo_message(MessageKind::stopped, "%s", text);
    std::exit(255);
}

}  // namespace tw
