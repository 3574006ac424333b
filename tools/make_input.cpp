#include "make_input.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace tw::tool {
namespace {

// The largest picture side read: what FLC files hold.
constexpr std::uint32_t SIDE_MAX = 8192;

struct PngError {
    char text[200] = "";
};

void png_error_to_text(png_structp png, png_const_charp message) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(e->text, sizeof e->text, "%s", message);
    png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The part of a PNG read that may jump out on an error: only plain data
// lives in it, so nothing is skipped by the jump.
bool read_png_rows(std::FILE* file, SourcePicture& out, PngError& error) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, png_error_to_text, png_warning_ignored);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, SIDE_MAX, SIDE_MAX);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.indexed = type == PNG_COLOR_TYPE_PALETTE;
    if (out.indexed) {
        if (depth < 8) png_set_packing(png);
        png_colorp colors = nullptr;
        int count = 0;
        out.palette.fill(0);
        if (png_get_PLTE(png, info, &colors, &count) != 0) {
            for (int i = 0; i < count && i < 256; ++i) {
                out.palette[3 * i] = colors[i].red;
                out.palette[3 * i + 1] = colors[i].green;
                out.palette[3 * i + 2] = colors[i].blue;
            }
        }
    } else {
        png_set_expand(png);
        png_set_strip_16(png);
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    const std::size_t expect = out.indexed ? width : std::size_t{width} * 4;
    if (row_bytes != expect) png_error(png, "unexpected row layout");
    out.pixels.resize(row_bytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixels.data() + y * row_bytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Alpha composed over black.
void over_black(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k) rgba[i + k] = static_cast<std::uint8_t>((rgba[i + k] * a + 127) / 255);
        rgba[i + 3] = 255;
    }
}

}  // namespace

bool read_png_picture(const std::string& path, SourcePicture& out, std::string* why) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    unsigned char signature[8] = {};
    if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        *why = "is not a PNG picture";
        return false;
    }
    std::rewind(file.get());
    PngError error;
    out = SourcePicture{};
    if (!read_png_rows(file.get(), out, error)) {
        *why = std::string("is not a readable PNG picture: ") +
               (error.text[0] != 0 ? error.text : "out of memory");
        return false;
    }
    if (!out.indexed) over_black(out.pixels);
    return true;
}

bool read_gif_pictures(const std::string& path, std::vector<SourcePicture>& out, std::string* why) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) {
        *why = std::string("is not a readable GIF: ") + GifErrorString(error);
        return false;
    }
    const auto fail = [&](const std::string& text) {
        *why = text;
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
        return false;
    };
    if (DGifSlurp(gif) != GIF_OK)
        return fail(std::string("is not a readable GIF: ") + GifErrorString(gif->Error));
    const int sw = gif->SWidth;
    const int sh = gif->SHeight;
    if (sw <= 0 || sh <= 0 || static_cast<std::uint32_t>(sw) > SIDE_MAX ||
        static_cast<std::uint32_t>(sh) > SIDE_MAX) {
        return fail("is a GIF of " + std::to_string(sw) + " x " + std::to_string(sh) +
                    " pixels; pictures of 1 to 8192 pixels a side are read");
    }
    if (gif->ImageCount < 1) return fail("is a GIF without pictures");
    const std::size_t area = static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh);
    std::vector<std::uint8_t> canvas(area * 4, 0);
    for (std::size_t i = 3; i < canvas.size(); i += 4) canvas[i] = 255;
    std::vector<std::uint8_t> saved;
    out.clear();
    for (int n = 0; n < gif->ImageCount; ++n) {
        const SavedImage& image = gif->SavedImages[n];
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, n, &gcb);
        const ColorMapObject* map =
            image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (map == nullptr)
            return fail("is a GIF whose picture " + std::to_string(n + 1) + " has no colours");
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
        const int left = image.ImageDesc.Left;
        const int top = image.ImageDesc.Top;
        const int iw = image.ImageDesc.Width;
        const int ih = image.ImageDesc.Height;
        if (image.RasterBits == nullptr || iw <= 0 || ih <= 0) return fail("is a GIF with an empty picture");
        for (int y = 0; y < ih; ++y) {
            const int cy = top + y;
            if (cy < 0 || cy >= sh) continue;
            for (int x = 0; x < iw; ++x) {
                const int cx = left + x;
                if (cx < 0 || cx >= sw) continue;
                const int index = image.RasterBits[static_cast<std::size_t>(y) * iw + x];
                if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
                std::uint8_t* p = canvas.data() + (static_cast<std::size_t>(cy) * sw + cx) * 4;
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
            }
        }
        SourcePicture pic;
        pic.width = sw;
        pic.height = sh;
        pic.pixels = canvas;
        pic.delay_cs = gcb.DelayTime <= 1 ? 10 : gcb.DelayTime;
        out.push_back(std::move(pic));
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = std::max(top, 0); y < std::min(top + ih, sh); ++y) {
                for (int x = std::max(left, 0); x < std::min(left + iw, sw); ++x) {
                    std::uint8_t* p = canvas.data() + (static_cast<std::size_t>(y) * sw + x) * 4;
                    p[0] = p[1] = p[2] = 0;
                }
            }
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = saved;
        }
    }
    DGifCloseFile(gif, &error);
    return true;
}

