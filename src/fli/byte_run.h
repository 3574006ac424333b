// The byte run of FLC files by the picture's width, shared by the 8-bit
// decoder (FLI_BRUN) and the deep-colour one (DTA_BRUN), inside the fli layer
// only. Per line a packet count byte (a leftover of FLI that lines of more
// than 255 packets overflow: read, not used), then packets until the line's
// pixels are covered: a signed size byte, above 0 one pixel that is written
// size times, below 0 -size pixels that are copied. A packet that reaches
// past the line's end is cut there. A Pixels type gives BPP, the bytes a
// pixel, and fill(d, pixel, n): n bytes of the pixel at pixel repeated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fli/format.h"
#include "fli/notes.h"
#include "fli/payload.h"
#include "fli/runs.h"

namespace tw::byte_run {

template <typename Pixels>
void by_width(VideoScreen& s, Payload in, const ChunkNotes& notes) {
    constexpr std::uint32_t BPP = Pixels::BPP;
    // A packet read in place: its size byte and up to 128 pixels.
    constexpr std::size_t LONGEST = 1 + 128 * BPP;
    const std::uint32_t width = s.width;
    bool clipped = false;
    bool cut = false;
    std::uint32_t y = 0;
    for (; y < s.height && !cut; ++y) {
        if (payload_take(in, 1) == nullptr) {  // the packet count
            cut = true;
            break;
        }
        std::uint8_t* const row = s.pixels + std::size_t{y} * s.bytes_per_row;
        std::uint32_t x = 0;
        while (x < width) {
            const std::uint8_t* p = in.at;
            std::int8_t size = 0;
            std::uint32_t n = 0;
            const std::uint8_t* data = nullptr;
            if (payload_has(in, LONGEST)) {
                size = static_cast<std::int8_t>(p[0]);
                n = static_cast<std::uint32_t>(size >= 0 ? size : -size);
                data = p + 1;
                in.at = p + 1 + (size >= 0 ? BPP : n * BPP);
            } else {
                // Near the payload's end: every byte read is counted.
                const std::uint8_t* head = payload_take(in, 1);
                if (head == nullptr) {
                    cut = true;
                    break;
                }
                size = static_cast<std::int8_t>(head[0]);
                n = static_cast<std::uint32_t>(size >= 0 ? size : -size);
                const std::size_t want = size >= 0 ? BPP : std::size_t{n} * BPP;
                std::size_t got = 0;
                data = payload_take_up_to(in, want, &got);
                if (got < want) {
                    cut = true;
                    if (size >= 0) break;  // a repeat without its whole pixel writes nothing
                    n = static_cast<std::uint32_t>(got / BPP);
                }
            }
            std::uint32_t put = n;
            if (x + n > width) {
                clipped = true;
                put = width - x;
            }
            if (size >= 0) {
                Pixels::fill(row + std::size_t{x} * BPP, data, put * BPP);
            } else {
                runs::copy_run(row + std::size_t{x} * BPP, data, put * BPP);
            }
            x += n;
            if (cut) break;
        }
    }
    runs::mark_rows(s, 0, y < s.height ? y + 1 : s.height);
    if (cut) note(notes, Note::data_past_chunk);
    if (clipped) note(notes, Note::pixels_outside);
}

}  // namespace tw::byte_run
