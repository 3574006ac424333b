// The animation reader: opens and validates an FLI file, shows its first
// frame, reads and shows each later frame record, closes the file.
//
// Two levels. The lower one reports by result and never prints or stops, for
// callers that read whole archives (tarnwick-tool, the fuzzers). The player's
// operations stand on it and add the messages and the fatal stops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fli/format.h"

namespace tw {

enum class HeaderStatus : std::uint8_t { ok, short_read, not_fli };
enum class RecordStatus : std::uint8_t { ok, short_read, damaged };

// Reads the 128-byte file header at the current position and tests its magic.
HeaderStatus read_header(std::uint16_t handle, FliHeader* header);
// Reads the frame record at the current position into buffer (65,058 bytes):
// its 16-byte header, the magic test, the size test (16 to 65,057; nothing past
// the first 16 bytes is read before it), then the rest. *size gets the record's
// size once its header is read.
RecordStatus fetch_record(std::uint16_t handle, std::uint8_t* buffer, std::int32_t* size);
// The tests fetch_record makes on a record's first 16 bytes, for callers that
// hold the bytes already: the magic first, then the size. *size gets the size.
RecordStatus test_record_header(const std::uint8_t* header, std::int32_t* size);

// The message buffer of the two stops, and how a name too long for it is
// shown: the text around the name stays whole, and the name is cut to "..."
// followed by as much of its end as fits.
inline constexpr std::size_t MESSAGE_BUFFER_SIZE = 200;
void format_with_name(char* out, std::size_t capacity, const char* before, const char* name,
                      const char* after);

std::uint16_t open_or_complain(const char* name);
std::uint16_t read_exactly(const char* name, std::uint16_t handle, void* buffer, std::int32_t count);
[[noreturn]] void stop_on_short_read(const char* name);
[[noreturn]] void stop_on_damaged_frame(const char* name);

std::uint16_t open_animation(const char* name, FliHeader* header, VideoScreen* s, std::uint8_t* buffer);
std::uint16_t read_frame(const char* name, std::uint16_t handle, VideoScreen* s, std::uint8_t* buffer,
                         std::uint16_t show);
void close_animation(FliHeader* header);

}  // namespace tw
