// The pixel chunks of deep-colour FLC files (15- and 16-bit pixels of two
// bytes, 24-bit pixels of three), onto a canvas of any size: a VideoScreen
// whose width and height count pixels and whose bytes_per_row counts bytes
// (at least width x bytes a pixel). As on 8-bit FLC canvases, the two leading
// words hold the rows written since the last clear.
//
// What each chunk type means for a deep picture:
//  - FLI_BRUN (byte run): run-length packets over each line's width x bytes
//    a pixel bytes, counts in bytes; FLI_COPY and DTA_COPY: the whole picture,
//    lines exactly width pixels apart; FLI_BLACK: every byte 0. These are the
//    8-bit FLC decoders on lines that many bytes wide.
//  - DTA_BRUN: per line a packet count byte (read, not used: the width ends a
//    line) and packets of a signed size byte: above 0, one pixel follows and is
//    written size times; below 0, -size pixels follow and are copied.
//  - DELTA_FLC and DTA_LC: the word-oriented line delta with whole pixels:
//    a column skip counts pixels, a copy packet holds count pixels, a repeat
//    packet one pixel written -count times. The opcode for the last byte of an
//    odd-width 8-bit line carries no whole pixel and is passed over.
// Packets that reach past their line's end are cut there; nothing outside the
// payload is read and nothing outside the picture is written, checked once
// per packet.
#pragma once

#include <cstdint>

#include "fli/decoder.h"
#include "fli/flc_pixels.h"
#include "fli/format.h"
#include "fli/notes.h"
#include "fli/payload.h"

namespace tw {

// Bytes a pixel of a deep picture of this depth (15, 16 or 24); 0 for others.
inline constexpr unsigned deep_pixel_bytes(unsigned depth) {
    return depth == 15 || depth == 16 ? 2U : depth == 24 ? 3U : 0U;
}

// DTA_BRUN onto a canvas of pixels of bpp (2 or 3) bytes.
void deep_byte_run(VideoScreen& s, unsigned bpp, Payload in, const ChunkNotes& notes);
// DELTA_FLC and DTA_LC with whole pixels of bpp bytes.
DeltaResult decode_deep_delta(const std::uint8_t* p, const std::uint8_t* end, VideoScreen& s, unsigned bpp);
void deep_delta(VideoScreen& s, unsigned bpp, Payload in, const ChunkNotes& notes);
// FLI_BRUN, FLI_COPY (and DTA_COPY), FLI_BLACK on a deep canvas.
void deep_bytes_run(VideoScreen& s, unsigned bpp, Payload in, const ChunkNotes& notes);
void deep_copy(VideoScreen& s, unsigned bpp, Payload in, const ChunkNotes& notes);
void deep_clear(VideoScreen& s, unsigned bpp);

// The chunk types of deep FLC files, for pixels of 2 bytes (depth 15 and 16)
// and of 3 bytes (depth 24). The palette chunks (COLOR_256, FLI_COLOR) and
// PSTAMP carry nothing for a deep picture and are passed over, as is FLI_LC,
// whose one-byte pixels no deep writer uses.
extern const ChunkTable DEEP16_CHUNKS;
extern const ChunkTable DEEP24_CHUNKS;

// How a deep picture's pixels are laid out.
enum class DeepFormat : std::uint8_t {
    rgb555,  // little-endian words x RRRRR GGGGG BBBBB
    rgb565,  // little-endian words RRRRR GGGGGG BBBBB
    bgr24,   // three bytes: blue, green, red
};

// One row of width pixels at from, in the format, as 8-bit red, green, blue
// (3 x width bytes) at to. 5-bit values widen as (v << 3) | (v >> 2), 6-bit
// ones as (v << 2) | (v >> 4).
void deep_row_to_rgb(const std::uint8_t* from, std::uint32_t width, DeepFormat format, std::uint8_t* to);

}  // namespace tw