SourcePicture fit_picture(const SourcePicture& in, int width, int height) {
    SourcePicture out;
    out.width = width;
    out.height = height;
    out.indexed = in.indexed;
    out.palette = in.palette;
    out.delay_cs = in.delay_cs;
    const int bpp = in.indexed ? 1 : 4;
    // The picture's size within the frame: the largest with its proportions.
    int fw = width;
    int fh = static_cast<int>((static_cast<std::int64_t>(in.height) * width + in.width / 2) / in.width);
    if (fh > height) {
        fh = height;
        fw = static_cast<int>((static_cast<std::int64_t>(in.width) * height + in.height / 2) / in.height);
    }
    fw = std::clamp(fw, 1, width);
    fh = std::clamp(fh, 1, height);
    const int ox = (width - fw) / 2;
    const int oy = (height - fh) / 2;
    std::uint8_t fill[4] = {0, 0, 0, 255};
    if (in.indexed) {
        int darkest = 0;
        int least = 1 << 30;
        for (int i = 0; i < 256; ++i) {
            const int v = in.palette[3 * i] * 3 + in.palette[3 * i + 1] * 6 + in.palette[3 * i + 2];
            if (v < least) {
                least = v;
                darkest = i;
            }
        }
        fill[0] = static_cast<std::uint8_t>(darkest);
    }
    out.pixels.resize(static_cast<std::size_t>(width) * height * bpp);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* d = out.pixels.data() + (static_cast<std::size_t>(y) * width + x) * bpp;
            if (x < ox || x >= ox + fw || y < oy || y >= oy + fh) {
                std::memcpy(d, fill, static_cast<std::size_t>(bpp));
                continue;
            }
            const auto sx = static_cast<int>((static_cast<std::int64_t>(x - ox) * in.width) / fw);
            const auto sy = static_cast<int>((static_cast<std::int64_t>(y - oy) * in.height) / fh);
            std::memcpy(d, in.pixels.data() + (static_cast<std::size_t>(sy) * in.width + sx) * bpp,
                        static_cast<std::size_t>(bpp));
        }
    }
    return out;
}

