// tarnwick-mkicon SIZE OUT.png: writes the application icon (app_icon.h) as a
// SIZE x SIZE RGBA PNG.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/host/app_icon.h"

namespace {

// Expects rgba to hold size x size pixels of four bytes each, row after row without padding. The
// result is true only if libpng finished and the file closed without error.
bool write_png(const char* path, int size, const std::vector<png_byte>& rgba) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports a failure by jumping back to this setjmp, which then yields nonzero: ok
    // becomes false and control drops to the cleanup below. Without a png or info struct, setjmp
    // isn't reached.
    bool ok = info != nullptr && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                     PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        for (int y = 0; y < size; ++y) png_write_row(png, &rgba[static_cast<std::size_t>(y) * size * 4]);
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that the file is closed even after a failure, and since it flushes
    // the last bytes, a full disk can still show up here.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count and text that isn't a number both give 0, so the range check below
    // catches them too.
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (size < 16 || size > 1024) {
        std::fputs("usage: tarnwick-mkicon SIZE OUT.png (SIZE 16 to 1024)\n", stderr);
        return 2;
    }
    std::vector<png_byte> rgba(static_cast<std::size_t>(size) * size * 4);
    tw::draw_app_icon(size, size <= 64 ? 8 : 4, rgba.data());
    if (!write_png(argv[2], size, rgba)) {
        std::perror(argv[2]);
        std::remove(argv[2]);  // no half-written icon under its name
        return 1;
    }
    return 0;
}
