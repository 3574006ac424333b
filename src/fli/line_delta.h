// The walk of the word-oriented line delta (DELTA_FLC, and DTA_LC of deep
// colour), shared by the 8-bit and the deep-colour decoders, inside the fli
// layer only. What a count and a skip mean is the pixels': a Pixels type
// gives
//  - UNIT: the bytes a packet count counts (2 for 8-bit words, a pixel's
//    bytes for deep colour), and GRAIN: the bytes a packet cut short keeps
//    whole (1; a pixel's bytes);
//  - SKIP: the bytes a column skip counts (1; a pixel's bytes);
//  - fill(d, unit, n): n bytes of the unit repeated (n may end inside a unit
//    where a line ends there), copy(d, s, n): n bytes;
//  - last(pixel, word): the opcode of the last pixel of an odd-width 8-bit
//    line; gives whether it wrote.
// Bounds are checked once per opcode or packet.
#pragma once

#include <cstdint>

#include "fli/flc_pixels.h"
#include "fli/format.h"
#include "fli/runs.h"

namespace tw::line_delta {

using runs::mark_rows;

template <typename Pixels>
DeltaResult walk(const std::uint8_t* p, const std::uint8_t* end, VideoScreen& s) {
    constexpr std::uint32_t UNIT = Pixels::UNIT;
    DeltaResult r;
    std::uint32_t first_row = 0xFFFFFFFFU;  // the rows written
    std::uint32_t end_row = 0;
    const auto stop = [&](DeltaStop why, const std::uint8_t* at) {
        r.stop = why;
        r.at = at;
        if (first_row < end_row) mark_rows(s, first_row, end_row);
        return r;
    };
    if (end - p < 2) return stop(DeltaStop::cut, p);
    std::uint32_t lines = get_u16(p);
    p += 2;
    const std::uint32_t width = std::uint32_t{s.width} * Pixels::SKIP;  // in bytes
    const std::uint32_t height = s.height;
    std::uint32_t y = 0;
    for (; lines != 0; --lines, ++y) {
        // Skips and lines each move y on by at least one, so this also
        // bounds a line count or skips that ask for more lines than there are.
        if (y >= height) return stop(DeltaStop::skip_past, p);
        std::uint32_t word = 0;
        for (;;) {
            if (end - p < 2) return stop(DeltaStop::cut, p);
            word = get_u16(p);
            if (word < 0x4000) break;  // the packet count
            if (word >= 0xC000) {
                y += 0x10000U - word;  // a line skip
                if (y >= height) return stop(DeltaStop::skip_past, p);
            } else if (word >= 0x8000) {
                if (Pixels::last(s.pixels + std::size_t{y} * s.bytes_per_row + width - 1, word)) {
                    if (y < first_row) first_row = y;
                    if (y + 1 > end_row) end_row = y + 1;
                }
            } else {
                r.opcode = static_cast<std::uint16_t>(word);
                return stop(DeltaStop::bad_opcode, p);
            }
            p += 2;
        }
        p += 2;
        std::uint8_t* const line = s.pixels + std::size_t{y} * s.bytes_per_row;
        if (word != 0) {
            if (y < first_row) first_row = y;
            if (y + 1 > end_row) end_row = y + 1;
        }
        std::uint32_t x = 0;  // in bytes
        for (; word != 0; --word) {
            if (end - p < 2) return stop(DeltaStop::cut, p);
            x += std::uint32_t{p[0]} * Pixels::SKIP;
            const auto count = static_cast<std::int8_t>(p[1]);
            p += 2;
            if (count >= 0) {
                std::uint32_t n = UNIT * static_cast<std::uint8_t>(count);
                const auto have = static_cast<std::uint32_t>(end - p);
                const bool cut = have < n;
                if (cut) n = have - have % Pixels::GRAIN;
                if (x + n <= width) {
                    Pixels::copy(line + x, p, n);
                } else {
                    r.clipped = true;
                    if (x < width) Pixels::copy(line + x, p, width - x);
                }
                if (cut) return stop(DeltaStop::cut, end);
                p += n;
                x += n;
            } else {
                if (end - p < static_cast<std::ptrdiff_t>(UNIT)) return stop(DeltaStop::cut, p);
                const std::uint32_t n = UNIT * static_cast<std::uint32_t>(-count);
                if (x + n <= width) {
                    Pixels::fill(line + x, p, n);
                } else {
                    r.clipped = true;
                    if (x < width) Pixels::fill(line + x, p, width - x);
                }
                p += UNIT;
                x += n;
            }
        }
    }
    if (first_row < end_row) mark_rows(s, first_row, end_row);
    return r;
}

}  // namespace tw::line_delta
