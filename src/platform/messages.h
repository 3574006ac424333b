// Hands the lines the player prints on to the machine as well (see
// machine_note_message).
#pragma once

#include "platform/machine.h"

namespace tw {

// printf-style. Leading blanks and trailing newlines are left out; a text
// longer than MESSAGE_ECHO_SIZE - 1 bytes is cut there.
inline constexpr int MESSAGE_ECHO_SIZE = 1024;
void echo_message(MessageKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tw
