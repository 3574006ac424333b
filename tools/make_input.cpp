/*
 * Turns PNG and GIF files into a run of pictures, scales them into a fixed frame and reduces them
 * to at most 256 colours. source_next walks the file list and hands out one picture per call,
 * drawing a GIF's frames onto the canvas kept in GifStream. Colours are settled over two passes:
 * the pictures are first added to a ColourPlan, as an exact colour list or a histogram, and then
 * each is indexed by plan_index, with source_rewind going back to the start in between. The plan
 * functions read four bytes a pixel, so an indexed picture has to go through to_rgba first.
 * Functions that take a why pointer put the reason for a failure there.
 */
#include "make_input.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>

// The OpenMP runtime libimagequant brings, where its build has one: the
// symbol is weak, there only when the library brought it.
extern "C" void omp_set_num_threads(int count) __attribute__((weak));

namespace tw::tool {
namespace {

// The largest picture side read: what FLC files hold.
constexpr std::uint32_t SIDE_MAX = 8192;

// Carries libpng's message past the long jump. It starts empty, and read_png takes a text still
// empty after a failure to mean that libpng's structures could not be made.
struct PngError {
    char text[200] = "";
};

// libpng requires that an error handler does not return, so this one jumps to the setjmp in
// read_png_rows. The text is copied first, cut at 199 characters.
void png_error_to_text(png_structp png, png_const_charp message) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(e->text, sizeof e->text, "%s", message);
    png_longjmp(png, 1);
}
// Given to libpng in place of a null pointer, which would select its default handler and print
// warnings to stderr.
void png_warning_ignored(png_structp, png_const_charp) {}

// unique_ptr calls its deleter only for a pointer that is not null, so a failed fopen never
// reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The part of a PNG read that may jump out on an error: only plain data
// lives in it, so nothing is skipped by the jump (the rows' pointers are the
// caller's, whose destructor the jump does not pass over).
bool read_png_rows(std::FILE* file, SourcePicture& out, std::vector<png_bytep>& rows, PngError& error,
                   bool header_only) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, png_error_to_text, png_warning_ignored);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Every later libpng error lands here, png_error below included, so both structures are freed
    // in one place. It has to stand before the first call that reads the file.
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
    if (header_only) {
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    if (out.indexed) {
        // Gives pixels of 1, 2 or 4 bits a byte each, so that a row is width bytes whatever the
        // file's depth.
        if (depth < 8) png_set_packing(png);
        png_colorp colors = nullptr;
        int count = 0;
        // A PNG palette may have fewer than 256 entries; those past its end stay black.
        out.palette.fill(0);
        if (png_get_PLTE(png, info, &colors, &count) != 0) {
            for (int i = 0; i < count && i < 256; ++i) {
                out.palette[3 * i] = colors[i].red;
                out.palette[3 * i + 1] = colors[i].green;
                out.palette[3 * i + 2] = colors[i].blue;
            }
        }
    } else {
        // Together these calls bring every other PNG kind to 8-bit RGBA: grey of few bits is
        // widened, transparency given as a single colour becomes alpha, 16-bit samples are cut to
        // 8, and 0xFF is put in where there is no alpha.
        png_set_expand(png);
        png_set_strip_16(png);
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // Settles the row layout after the transformations asked for above, so they must all come
    // before it and png_get_rowbytes after it.
    png_read_update_info(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    const std::size_t expect = out.indexed ? width : std::size_t{width} * 4;
    // The pixel buffer is sized from row_bytes and later read as 1 or 4 bytes a pixel, so the two
    // must agree. The error takes the same jump as libpng's own.
    if (row_bytes != expect) png_error(png, "unexpected row layout");
    out.pixels.resize(row_bytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixels.data() + y * row_bytes;
    png_read_image(png, rows.data());
    // Reads the chunks after the picture data, so an error there also fails the read.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Alpha composed over black.
void over_black(std::vector<std::uint8_t>& rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to the nearest level: a sample of 200 with alpha 128 gives (25600 +
        // 127) / 255 = 100. Alpha 0 gives black.
        for (int k = 0; k < 3; ++k) rgba[i + k] = static_cast<std::uint8_t>((rgba[i + k] * a + 127) / 255);
        rgba[i + 3] = 255;
    }
}

}  // namespace

namespace {

// Shared by the full read and the header read, which fills only the size and the indexed flag.
// Once the file's start has passed the checks, out is reset and may be left partly filled by a
// failure, so it is of use only when true is returned.
bool read_png(const std::string& path, SourcePicture& out, std::string* why, bool header_only) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // The signature, then the header's chunk, which comes first: its size
    // is told in make's words before libpng judges it.
    unsigned char head[24] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    if (got < 8 || png_sig_cmp(head, 0, 8) != 0) {
        *why = "is not a PNG picture";
        return false;
    }
    // A file too short for this, or with another chunk first, is passed on so that libpng's own
    // message is told.
    if (got == sizeof head && std::memcmp(head + 12, "IHDR", 4) == 0) {
        const std::uint32_t width = png_get_uint_32(head + 16);
        const std::uint32_t height = png_get_uint_32(head + 20);
        if (width == 0 || height == 0 || width > SIDE_MAX || height > SIDE_MAX) {
            *why = "is a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels; pictures of 1 to 8192 pixels a side are read";
            return false;
        }
    }
    // libpng checks the signature itself, so it must read from the file's first byte.
    std::rewind(file.get());
    PngError error;
    out = SourcePicture{};
    std::vector<png_bytep> rows;
    if (!read_png_rows(file.get(), out, rows, error, header_only)) {
        *why = std::string("is not a readable PNG picture: ") +
               (error.text[0] != 0 ? error.text : "out of memory");
        return false;
    }
    if (!out.indexed && !header_only) over_black(out.pixels);
    return true;
}

}  // namespace

bool read_png_picture(const std::string& path, SourcePicture& out, std::string* why) {
    return read_png(path, out, why, false);
}

bool read_png_header(const std::string& path, SourcePicture& out, std::string* why) {
    return read_png(path, out, why, true);
}

namespace {

// giflib's reads, through the stream's file: a short read marks the stream as
// ended, so that what went wrong can be told as the file's end.
int gif_read(GifFileType* file, GifByteType* to, int n) {
    auto* g = static_cast<GifStream*>(file->UserData);
    const std::size_t got = std::fread(to, 1, static_cast<std::size_t>(n), g->handle);
    if (got < static_cast<std::size_t>(n)) g->ended = true;
    return static_cast<int>(got);
}

// Why giflib refused: the file's end where a read came up short, else
// giflib's words; it has none for some failures (a cut colour table leaves
// its code 0, whose text is a null pointer).
std::string gif_refusal(const GifStream& g, int code) {
    if (g.ended) return "is a GIF cut short: the file ends inside it";
    const char* text = GifErrorString(code);
    return std::string("is not a readable GIF: ") +
           (text != nullptr ? text : "its screen or colour table cannot be read");
}

}  // namespace

// Opens the file and prepares a black canvas for gif_next. A stream still open is closed first, so
// the same GifStream can serve one file after another, and each failure past the fopen closes it
// again.
bool gif_open(GifStream& g, const std::string& path, std::string* why) {
    gif_close(g);
    g.handle = std::fopen(path.c_str(), "rb");
    if (g.handle == nullptr) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Must come before DGifOpen, which already reads the header and screen through gif_read and
    // may set the mark.
    g.ended = false;
    int error = 0;
    g.file = DGifOpen(&g, gif_read, &error);
    if (g.file == nullptr) {
        *why = gif_refusal(g, error);
        gif_close(g);
        return false;
    }
    // The screen's size, before anything of that size is made.
    g.width = g.file->SWidth;
    g.height = g.file->SHeight;
    // The signs are tested first, so that the casts to unsigned only see positive sizes.
    if (g.width <= 0 || g.height <= 0 || static_cast<std::uint32_t>(g.width) > SIDE_MAX ||
        static_cast<std::uint32_t>(g.height) > SIDE_MAX) {
        *why = "is a GIF of " + std::to_string(g.width) + " x " + std::to_string(g.height) +
               " pixels; pictures of 1 to 8192 pixels a side are read";
        gif_close(g);
        return false;
    }
    const std::size_t area = static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height);
    g.canvas.assign(area * 4, 0);
    // Alpha is set once, here; drawing and disposal write only the three colour bytes, so the
    // canvas stays opaque.
    for (std::size_t i = 3; i < g.canvas.size(); i += 4) g.canvas[i] = 255;
    g.saved.clear();
    g.disposal = DISPOSAL_UNSPECIFIED;
    g.pictures = 0;
    return true;
}

GifStream::~GifStream() { gif_close(*this); }

// giflib does not own a file it reads through a callback, so the handle is closed separately,
// after giflib is done with it. Both pointers are cleared, which makes a second call do nothing.
void gif_close(GifStream& g) {
    if (g.file != nullptr) {
        int ignored = 0;
        DGifCloseFile(g.file, &ignored);
    }
    g.file = nullptr;
    if (g.handle != nullptr) std::fclose(g.handle);
    g.handle = nullptr;
}

namespace {

// Undoes the frame before as its disposal asks.
void dispose(GifStream& g) {
    if (g.disposal == DISPOSE_BACKGROUND) {
        // The frame's rectangle is cut to the canvas, since a frame may reach past the screen. A
        // frame 10 wide at left 95 on a canvas 100 wide clears columns 95 to 99.
        for (int y = std::max(g.top, 0); y < std::min(g.top + g.frame_height, g.height); ++y) {
            for (int x = std::max(g.left, 0); x < std::min(g.left + g.frame_width, g.width); ++x) {
                std::uint8_t* p = g.canvas.data() + (static_cast<std::size_t>(y) * g.width + x) * 4;
                p[0] = p[1] = p[2] = 0;
            }
        }
    } else if (g.disposal == DISPOSE_PREVIOUS && !g.saved.empty()) {
        g.canvas = g.saved;
    }
    g.disposal = DISPOSAL_UNSPECIFIED;
}

}  // namespace

// Reads records up to and including the next picture, draws it over the canvas and copies the
// whole canvas to out. At the end of a GIF that gave pictures it returns false without touching
// why; source_next relies on this to tell the end from a failure.
bool gif_next(GifStream& g, SourcePicture& out, std::string* why) {
    const auto failed = [&]() {
        *why = gif_refusal(g, g.file->Error);
        return false;
    };
    // Made afresh on each call, because a graphics control block applies only to the picture that
    // follows it.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(g.file, &type) != GIF_OK) return failed();
        if (type == TERMINATE_RECORD_TYPE) {
            if (g.pictures == 0) *why = "is a GIF without pictures";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(g.file, &code, &block) != GIF_OK) return failed();
            // block[0] is the block's length; the control data needs 4 bytes after it.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
                DGifExtensionToGCB(block[0], block + 1, &gcb);
            // The extension's remaining blocks must be read through to the null one that ends
            // them, or the next record would be looked for in the middle of its data.
            while (block != nullptr) {
                if (DGifGetExtensionNext(g.file, &block) != GIF_OK) return failed();
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g.file) != GIF_OK) return failed();
        const GifImageDesc& d = g.file->Image;
        // A frame's own colour table takes the place of the screen's.
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : g.file->SColorMap;
        if (d.Width <= 0 || d.Height <= 0 || static_cast<std::uint32_t>(d.Width) > SIDE_MAX ||
            static_cast<std::uint32_t>(d.Height) > SIDE_MAX) {
            *why = "is a GIF with a picture of " + std::to_string(d.Width) + " x " +
                   std::to_string(d.Height) + " pixels; pictures of 1 to 8192 pixels a side are read";
            return false;
        }
        if (map == nullptr) {
            *why = "is a GIF whose picture " + std::to_string(g.pictures + 1) + " has no colours";
            return false;
        }
        dispose(g);
        // Saved after the frame before was undone and before this one is drawn: that is the state
        // its disposal has to bring back.
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) g.saved = g.canvas;
        g.left = d.Left;
        g.top = d.Top;
        g.frame_width = d.Width;
        g.frame_height = d.Height;
        g.line.resize(static_cast<std::size_t>(d.Width));
        // Interlaced frames give their rows in four passes.
        static const int START[4] = {0, 4, 2, 1};
        static const int STEP[4] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = d.Interlace ? START[pass] : 0; y < d.Height; y += d.Interlace ? STEP[pass] : 1) {
                if (DGifGetLine(g.file, g.line.data(), d.Width) != GIF_OK) return failed();
                const int cy = d.Top + y;
                // Tested only after the line was read: the compressed data is one stream, so rows
                // outside the canvas have to be decoded too.
                if (cy < 0 || cy >= g.height) continue;
                for (int x = 0; x < d.Width; ++x) {
                    const int cx = d.Left + x;
                    const int index = g.line[static_cast<std::size_t>(x)];
                    // A transparent pixel, or an index past the colour table, leaves what the
                    // canvas already shows.
                    if (cx < 0 || cx >= g.width || index == gcb.TransparentColor || index >= map->ColorCount)
                        continue;
                    std::uint8_t* p = g.canvas.data() + (static_cast<std::size_t>(cy) * g.width + cx) * 4;
                    p[0] = map->Colors[index].Red;
                    p[1] = map->Colors[index].Green;
                    p[2] = map->Colors[index].Blue;
                }
            }
        }
        out.width = g.width;
        out.height = g.height;
        out.indexed = false;
        out.pixels = g.canvas;
        // Delays are in hundredths of a second; 0 and 1 become 10, a tenth of a second, while 2
        // and more are kept.
        out.delay_cs = gcb.DelayTime <= 1 ? 10 : gcb.DelayTime;
        // Kept for the next call, which undoes this frame just before drawing its own.
        g.disposal = gcb.DisposalMode;
        ++g.pictures;
        return true;
    }
}

