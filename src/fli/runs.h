// Runs of bytes written into a picture by the pixel decoders (fli/pixels.cpp,
// fli/flc_pixels.cpp), inside the fli layer only.
//
// Packets are short: most runs are a handful of pixels and none is longer
// than 128. Each run is written as a few fixed-size stores that exactly cover
// it (two overlapping ones for up to 16 bytes, 16-byte steps beyond), which the
// compiler turns into plain moves instead of a library call per packet.
#pragma once

#include <cstdint>
#include <cstring>

#include "fli/format.h"

namespace tw::runs {

inline void store8(std::uint8_t* d, std::uint64_t w) { std::memcpy(d, &w, 8); }
inline void store4(std::uint8_t* d, std::uint32_t w) { std::memcpy(d, &w, 4); }
inline void store2(std::uint8_t* d, std::uint16_t w) { std::memcpy(d, &w, 2); }

// n bytes of value from d on.
inline void fill_run(std::uint8_t* d, std::uint8_t value, std::uint32_t n) {
    if (n > 16) {
        const std::uint64_t w = value * 0x0101010101010101ULL;
        for (std::uint32_t i = 0; i + 16 < n; i += 16) {
            store8(d + i, w);
            store8(d + i + 8, w);
        }
        store8(d + n - 16, w);
        store8(d + n - 8, w);
    } else if (n >= 8) {
        const std::uint64_t w = value * 0x0101010101010101ULL;
        store8(d, w);
        store8(d + n - 8, w);
    } else if (n >= 4) {
        const std::uint32_t w = value * 0x01010101U;
        store4(d, w);
        store4(d + n - 4, w);
    } else if (n >= 2) {
        const auto w = static_cast<std::uint16_t>(value * 0x0101U);
        store2(d, w);
        store2(d + n - 2, w);
    } else if (n == 1) {
        *d = value;
    }
}

// n bytes from s to d (not overlapping).
inline void copy_run(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    if (n > 16) {
        for (std::uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        store8(d, a);
        store8(d + n - 8, b);
    } else if (n >= 4) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        store4(d, a);
        store4(d + n - 4, b);
    } else if (n >= 2) {
        std::uint16_t a = 0;
        std::uint16_t b = 0;
        std::memcpy(&a, s, 2);
        std::memcpy(&b, s + n - 2, 2);
        store2(d, a);
        store2(d + n - 2, b);
    } else if (n == 1) {
        *d = *s;
    }
}

// On an FLC canvas: rows first..end - 1 were written, and the span since the
// last clear (the two leading words) grows to hold them.
inline void mark_rows(VideoScreen& s, std::uint32_t first, std::uint32_t end) {
    if (first >= end) return;
    if (s.unused0 == s.unused1) {
        s.unused0 = static_cast<std::uint16_t>(first);
        s.unused1 = static_cast<std::uint16_t>(end);
        return;
    }
    if (first < s.unused0) s.unused0 = static_cast<std::uint16_t>(first);
    if (end > s.unused1) s.unused1 = static_cast<std::uint16_t>(end);
}

}  // namespace tw::runs
