// The pixel chunk decoders. They write straight into the 64 KiB video memory
// window with 16-bit positions that wrap inside it, one block copy or fill per
// packet. Each reads only from [payload, end): a packet whose bytes are not all
// there ends the chunk, after the bytes that are there have been applied.
#pragma once

#include <cstdint>

#include "fli/format.h"

namespace tw {

// FLI_LC: a band of lines, each a list of (skip, size, data) packets.
void decode_line_delta(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* pixels);
// FLI_BRUN: one run-length coded line record per screen line from the top.
void decode_byte_run(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* pixels,
                     std::uint16_t line_count);
// FLI_BLACK: bytes per row x height bytes of the screen set to 0.
void clear_frame(const VideoScreen* s);
// Zeroes byte_count / 2 16-bit words (an odd last byte is left alone).
void clear_words(std::uint8_t* start, std::int32_t byte_count);
void fill_words(std::uint16_t value, std::uint8_t* destination, std::uint16_t count);
void copy_words(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count);

}  // namespace tw
