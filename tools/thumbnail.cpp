// thumbnail: a PNG of one picture that shows what the animation is, for file
// managers (the freedesktop thumbnailers run it), written whole or not at all.
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input.h"
#include "output.h"
#include "shared/scan.h"
#include "tool.h"

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool thumbnail [-s SIZE] [--force] FILE OUT.png\n"
    "\n"
    "Writes a thumbnail of the animation: an RGB PNG whose longer side is SIZE\n"
    "pixels (16 to 1024, default 128), in the shape the player shows (a 320 x 200\n"
    "picture 4:3, as on a VGA monitor; other FLC sizes with square pixels). The\n"
    "picture is the first of up to eight spread over the animation that is not\n"
    "plain: not one colour, nor much plainer or emptier than the others (far\n"
    "fewer colours, or far less of it off its background colour), so that a\n"
    "black first picture or a title fade gives way to the animation's content.\n"
    "Every record is read, the ring frame's too, to tell damage as the other\n"
    "commands do. Reading, of a stream too (standard input, a named pipe), stops\n"
    "after 3 seconds with the best picture so far, and the command ends after 10\n"
    "seconds whatever it is doing, without a thumbnail and with status 1, so that\n"
    "a file manager never waits for it. From a damaged file the pictures before\n"
    "the damage are used (and the damage reported, status 1); a record cut short\n"
    "only because a stream's reading stopped is no damage.\n"
    "\n"
    "The PNG is written to a temporary file beside OUT.png and takes its name\n"
    "only when complete. With --force, an empty OUT.png (the file a thumbnail\n"
    "service made and reads back; not a symbolic link) is filled in place\n"
    "instead, with the whole PNG at once, and left empty when that fails.\n"
    "\n"
    "  -s, --size SIZE  the longer side in pixels\n"
    "  -f, --force      replace OUT.png if it exists (as thumbnailers want)\n"
    "  -h, --help       this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged or refused, gave no picture, or\n"
    "the PNG could not be written; 2 usage error.\n";

constexpr int SIZE_DEFAULT = 128;
constexpr int THUMB_SIZE_MIN = 16;
constexpr int THUMB_SIZE_MAX = 1024;
constexpr int CANDIDATES = 8;
constexpr double READ_SECONDS = 3.0;
constexpr unsigned HARD_LIMIT_SECONDS = 10;
constexpr int SAMPLE_GRID = 32;  // points each way at which a picture's colours are counted

struct Thumb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    int colours = 0;  // distinct colours at the sample points
    int content = 0;  // sample points not of the picture's most common colour (its background)
};

// Seconds of CLOCK_MONOTONIC, the clock of the input's deadline too.
double seconds_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The size of the thumbnail of a width x height picture.
void thumb_size(int width, int height, int size, int* out_width, int* out_height) {
    // A mode 13h picture is shown 4:3; every other size with square pixels.
    const double shown_height = width == 320 && height == 200 ? 240.0 : height;
    if (width >= shown_height) {
        *out_width = size;
        *out_height = std::max(1, static_cast<int>(std::lround(size * shown_height / width)));
    } else {
        *out_height = size;
        *out_width = std::max(1, static_cast<int>(std::lround(size * width / shown_height)));
    }
}

// The picture scaled to the thumbnail: each pixel the average of the source
// pixels it covers (the nearest one where it covers less than one).
Thumb make_thumb(const PictureView& view, int size) {
    Thumb t;
    thumb_size(view.width, view.height, size, &t.width, &t.height);
    t.rgb.resize(static_cast<std::size_t>(t.width) * t.height * 3);
    std::vector<int> x_begin(static_cast<std::size_t>(t.width) + 1);
    for (int x = 0; x <= t.width; ++x)
        x_begin[x] = static_cast<int>(static_cast<long>(x) * view.width / t.width);
    std::uint8_t* out = t.rgb.data();
    for (int y = 0; y < t.height; ++y) {
        const int y0 = static_cast<int>(static_cast<long>(y) * view.height / t.height);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long>(y + 1) * view.height / t.height));
        for (int x = 0; x < t.width; ++x) {
            const int x0 = x_begin[x];
            const int x1 = std::max(x0 + 1, x_begin[x + 1]);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = view.pixels + static_cast<std::size_t>(sy) * view.stride;
                for (int sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* c = view_color(view, row, sx);
                    sum[0] += c[0];
                    sum[1] += c[1];
                    sum[2] += c[2];
                }
            }
            const auto n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            for (unsigned k = 0; k < 3; ++k) *out++ = static_cast<std::uint8_t>((sum[k] + n / 2) / n);
        }
    }
    // How much the picture holds: distinct colours at a grid of points.
    std::vector<std::uint32_t> seen;
    for (int gy = 0; gy < SAMPLE_GRID; ++gy) {
        const std::uint8_t* row =
            view.pixels +
            static_cast<std::size_t>((2 * gy + 1) * view.height / (2 * SAMPLE_GRID)) * view.stride;
        for (int gx = 0; gx < SAMPLE_GRID; ++gx) {
            const std::uint8_t* c = view_color(view, row, (2 * gx + 1) * view.width / (2 * SAMPLE_GRID));
            seen.push_back(static_cast<std::uint32_t>(c[0]) << 16 | static_cast<std::uint32_t>(c[1]) << 8 |
                           c[2]);
        }
    }
    std::sort(seen.begin(), seen.end());
    std::size_t background = 0;
    for (std::size_t i = 0; i < seen.size();) {
        std::size_t j = i + 1;
        while (j < seen.size() && seen[j] == seen[i]) ++j;
        background = std::max(background, j - i);
        ++t.colours;
        i = j;
    }
    t.content = static_cast<int>(seen.size() - background);
    return t;
}

