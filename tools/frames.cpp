// frames: one 8-bit indexed PNG per picture, with the 256 colours the DAC
// holds for it.
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "export.h"
#include "platform/host/headless_machine.h"
#include "platform/machine.h"

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool frames [--ring] FILE DIR\n"
    "\n"
    "Writes each picture of the animation as an 8-bit indexed PNG,\n"
    "DIR/frame-0001.png, DIR/frame-0002.png and so on: the picture's colour\n"
    "indices and the 256 colours the DAC holds for it, each 6-bit value widened\n"
    "to 8 bits as (v << 2) | (v >> 4), so no colour is lost. DIR is made if it\n"
    "does not exist. From a damaged file the pictures before the damage are\n"
    "written.\n"
    "\n"
    "  --ring      also write the ring frame's picture, as the number after the\n"
    "              last picture\n"
    "  -h, --help  this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, or a PNG could not be\n"
    "written; 2 usage error.\n";

// Writes one picture; gives false with errno-style text in *why.
bool write_png(const char* path, const std::uint8_t* pixels, const std::uint8_t* rgb6, const char** why) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        *why = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        *why = "write failed";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i].red = widen_6_to_8(rgb6[3 * i]);
        palette[i].green = widen_6_to_8(rgb6[3 * i + 1]);
        palette[i].blue = widen_6_to_8(rgb6[3 * i + 2]);
    }
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) png_write_row(png, pixels + y * SCREEN_WIDTH);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

int run_frames(const Args& args) {
    ParsedArgs parsed;
    if (const int done = parse_command("frames", args, {"--ring"}, HELP, parsed); done >= 0) return done;
    if (parsed.operands.size() != 2) return usage_error("frames", "needs a FILE and a DIR");
    const std::string& file = parsed.operands[0];
    const std::string& dir = parsed.operands[1];
    const bool ring = has_option(parsed, "--ring");
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        report(dir, std::string("cannot make the folder: ") + std::strerror(errno));
        return EXIT_SOME_BAD;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        report(dir, "not a folder");
        return EXIT_SOME_BAD;
    }
    Scan scan;
    int digits = 4;
    return export_pictures(scan, file, ring, [&](const Scan& s, std::int32_t number) {
        if (number == 1) digits = picture_digits(s.pictures + (ring ? 1 : 0));
        char name[64];
        std::snprintf(name, sizeof name, "/frame-%0*d.png", digits, number);
        const std::string path = dir + name;
        const char* why = "";
        if (!write_png(path.c_str(), video_memory, headless_dac().rgb, &why)) {
            report(path, std::string("cannot write: ") + why);
            return false;
        }
        return true;
    });
}

}  // namespace tw::tool