// False with why empty means that the files have run out; false with a text means a failure, and
// s.current then names the file it came from.
bool source_next(PictureSource& s, SourcePicture& out, std::string* why) {
    why->clear();
    for (;;) {
        if (s.in_gif) {
            if (gif_next(s.gif, out, why)) return true;
            // A GIF that ended normally leaves why empty, and the loop goes on to the next file;
            // only a real failure is returned.
            gif_close(s.gif);
            s.in_gif = false;
            if (!why->empty()) return false;
        }
        if (s.next_file >= s.files.size()) return false;
        const PictureSource::File& f = s.files[s.next_file++];
        s.current = f.path;
        if (!f.gif) return read_png_picture(f.path, out, why);
        if (!gif_open(s.gif, f.path, why)) return false;
        s.in_gif = true;
    }
}

void source_rewind(PictureSource& s) {
    gif_close(s.gif);
    s.in_gif = false;
    s.next_file = 0;
}

// Compares what is seen, so an indexed picture can equal an RGBA one. Alpha and the frame delay
// are not compared. The first test settles pictures stored alike without going through their
// colours.
bool same_picture(const SourcePicture& a, const SourcePicture& b) {
    if (a.width != b.width || a.height != b.height) return false;
    if (a.indexed == b.indexed && a.pixels == b.pixels && (!a.indexed || a.palette == b.palette)) return true;
    const std::size_t area = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
    const auto colour = [](const SourcePicture& p, std::size_t i) {
        const std::uint8_t* c = p.indexed ? p.palette.data() + 3 * p.pixels[i] : p.pixels.data() + 4 * i;
        return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16;
    };
    // The colours are read by position, so both buffers must hold the whole area before the loop
    // starts.
    if (a.pixels.size() < area * (a.indexed ? 1 : 4) || b.pixels.size() < area * (b.indexed ? 1 : 4))
        return false;
    for (std::size_t i = 0; i < area; ++i) {
        if (colour(a, i) != colour(b, i)) return false;
    }
    return true;
}

