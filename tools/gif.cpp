// gif: an animated GIF that loops forever. Each GIF frame holds only the
// rectangle of the screen whose shown colours changed (the rest stays from
// the frame before), with its own colour table when the palette differs from
// the first picture's; pictures that change nothing lengthen the frame before.
// No transparency is used, so no colour index has to be given up for it.
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "export.h"
#include "platform/host/headless_machine.h"
#include "platform/machine.h"
#include "timing.h"

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool gif FILE OUT.gif\n"
    "\n"
    "Writes the animation's pictures as an animated GIF that loops forever ('-'\n"
    "for OUT.gif writes it to standard output). Each picture is shown for the\n"
    "animation's speed in ticks of 16,962/1,193,182 s; GIF delays are counted in\n"
    "hundredths of a second, and the rounding error is carried on so that the\n"
    "whole loop lasts as long as the animation's. Only the changed part of each\n"
    "picture is stored; a picture whose colours differ from the first picture's\n"
    "gets its own colour table. Viewers slow down delays below 2/100 s, so\n"
    "animations of speed 1 play slower there. From a damaged file the pictures\n"
    "before the damage are written.\n"
    "\n"
    "  -h, --help  this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, or the GIF could not\n"
    "be written; 2 usage error.\n";

constexpr int W = SCREEN_WIDTH;
constexpr int H = SCREEN_HEIGHT;

// One GIF frame waiting for its delay: it lasts until the next picture that
// changes what is shown.
struct PendingFrame {
    bool present = false;
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<GifByteType> pixels;
    bool local_colors = false;
    std::array<std::uint8_t, 768> palette{};
    std::int64_t first_picture = 0;  // from 0
    std::int64_t end_picture = 0;    // one past the last picture it stands for
};

struct GifState {
    GifFileType* gif = nullptr;
    std::int16_t speed = 0;
    std::array<std::uint8_t, 768> global{};
    std::vector<std::uint8_t> shown_pixels;  // the picture the GIF shows so far
    std::array<std::uint8_t, 768> shown_palette{};
    PendingFrame pending;
};

ColorMapObject* make_map(const std::uint8_t* rgb6) {
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i].Red = widen_6_to_8(rgb6[3 * i]);
        colors[i].Green = widen_6_to_8(rgb6[3 * i + 1]);
        colors[i].Blue = widen_6_to_8(rgb6[3 * i + 2]);
    }
    return GifMakeMapObject(256, colors);
}

void packed_colors(const std::uint8_t* rgb6, std::uint32_t* out) {
    for (int i = 0; i < 256; ++i) {
        out[i] = (static_cast<std::uint32_t>(rgb6[3 * i]) << 16) |
                 (static_cast<std::uint32_t>(rgb6[3 * i + 1]) << 8) | rgb6[3 * i + 2];
    }
}

bool flush(GifState& g) {
    PendingFrame& f = g.pending;
    if (!f.present) return true;
    std::int64_t delay = centiseconds_at(f.end_picture, g.speed) - centiseconds_at(f.first_picture, g.speed);
    if (delay > 65535) delay = 65535;
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = static_cast<int>(delay);
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const std::size_t ext_len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(g.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(ext_len), ext) == GIF_ERROR)
        return false;
    ColorMapObject* map = f.local_colors ? make_map(f.palette.data()) : nullptr;
    // giflib keeps a copy of the last local colour table and forgets it
    // unfreed when the next image has none; let go of it first.
    if (map == nullptr && g.gif->Image.ColorMap != nullptr) {
        GifFreeMapObject(g.gif->Image.ColorMap);
        g.gif->Image.ColorMap = nullptr;
    }
    const bool put = EGifPutImageDesc(g.gif, f.left, f.top, f.width, f.height, false, map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!put) return false;
    for (int y = 0; y < f.height; ++y) {
        if (EGifPutLine(g.gif, f.pixels.data() + static_cast<std::ptrdiff_t>(y) * f.width, f.width) ==
            GIF_ERROR) {
            return false;
        }
    }
    f.present = false;
    return true;
}

