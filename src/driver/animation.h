// The player's reading of an animation: open and validate a file and show its
// first frame, read and show each later frame record, close the file. On the
// reader's statuses (fli/reader.h) it prints the player's messages and makes
// the fatal stops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fli/format.h"
#include "fli/reader.h"

namespace tw {

// The message buffer of the two stops, and how a name too long for it is
// shown: the text around the name stays whole, and the name is cut to "..."
// followed by as much of its end as fits.
inline constexpr std::size_t MESSAGE_BUFFER_SIZE = 200;
void format_with_name(char* out, std::size_t capacity, const char* before, const char* name,
                      const char* after);

std::uint16_t open_or_complain(const char* name);
[[noreturn]] void stop_on_short_read(const char* name);
[[noreturn]] void stop_on_damaged_frame(const char* name);
// The stop for a record that could not be read: short or damaged.
[[noreturn]] void stop_on_record(const char* name, RecordStatus status);

std::uint16_t open_animation(const char* name, FliHeader* header, VideoScreen* s, std::uint8_t* buffer);
std::uint16_t read_frame(const char* name, std::uint16_t handle, VideoScreen* s, std::uint8_t* buffer,
                         std::uint16_t show);
void close_animation(FliHeader* header);

}  // namespace tw