// Scales by picking the nearest source pixel towards the top left, never mixing colours, so an
// indexed picture stays valid with its palette. The rest of the frame is filled with black, or
// with the darkest palette colour. The input must have a size above 0, as its sides enter the
// divisors.
SourcePicture fit_picture(const SourcePicture& in, int width, int height, int shape_w, int shape_h) {
    SourcePicture out;
    out.width = width;
    out.height = height;
    out.indexed = in.indexed;
    out.palette = in.palette;
    out.delay_cs = in.delay_cs;
    const int bpp = in.indexed ? 1 : 4;
    // The picture's size within the frame: the largest with its proportions
    // as seen. A pixel shows shape_w * height / (shape_h * width) as wide as
    // tall, so fw x fh pixels look like a picture in.width x in.height when
    // fw * shape_w * height * in.height = fh * shape_h * width * in.width.
    const std::int64_t across = std::int64_t{shape_h} * width * in.width;  // fw's share
    const std::int64_t down = std::int64_t{shape_w} * height * in.height;  // fh's share
    int fh = height;
    // Tries the full height first and falls back to the full width. A 320 x 200 picture in a 320 x
    // 240 frame of shape 4:3 has across 307200 and down 192000: fw comes to 384, too wide, so fw
    // becomes 320 and fh 200, with 20 rows of fill above and below.
    auto fw = static_cast<int>((across * height + down / 2) / down);
    if (fw > width) {
        fw = width;
        fh = static_cast<int>((down * width + across / 2) / across);
    }
    // A very long, thin picture could round to 0 pixels, and fw and fh are divisors below.
    fw = std::clamp(fw, 1, width);
    fh = std::clamp(fh, 1, height);
    const int ox = (width - fw) / 2;
    const int oy = (height - fh) / 2;
    std::uint8_t fill[4] = {0, 0, 0, 255};
    if (in.indexed) {
        int darkest = 0;
        int least = 1 << 30;
        for (int i = 0; i < 256; ++i) {
            // Brightness with weights 3, 6 and 1 for red, green and blue: (10, 0, 0) counts 30 and
            // (0, 0, 20) counts 20, so the blue is taken as darker. Among equals the lowest index
            // wins.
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
            // x - ox is below fw, so sx stays below in.width. Four columns shrunk to two take
            // columns 0 and 2.
            const auto sx = static_cast<int>((static_cast<std::int64_t>(x - ox) * in.width) / fw);
            const auto sy = static_cast<int>((static_cast<std::int64_t>(y - oy) * in.height) / fh);
            std::memcpy(d, in.pixels.data() + (static_cast<std::size_t>(sy) * in.width + sx) * bpp,
                        static_cast<std::size_t>(bpp));
        }
    }
    return out;
}

