// gif: an animated GIF that loops forever, written whole or not at all.
#include <unistd.h>

#include <libimagequant.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "export.h"
#include "output.h"
#include "parallel.h"
#include "shared/gif_encode.h"
#include "shared/timing.h"

// libimagequant runs its loops on OpenMP threads where its build has them.
// An animation makes hundreds of small calls, between which those threads
// spin: measured on a 300-picture 16-bit file, 38 s of CPU for 5.7 s against
// 2.6 s on one thread. So its work runs on this thread alone. The symbol is
// weak: it is there only when the library brought an OpenMP runtime with it.
extern "C" void omp_set_num_threads(int count) __attribute__((weak));

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool gif [--force] [--quiet] [-j N] [--dither] [--rgb555]\n"
    "                         [--direction K] [--transparent INDEX]\n"
    "                         [--delays|--no-delays] FILE OUT.gif\n"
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
    "An FLC file whose records set their own delays (the word at offset 8, in\n"
    "milliseconds) has each picture shown for its record's delay where 'info'\n"
    "says they are followed (values that differ, or one of 10 ms or more; not a\n"
    "constant marker such as 1), or as --delays and --no-delays decide.\n"
    "\n"
    "A deep-colour FLC file (depth 15, 16 or 24) has more colours than a GIF\n"
    "holds: its pictures are quantised to one table of 256 colours made from all\n"
    "of them (libimagequant; an animation of 256 colours or fewer keeps them\n"
    "exactly), without dithering unless --dither is given, so that what stays\n"
    "the same from one picture to the next stays the same in the GIF.\n"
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
    "  --dither       deep colour: dither the quantised pictures\n"
    "  --rgb555       16-bit pixels under magic 0xAF12 are RGB555, not RGB565\n"
    "  --direction K  a unit animation (directions of pictures, as 'info' says):\n"
    "                 direction K alone (from 1); without it every direction\n"
    "                 one after another, the ring frame of each not shown\n"
    "  --transparent INDEX\n"
    "                 show palette index INDEX (0 to 255) transparent in every\n"
    "                 frame, as 255, the background of the unit animations\n"
    "                 (each frame is then drawn over a cleared screen)\n"
    "  --delays       FLC: each picture for its record's delay wherever it is not 0\n"
    "  --no-delays    FLC: never by the records' delays (the header's speed)\n"
    "  -h, --help     this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, or the GIF could not\n"
    "be written (or exists, without --force); 2 usage error.\n";

// Deep pictures as colour indices: one table of 256 colours quantised from
// every picture of the animation, each picture mapped onto it.
struct Quantiser {
    liq_attr* attr = nullptr;
    liq_histogram* histogram = nullptr;
    liq_result* result = nullptr;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint8_t> indices;
    std::uint8_t palette[768]{};
};

void quantiser_free(Quantiser& q) {
    if (q.result != nullptr) liq_result_destroy(q.result);
    if (q.histogram != nullptr) liq_histogram_destroy(q.histogram);
    if (q.attr != nullptr) liq_attr_destroy(q.attr);
    q = Quantiser{};
}

// The picture as an image of the quantiser's (RGBA, opaque); null when it
// could not be made. It reads q.rgba, which must outlive it.
liq_image* rgba_image(Quantiser& q, const PictureView& view) {
    const std::size_t n = std::size_t(view.width) * std::size_t(view.height);
    q.rgba.resize(4 * n);
    for (int y = 0; y < view.height; ++y) {
        const std::uint8_t* from = view.pixels + std::size_t(y) * view.stride;
        std::uint8_t* to = q.rgba.data() + 4 * std::size_t(y) * std::size_t(view.width);
        for (int x = 0; x < view.width; ++x, from += 3, to += 4) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
    }
    return liq_image_create_rgba(q.attr, q.rgba.data(), view.width, view.height, 0);
}

// q.palette: the table as the library has it now, as 8-bit RGB.
void read_table(Quantiser& q) {
    const liq_palette* table = liq_get_palette(q.result);
    std::memset(q.palette, 0, sizeof q.palette);
    for (unsigned i = 0; i < table->count && i < 256; ++i) {
        q.palette[3 * i] = table->entries[i].r;
        q.palette[3 * i + 1] = table->entries[i].g;
        q.palette[3 * i + 2] = table->entries[i].b;
    }
}

// Reads the whole animation once for the colours of its pictures and makes
// the table. Gives false when the quantiser failed; a damaged file gives the
// table of the pictures before the damage (the export reports it).
bool quantise_animation(Quantiser& q, const std::string& file, bool rgb555, bool dither) {
    if (omp_set_num_threads != nullptr) omp_set_num_threads(1);
    q.attr = liq_attr_create();
    if (q.attr == nullptr || liq_set_max_colors(q.attr, 256) != LIQ_OK) return false;
    q.histogram = liq_histogram_create(q.attr);
    if (q.histogram == nullptr) return false;
    Scan scan;
    scan.rgb555 = rgb555;
    if (open_input(scan, file)) {
        for (Step step = scan_next(scan); step == Step::picture || step == Step::direction_ring;
             step = scan_next(scan)) {
            if (step == Step::direction_ring) continue;
            liq_image* image = rgba_image(q, scan_picture(scan));
            const bool added =
                image != nullptr && liq_histogram_add_image(q.histogram, q.attr, image) == LIQ_OK;
            if (image != nullptr) liq_image_destroy(image);
            if (!added) {
                scan_close(scan);
                return false;
            }
        }
        scan_close(scan);
    }
    if (liq_histogram_quantize(q.histogram, q.attr, &q.result) != LIQ_OK) return false;
    liq_set_dithering_level(q.result, dither ? 1.0F : 0.0F);
    // Reading the table rounds the library's own copy to the 8-bit colours
    // it gives, so that every mapping (the dithering's first pass too)
    // measures against the colours the GIF will show.
    read_table(q);
    return true;
}

