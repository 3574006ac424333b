// gif: an animated GIF that loops forever, written whole or not at all.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "export.h"
#include "gif_encode.h"
#include "output.h"
#include "timing.h"

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool gif [--force] FILE OUT.gif\n"
    "\n"
    "Writes the animation's pictures as an animated GIF that loops forever ('-'\n"
    "for FILE reads the animation from standard input, '-' for OUT.gif writes\n"
    "the GIF to standard output). Each picture is shown for the animation's\n"
    "speed in ticks of 16,962/1,193,182 s (an FLC file's speed in milliseconds,\n"
    "and its GIF has the FLC's size); GIF delays are counted in hundredths of a\n"
    "second, and the rounding error is carried on so that the whole loop lasts\n"
    "as long as the animation's. Each GIF frame stores only the part of\n"
    "the picture that changed, with the pixels that stay as they were left\n"
    "transparent and a colour table of only the colours it uses, whichever\n"
    "codes smallest; the pictures shown are exactly the animation's. Viewers\n"
    "slow down delays below 2/100 s, so animations of speed 1 (or FLC speeds\n"
    "below 20 ms) play slower there. From a damaged file the pictures before the damage are written.\n"
    "\n"
    "The GIF is written to a temporary file beside OUT.gif and takes its name\n"
    "only when complete; an interrupted or failed export leaves no GIF and\n"
    "keeps an earlier file of that name as it was.\n"
    "\n"
    "  -f, --force  replace OUT.gif if it exists\n"
    "  -h, --help   this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, or the GIF could not\n"
    "be written (or exists, without --force); 2 usage error.\n";

}  // namespace

int run_gif(const Args& args) {
    ParsedArgs parsed;
    if (const int done = parse_command("gif", args, {"--force", "-f"}, HELP, parsed); done >= 0) return done;
    if (parsed.operands.size() != 2) return usage_error("gif", "needs a FILE and an OUT.gif");
    const std::string& file = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    const bool force = has_option(parsed, "--force") || has_option(parsed, "-f");
    const bool to_stdout = out == "-";
    if (to_stdout && isatty(STDOUT_FILENO) != 0) {
        return usage_error("gif", "will not write a GIF to a terminal; give a file name or a pipe");
    }
    Output output;
    if (!to_stdout) {
        Inputs inputs;
        add_input(inputs, file);
        if (is_input(inputs, out)) {
            report(out, "is the animation itself; give another name for the GIF");
            return EXIT_SOME_BAD;
        }
        // Refused before anything is read, so that nothing is lost on a slip.
        std::string why;
        if (!output_open(output, out, force, &why)) {
            report(out, "cannot write: " + why);
            return EXIT_SOME_BAD;
        }
    }
    const int fd = to_stdout ? STDOUT_FILENO : output.fd;
    const std::string shown_name = to_stdout ? "standard output" : out;
    std::string write_error;
    GifEncoder g;
    Period period;
    std::int32_t added = 0;  // pictures given to the GIF
    Scan scan;
    const int status = export_pictures(scan, file, false, [&](const Scan& s, std::int32_t number) {
        const PictureView view = scan_picture(scan);
        if (number == 1) {
            period = scan_period(s);
            gif_begin(g, view.width, view.height, [&](const std::uint8_t* data, std::size_t size) {
                if (write_all(fd, data, size)) return true;
                write_error = std::strerror(errno);
                return false;
            });
        }
        added = number;
        if (gif_add(g, view.pixels, view.stride, view.colors, centiseconds_at(number - 1, period)))
            return true;
        report(shown_name, "cannot write: " + write_error);
        return false;
    });
    bool written = g.width > 0 && gif_finish(g, centiseconds_at(added, period));
    if (g.width > 0 && !written && status == EXIT_ALL_FINE)
        report(shown_name, "cannot write: " + write_error);
    if (!to_stdout) {
        std::string why;
        // Nothing to show (the file was refused): no GIF at all.
        if (written && !output_commit(output, force, &why)) {
            report(out, "cannot write: " + why);
            written = false;
        }
        if (!written) output_abandon(output);
    }
    if (!written) return EXIT_SOME_BAD;
    return status;
}

}  // namespace tw::tool
