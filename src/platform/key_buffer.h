// The BIOS keyboard buffer as the hardware keeps it: 16 slots, one always
// free, so 15 keys wait at most and a key typed into a full buffer is lost.
#pragma once

#include <cstdint>

namespace tw {

inline constexpr int KEY_SLOTS = 16;

struct KeyBuffer {
    std::uint16_t codes[KEY_SLOTS];
    int head;  // next key to read
    int tail;  // next free slot
};

void key_buffer_push(KeyBuffer& keys, std::uint16_t code);
inline bool key_buffer_empty(const KeyBuffer& keys) { return keys.head == keys.tail; }
// The next key, taken out; 0 when none is waiting.
std::uint16_t key_buffer_pop(KeyBuffer& keys);

}  // namespace tw
