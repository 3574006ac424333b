// DELTA_FLC, the word-oriented line delta of FLC files, onto a canvas of any
// size. Per line, opcode words come first: a line skip (top bits 11, a
// negative count), the last pixel of an odd-width line (top bits 10, the
// pixel in the low byte), and the packet count (top bits 00), which ends
// them. Each packet is a column skip byte and a signed word count: above 0,
// that many 2-byte words follow and are copied; below 0, one word follows and
// is written -count times.
#pragma once

#include <cstdint>

#include "fli/format.h"

namespace tw {

enum class DeltaStop : std::uint8_t {
    done,        // every line of the count decoded
    cut,         // the payload ends inside an opcode or packet: what was there is applied
    skip_past,   // line skips or the line count go past the picture's last line
    bad_opcode,  // an opcode word with top bits 01, which means nothing
};

struct DeltaResult {
    DeltaStop stop = DeltaStop::done;
    bool clipped = false;              // a packet reached past its line's end: cut at the line's end
    const std::uint8_t* at = nullptr;  // where it stopped (not done)
    std::uint16_t opcode = 0;          // bad_opcode: the word
};

// Applies the payload [p, end) to the canvas s (its width, height, bytes per
// row and pixels). Reads only inside the payload and writes only inside the
// picture, checking once per opcode or packet.
DeltaResult decode_delta_flc(const std::uint8_t* p, const std::uint8_t* end, const VideoScreen& s);

}  // namespace tw
