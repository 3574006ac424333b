#include "fli/flc_pixels.h"

#include <cstring>

namespace tw {
namespace {

// n bytes from s to d as a few fixed-size moves (packets are short).
inline void copy_bytes(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    if (n > 16) {
        for (std::uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

// n bytes (even) of the pair a, b repeated, from d on.
inline void fill_pairs(std::uint8_t* d, std::uint8_t a, std::uint8_t b, std::uint32_t n) {
    const std::uint64_t w = (std::uint64_t{a} | (std::uint64_t{b} << 8)) * 0x0001000100010001ULL;
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(d + i, &w, 8);
    for (; i < n; i += 2) {
        d[i] = a;
        d[i + 1] = b;
    }
}

}  // namespace

DeltaResult decode_delta_flc(const std::uint8_t* p, const std::uint8_t* end, const VideoScreen& s) {
    DeltaResult r;
    const auto stop = [&r](DeltaStop why, const std::uint8_t* at) {
        r.stop = why;
        r.at = at;
        return r;
    };
    if (end - p < 2) return stop(DeltaStop::cut, p);
    std::uint32_t lines = get_u16(p);
    p += 2;
    const std::uint32_t width = s.width;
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
                s.pixels[std::size_t{y} * s.bytes_per_row + width - 1] = static_cast<std::uint8_t>(word);
            } else {
                r.opcode = static_cast<std::uint16_t>(word);
                return stop(DeltaStop::bad_opcode, p);
            }
            p += 2;
        }
        p += 2;
        std::uint8_t* const row = s.pixels + std::size_t{y} * s.bytes_per_row;
        std::uint32_t x = 0;
        for (; word != 0; --word) {
            if (end - p < 2) return stop(DeltaStop::cut, p);
            x += p[0];
            const auto count = static_cast<std::int8_t>(p[1]);
            p += 2;
            if (count >= 0) {
                std::uint32_t n = 2U * static_cast<std::uint32_t>(count);
                const auto have = static_cast<std::uint32_t>(end - p);
                const bool cut = have < n;
                if (cut) n = have;
                if (x + n <= width) {
                    copy_bytes(row + x, p, n);
                } else {
                    r.clipped = true;
                    if (x < width) copy_bytes(row + x, p, width - x);
                }
                if (cut) return stop(DeltaStop::cut, end);
                p += n;
                x += n;
            } else {
                if (end - p < 2) return stop(DeltaStop::cut, p);
                const std::uint32_t n = 2U * static_cast<std::uint32_t>(-count);
                if (x + n <= width) {
                    fill_pairs(row + x, p[0], p[1], n);
                } else {
                    r.clipped = true;
                    if (x < width) {
                        const std::uint32_t room = width - x;
                        fill_pairs(row + x, p[0], p[1], room & ~1U);
                        if (room % 2 != 0) row[x + room - 1] = p[0];
                    }
                }
                p += 2;
                x += n;
            }
        }
    }
    return r;
}

}  // namespace tw
