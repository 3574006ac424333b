// A picture of any size and pixel width for the decoder tests, with guard
// bytes behind every row and a row of them above and below, so that a test
// sees every byte a decoder wrote outside the picture.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fli/format.h"
#include "fli/writer.h"

namespace tw {

inline constexpr std::uint8_t PICTURE_GUARD = 0xEE;

struct GuardedPicture {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bpp;  // bytes a pixel
    std::uint32_t pad;  // guard bytes behind each row
    fliw::Bytes bytes;
    VideoScreen s{};
    // Every pixel byte set to fill, every other byte a guard.
    GuardedPicture(std::uint32_t w, std::uint32_t h, std::uint32_t bytes_per_pixel, std::uint8_t fill,
                   std::uint32_t guard_bytes)
        : width(w), height(h), bpp(bytes_per_pixel), pad(guard_bytes) {
        bytes.assign(std::size_t{row()} * (h + 2), PICTURE_GUARD);
        for (std::uint32_t y = 0; y < h; ++y) std::fill_n(at(0, y), std::size_t{w} * bpp, fill);
        s.width = static_cast<std::uint16_t>(w);
        s.height = static_cast<std::uint16_t>(h);
        s.bytes_per_row = static_cast<std::uint16_t>(row());
        s.pixels = at(0, 0);
    }
    std::uint32_t row() const { return width * bpp + pad; }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        return &bytes[std::size_t{y + 1} * row() + x * bpp];
    }
    bool guards_intact() {
        fliw::Bytes b = bytes;
        for (std::uint32_t y = 0; y < height; ++y)
            std::fill_n(b.begin() + (at(0, y) - bytes.data()), std::size_t{width} * bpp, PICTURE_GUARD);
        return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == PICTURE_GUARD; });
    }
};

}  // namespace tw