// Takes the picture now in video memory and the DAC as picture index (from 0).
bool add_picture(GifState& g, std::int64_t index) {
    const std::uint8_t* pixels = video_memory;
    const std::uint8_t* palette = headless_dac().rgb;
    int left = 0, top = 0, right = W, bottom = H;  // the changed rectangle, right and bottom exclusive
    if (index > 0) {
        std::uint32_t before[256];
        std::uint32_t now[256];
        packed_colors(g.shown_palette.data(), before);
        packed_colors(palette, now);
        left = W, top = H, right = 0, bottom = 0;
        for (int y = 0; y < H; ++y) {
            const std::uint8_t* a = g.shown_pixels.data() + y * W;
            const std::uint8_t* b = pixels + y * W;
            int x0 = 0;
            while (x0 < W && before[a[x0]] == now[b[x0]]) ++x0;
            if (x0 == W) continue;
            int x1 = W - 1;
            while (before[a[x1]] == now[b[x1]]) --x1;
            if (x0 < left) left = x0;
            if (x1 + 1 > right) right = x1 + 1;
            if (y < top) top = y;
            bottom = y + 1;
        }
        if (right == 0) {  // nothing shown changes: the frame before lasts longer
            g.pending.end_picture = index + 1;
            return true;
        }
        if (!flush(g)) return false;
    }
    PendingFrame& f = g.pending;
    f.present = true;
    f.left = left;
    f.top = top;
    f.width = right - left;
    f.height = bottom - top;
    f.pixels.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    for (int y = 0; y < f.height; ++y) {
        std::memcpy(f.pixels.data() + static_cast<std::ptrdiff_t>(y) * f.width, pixels + (top + y) * W + left,
                    static_cast<std::size_t>(f.width));
    }
    std::memcpy(f.palette.data(), palette, 768);
    f.local_colors = std::memcmp(palette, g.global.data(), 768) != 0;
    f.first_picture = index;
    f.end_picture = index + 1;
    std::memcpy(g.shown_pixels.data(), pixels, W * H);
    std::memcpy(g.shown_palette.data(), palette, 768);
    return true;
}

bool start_gif(GifState& g) {
    ColorMapObject* map = make_map(g.global.data());
    EGifSetGifVersion(g.gif, true);
    const bool ok = EGifPutScreenDesc(g.gif, W, H, 8, 0, map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!ok) return false;
    // The application extension that makes viewers loop forever (count 0).
    static const GifByteType LOOP[3] = {1, 0, 0};
    return EGifPutExtensionLeader(g.gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
           EGifPutExtensionBlock(g.gif, 11, "NETSCAPE2.0") != GIF_ERROR &&
           EGifPutExtensionBlock(g.gif, 3, LOOP) != GIF_ERROR && EGifPutExtensionTrailer(g.gif) != GIF_ERROR;
}

}  // namespace

int run_gif(const Args& args) {
    ParsedArgs parsed;
    if (const int done = parse_command("gif", args, {}, HELP, parsed); done >= 0) return done;
    if (parsed.operands.size() != 2) return usage_error("gif", "needs a FILE and an OUT.gif");
    const std::string& file = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    if (out == "-" && isatty(STDOUT_FILENO) != 0) {
        return usage_error("gif", "will not write a GIF to a terminal; give a file name or a pipe");
    }

    GifState g;
    g.shown_pixels.assign(W * H, 0);
    bool write_failed = false;
    std::string write_error;
    Scan scan;
    const int status = export_pictures(scan, file, false, [&](const Scan& s, std::int32_t number) {
        if (number == 1) {
            int error = 0;
            const int fd = out == "-" ? dup(STDOUT_FILENO)
                                      : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                report(out, std::string("cannot write: ") + std::strerror(errno));
                write_failed = true;
                return false;
            }
            g.gif = EGifOpenFileHandle(fd, &error);
            if (g.gif == nullptr) {
                ::close(fd);
                report(out, std::string("cannot write: ") + GifErrorString(error));
                write_failed = true;
                return false;
            }
            g.speed = header_speed(s.header);
            std::memcpy(g.global.data(), headless_dac().rgb, 768);
            if (!start_gif(g)) {
                write_failed = true;
                write_error = GifErrorString(g.gif->Error);
                return false;
            }
        }
        if (!add_picture(g, number - 1)) {
            write_failed = true;
            write_error = GifErrorString(g.gif->Error);
            return false;
        }
        return true;
    });
    if (g.gif == nullptr) return status;
    if (!write_failed && !flush(g)) {
        write_failed = true;
        write_error = GifErrorString(g.gif->Error);
    }
    int error = 0;
    if (EGifCloseFile(g.gif, &error) == GIF_ERROR && !write_failed) {
        write_failed = true;
        write_error = GifErrorString(error);
    }
    if (write_failed) {
        if (!write_error.empty()) report(out, "cannot write: " + write_error);
        return EXIT_SOME_BAD;
    }
    return status;
}

}  // namespace tw::tool
