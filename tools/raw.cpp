// raw: the pictures as packed RGB24, 320 x 200, one after another on
// standard output.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "export.h"
#include "output.h"

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool raw [--rgb555] FILE\n"
    "\n"
    "Writes the animation's pictures (not the ring frame) to standard output as\n"
    "packed RGB24: 320 x 200 pixels, 3 bytes each, 192,000 bytes a picture, the\n"
    "DAC's 6-bit values widened as (v << 2) | (v >> 4). An FLC file's pictures\n"
    "are its own width x height, in its 8-bit colours. A deep-colour FLC file's\n"
    "pictures (depth 15, 16 or 24) are RGB24 too: 5-bit values widened as\n"
    "(v << 3) | (v >> 2), 6-bit ones as (v << 2) | (v >> 4). 'tarnwick-tool info FILE'\n"
    "prints the frame rate (and for FLC the size) to give the next program, for\n"
    "example:\n"
    "\n"
    "  tarnwick-tool raw a.fli | ffmpeg -f rawvideo -pixel_format rgb24 \\\n"
    "      -video_size 320x200 -framerate 1193182/84810 -i - -pix_fmt yuv420p a.mp4\n"
    "\n"
    "From a damaged file the pictures before the damage are written.\n"
    "\n"
    "  --rgb555    16-bit pixels under magic 0xAF12 are RGB555, not RGB565\n"
    "  -h, --help  this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, or the output failed;\n"
    "2 usage error.\n";

}  // namespace

int run_raw(const Args& args) {
    ParsedArgs parsed;
    // A negative result means go on; anything from 0 up is already the exit status.
    if (const int done = parse_command("raw", args, {"--rgb555"}, HELP, parsed); done >= 0) return done;
    if (parsed.operands.size() != 1) return usage_error("raw", "needs exactly one FILE");
    if (isatty(STDOUT_FILENO) != 0) {
        return usage_error("raw", "will not write binary pictures to a terminal; pipe them into a program");
    }
    const std::string& file = parsed.operands[0];
    if (const int refused = refuse_standard_output_onto_input({file}); refused >= 0) return refused;
    // Kept outside the callback so that its storage is used again for each picture. At 320 x 200
    // it holds 320 * 200 * 3 = 192,000 bytes.
    std::vector<std::uint8_t> rgb;
    Scan scan;
    scan.rgb555 = has_option(parsed, "--rgb555");
    return export_pictures(scan, file, false, [&](const Scan&, std::int32_t) {
        const PictureView view = scan_picture(scan);
        rgb.resize(std::size_t(view.width) * std::size_t(view.height) * 3);
        std::uint8_t* o = rgb.data();
        // With view.rgb set the pixels are copied in one piece, and the same flag in the loop's
        // condition then keeps the palette path from running over them.
        if (view.rgb) std::memcpy(o, view.pixels, rgb.size());  // rows packed already
        for (int y = 0; y < view.height && !view.rgb; ++y) {
            // Rows are found by stride, not by width, as a row in memory may be longer than what
            // is shown of it.
            const std::uint8_t* row = view.pixels + std::size_t(y) * view.stride;
            for (int x = 0; x < view.width; ++x, o += 3) {
                // Each pixel is an index into three-byte colours: index 5 takes bytes 15, 16 and
                // 17.
                const std::uint8_t* c = view.colors + 3 * row[x];
                o[0] = c[0];
                o[1] = c[1];
                o[2] = c[2];
            }
        }
        // Flushing after each picture brings a full disk or a closed pipe to light here, while
        // errno still tells the reason. A short fwrite skips the flush, so errno stays that of the
        // first failure.
        if (std::fwrite(rgb.data(), 1, rgb.size(), stdout) != rgb.size() || std::fflush(stdout) != 0) {
            report("standard output", std::string("cannot write: ") + std::strerror(errno));
            standard_output_failure_reported();
            return false;
        }
        return true;
    });
}

}  // namespace tw::tool