// Frees in the reverse of the order in which the plan's functions make them.
ColourPlan::~ColourPlan() {
    if (result != nullptr) liq_result_destroy(result);
    if (histogram != nullptr) liq_histogram_destroy(histogram);
    if (attr != nullptr) liq_attr_destroy(attr);
}

namespace {

// Each thread has its own count, so quantise_on_threads affects only the thread that calls it.
thread_local int quantiser_threads = 1;

// libgomp keeps the number of threads for each thread that asks, so it is
// said again on every call, whichever thread makes it.
void use_quantiser_threads() {
    // The weak symbol's address is null when no OpenMP runtime was linked in, and then there is
    // nothing to set.
    if (omp_set_num_threads != nullptr) omp_set_num_threads(quantiser_threads);
}

}  // namespace

void quantise_on_threads(int threads) { quantiser_threads = std::max(threads, 1); }

// The OpenMP runtime reads OMP_WAIT_POLICY when it is loaded, too early for this process to change
// it, so the program starts itself again with the variable set. Success does not return, so it
// belongs at the start of main, before any work that would be lost.
void quantiser_threads_sleep(char** argv) {
#ifdef __linux__
    // Also ends the restart: the second run finds the variable set and goes on. A value chosen by
    // the user is respected in the same way.
    if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
    if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not started again (no /proc): the threads spin as they would have.
#else
    (void)argv;
#endif
}

