// An animated GIF encoder for indexed pictures of any size: each frame holds
// only the rectangle whose shown colours changed, with pixels that stay as
// they were made transparent, and a colour table of only the colours it uses,
// whichever of these codes smallest. Pictures that change nothing lengthen
// the frame before. The output is kept in memory piece by piece and handed to
// a sink as it grows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tw::tool {

// Writes bytes somewhere; gives false when that failed.
using GifSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

struct GifEncoder {
    int width = 0;
    int height = 0;
    GifSink sink;
    bool failed = false;
    std::vector<std::uint32_t> global;  // the global table: the first picture's 256 colours
    // The picture the GIF shows so far, as packed 8-bit RGB per pixel.
    std::vector<std::uint32_t> shown;
    // The frame made last, waiting for its delay: it lasts until a picture
    // changes what is shown.
    bool pending = false;
    std::string pending_image;  // image descriptor, colour table, LZW data
    int pending_transparent = -1;
    std::int64_t pending_start = 0;  // when it is first shown, hundredths of a second
    std::string out;                 // bytes not yet handed to the sink
};

// Begins a GIF of this size that loops forever.
void gif_begin(GifEncoder& g, int width, int height, GifSink sink);
// Adds a picture shown from start_cs (hundredths of a second from the start):
// width x height colour indices, stride bytes from row to row, and 256 RGB
// triples of 8 bits. Gives false once the sink failed.
bool gif_add(GifEncoder& g, const std::uint8_t* pixels, std::size_t stride, const std::uint8_t* palette,
             std::int64_t start_cs);
// Ends the last frame at end_cs, writes the trailer and hands everything on.
bool gif_finish(GifEncoder& g, std::int64_t end_cs);

// The LZW data of a GIF image (minimum code size byte, sub-blocks, block
// terminator) for indices below 1 << min_code_size. Where alternatives is
// given, pixel i may be coded as indices[i] or as alternatives[i], whichever
// continues the string being coded.
void gif_lzw(const std::uint8_t* indices, const std::uint8_t* alternatives, std::size_t count,
             int min_code_size, std::string& out);

}  // namespace tw::tool