// The deep picture mapped onto the table, as width x height indices, and in
// q.palette the colours those indices stand for. The table is read after
// each mapping, as the library has it: a table made from a histogram stays
// the same for every picture, but a mapping may refine the table it maps
// onto, and then the picture's indices mean the refined colours. The GIF
// encoder codes the colours shown, so a table that changed would cost
// bytes, never show wrong colours.
bool remap(Quantiser& q, const PictureView& view) {
    liq_image* image = rgba_image(q, view);
    if (image == nullptr) return false;
    q.indices.resize(std::size_t(view.width) * std::size_t(view.height));
    const bool ok = liq_write_remapped_image(q.result, image, q.indices.data(), q.indices.size()) == LIQ_OK;
    liq_image_destroy(image);
    if (!ok) return false;
    read_table(q);
    return true;
}

}  // namespace

int run_gif(const Args& args) {
    ParsedArgs parsed;
    if (const int done =
            parse_command("gif", args,
                          {"--force", "-f", "--quiet", "-q", "--jobs=", "-j=", "--dither", "--rgb555",
                           "--direction=", "--transparent=", "--delays", "--no-delays"},
                          HELP, parsed);
        done >= 0)
        return done;
    DelayChoice delays = DelayChoice::automatic;
    if (int status = 0; !delay_option("gif", parsed, &delays, &status)) return status;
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
    int direction = 0;
    if (has_option(parsed, "--direction") &&
        (!parse_jobs(option_value(parsed, "--direction"), &direction) || direction > 65535))
        return usage_error("gif", "--direction takes a direction's number, from 1");
    int transparent = -1;
    if (has_option(parsed, "--transparent") &&
        !parse_palette_index(option_value(parsed, "--transparent"), &transparent))
        return usage_error("gif", "--transparent takes a palette index from 0 to 255");
    const bool to_stdout = out == "-";
    Output output;
    if (const int refused = open_single_output("gif", file, out, force, "GIF", output); refused >= 0)
        return refused;
    const int fd = to_stdout ? STDOUT_FILENO : output.fd;
    const std::string shown_name = to_stdout ? "standard output" : out;
    std::string write_error;
    GifEncoder g;
    Elapsed at;  // the start of the next picture
    Scan scan;
    scan.rgb555 = has_option(parsed, "--rgb555");
    scan.delay_choice = delays;
    scan.timed_export = true;
    Quantiser quantiser;
    bool quantised = false;
    const int status = export_pictures(
        scan, file, false,
        [&](const Scan& s, std::int32_t shown) {
            // One direction alone: its pictures, timed from its first.
            std::int32_t number = shown;
            if (direction != 0) {
                if (s.variant != Variant::directions) {
                    report(file,
                           "is not a unit animation of directions ('info' tells what it is); give it "
                           "without --direction");
                    return false;
                }
                if (direction > s.unit.directions) {
                    report(file, "has " + std::to_string(s.unit.directions) + " directions, not " +
                                     std::to_string(direction));
                    return false;
                }
                const DirectionPlace place = direction_of(s, shown);
                if (place.direction != direction) return true;
                number = place.picture;
            }
            PictureView view = scan_picture(scan);
            if (view.rgb && transparent >= 0) {
                report(file, "has no palette (deep colour): --transparent names a palette index");
                return false;
            }
            if (view.rgb) {
                if (!quantised &&
                    !quantise_animation(quantiser, file, scan.rgb555, has_option(parsed, "--dither"))) {
                    report(file, "cannot quantise its pictures to 256 colours");
                    return false;
                }
                quantised = true;
                if (!remap(quantiser, view)) {
                    report(file, "cannot quantise its pictures to 256 colours");
                    return false;
                }
                view = PictureView{quantiser.indices.data(), view.width, view.height, std::size_t(view.width),
                                   quantiser.palette};
            }
            if (number == 1) {
                gif_begin(
                    g, view.width, view.height,
                    [&](const std::uint8_t* data, std::size_t size) {
                        if (write_all(fd, data, size)) return true;
                        write_error = std::strerror(errno);
                        return false;
                    },
                    jobs, transparent);
            }
            const std::int64_t start = centiseconds(at);
            elapse(at, picture_period(s, number));
            if (gif_add(g, view.pixels, view.stride, view.colors, start)) return true;
            report(shown_name, "cannot write: " + write_error);
            return false;
        },
        !quiet);
    quantiser_free(quantiser);
    bool written = g.width > 0 && gif_finish(g, centiseconds(at));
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