void to_rgba(SourcePicture& p) {
    if (!p.indexed) return;
    // A separate buffer is needed, as the indices are still being read while the four times larger
    // picture is written.
    std::vector<std::uint8_t> rgba(p.pixels.size() * 4);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        std::memcpy(rgba.data() + 4 * i, p.palette.data() + 3 * p.pixels[i], 3);
        rgba[4 * i + 3] = 255;
    }
    p.pixels = std::move(rgba);
    p.indexed = false;
}

// Adds a picture's colours to the plan's list, numbered in order of first appearance. The 257th
// distinct colour makes exact false for good, and later calls then return at once. False is
// therefore no failure, but the sign that the histogram is needed.
bool plan_exact_add(ColourPlan& plan, const SourcePicture& p) {
    // Colours are packed into 24 bits, red lowest, so this value matches none of them and the
    // first pixel is always looked up. Remembering the last colour spares a lookup along runs of
    // equal pixels.
    std::uint32_t last = 0xFFFFFFFFU;
    for (std::size_t i = 0; plan.exact && i + 3 < p.pixels.size(); i += 4) {
        const std::uint32_t rgb = p.pixels[i] | (p.pixels[i + 1] << 8) | (p.pixels[i + 2] << 16);
        if (rgb == last) continue;
        last = rgb;
        if (plan.index.find(rgb) != plan.index.end()) continue;
        // Checked before adding, so that the new index is at most 255 and fits its byte.
        if (plan.index.size() == 256) {
            plan.exact = false;
            break;
        }
        const auto at = static_cast<std::uint8_t>(plan.index.size());
        plan.index.emplace(rgb, at);
        std::memcpy(plan.palette.data() + 3 * at, p.pixels.data() + i, 3);
    }
    return plan.exact;
}

