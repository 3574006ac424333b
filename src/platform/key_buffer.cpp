#include "platform/key_buffer.h"

namespace tw {

void key_buffer_push(KeyBuffer& keys, std::uint16_t code) {
    const int next = (keys.tail + 1) % KEY_SLOTS;
    if (next == keys.head) return;  // full: the key is lost, as on the BIOS
    keys.codes[keys.tail] = code;
    keys.tail = next;
}

std::uint16_t key_buffer_pop(KeyBuffer& keys) {
    if (key_buffer_empty(keys)) return 0;
    const std::uint16_t code = keys.codes[keys.head];
    keys.head = (keys.head + 1) % KEY_SLOTS;
    return code;
}

}  // namespace tw
