// The pixel chunk decoders. They write straight into the canvas (a
// VideoScreen: width, height, bytes a row, pixels, area), one block copy or
// fill per packet, each line starting a row below the one before. Write
// positions wrap inside the canvas's area; on the player's screen that is the
// 64 KiB video memory window with its 16-bit offsets. Each reads only its
// payload: a packet whose bytes are not all there ends the chunk, after the
// bytes that are there have been applied.
#pragma once

#include <cstdint>

#include "fli/format.h"
#include "fli/notes.h"
#include "fli/payload.h"

namespace tw {

// FLI_LC: a band of lines, each a list of (skip, size, data) packets.
void line_delta(const VideoScreen& s, Payload in, const ChunkNotes& notes);
// FLI_BRUN: one run-length coded line record for each of the canvas's lines.
void byte_run(const VideoScreen& s, Payload in, const ChunkNotes& notes);
// FLI_COPY: the whole picture, row after row, as far as the payload goes.
void copy_picture(const VideoScreen& s, Payload in, const ChunkNotes& notes);

// The same on the player's screen shape (320 bytes a row, the 64 KiB window)
// from the given pixels on, [payload, end) read.
void decode_line_delta(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* pixels);
// line_count lines (the screen's height, 200).
void decode_byte_run(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* pixels,
                     std::uint16_t line_count);
// FLI_BLACK: bytes per row x height bytes of the canvas set to 0.
void clear_frame(const VideoScreen* s);
// Zeroes byte_count / 2 16-bit words (an odd last byte is left alone).
void clear_words(std::uint8_t* start, std::int32_t byte_count);
void fill_words(std::uint16_t value, std::uint8_t* destination, std::uint16_t count);
void copy_words(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count);

}  // namespace tw