bool plan_histogram_add(ColourPlan& plan, const SourcePicture& p, std::string* why) {
    use_quantiser_threads();
    // The first picture creates the quantiser's objects; later ones add to the same histogram, so
    // that one palette is chosen for them together.
    if (plan.attr == nullptr) {
        plan.attr = liq_attr_create();
        if (plan.attr == nullptr) {
            *why = "cannot quantise the colours: out of memory";
            return false;
        }
        liq_set_max_colors(plan.attr, 256);
        plan.histogram = liq_histogram_create(plan.attr);
        if (plan.histogram == nullptr) {
            *why = "cannot quantise the colours: out of memory";
            return false;
        }
    }
    liq_image* image = liq_image_create_rgba(plan.attr, p.pixels.data(), p.width, p.height, 0);
    const liq_error added =
        image == nullptr ? LIQ_OUT_OF_MEMORY : liq_histogram_add_image(plan.histogram, plan.attr, image);
    // The image refers to p's pixels rather than owning them, so it is released before this call
    // returns; the histogram keeps the colour counts.
    if (image != nullptr) liq_image_destroy(image);
    if (added != LIQ_OK) {
        *why = "cannot quantise the colours of a picture";
        return false;
    }
    return true;
}

// Needs the attr and histogram made by plan_histogram_add, and has to come before plan_index when
// the plan is not exact.
bool plan_quantise(ColourPlan& plan, std::string* why) {
    use_quantiser_threads();
    if (liq_histogram_quantize(plan.histogram, plan.attr, &plan.result) != LIQ_OK) {
        *why = "cannot quantise the colours";
        return false;
    }
    liq_set_dithering_level(plan.result, plan.dither ? 1.0F : 0.0F);
    return true;
}