// The thumbnail as an RGB PNG in memory.
bool encode_png(const Thumb& t, std::vector<std::uint8_t>& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(t.width);
    image.height = static_cast<png_uint_32>(t.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (png_image_write_get_memory_size(image, size, 0, t.rgb.data(), 0, nullptr) == 0) return false;
    out.resize(size);
    if (png_image_write_to_memory(&image, out.data(), &size, 0, t.rgb.data(), 0, nullptr) == 0) return false;
    out.resize(size);
    return true;
}

// The placeholder a thumbnail service made for the thumbnail and may read
// back through its own descriptor, so that the thumbnail has to go into that
// very file, not replace it: an empty regular file under its own name (a
// symbolic link, even to an empty file, is an output like any other, replaced
// or refused as output.h says, never written through). Opened before the
// work, so that a placeholder that cannot be written is told at once; the
// open neither follows a link nor waits for a reader should a pipe have taken
// the name meanwhile. Gives the descriptor, -1 when out is no placeholder,
// or -2 with the reason in *why when it is one that cannot be opened.
int open_placeholder(const std::string& out, std::string* why) {
    struct stat st {};
    if (lstat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return -1;
    const int fd = open(out.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -2;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes the whole thumbnail into the placeholder and closes it; on a
// failure the file is left empty again.
bool fill_placeholder(int fd, const std::vector<std::uint8_t>& bytes, std::string* why) {
    bool ok = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    if (!ok) {
        *why = std::strerror(errno);
        if (ftruncate(fd, 0) != 0) *why += "; and it could not be emptied again";
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        *why = std::strerror(errno);
    }
    return ok;
}

// The pictures sampled: numbers 1 and then spread evenly to the last.
bool is_candidate(std::int32_t number, std::int32_t pictures) {
    if (number == 1) return true;
    const std::int32_t step = std::max<std::int32_t>(1, pictures / CANDIDATES);
    return (number - 1) % step == 0 && (number - 1) / step < CANDIDATES;
}

}  // namespace

int run_thumbnail(const Args& args) {
    ParsedArgs parsed;
    if (const int done = parse_command("thumbnail", args, {"--size=", "-s=", "--force", "-f"}, HELP, parsed);
        done >= 0)
        return done;
    if (parsed.operands.size() != 2) return usage_error("thumbnail", "needs a FILE and an OUT.png");
    int size = SIZE_DEFAULT;
    std::string size_text = option_value(parsed, "--size");
    if (size_text.empty()) size_text = option_value(parsed, "-s");
    if (!size_text.empty()) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(size_text.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || end == size_text.c_str() || value < THUMB_SIZE_MIN ||
            value > THUMB_SIZE_MAX) {
            return usage_error("thumbnail",
                               "a SIZE is a whole number from 16 to 1024, not '" + size_text + "'");
        }
        size = static_cast<int>(value);
    }
    const std::string& file = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    const bool force = has_option(parsed, "--force") || has_option(parsed, "-f");
    Inputs inputs;
    add_input(inputs, file);
    if (out == "-" || is_input(inputs, out)) {
        report(out, out == "-" ? "a thumbnail is written to a file; give its name"
                               : "is the animation itself; give another name for the thumbnail");
        return EXIT_SOME_BAD;
    }
    // The hard limit: the temporary file is removed, as on a signal (output.h).
    output_deadline(HARD_LIMIT_SECONDS, EXIT_SOME_BAD,
                    "tarnwick-tool: " + printable_name(file) + ": no thumbnail: the command ends after " +
                        std::to_string(HARD_LIMIT_SECONDS) + " seconds\n");
    const double started = seconds_now();
    std::string why;
    const int placeholder_fd = force ? open_placeholder(out, &why) : -1;
    if (placeholder_fd == -2) {
        report(out, "cannot write: " + why);
        return EXIT_SOME_BAD;
    }
    const bool placeholder = placeholder_fd >= 0;
    // Whatever ends the command early leaves the placeholder empty and
    // closes it, or removes the temporary file.
    Output output;
    const auto abandon = [&] {
        if (placeholder) {
            close(placeholder_fd);
        } else {
            output_abandon(output);
        }
    };
    if (!placeholder && !output_open(output, out, force, &why)) {
        report(out, "cannot write: " + why);
        return EXIT_SOME_BAD;
    }
    Scan scan;
    std::vector<Thumb> thumbs;
    int status = EXIT_ALL_FINE;
    // A stream is read for as long as a file is: what has come by then is
    // the animation.
    StreamCopy copy;
    const auto stream_deadline = static_cast<std::int64_t>((started + READ_SECONDS) * 1e9);
    if (!open_input(scan, file, stream_deadline, &copy)) {
        report(file, status_word(scan.status) + ": " + scan.damage.problem);
        abandon();
        return EXIT_SOME_BAD;
    }
    // The copy of a stream is read whole in its own time; a file in the time
    // left.
    const double deadline = copy.cut ? seconds_now() + READ_SECONDS : started + READ_SECONDS;
    for (;;) {
        // To the end, the ring frame included: damage anywhere is told.
        const Step step = scan_next(scan);
        if (step == Step::direction_ring) continue;  // a unit's direction ends: no picture
        if (step != Step::picture && step != Step::ring) break;
        if (step == Step::picture && static_cast<int>(thumbs.size()) < CANDIDATES &&
            is_candidate(scan.records, scan.pictures))
            thumbs.push_back(make_thumb(scan_picture(scan), size));
        if (seconds_now() > deadline) break;
    }
    scan_close(scan);
    // A record cut short where the stream's reading stopped is the deadline's
    // doing, not the file's.
    const bool cut_by_deadline = copy.cut && scan.status == FileStatus::damaged && scan.damage.offset >= 0 &&
                                 static_cast<std::uint64_t>(scan.damage.offset) >= copy.cut_at;
    // The damage is told once the thumbnail of the pictures before it is
    // written, as the exports tell it, or at once when there is none.
    std::string damage;
    if (scan.status != FileStatus::ok && !cut_by_deadline) {
        damage = status_word(scan.status) + ": " + scan.damage.problem;
        status = EXIT_SOME_BAD;
    }
    if (thumbs.empty()) {
        if (!damage.empty()) report(file, damage);
        abandon();
        return EXIT_SOME_BAD;
    }
    // The first picture not much plainer than the others: with at least a
    // quarter of the richest one's colours and three quarters of the fullest
    // one's content, so that a title still forming on a black screen gives way
    // to the title itself.
    int richest = 0;
    int fullest = 0;
    for (const Thumb& t : thumbs) {
        richest = std::max(richest, t.colours);
        fullest = std::max(fullest, t.content);
    }
    const Thumb* chosen = &thumbs.front();
    for (const Thumb& t : thumbs) {
        if (t.colours > 1 && t.colours * 4 >= richest && t.content * 4 >= fullest * 3) {
            chosen = &t;
            break;
        }
    }
    std::vector<std::uint8_t> bytes;
    if (!encode_png(*chosen, bytes)) {
        report(out, "cannot write: the PNG could not be made");
        abandon();
        return EXIT_SOME_BAD;
    }
    if (placeholder) {
        // Written whole: a placeholder is never left holding part of a PNG.
        output_deadline_call_off();
        if (!fill_placeholder(placeholder_fd, bytes, &why)) {
            report(out, "cannot write: " + why);
            return EXIT_SOME_BAD;
        }
    } else if (!write_all(output.fd, bytes.data(), bytes.size())) {
        report(out, std::string("cannot write: ") + std::strerror(errno));
        output_abandon(output);
        return EXIT_SOME_BAD;
    } else if (!output_commit(output, force, &why)) {
        report(out, "cannot write: " + why);
        return EXIT_SOME_BAD;
    }
    output_deadline_call_off();
    if (!damage.empty()) report(file, damage + " (a thumbnail of the pictures before it was written)");
    return status;
}

}  // namespace tw::tool
