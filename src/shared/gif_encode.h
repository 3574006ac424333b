// An animated GIF encoder for indexed pictures of any size: each frame holds
// only the rectangle whose shown colours changed, with pixels that stay as
// they were made transparent where that codes shorter, and either the global
// table (the colours the first pictures show) with the fewest code bits
// its indices need, or a colour table of only the colours it uses, whichever
// of these codes smallest. Pictures that change nothing lengthen the frame
// before. Every frame stays on the screen as it is drawn (disposal "leave"),
// so a frame depends only on the picture before it: the frames are coded on
// several threads while the pictures after them are decoded, and written in
// order. The output is kept in memory piece by piece and handed to a sink as
// it grows.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw {

// Writes bytes somewhere; gives false when that failed.
using GifSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

struct GifPicture;
struct GifFrameJob;
struct GifWorkers;

struct GifEncoder {
    int width = 0;
    int height = 0;
    GifSink sink;
    bool failed = false;
    // The global table, as packed 8-bit RGB: the colours the first pictures'
    // frames code, each once, those most frames code first. Until it is made
    // the pictures are held (as many as fit in 32 MiB, at least one).
    std::shared_ptr<const std::vector<std::uint32_t>> global;
    std::vector<std::pair<std::shared_ptr<const GifPicture>, std::int64_t>> held;  // with their start
    // Colour: frames coding it << 32 | the order it was first seen in.
    std::unordered_map<std::uint32_t, std::uint64_t> held_uses;
    std::vector<std::vector<std::uint32_t>> held_sets;  // the colours each held frame codes
    std::shared_ptr<const GifPicture> last;             // the picture given last
    std::deque<std::shared_ptr<GifFrameJob>> queued;    // frames coded or being coded, in order
    std::size_t max_queued = 1;
    // The frame made last, waiting for its delay: it lasts until a picture
    // changes what is shown.
    bool pending = false;
    std::string pending_image;  // image descriptor, colour table, LZW data
    int pending_transparent = -1;
    std::int64_t pending_start = 0;       // when it is first shown, hundredths of a second
    std::string out;                      // bytes not yet handed to the sink
    std::shared_ptr<GifWorkers> workers;  // none: frames are coded on the caller's thread
    // A palette index shown transparent in every frame (-1: none). Each
    // frame is then drawn over a clear screen (disposal "restore", which
    // clears the frame's rectangle before the next), so that a pixel that
    // turns to that index turns clear: clear, the picture every frame is
    // coded against.
    int keyed = -1;
    std::shared_ptr<const GifPicture> clear;
};

// Begins a GIF of this size that loops forever, its frames coded on up to
// threads threads (1: on the caller's thread alone); the palette index
// transparent, when not -1, is shown transparent in every frame.
void gif_begin(GifEncoder& g, int width, int height, GifSink sink, int threads = 1, int transparent = -1);
// Adds a picture shown from start_cs (hundredths of a second from the start):
// width x height colour indices, stride bytes from row to row, and 256 RGB
// triples of 8 bits. The picture is copied. Gives false once the sink failed.
bool gif_add(GifEncoder& g, const std::uint8_t* pixels, std::size_t stride, const std::uint8_t* palette,
             std::int64_t start_cs);
// Ends the last frame at end_cs, writes the trailer and hands everything on.
bool gif_finish(GifEncoder& g, std::int64_t end_cs);

// The LZW data of a GIF image (minimum code size byte, sub-blocks, block
// terminator) for indices below 1 << min_code_size. Where alternatives is
// given, pixel i may be coded as indices[i] or as alternatives[i], whichever
// continues the string being coded. When the data would pass limit bytes the
// coding stops and gives false (out then holds a part of it).
bool gif_lzw(const std::uint8_t* indices, const std::uint8_t* alternatives, std::size_t count,
             int min_code_size, std::string& out, std::size_t limit = SIZE_MAX);

}  // namespace tw