namespace {

// The picture remapped to the palette of result.
bool remap(liq_attr* attr, liq_result* result, const SourcePicture& p, IndexedPicture& q, std::string* why) {
    liq_image* image = liq_image_create_rgba(attr, p.pixels.data(), p.width, p.height, 0);
    q.pixels.resize(static_cast<std::size_t>(p.width) * p.height);
    const liq_error e = image == nullptr
                            ? LIQ_OUT_OF_MEMORY
                            : liq_write_remapped_image(result, image, q.pixels.data(), q.pixels.size());
    if (image != nullptr) liq_image_destroy(image);
    if (e != LIQ_OK) {
        *why = "cannot quantise the colours of a picture";
        return false;
    }
    q.palette.fill(0);
    // Read after the remapping, as libimagequant asks, since the palette may still be adjusted by
    // it.
    const liq_palette* palette = liq_get_palette(result);
    for (unsigned i = 0; i < palette->count && i < 256; ++i) {
        q.palette[3 * i] = palette->entries[i].r;
        q.palette[3 * i + 1] = palette->entries[i].g;
        q.palette[3 * i + 2] = palette->entries[i].b;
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

// The picture over a palette of its own holding its colours exactly, when
// it has at most 256: a colour the shared palette holds keeps its index
// there, so that the palette change to it and back writes only the entries
// that differ, and the others take the indices left. False when there are
// more colours.
bool exact_own(const SourcePicture& p, const std::array<std::uint8_t, 768>& shared, unsigned shared_count,
               IndexedPicture& q) {
    std::unordered_map<std::uint32_t, int> index;  // colour to index, -1 until given one
    std::vector<std::uint32_t> colours;
    std::uint32_t last = 0xFFFFFFFFU;
    for (std::size_t i = 0; i + 3 < p.pixels.size(); i += 4) {
        const std::uint32_t rgb = p.pixels[i] | (p.pixels[i + 1] << 8) | (p.pixels[i + 2] << 16);
        if (rgb == last) continue;
        last = rgb;
        // emplace does nothing for a colour already known, so colours holds each one once, in
        // order of appearance.
        if (!index.emplace(rgb, -1).second) continue;
        if (colours.size() == 256) return false;
        colours.push_back(rgb);
    }
    std::array<bool, 256> taken{};
    for (unsigned k = 0; k < shared_count && k < 256; ++k) {
        const std::uint32_t rgb = shared[3 * k] | (shared[3 * k + 1] << 8) | (shared[3 * k + 2] << 16);
        const auto found = index.find(rgb);
        // Where the shared palette holds a colour twice, the first index is kept and the second
        // stays free for another colour.
        if (found == index.end() || found->second >= 0) continue;
        found->second = static_cast<int>(k);
        taken[k] = true;
    }
    q.palette = shared;
    // Moves only upwards over the taken entries. There are at most 256 colours and each takes one
    // entry, so a free one is always left. With colours A and B and a shared palette of C, B,
    // colour B keeps index 1 and A replaces C at 0.
    std::size_t free = 0;
    for (const std::uint32_t rgb : colours) {
        int& at = index[rgb];
        if (at >= 0) continue;
        while (taken[free]) ++free;
        at = static_cast<int>(free);
        taken[free] = true;
        q.palette[3 * free] = static_cast<std::uint8_t>(rgb);
        q.palette[3 * free + 1] = static_cast<std::uint8_t>(rgb >> 8);
        q.palette[3 * free + 2] = static_cast<std::uint8_t>(rgb >> 16);
    }
    q.pixels.resize(p.pixels.size() / 4);
    last = 0xFFFFFFFFU;
    std::uint8_t last_index = 0;
    for (std::size_t i = 0, j = 0; j < q.pixels.size(); i += 4, ++j) {
        const std::uint32_t rgb = p.pixels[i] | (p.pixels[i + 1] << 8) | (p.pixels[i + 2] << 16);
        if (rgb != last) {
            last = rgb;
            last_index = static_cast<std::uint8_t>(index[rgb]);
        }
        q.pixels[j] = last_index;
    }
    return true;
}

}  // namespace

// Exact plans only look indices up. Otherwise the picture is mapped to the shared palette first,
// and that result is replaced when a palette of its own is exact or clearly better. The plan must
// be complete by then: its pictures added and, if not exact, quantised.
bool plan_index(const ColourPlan& plan, const SourcePicture& p, IndexedPicture& q, std::string* why) {
    if (plan.exact) {
        q.palette = plan.palette;
        q.pixels.resize(p.pixels.size() / 4);
        std::uint32_t last = 0xFFFFFFFFU;
        std::uint8_t last_index = 0;
        for (std::size_t i = 0, j = 0; j < q.pixels.size(); i += 4, ++j) {
            const std::uint32_t rgb = p.pixels[i] | (p.pixels[i + 1] << 8) | (p.pixels[i + 2] << 16);
            if (rgb != last) {
                const auto found = plan.index.find(rgb);
                // The list was made from an earlier read of the same pictures, so a colour missing
                // from it means that the input is no longer the same.
                if (found == plan.index.end()) {
                    *why = "changed while it was read: a colour not there before";
                    return false;
                }
                last = rgb;
                last_index = found->second;
            }
            q.pixels[j] = last_index;
        }
        return true;
    }
    use_quantiser_threads();
    if (!remap(plan.attr, plan.result, p, q, why)) return false;
    // A picture of at most 256 colours that the shared palette does not hold
    // exactly gets them exactly, in a palette of its own.
    const double shared = error_of(p, q);
    if (shared > 0) {
        IndexedPicture exact;
        if (exact_own(p, q.palette, liq_get_palette(plan.result)->count, exact)) {
            q = std::move(exact);
            return true;
        }
    }
    // A picture the shared palette serves badly (an error of more than 4
    // levels a channel, and more than twice what a palette of its own
    // gives) gets a palette of its own.
    if (plan.pictures < 2 || shared <= 16.0) return true;
    ColourPlan own;
    own.dither = plan.dither;
    IndexedPicture mine;
    if (!plan_histogram_add(own, p, why) || !plan_quantise(own, why) ||
        !remap(own.attr, own.result, p, mine, why))
        return false;
    // With a shared error of 40, an own error of 18 is taken, as 36 is below 40, while 25 is not.
    // Keeping the shared palette in close cases avoids a palette change for little gain.
    if (error_of(p, mine) * 2.0 < shared) q = std::move(mine);
    return true;
}

}  // namespace tw::tool
