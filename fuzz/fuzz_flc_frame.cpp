// Arbitrary bytes as one FLC frame record on a picture of the size its first
// four bytes give (width and height, 16 bits each, little-endian; taken as 1
// to 512 each, to keep each input quick), decoded with the FLC chunk table and
// a note sink, the way tarnwick-tool check decodes an FLC file. The top two
// bits of the width word choose the pixels: 01 deep colour of 2 bytes a pixel
// (depth 15 and 16), 10 of 3 bytes (depth 24), with their chunk tables. The record
// lies in a block of its exact size, and the canvas has guard bytes behind
// it, so that a read past the record or a write past the picture is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fli/decoder.h"
#include "fli/deep_pixels.h"
#include "fli/format.h"

namespace {

void count_note(void* context, tw::Note, std::uint32_t, std::uint32_t) {
    ++*static_cast<std::uint32_t*>(context);
}

std::uint16_t side(const std::uint8_t* p) { return static_cast<std::uint16_t>(1 + tw::get_u16(p) % 512); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    if (size < 4) return 0;
    const std::uint16_t w = side(data);
    const std::uint16_t h = side(data + 2);
    const unsigned kind = get_u16(data) >> 14;
    const std::uint16_t bpp = kind == 1 ? 2 : kind == 2 ? 3 : 1;
    const ChunkTable& table = kind == 1 ? DEEP16_CHUNKS : kind == 2 ? DEEP24_CHUNKS : FLC_CHUNKS;
    const auto row = static_cast<std::uint16_t>(w * bpp);
    constexpr std::size_t GUARD = 64;
    constexpr std::uint8_t MARK = 0xA5;
    std::vector<std::uint8_t> pixels(std::size_t{row} * h + GUARD, MARK);
    std::vector<std::uint8_t> colors(768 + GUARD, MARK);
    VideoScreen canvas{0, 0, w, h, row, pixels.data(), colors.data(), std::uint32_t{row} * h};
    std::vector<std::uint8_t> record(data + 4, data + size);
    std::uint32_t notes = 0;
    const NoteSink sink{count_note, &notes};
    walk_frame(table, &canvas, record.data(), static_cast<std::uint32_t>(record.size()), 0, &sink);
    for (std::size_t i = std::size_t{row} * h; i < pixels.size(); ++i) {
        if (pixels[i] != MARK) __builtin_trap();
    }
    for (std::size_t i = 768; i < colors.size(); ++i) {
        if (colors[i] != MARK) __builtin_trap();
    }
    return 0;
}
