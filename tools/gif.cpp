// gif: an animated GIF that loops forever, written whole or not at all.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "export.h"
#include "gif_encode.h"
#include "output.h"
#include "parallel.h"
#include "timing.h"

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool gif [--force] [--quiet] [-j N] FILE OUT.gif\n"
    "\n"
    "Writes the animation's pictures as an animated GIF that loops forever ('-'\n"
    "for FILE reads the animation from standard input, '-' for OUT.gif writes\n"
    "the GIF to standard output). Each picture is shown for the animation's\n"
    "speed in ticks of 16,962/1,193,182 s (an FLC file's speed in milliseconds,\n"
    "and its GIF has the FLC's size); GIF delays are counted in hundredths of a\n"
    "second, and the rounding error is carried on so that the whole loop lasts\n"
    "as long as the animation's. Each GIF frame stores only the part of\n"
    "the picture that changed, with the pixels that stay as they were left\n"
    "transparent where that codes shorter, over the global colour table (the\n"
    "colours the first pictures show) or a table of only the colours it uses,\n"
    "whichever codes smallest; the pictures shown are exactly the animation's.\n"
    "The frames are coded on several cores while the animation is read. Viewers\n"
    "slow down delays below 2/100 s, so animations of speed 1 (or FLC speeds\n"
    "below 20 ms) play slower there. From a damaged file the pictures before the damage are written.\n"
    "\n"
    "The GIF is written to an unnamed file in OUT.gif's folder (or a temporary\n"
    "one whose name tells the run that made it) and takes its name only when\n"
    "complete; an interrupted, killed or failed export leaves no GIF and keeps\n"
    "an earlier file of that name as it was. OUT.gif that cannot be made is\n"
    "told before any work. A device, named pipe or /dev/stdout as OUT.gif is\n"
    "written into; in a sticky folder everybody may write to (/tmp) a symbolic\n"
    "link or named pipe under the name is refused unless --force replaces it.\n"
    "\n"
    "  -f, --force    replace OUT.gif if it exists\n"
    "  -j, --jobs N   code the frames on N cores (default: all); the GIF is the\n"
    "                 same\n"
    "  -q, --quiet    no progress line (shown on standard error when it is a\n"
    "                 terminal: the pictures done of all)\n"
    "  -h, --help     this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, or the GIF could not\n"
    "be written (or exists, without --force); 2 usage error.\n";

}  // namespace

int run_gif(const Args& args) {
    ParsedArgs parsed;
    if (const int done =
            parse_command("gif", args, {"--force", "-f", "--quiet", "-q", "--jobs=", "-j="}, HELP, parsed);
        done >= 0)
        return done;
    if (parsed.operands.size() != 2) return usage_error("gif", "needs a FILE and an OUT.gif");
    const std::string& file = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    const bool force = has_option(parsed, "--force") || has_option(parsed, "-f");
    int jobs = available_cores();
    if (has_option(parsed, "--jobs") || has_option(parsed, "-j")) {
        const std::string v =
            has_option(parsed, "--jobs") ? option_value(parsed, "--jobs") : option_value(parsed, "-j");
        if (!parse_jobs(v, &jobs)) return usage_error("gif", "--jobs needs a number of at least 1");
    }
    const bool quiet = has_option(parsed, "--quiet") || has_option(parsed, "-q");
    const bool to_stdout = out == "-";
    if (to_stdout && isatty(STDOUT_FILENO) != 0) {
        return usage_error("gif", "will not write a GIF to a terminal; give a file name or a pipe");
    }
    Output output;
    if (to_stdout) {
        if (const int refused = refuse_standard_output_onto_input({file}); refused >= 0) return refused;
    } else {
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
    const int status = export_pictures(
        scan, file, false,
        [&](const Scan& s, std::int32_t number) {
            const PictureView view = scan_picture(scan);
            if (number == 1) {
                period = scan_period(s);
                gif_begin(
                    g, view.width, view.height,
                    [&](const std::uint8_t* data, std::size_t size) {
                        if (write_all(fd, data, size)) return true;
                        write_error = std::strerror(errno);
                        return false;
                    },
                    jobs);
            }
            added = number;
            if (gif_add(g, view.pixels, view.stride, view.colors, centiseconds_at(number - 1, period)))
                return true;
            report(shown_name, "cannot write: " + write_error);
            return false;
        },
        !quiet);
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