namespace {

// An exact palette for RGB pictures of at most 256 colours together, in the
// order they first appear; false when there are more.
bool exact_palette(const std::vector<SourcePicture>& in, std::vector<IndexedPicture>& out) {
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    std::array<std::uint8_t, 768> palette{};
    std::uint32_t last = 0xFFFFFFFFU;
    std::uint8_t last_index = 0;
    for (const SourcePicture& p : in) {
        for (std::size_t i = 0; i + 3 < p.pixels.size(); i += 4) {
            const std::uint32_t rgb = p.pixels[i] | (p.pixels[i + 1] << 8) | (p.pixels[i + 2] << 16);
            if (rgb == last) continue;
            last = rgb;
            const auto found = index.find(rgb);
            if (found != index.end()) {
                last_index = found->second;
                continue;
            }
            if (index.size() == 256) return false;
            last_index = static_cast<std::uint8_t>(index.size());
            index.emplace(rgb, last_index);
            std::memcpy(palette.data() + 3 * last_index, p.pixels.data() + i, 3);
        }
    }
    out.clear();
    for (const SourcePicture& p : in) {
        IndexedPicture q;
        q.palette = palette;
        q.pixels.resize(p.pixels.size() / 4);
        last = 0xFFFFFFFFU;
        for (std::size_t i = 0, j = 0; j < q.pixels.size(); i += 4, ++j) {
            const std::uint32_t rgb = p.pixels[i] | (p.pixels[i + 1] << 8) | (p.pixels[i + 2] << 16);
            if (rgb != last) {
                last = rgb;
                last_index = index.at(rgb);
            }
            q.pixels[j] = last_index;
        }
        out.push_back(std::move(q));
    }
    return true;
}

struct LiqDone {
    liq_attr* attr = nullptr;
    liq_histogram* histogram = nullptr;
    liq_result* result = nullptr;
    ~LiqDone() {
        if (result != nullptr) liq_result_destroy(result);
        if (histogram != nullptr) liq_histogram_destroy(histogram);
        if (attr != nullptr) liq_attr_destroy(attr);
    }
};

// One palette for the pictures given, each remapped to it.
bool quantise(const std::vector<const SourcePicture*>& in, bool dither, std::vector<IndexedPicture>& out,
              std::string* why) {
    LiqDone liq;
    liq.attr = liq_attr_create();
    if (liq.attr == nullptr) {
        *why = "cannot quantise the colours: out of memory";
        return false;
    }
    liq_set_max_colors(liq.attr, 256);
    liq.histogram = liq_histogram_create(liq.attr);
    for (const SourcePicture* pp : in) {
        const SourcePicture& p = *pp;
        liq_image* image = liq_image_create_rgba(liq.attr, p.pixels.data(), p.width, p.height, 0);
        if (image == nullptr) {
            *why = "cannot quantise the colours of a picture";
            return false;
        }
        const liq_error added = liq_histogram_add_image(liq.histogram, liq.attr, image);
        liq_image_destroy(image);
        if (added != LIQ_OK) {
            *why = "cannot quantise the colours of a picture";
            return false;
        }
    }
    if (liq_histogram_quantize(liq.histogram, liq.attr, &liq.result) != LIQ_OK) {
        *why = "cannot quantise the colours";
        return false;
    }
    liq_set_dithering_level(liq.result, dither ? 1.0F : 0.0F);
    out.clear();
    for (const SourcePicture* pp : in) {
        const SourcePicture& p = *pp;
        liq_image* image = liq_image_create_rgba(liq.attr, p.pixels.data(), p.width, p.height, 0);
        IndexedPicture q;
        q.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
        const liq_error e =
            image == nullptr ? LIQ_OUT_OF_MEMORY
                             : liq_write_remapped_image(liq.result, image, q.pixels.data(), q.pixels.size());
        if (image != nullptr) liq_image_destroy(image);
        if (e != LIQ_OK) {
            *why = "cannot quantise the colours of a picture";
            return false;
        }
        const liq_palette* palette = liq_get_palette(liq.result);
        for (unsigned i = 0; i < palette->count && i < 256; ++i) {
            q.palette[3 * i] = palette->entries[i].r;
            q.palette[3 * i + 1] = palette->entries[i].g;
            q.palette[3 * i + 2] = palette->entries[i].b;
        }
        out.push_back(std::move(q));
    }
    return true;
}

// Mean squared error a channel of a picture's colours as indexed.
double error_of(const SourcePicture& p, const IndexedPicture& q) {
    double sum = 0;
    for (std::size_t i = 0; i < q.pixels.size(); ++i) {
        const std::uint8_t* rgb = q.palette.data() + 3 * q.pixels[i];
        for (int k = 0; k < 3; ++k) {
            const double d = static_cast<double>(int{p.pixels[4 * i + k]} - int{rgb[k]});
            sum += d * d;
        }
    }
    return q.pixels.empty() ? 0 : sum / (3.0 * static_cast<double>(q.pixels.size()));
}

// One palette for all pictures; a picture it serves badly (an error of more
// than 4 levels a channel, and more than twice what a palette of its own
// gives) gets a palette of its own.
bool quantise_all(const std::vector<SourcePicture>& in, bool dither, std::vector<IndexedPicture>& out,
                  std::string* why) {
    std::vector<const SourcePicture*> all;
    all.reserve(in.size());
    for (const SourcePicture& p : in) all.push_back(&p);
    if (!quantise(all, dither, out, why)) return false;
    if (in.size() < 2) return true;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double shared = error_of(in[i], out[i]);
        if (shared <= 16.0) continue;
        std::vector<IndexedPicture> own;
        if (!quantise({&in[i]}, dither, own, why)) return false;
        if (error_of(in[i], own[0]) * 2.0 < shared) out[i] = std::move(own[0]);
    }
    return true;
}

}  // namespace

bool index_pictures(std::vector<SourcePicture>& in, bool dither, std::vector<IndexedPicture>& out,
                    std::string* why) {
    const bool all_indexed =
        std::all_of(in.begin(), in.end(), [](const SourcePicture& p) { return p.indexed; });
    if (all_indexed) {
        out.clear();
        for (SourcePicture& p : in) {
            IndexedPicture q;
            q.pixels = std::move(p.pixels);
            q.palette = p.palette;
            out.push_back(std::move(q));
        }
        return true;
    }
    // Mixed: the indexed pictures become RGB with their colours.
    for (SourcePicture& p : in) {
        if (!p.indexed) continue;
        std::vector<std::uint8_t> rgba(p.pixels.size() * 4);
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
            std::memcpy(rgba.data() + 4 * i, p.palette.data() + 3 * p.pixels[i], 3);
            rgba[4 * i + 3] = 255;
        }
        p.pixels = std::move(rgba);
        p.indexed = false;
    }
    if (exact_palette(in, out)) return true;
    return quantise_all(in, dither, out, why);
}

}  // namespace tw::tool
