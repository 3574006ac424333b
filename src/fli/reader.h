// Reading an animation file through the machine's files: its 128-byte header
// and its frame records, each read whole into a buffer and tested
// (fli/records.h). Every operation reports by its result
// and never prints or stops, so that callers who read whole archives
// (tarnwick-tool, the fuzzers) go on after a bad file; the player's messages
// and fatal stops stand on these in driver/animation.h.
#pragma once

#include <cstdint>

#include "fli/format.h"
#include "fli/records.h"

namespace tw {

enum class HeaderStatus : std::uint8_t { ok, short_read, not_fli };

// Reads the 128-byte file header at the current position and tests its magic.
HeaderStatus read_header(std::uint16_t handle, FliHeader* header);
// Reads the frame record at the current position into buffer (65,058 bytes):
// its 16-byte header, the magic test, the size test (16 to 65,057; nothing past
// the first 16 bytes is read before it), then the rest. *size gets the record's
// size once its header is read.
RecordStatus fetch_record(std::uint16_t handle, std::uint8_t* buffer, std::int32_t* size);
// fetch_record, then decode_frame of the record onto s when it was read whole.
RecordStatus next_frame(std::uint16_t handle, VideoScreen* s, std::uint8_t* buffer, std::uint16_t show);

}  // namespace tw
