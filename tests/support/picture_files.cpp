/*
 * Builds PNG and GIF files in memory from plain descriptions. Each library writes through an
 * append callback that grows a byte vector, reached by the user pointer given when the writer is
 * set up. libpng's errors arrive as a long jump, which png_write turns into false; giflib's are
 * gathered in one flag. Both public functions throw std::runtime_error on failure, so a caller
 * never gets half a file.
 */
#include "picture_files.h"

#include <gif_lib.h>
#include <png.h>

#include <cstring>
#include <stdexcept>

namespace tw::pictures {
namespace {

void png_append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Nothing is buffered here, but libpng falls back on a stdio flush when it is given no function,
// and the user pointer is no FILE.
void png_no_flush(png_structp) {}

int gif_append(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    // giflib takes any count other than n as a failed write.
    return n;
}

// The caller frees the map. Unused entries are black: 5 colours make a table of 8 with 3 black
// ones at the end.
ColorMapObject* colour_map(const std::vector<GifColour>& colours) {
    // giflib's tables hold a power of two colours.
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    std::vector<GifColorType> all(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colours.size(); ++i) all[i] = {colours[i].r, colours[i].g, colours[i].b};
    return GifMakeMapObject(size, all.data());
}

}  // namespace

namespace {

int colour_type(const PngLayout& layout) {
    // An explicit type wins over indexed and channels; -1 leaves the choice to them.
    if (layout.colour_type >= 0) return layout.colour_type;
    return layout.indexed         ? PNG_COLOR_TYPE_PALETTE
           : layout.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                  : PNG_COLOR_TYPE_RGB;
}

std::size_t row_bytes(const PngLayout& layout) {
    const int type = colour_type(layout);
    const int samples = type == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                        : type == PNG_COLOR_TYPE_RGB        ? 3
                        : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                            : 1;
    // Rounded up to whole bytes: 5 grey pixels of 1 bit take (5 + 7) / 8 = 1 byte, 3 RGB pixels of
    // 16 bits take (144 + 7) / 8 = 18.
    return (static_cast<std::size_t>(layout.width) * samples * layout.depth + 7) / 8;
}

// The part that may jump out on an error: plain data only, the buffers the
// caller's.
bool png_write(const PngLayout& layout, Bytes* out, const png_color* colours, int count, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error in any call below lands here a second time with a nonzero value, and the
    // cleanup runs. The null checks come first because png_jmpbuf needs a valid png. Neither
    // pointer changes after setjmp, so both still hold after the jump.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, png_append, png_no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width), static_cast<png_uint_32>(layout.height),
                 layout.depth, colour_type(layout),
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette must be set before png_write_info, which writes it out ahead of the pixels.
    if (colour_type(layout) == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, colours, count);
    png_write_info(png, info);
    // Makes all the Adam7 passes itself when interlacing is on, so the rows are the full picture
    // either way.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Bytes png_file(const PngLayout& layout) {
    std::vector<png_color> colours;
    // A colour cut short at the end is dropped: 7 palette bytes give 2 colours.
    for (std::size_t i = 0; i + 2 < layout.palette.size(); i += 3)
        colours.push_back(png_color{layout.palette[i], layout.palette[i + 1], layout.palette[i + 2]});
    const std::size_t row = row_bytes(layout);
    Bytes pixels = layout.pixels;
    // Missing pixels become 0 and surplus ones are cut, so each row pointer below has a whole row
    // behind it. The buffer must not be resized after those pointers are taken.
    pixels.resize(row * static_cast<std::size_t>(layout.height));
    std::vector<png_bytep> rows(static_cast<std::size_t>(layout.height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + row * y;
    Bytes out;
    if (!png_write(layout, &out, colours.data(), static_cast<int>(colours.size()), rows.data()))
        throw std::runtime_error("libpng could not write the picture");
    return out;
}

Bytes gif_file(int width, int height, const std::vector<GifColour>& global,
               const std::vector<GifFrameSpec>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_append, &error);
    if (gif == nullptr) throw std::runtime_error("giflib could not start the picture");
    // Asks for GIF89a, the version that has graphics control extensions.
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = global.empty() ? nullptr : colour_map(global);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK;
    // giflib made its own copy of the table, so this one is freed whether or not the call
    // succeeded.
    if (map != nullptr) GifFreeMapObject(map);
    for (const GifFrameSpec& f : frames) {
        // After a failure the remaining frames are skipped, but the close below still runs and
        // releases the writer.
        if (!ok) break;
        // A transparent index of -1 is giflib's value for no transparent colour. The delay is in
        // hundredths of a second.
        GraphicsControlBlock gcb{f.disposal, false, f.delay_cs, f.transparent};
        GifByteType extension[4];
        const auto length = static_cast<int>(EGifGCBToExtension(&gcb, extension));
        // A graphics control applies to the image that follows it, so it goes out before the image
        // descriptor.
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, length, extension) == GIF_OK;
        ColorMapObject* local = f.local.empty() ? nullptr : colour_map(f.local);
        ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local) == GIF_OK;
        if (local != nullptr) GifFreeMapObject(local);
        Bytes indices = f.indices;
        // Short index data is filled up with colour 0, so every line written lies inside the
        // buffer.
        indices.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
        // Interlaced rows go in the four passes' order.
        static const int START[4] = {0, 4, 2, 1};
        static const int STEP[4] = {8, 8, 4, 2};
        // With 10 interlaced rows the passes write 0 8, then 4, then 2 6, then 1 3 5 7 9. giflib
        // only marks the image as interlaced; the order of the lines is up to the caller. Without
        // interlacing a single pass takes the rows from top to bottom.
        for (int pass = 0; pass < (f.interlaced ? 4 : 1) && ok; ++pass) {
            for (int y = f.interlaced ? START[pass] : 0; y < f.height && ok;
                 y += f.interlaced ? STEP[pass] : 1)
                ok = EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * f.width, f.width) ==
                     GIF_OK;
        }
        // giflib keeps a copy of a local table that the next frame and the
        // close do not free.
        if (gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            // Cleared so that neither the next frame nor the close meets the freed table.
            gif->Image.ColorMap = nullptr;
        }
    }
    // Closing writes the end of the file and frees gif, so its own failure counts too and gif is
    // not used afterwards.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    if (!ok) throw std::runtime_error("giflib could not write the picture");
    return out;
}

}  // namespace tw::pictures
