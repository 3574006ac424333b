/*
 * Formats a printed line into a fixed buffer, trims it in place and passes it to
 * machine_note_message.
 */
#include "platform/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tw {

void echo_message(MessageKind kind, const char* format, ...) {
    char text[MESSAGE_ECHO_SIZE];
    std::va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) return;
    // A cut text makes vsnprintf return more than the buffer holds, so the end is measured anew.
    std::size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    text[end] = '\0';
    std::size_t start = 0;
    while (text[start] == ' ') ++start;
    machine_note_message(kind, text + start);
}

}  // namespace tw
