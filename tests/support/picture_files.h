// Small PNG and GIF files made in memory with libpng and giflib, for the
// tests of make's picture readers and the seeds of their fuzz targets.
#pragma once

#include <cstdint>
#include <vector>

namespace tw::pictures {

using Bytes = std::vector<std::uint8_t>;

// A PNG of 8-bit samples: colour type 3 (indices and palette, RGB a colour)
// when indexed, else 2 (RGB) or 6 (RGBA) as channels says; interlaced
// (Adam7) when asked.
struct PngLayout {
    int width = 1;
    int height = 1;
    bool indexed = false;
    int channels = 3;  // 3 or 4 when not indexed
    bool interlaced = false;
    Bytes pixels;   // rows of width x (1 or channels) bytes
    Bytes palette;  // 3 bytes a colour when indexed
    // Other kinds: libpng's colour type (grey, grey and alpha) and bits a
    // sample (1 to 16); the rows then as many bytes as those make.
    int colour_type = -1;
    int depth = 8;
};
Bytes png_file(const PngLayout& layout);

// A GIF89a: a screen with a global colour table (none when empty), then
// frames, each with its graphics control (disposal, delay, transparency)
// and, when given, a local colour table.
struct GifColour {
    std::uint8_t r, g, b;
};
struct GifFrameSpec {
    int left = 0, top = 0, width = 1, height = 1;
    Bytes indices;
    std::vector<GifColour> local;
    int disposal = 0;
    int delay_cs = 10;
    int transparent = -1;
    bool interlaced = false;
};
Bytes gif_file(int width, int height, const std::vector<GifColour>& global,
               const std::vector<GifFrameSpec>& frames);

}  // namespace tw::pictures
