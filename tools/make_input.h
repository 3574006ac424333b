// The pictures `make` encodes, read from PNG files and animated GIFs: each
// picture either indexed (colour indices and its own 256 colours) or RGB,
// then all brought to indices over palettes for the encoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tw::tool {

struct SourcePicture {
    int width = 0;
    int height = 0;
    bool indexed = false;
    std::vector<std::uint8_t> pixels;         // indices, or R, G, B, A (A 255) a pixel
    std::array<std::uint8_t, 768> palette{};  // 8-bit colours of an indexed picture
    int delay_cs = -1;                        // a GIF's delay in 1/100 s, -1 for none
};

// Reads one PNG: palette images keep their indices and colours, every other
// kind becomes RGB (alpha composed over black). Gives false with the reason.
bool read_png_picture(const std::string& path, SourcePicture& out, std::string* why);
// Reads an animated GIF into the pictures a browser shows: each frame drawn
// over the one before with its transparency and the disposal of the frame
// before (restore to background leaves black), its local or the global
// colours, and its delay (browsers show delays of 0 and 1 as 10).
bool read_gif_pictures(const std::string& path, std::vector<SourcePicture>& out, std::string* why);

// Scales a picture into width x height, nearest neighbour, keeping its
// proportions, centred on black (an indexed picture: its darkest colour).
SourcePicture fit_picture(const SourcePicture& in, int width, int height);

// Brings every picture to indices: indexed pictures keep theirs and their
// palettes; RGB ones take an exact palette when all of them hold at most 256
// colours together, else one palette for all quantised with libimagequant
// (dithered with dither), and a palette of its own for a picture that one
// serves badly. Gives false with the reason.
struct IndexedPicture {
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 768> palette{};
};
bool index_pictures(std::vector<SourcePicture>& in, bool dither, std::vector<IndexedPicture>& out,
                    std::string* why);

}  // namespace tw::tool
