// make: an FLI or FLC file from an animation (FLI or FLC to re-encode, an
// animated GIF, PNG files or folders of them), each record the smallest the
// format allows, written whole or not at all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "input.h"
#include "make_input.h"
#include "output.h"
#include "parallel.h"
#include "progress.h"
#include "shared/flic_encode.h"
#include "shared/scan.h"
#include "shared/timing.h"
#include "tool.h"

namespace tw::tool {
namespace {

constexpr char TERMINAL_REFUSAL[] = "will not write an animation to a terminal; give a file name or a pipe";

constexpr const char* HELP =
    "Usage: tarnwick-tool make [OPTIONS] INPUT... OUTPUT\n"
    "\n"
    "Makes an FLI or FLC animation, each record the smallest the format allows for\n"
    "its picture. INPUT is an FLI or 8-bit FLC file (re-encoded: the same pictures,\n"
    "timing, frame count and ring frame, or its lack unless --ring, and what it\n"
    "holds besides, unless --strip; a deep-colour FLC is refused: give its\n"
    "'frames' PNGs instead), an animated GIF (the pictures\n"
    "a browser shows: transparency, disposal, local colours, delays), PNG files, or\n"
    "folders of PNG files (taken in name order; their other files are named and\n"
    "left out), pictures of 1 to 8192 pixels a side. Indexed PNGs keep their\n"
    "indices and colours; RGB and RGBA PNGs and GIFs take an exact palette when\n"
    "they hold at most 256 colours together, else one palette for all, quantised\n"
    "(a picture of at most 256 colours keeps them exactly, and one it serves\n"
    "badly gets a palette of its own).\n"
    "\n"
    "OUTPUT ending in .fli makes an FLI file (320 x 200 pictures, 6-bit colours,\n"
    "speed in ticks of 1/70 s), the one the player plays; .flc makes an FLC file\n"
    "(any size up to 8192 x 8192, 8-bit colours, speed in milliseconds). Each\n"
    "GIF picture starts at the record nearest to its time in the GIF, so the\n"
    "whole lasts as long within half a record, a picture shown longer repeated\n"
    "with records that change nothing; steady delays (a step rounded to\n"
    "hundredths, as 7 and 8 for 71 ms) give that step as the speed, as do delays\n"
    "that one FLI speed rounds to (as 'gif' writes them). An FLC input whose\n"
    "records' delays time it ('info' says whether they do) keeps them: an FLC\n"
    "made has the same delay fields (one duration for all becomes the speed),\n"
    "an FLI each picture at the tick nearest to its start, as for a GIF's\n"
    "delays; --speed and --fps give every picture one. OUTPUT is written to a\n"
    "temporary file beside it and takes its name only when complete; it is never\n"
    "one of the inputs. A device or pipe is written in place; an OUTPUT of '-'\n"
    "is standard output (give --format), which may not be a terminal.\n"
    "\n"
    "  --format fli|flc  the format, whatever OUTPUT's name ends in\n"
    "  --fit             scale pictures of another size into 320 x 200 for FLI\n"
    "                    (nearest neighbour, bars of black), each on its own:\n"
    "                    the pictures may differ in size; proportions are kept\n"
    "                    on the 4:3 screen the player shows 320 x 200 on (a\n"
    "                    pixel 5/6 as wide as tall)\n"
    "  --square-pixels   with --fit, keep proportions in square pixels instead,\n"
    "                    for viewers that show 320 x 200 as it is (an FLC file's\n"
    "                    pixels are always square)\n"
    "  --speed N         N ticks (FLI) or milliseconds (FLC) a picture\n"
    "  --fps N           N pictures a second, the nearest whole number of ticks\n"
    "                    for FLI (1 to 70: its fastest is one tick, 70.3 a\n"
    "                    second) or of milliseconds for FLC (1 to 1000)\n"
    "  --dither          dither where colours are quantised\n"
    "  --keep-last       keep a last PNG that shows the same picture as the first\n"
    "                    (without it, that is taken for the ring frame's picture\n"
    "                    'frames --ring' writes, and left out with a note, as the\n"
    "                    file's own ring frame shows it)\n"
    "  --delays          an FLC input: time each picture by its record's delay\n"
    "                    wherever it is not 0\n"
    "  --no-delays       an FLC input: never by its records' delays (its\n"
    "                    header's speed)\n"
    "  --ring            give a FLIC input that ends without a ring frame one, so\n"
    "                    that it loops (pictures, and an FLC made into an FLI,\n"
    "                    always get one)\n"
    "  --directions      INPUT is one folder of folders 1, 2, ... (as 'frames\n"
    "                    --directions' writes them), each a direction of a unit\n"
    "                    animation with as many PNGs as the others: an FLC of\n"
    "                    the directions one after another, each with a ring\n"
    "                    frame of its own, its header naming the directions,\n"
    "                    the pictures a direction, the anchor 70,55 and a\n"
    "                    direction's duration (a unit animation given as INPUT\n"
    "                    stays one in an FLC, its anchor kept)\n"
    "  --strip           keep nothing of a FLIC input but its pictures and timing;\n"
    "                    without it, sound blocks and other top-level records stay\n"
    "                    where they stood, and so do the chunks no reader draws\n"
    "                    (postage stamp, other editors' chunks, unknown types),\n"
    "                    each record's delay field and the FLC header's bytes at\n"
    "                    88..127; what an FLI output cannot hold (from an FLC:\n"
    "                    sound and other records, at which the player stops,\n"
    "                    delays, header bytes) is left out and named\n"
    "  -j, --jobs N      encode and quantise on N cores (default: all); the file\n"
    "                    is the same\n"
    "  -f, --force       replace OUTPUT if it exists\n"
    "  -q, --quiet       no progress line on a terminal\n"
    "  -h, --help        this help\n"
    "\n"
    "Examples:\n"
    "  tarnwick-tool make clip.gif clip.fli        a GIF for the player\n"
    "  tarnwick-tool make --fit photo/ show.fli    PNGs of any size for the player\n"
    "  tarnwick-tool make --fps 12 shots/ anim.flc  a PNG folder as FLC\n"
    "  tarnwick-tool make old.fli small.fli        re-encode, smaller\n"
    "  tarnwick-tool make --ring once.fli loop.fli  add a ring frame, so it loops\n"
    "  tarnwick-tool make --directions unit/ unit.flc  directions back into a unit\n"
    "  tarnwick-tool make --strip game.flc bare.flc  the pictures alone\n"
    "  tarnwick-tool make --format fli clip.gif -  to standard output\n"
    "\n"
    "Exit status: 0 fine; 1 an input could not be read or OUTPUT not written;\n"
    "2 usage error.\n";

// The player's tick in milliseconds is 16,962,000 / 1,193,182.
constexpr std::int64_t TICK_NUM = TICK_DIVISOR * 1000;
constexpr std::int64_t TICK_DEN = TIMER_HZ;

std::int64_t ms_to_ticks(std::int64_t ms) {
    return std::max<std::int64_t>(1, (ms * TICK_DEN + TICK_NUM / 2) / TICK_NUM);
}
std::int64_t ticks_to_ms(std::int64_t ticks) { return (ticks * TICK_NUM + TICK_DEN / 2) / TICK_DEN; }

// A GIF of an animation of one speed keeps time in hundredths of a second,
// so its delays alternate (7, 7, 7, 7, 8, ... for 5 ticks) to keep the sum
// right, and a picture shown for several of the animation's steps is one GIF
// frame. When one speed in ticks has a record end at the very hundredth at
// which each GIF frame ends, that is the animation's speed: a GIF frame is
// then shown for a whole number of records, set in *records. The speed with
// the fewest records is taken (the longest that fits); 0 where none does.
std::int64_t one_speed_in_ticks(const std::vector<int>& delays_cs, std::vector<std::int64_t>* records) {
    if (delays_cs.empty()) return 0;
    // Every frame needs a delay of its own, of a hundredth at least.
    const std::int64_t shortest = *std::min_element(delays_cs.begin(), delays_cs.end());
    if (shortest <= 0) return 0;
    records->assign(delays_cs.size(), 0);
    // A frame lasts a record at least: a longer record than the shortest
    // delay (give or take its rounding) cannot fit.
    const std::int64_t top = std::min<std::int64_t>(32767, (shortest + 1) * TIMER_HZ / (TICK_DIVISOR * 100));
    for (std::int64_t speed = top; speed >= std::max<std::int64_t>(1, top - 255); --speed) {
        const std::int64_t record = speed * TICK_DIVISOR * 100;  // a record's hundredths, times TIMER_HZ
        std::int64_t at = 0;
        std::int64_t shown = 0;
        bool fits = true;
        for (std::size_t i = 0; i < delays_cs.size() && fits; ++i) {
            at += delays_cs[i];
            const std::int64_t end = (at * TIMER_HZ + record / 2) / record;  // the nearest record's end
            fits = end > shown && centiseconds_at(end, static_cast<std::int16_t>(speed)) == at;
            (*records)[i] = end - shown;
            shown = end;
        }
        if (fits) return speed;
    }
    return 0;
}

// Where each GIF picture lands in the output: a picture starts at the record
// nearest to its start in the GIF, so that the total stays within half a
// record of the GIF's however many pictures there are (rounding each delay
// on its own would carry every rounding on). delays_cs: each picture's delay
// in hundredths, -1 for none (a PNG among GIF pictures, shown 1/10 s as a
// browser shows a GIF frame without one); in milliseconds with per_second
// 1000 (an FLC file's records' own delays). Gives the speed in the output's
// unit and each picture's records in *records.
//
// The speed: for FLI, one speed that the delays are exactly the rounding of
// (as `gif` writes them); for FLC, that speed in whole milliseconds where it
// saves at least half the records. Else, when the delays are steady (none more than
// a hundredth from another, as a writer rounds a step that is not whole
// hundredths: FFmpeg writes 5 ticks as 7 and 8) and their step is within
// 2 % of a whole number of units, that number: a record a picture, and one
// more where the drift between the two has grown to half a record. Else
// records of one unit (tick or millisecond), each picture at its nearest,
// in repeats of their greatest common divisor. The speed that delays are
// the rounding of is one of hundredths alone.
std::int64_t records_for_delays(const std::vector<int>& delays_cs, enc::Format format,
                                std::vector<std::int64_t>* records, int per_second = 100) {
    const bool fli = format == enc::Format::fli;
    const std::int64_t k = 1000 / per_second;  // milliseconds a unit of the delays
    // The output's unit in milliseconds is num / den.
    const std::int64_t num = fli ? TICK_NUM : 1;
    const std::int64_t den = fli ? TICK_DEN : 1;
    const std::int64_t most = fli ? 32767 : 0x7FFFFFFF;
    const std::size_t n = delays_cs.size();
    std::vector<std::int64_t> start(n + 1, 0);  // each picture's start, in the delays' unit
    std::vector<int> delays(n);
    for (std::size_t i = 0; i < n; ++i) {
        delays[i] = delays_cs[i] >= 0 ? delays_cs[i] : per_second / 10;
        start[i + 1] = start[i] + delays[i];
    }
    // Records of speed units from the start to each picture's start, the
    // nearest (to k * start ms), a record a picture at least.
    const auto place = [&](std::int64_t speed) {
        std::vector<std::int64_t> out(n);
        std::int64_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t end = (2 * k * start[i + 1] * den + speed * num) / (2 * speed * num);
            out[i] = std::max<std::int64_t>(1, end - at);
            at += out[i];
        }
        return out;
    };
    if (per_second == 100) {
        std::vector<std::int64_t> ticks;
        const std::int64_t one = one_speed_in_ticks(delays, &ticks);
        if (one > 0 && fli) {
            *records = std::move(ticks);
            return one;
        }
        // For FLC, that speed in whole milliseconds, each picture at its
        // nearest record, where it gives no more than half the records that
        // milliseconds' common divisor would (a GIF that 'gif' wrote of an
        // FLI: 71 ms a record, not 10). One tick, or a step that saves
        // little, matches too many GIFs by chance.
        if (one >= 2) {
            const std::int64_t ms = (one * TICK_NUM + TICK_DEN / 2) / TICK_DEN;
            std::vector<std::int64_t> by_ticks = place(ms);
            std::vector<std::int64_t> by_ms = place(1);
            std::int64_t g = 0;
            for (const std::int64_t r : by_ms) g = std::gcd(g, r);
            const std::int64_t tick_records =
                std::accumulate(by_ticks.begin(), by_ticks.end(), std::int64_t{0});
            const std::int64_t ms_records =
                std::accumulate(by_ms.begin(), by_ms.end(), std::int64_t{0}) / std::max<std::int64_t>(g, 1);
            if (2 * tick_records <= ms_records) {
                *records = std::move(by_ticks);
                return ms;
            }
        }
    }
    const auto [low, high] = std::minmax_element(delays.begin(), delays.end());
    if (n > 0 && *high - *low <= 1) {
        // The step: the slope of the starts against the pictures' numbers
        // (least squares), which the rounding of the last start does not
        // tip as the mean of the delays would.
        const double count = static_cast<double>(n);
        double sum = 0;
        double weighted = 0;
        for (std::size_t i = 0; i <= n; ++i) {
            sum += static_cast<double>(start[i]);
            weighted += static_cast<double>(i) * static_cast<double>(start[i]);
        }
        const double mean_at = count / 2;
        const double spread = count * (count + 1) * (count + 2) / 12;  // the sum of (i - mean_at)^2
        const double step_ms = static_cast<double>(k) * (weighted - mean_at * sum) / spread;
        const double unit_ms = static_cast<double>(num) / static_cast<double>(den);
        const auto speed = static_cast<std::int64_t>(std::llround(step_ms / unit_ms));
        if (speed >= 1 && speed <= most &&
            std::abs(step_ms - static_cast<double>(speed) * unit_ms) * 50 <= step_ms) {
            *records = place(speed);
            return speed;
        }
    }
    *records = place(1);
    std::int64_t g = 0;
    for (const std::int64_t r : *records) g = std::gcd(g, r);
    // An FLI speed is at most 32,767 ticks: a longer common delay is split
    // into repeats of its largest divisor that fits.
    std::int64_t speed = std::max<std::int64_t>(g, 1);
    while (speed > 1 && (speed > most || g % speed != 0)) --speed;
    for (std::int64_t& r : *records) r /= speed;
    return speed;
}

std::uint8_t to_6_bits(std::uint8_t v) { return static_cast<std::uint8_t>((v * 63 + 127) / 255); }

bool ends_with(std::string s, const std::string& tail) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool parse_number(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t* out) {
    if (text.empty() || text.size() > 9) return false;
    std::int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    if (n < low || n > high) return false;
    *out = n;
    return true;
}

// stream: a named pipe or socket, read only as an animation (through
// open_input, which never waits for a writer and bounds what it keeps).
enum class Kind : std::uint8_t { flic, gif, png, folder, stream, unknown };

Kind kind_of(const std::string& path, std::string* why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return Kind::unknown;
    }
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return Kind::stream;
    if (!S_ISREG(st.st_mode)) {
        *why = "cannot open: is a device, not a file";
        return Kind::unknown;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return Kind::unknown;
    }
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    static const unsigned char PNG_SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 8 && std::memcmp(head, PNG_SIG, 8) == 0) return Kind::png;
    if (got >= 4 && std::memcmp(head, "GIF8", 4) == 0) return Kind::gif;
    if (got >= 6 && head[5] == 0xAF) return Kind::flic;
    *why = "is not an animation or picture that make reads (FLI, FLC, GIF or PNG)";
    return Kind::unknown;
}

// The PNG files of a folder, in name order; in *left_out, when given, the
// names of what else the folder holds (hidden names aside), folders with a
// '/' after them.
bool folder_pngs(const std::string& folder, std::vector<std::string>& out, std::string* why,
                 std::vector<std::string>* left_out = nullptr) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) {
        *why = std::string("cannot read the folder: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name[0] == '.') continue;
        if (ends_with(name, ".png")) {
            names.push_back(name);
        } else if (left_out != nullptr) {
            bool is_folder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                is_folder = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            left_out->push_back(is_folder ? name + "/" : name);
        }
    }
    ::closedir(d);
    if (names.empty()) {
        *why = "holds no PNG files";
        return false;
    }
    std::sort(names.begin(), names.end());
    if (left_out != nullptr) std::sort(left_out->begin(), left_out->end());
    for (const std::string& n : names) {
        std::string path = folder;
        if (path.back() != '/') path += '/';
        path += n;
        out.push_back(std::move(path));
    }
    return true;
}

// One line naming what a folder holds besides its PNG files, which make
// does not read: a JPEG among the pictures would otherwise only make the
// animation shorter. The first few names, then how many more.
std::string left_out_line(const std::vector<std::string>& names) {
    constexpr std::size_t SHOWN = 5;
    std::string line = "left out, not named .png: ";
    for (std::size_t i = 0; i < names.size() && i < SHOWN; ++i) {
        if (i > 0) line += ", ";
        line += printable_name(names[i]);
    }
    if (names.size() > SHOWN) line += " (and " + std::to_string(names.size() - SHOWN) + " more)";
    return line;
}

// The PNGs of a unit animation's folder: its folders 1, 2, ... D (no gap,
// nothing else), each with as many PNGs as the first, in order, direction
// after direction.
bool direction_pngs(const std::string& folder, int* directions, std::vector<std::string>& out,
                    std::string* why) {
    std::vector<std::string> inside;
    std::vector<std::string> others;
    std::string ignored;
    folder_pngs(folder, inside, &ignored, &others);
    if (!inside.empty()) {
        // A direction's own folder given for the whole is told as such.
        const bool folders =
            std::any_of(others.begin(), others.end(), [](const std::string& n) { return n.back() == '/'; });
        *why = folders
                   ? "holds PNG files beside its direction folders: give --directions a folder of folders "
                     "1, 2, ..."
                   : "holds PNG files and no direction folders (one direction's folder?): give "
                     "--directions the folder of folders 1, 2, ...";
        return false;
    }
    int count = 0;
    for (const std::string& name : others) {
        std::int64_t n = 0;
        if (name.back() != '/' || !parse_number(name.substr(0, name.size() - 1), 1, 65535, &n) ||
            name[0] == '0') {
            *why = "holds " + printable_name(name) + ", not a direction folder named 1, 2, ...";
            return false;
        }
        ++count;
    }
    if (count == 0) {
        *why = "holds no direction folders 1, 2, ...";
        return false;
    }
    std::size_t each = 0;
    for (int d = 1; d <= count; ++d) {
        std::string sub = folder;
        if (sub.back() != '/') sub += '/';
        sub += std::to_string(d);
        std::vector<std::string> pngs;
        if (::access(sub.c_str(), F_OK) != 0) {
            *why = "has no direction folder " + std::to_string(d) + " among its " + std::to_string(count);
            return false;
        }
        if (!folder_pngs(sub, pngs, why)) {
            *why = "direction " + std::to_string(d) + ": " + *why;
            return false;
        }
        if (d == 1) each = pngs.size();
        if (pngs.size() != each) {
            *why = "direction " + std::to_string(d) + " holds " + std::to_string(pngs.size()) +
                   " PNGs, direction 1 " + std::to_string(each) + ": every direction has as many";
            return false;
        }
        out.insert(out.end(), pngs.begin(), pngs.end());
    }
    if (out.size() > 65535) {
        *why = "holds " + std::to_string(out.size()) + " pictures, more than an FLC file counts";
        return false;
    }
    *directions = count;
    return true;
}

// What a re-encoding keeps of a FLIC input besides its pictures, and what
// the output's format made it leave out.
struct Kept {
    bool blocks = false;         // sound blocks and top-level records
    bool chunks = false;         // chunks that no reader draws
    bool delays = false;         // each record's u16 at offset 8
    bool delays_untold = false;  // what the output's format cannot hold of them is not told
    std::uint32_t sound_left_out = 0;
    std::uint32_t records_left_out = 0;  // top-level records that are not frames
    std::uint32_t delays_left_out = 0;   // records whose delay field was not 0
};

struct Job {
    enc::Format format = enc::Format::fli;
    bool fit = false;
    bool square_pixels = false;  // fitted for square pixels, not FLI's 4:3 screen
    bool dither = false;
    bool keep_last = false;  // a last PNG that is the first picture again is kept
    bool ring = false;       // a FLIC input without a ring frame gets one
    bool strip = false;      // a FLIC input's blocks, chunks, delays and header words not kept
    std::string not_kept;    // what of a FLIC input the output format could not hold, for one line
    Kept kept;
    bool header_words_left_out = false;
    std::string left_out;     // that PNG, when it was left out
    std::int64_t speed = -1;  // from --speed or --fps, in the output's unit
    // How a FLIC input's records' delays time it.
    DelayChoice delays = DelayChoice::automatic;
    int jobs = 1;
    Progress progress;  // pictures done of all, on a terminal
    // A file output, written as the records come: its descriptor (-1 for a
    // stream, which takes the whole file at the end, header first).
    int fd = -1;
    std::uint64_t written = 0;
    int write_error = 0;  // errno of a write that failed
    // A unit animation (--directions, or an input that is one): the pictures
    // are gathered here, directions of them, and encoded whole at the end.
    bool unit = false;
    int unit_directions = 0;
    bool words_given = false;
    std::array<std::uint8_t, 40> words{};  // an input's 40 header bytes, kept
    std::vector<enc::Picture> unit_pictures;
};

// The next picture to the encoder; the records done so far go to a file
// output a megabyte at a time, its disk writing started at once, so that
// the flush at the end has little left to wait for.
void add_picture(Job& job, enc::Encoder& e, enc::Picture p) {
    if (job.unit) {
        job.unit_pictures.push_back(std::move(p));
        return;
    }
    enc::encoder_add(e, std::move(p));
    if (job.fd < 0 || job.write_error != 0 || e.file.size() < (std::size_t{1} << 20)) return;
    const enc::Bytes part = enc::encoder_take(e);
    if (!write_all(job.fd, part.data(), part.size())) {
        job.write_error = errno != 0 ? errno : EIO;
        return;
    }
#ifdef __linux__
    ::sync_file_range(job.fd, static_cast<off_t>(job.written), static_cast<off_t>(part.size()),
                      SYNC_FILE_RANGE_WRITE);
#endif
    job.written += part.size();
}

// The progress line: done of total.
void show_progress(Job& job, std::int64_t done, std::int64_t total) {
    if (progress_due(job.progress))
        progress_show(job.progress, std::to_string(done) + "/" + std::to_string(total));
}

std::string size_text(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

std::string fli_size_refusal(int w, int h) {
    return "is " + size_text(w, h) +
           " pixels; FLI holds 320 x 200 pictures (give --fit to scale and letterbox, "
           "or make an .flc)";
}

// A copy into a buffer that other cores read last (a picture the workers
// are done with): stores that go past the caches, so that no cache line is
// first fetched from those cores only to be overwritten.
void stream_copy(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
#if defined(__SSE2__)
    std::size_t i = 0;
    while (i < n && (reinterpret_cast<std::uintptr_t>(to + i) & 15U) != 0) {
        to[i] = from[i];
        ++i;
    }
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    _mm_sfence();
    std::memcpy(to + i, from + i, n - i);
#else
    std::memcpy(to, from, n);
#endif
}

// Writes all n bytes at offset at.
bool pwrite_all(int fd, const std::uint8_t* p, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, p, n, at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        p += done;
        n -= static_cast<std::size_t>(done);
        at += done;
    }
    return true;
}

// The picture for the encoder, in one of its spare buffers: the rows
// copied, the colours in the output's units.
enc::Picture to_encoder(enc::Encoder& e, const std::uint8_t* pixels, std::size_t stride,
                        const std::uint8_t* palette8, enc::Format format) {
    static const std::array<std::uint8_t, 256> SIX = [] {
        std::array<std::uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) t[v] = to_6_bits(static_cast<std::uint8_t>(v));
        return t;
    }();
    enc::Picture p = enc::encoder_picture(e);
    const auto width = static_cast<std::size_t>(e.settings.width);
    if (stride == width) {
        stream_copy(p.pixels.data(), pixels, p.pixels.size());
    } else {
        for (std::size_t y = 0; y * width < p.pixels.size(); ++y)
            std::memcpy(p.pixels.data() + y * width, pixels + y * stride, width);
    }
    if (format == enc::Format::fli) {
        for (int i = 0; i < 768; ++i) p.palette[i] = SIX[palette8[i]];
    } else {
        std::memcpy(p.palette.data(), palette8, 768);
    }
    return p;
}

// A picture fitted into an FLI file's 320 x 200: for the 4:3 screen the
// player shows it on, or in square pixels when asked.
SourcePicture fit_for(const Job& job, const SourcePicture& p, int width, int height) {
    return job.square_pixels ? fit_picture(p, width, height, width, height)
                             : fit_picture(p, width, height, 4, 3);
}

// The timing of an FLC input whose records' delays time its pictures, as
// make writes it: into an FLC file each record's delay field as the input's
// durations are, the records of 0 too (one duration for all below a pace's
// becomes the header's speed instead); into an FLI file each picture at the
// tick nearest to its start, as for a GIF's delays (records_for_delays), a
// picture shown longer repeated with records that change nothing.
struct RecordTiming {
    bool by_records = false;
    std::uint32_t speed = 0;            // the output's
    std::vector<std::uint16_t> fields;  // FLC: each picture's record's delay field
    std::vector<std::int64_t> units;    // FLI: each picture's records
    std::int64_t records = 0;           // FLI: the records of all pictures
};

RecordTiming record_timing(const Scan& scan, enc::Format format) {
    RecordTiming t;
    if (!scan.delays.followed || picture_times(scan).set == 0) return t;
    t.by_records = true;
    // Each picture's duration in whole milliseconds (a delay field is one;
    // a record of 0 takes the file's pace, rounded).
    std::vector<int> ms(static_cast<std::size_t>(scan.pictures));
    for (std::size_t i = 0; i < ms.size(); ++i) {
        const Period p = picture_period(scan, static_cast<std::int32_t>(i + 1));
        ms[i] = static_cast<int>(std::clamp<std::int64_t>((p.num * 1000 + p.den / 2) / p.den, 1, 0x7FFFFFFF));
    }
    if (format == enc::Format::fli) {
        t.speed = static_cast<std::uint32_t>(records_for_delays(ms, format, &t.units, 1000));
        t.records = std::accumulate(t.units.begin(), t.units.end(), std::int64_t{0});
        return t;
    }
    // One duration below a pace's (--delays of a writer's marker) would be
    // read as the marker again: it becomes the header's speed.
    if (ms.front() < DELAY_PACE_MIN_MS &&
        std::all_of(ms.begin(), ms.end(), [&](int v) { return v == ms.front(); })) {
        t.speed = static_cast<std::uint32_t>(ms.front());
        return t;
    }
    // Else every record says its duration, so that they are read as a pace
    // again; the header keeps the input's speed for the readers that know
    // no delay field. A duration past what the field holds (a record of 0
    // in a file whose pace is above 65,535 ms) stays 0: the header's speed.
    t.speed = flc_speed_ms(scan.header);
    for (const int v : ms) t.fields.push_back(static_cast<std::uint16_t>(v <= 0xFFFF ? v : 0));
    return t;
}

// A speed in the output's unit for the period of a picture: the nearest
// whole number of milliseconds (FLC) or ticks (FLI), 1 at least.
std::uint32_t speed_for(Period p, enc::Format format) {
    const std::int64_t num = format == enc::Format::flc ? p.num * 1000 : p.num * TIMER_HZ;
    const std::int64_t den = format == enc::Format::flc ? p.den : p.den * TICK_DIVISOR;
    // An FLI speed is a 16-bit count of ticks.
    const std::int64_t high = format == enc::Format::flc ? 0xFFFFFFFF : 32767;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>((num + den / 2) / den, 1, high));
}

// Counts the sound blocks and the records that are not frames in the
// top-level blocks given (as the scan hands them on: each whole).
void count_blocks(const std::vector<std::uint8_t>& blocks, Kept& k) {
    std::size_t at = 0;
    while (at + FRAME_HEADER_SIZE <= blocks.size()) {
        const bool sound = get_u16(blocks.data() + at + 4) == SOUND_MAGIC;
        const std::uint64_t size = sound ? std::uint64_t{get_u32(blocks.data() + at)} + SOUND_HEADER_SIZE
                                         : get_u32(blocks.data() + at);
        ++(sound ? k.sound_left_out : k.records_left_out);
        if (size == 0) break;
        at += static_cast<std::size_t>(std::min<std::uint64_t>(size, blocks.size() - at));
    }
}

// What the scan read around the record just read, into the encoder's picture.
void keep_into(enc::Picture& p, Scan& scan, Kept& k) {
    if (!scan.keep) return;
    if (k.blocks) {
        p.blocks_before = std::move(scan.kept_blocks);
    } else {
        count_blocks(scan.kept_blocks, k);
    }
    scan.kept_blocks.clear();
    if (k.chunks && scan.kept_chunk_count > 0) {
        p.kept_chunks = std::move(scan.kept_chunks);
        p.kept_count = scan.kept_chunk_count;
        scan.kept_chunks.clear();
    }
    if (k.delays) {
        p.delay = scan.record_delay;
    } else if (scan.record_delay != 0 && !k.delays_untold) {
        ++k.delays_left_out;
    }
}

// The line that names what a FLIC input held that the output could not.
std::string not_kept_line(const Kept& k, const enc::Counts& counts, bool header_words, bool to_fli) {
    std::vector<std::string> parts;
    const auto count = [](std::uint64_t n, const char* one, const char* many) {
        return thousands(n) + " " + (n == 1 ? one : many);
    };
    if (k.sound_left_out > 0) {
        parts.push_back(count(k.sound_left_out, "sound block", "sound blocks") +
                        " (the player stops at the first)");
    }
    if (k.records_left_out > 0) {
        parts.push_back(count(k.records_left_out, "top-level record that is not a frame",
                              "top-level records that are not frames") +
                        " (the player stops at the first)");
    }
    if (k.delays_left_out > 0) {
        parts.push_back(to_fli ? count(k.delays_left_out, "record's delay field (FLI records have none)",
                                       "records' delay fields (FLI records have none)")
                               : count(k.delays_left_out, "FLI record's reserved word at offset 8",
                                       "FLI records' reserved words at offset 8") +
                                     " (an FLC reader would take them for delays)");
    }
    if (header_words) parts.push_back("the FLC header's words at offsets 88-127 (FLI has none)");
    if (counts.kept_left_out > 0) {
        parts.push_back(count(static_cast<std::uint64_t>(counts.kept_left_out), "chunk", "chunks") +
                        " that no reader draws, past what an FLI record of the player holds");
    }
    if (parts.empty()) return {};
    std::string line = to_fli ? "left out of the FLI file: " : "left out of the FLC file: ";
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : "; ") + parts[i];
    return line;
}

// Re-encodes an FLI or FLC file: every picture in turn, its timing kept, and
// (unless stripped) what it holds besides the pictures where it stood: its
// top-level blocks, the chunks no reader draws, the records' delay fields and
// the FLC header's last 40 bytes, as far as the output's format holds them.
bool from_flic(const std::string& path, Job& job, enc::Encoder& e, std::string* why) {
    Scan scan;
    scan.delay_choice = job.delays;
    scan.timed_export = true;
    scan.keep = !job.strip;
    if (!open_input(scan, path)) {
        *why = status_word(scan.status) + ": " + scan.damage.problem;
        return false;
    }
    // --speed and --fps give every picture one duration.
    const RecordTiming timing = job.speed >= 0 ? RecordTiming{} : record_timing(scan, job.format);
    if (timing.records > enc::max_pictures(job.format)) {
        scan_close(scan);
        *why = "needs " + std::to_string(timing.records) +
               " records for its delays, more than an output "
               "file holds";
        return false;
    }
    bool started = false;
    std::size_t pictures_read = 0;
    // A picture of the file as the encoder takes it: fitted when of another
    // size, the colours in the output's units.
    const auto picture_of = [&](const PictureView& v) {
        if (v.width == e.settings.width && v.height == e.settings.height)
            return to_encoder(e, v.pixels, v.stride, v.colors, job.format);
        SourcePicture src;
        src.width = v.width;
        src.height = v.height;
        src.indexed = true;
        src.pixels.resize(static_cast<std::size_t>(v.width) * v.height);
        for (int y = 0; y < v.height; ++y)
            std::memcpy(src.pixels.data() + static_cast<std::size_t>(y) * v.width, v.pixels + y * v.stride,
                        v.width);
        std::memcpy(src.palette.data(), v.colors, 768);
        const SourcePicture fitted = fit_for(job, src, e.settings.width, e.settings.height);
        return to_encoder(e, fitted.pixels.data(), e.settings.width, fitted.palette.data(), job.format);
    };
    // An FLI output holds no top-level block that the player stops at, unless
    // the input is an FLI file that held them; an FLC one keeps them all.
    const bool to_fli = job.format == enc::Format::fli;
    const bool same = scan.flc == !to_fli;
    Kept kept;
    kept.blocks = scan.keep && (same || !to_fli);
    kept.chunks = scan.keep;
    // The records' delay fields as they were, where they do not time the
    // pictures (a writer's marker): delays that do are written as the
    // durations they give (or as --speed gives), and --no-delays writes none.
    kept.delays = scan.keep && same && !scan.delays.followed && job.delays != DelayChoice::ignore;
    // Delays that time the pictures are no loss, nor ones the user declined.
    kept.delays_untold = scan.delays.followed || job.delays == DelayChoice::ignore;
    const bool header_words = scan.keep && scan.flc &&
                              std::any_of(scan.header.bytes + 88, scan.header.bytes + FLI_HEADER_SIZE,
                                          [](std::uint8_t b) { return b != 0; });
    for (;;) {
        const Step step = scan_next(scan);
        if (step == Step::ring && started) {
            // What the file's own ring frame leaves on the screen, which need
            // not be the first picture: a colour that a later record changed
            // and the ring frame left alone stays as it was. It shows the
            // first picture again, for as long.
            enc::Picture ring = picture_of(scan_picture(scan));
            keep_into(ring, scan, kept);
            // Its delay times no picture: kept as it was where the format is
            // kept, else the first picture's, which it shows again.
            if (!timing.fields.empty())
                ring.delay = scan.keep && same ? scan.record_delay : timing.fields.front();
            enc::encoder_ring(e, std::move(ring));
            if (scan.keep) {
                scan_trailing(scan);
                enc::Picture after;
                keep_into(after, scan, kept);
                enc::encoder_tail(e, std::move(after.blocks_before));
            }
            break;
        }
        if (step == Step::end && started) {
            // What stood after the last record of a file without a ring frame.
            enc::Picture after;
            keep_into(after, scan, kept);
            enc::encoder_tail(e, std::move(after.blocks_before));
        }
        // A unit animation's direction ring frames come back from the
        // encoder's own (encode_unit).
        if (step == Step::direction_ring) continue;
        if (step != Step::picture) break;
        const PictureView v = scan_picture(scan);
        if (v.rgb) {
            // Deep-colour pictures have no palette to keep; their colours
            // would have to be quantised, which make does for RGB PNGs.
            scan_close(scan);
            *why =
                "is a deep-colour FLC; make writes 256-colour files: give it the pictures as PNGs "
                "(tarnwick-tool frames) to have their colours quantised";
            return false;
        }
        enc::Settings s;
        if (!started) {
            s.format = job.format;
            s.jobs = job.jobs;
            if (job.format == enc::Format::fli) {
                s.width = 320;
                s.height = 200;
                if ((v.width != 320 || v.height != 200) && !job.fit) {
                    scan_close(scan);
                    *why = fli_size_refusal(v.width, v.height);
                    return false;
                }
            } else {
                s.width = v.width;
                s.height = v.height;
            }
            if (scan.flc && !to_fli && header_words) {
                std::copy(scan.header.bytes + 88, scan.header.bytes + FLI_HEADER_SIZE,
                          s.header_words.begin());
            }
            if (job.speed >= 0) {
                s.speed = static_cast<std::uint32_t>(job.speed);
            } else if (timing.by_records) {
                s.speed = timing.speed;
            } else if ((scan.sound.timed && !kept.blocks) || scan.variant == Variant::short_header) {
                // The header's speed is not the file's pace: its sound blocks
                // time it (and are not written), or its layout fixes it.
                s.speed = speed_for(scan_period(scan), job.format);
            } else if (scan.flc == (job.format == enc::Format::flc)) {
                s.speed = scan.flc ? flc_speed_ms(scan.header)
                                   : static_cast<std::uint16_t>(header_speed(scan.header));
            } else if (scan.flc) {
                s.speed = static_cast<std::uint32_t>(ms_to_ticks(flc_speed_ms(scan.header)));
            } else {
                s.speed = static_cast<std::uint32_t>(ticks_to_ms(timed_speed(header_speed(scan.header))));
            }
            // A unit animation made into an FLC stays one: its directions
            // and header words are kept.
            if (scan.variant == Variant::directions && job.format == enc::Format::flc) {
                job.unit = true;
                job.unit_directions = scan.unit.directions;
                job.words_given = true;
                job.words = scan.unit.words;
            }
            enc::encoder_begin(e, s);
            started = true;
        }
        if (enc::encoder_pictures(e) >= enc::max_pictures(job.format)) {
            scan_close(scan);
            *why = "has more pictures than an output file holds";
            return false;
        }
        const std::size_t index = pictures_read++;
        enc::Picture p = picture_of(v);
        keep_into(p, scan, kept);
        if (index < timing.fields.size()) p.delay = timing.fields[index];
        // Placed by its delay: the records it lasts, the first holding it
        // (and what was kept around its record).
        const std::int64_t repeats = index < timing.units.size() ? timing.units[index] : 1;
        add_picture(job, e, std::move(p));
        for (std::int64_t k = 1; k < repeats; ++k) add_picture(job, e, picture_of(v));
        show_progress(job, enc::encoder_pictures(e), timing.records > 0 ? timing.records : scan.pictures);
    }
    scan_close(scan);
    if (scan.status != FileStatus::ok) {
        *why = status_word(scan.status) + ": " + scan.damage.problem;
        return false;
    }
    if (!started) {
        *why = "holds no picture";
        return false;
    }
    // A file without a ring frame is made without one, as it was, unless
    // asked for one, or unless an FLC file (whose viewers loop from the last
    // picture to the first) is made into an FLI for the player, which loops
    // only through a ring frame: then the encoder's, from the last picture
    // to the first.
    e.settings.ring = scan.ring_present || job.ring || (scan.flc && job.format == enc::Format::fli);
    job.kept = kept;
    job.header_words_left_out = header_words && to_fli;
    return true;
}

// A picture read for make: the size the first one had (all pictures of an
// animation have one), scaled into the output's when fitting.
bool same_size(const SourcePicture& p, std::int64_t number, int w, int h, std::string* why) {
    if (p.width == w && p.height == h) return true;
    *why = "picture " + std::to_string(number) + " is " + size_text(p.width, p.height) +
           " pixels, the first " + size_text(w, h) + "; all pictures of an animation have one size";
    return false;
}

// PNG files and GIFs, read a picture at a time. Indexed PNGs alone are
// encoded as they are read. Anything else is read twice: first for the
// sizes, the delays and the colours (an exact palette, or the histogram to
// quantise), then again to be indexed and encoded, so that no more than a
// picture or two is held, however many there are.
bool from_pictures(const std::vector<std::string>& inputs, Job& job, enc::Encoder& e, std::string* who,
                   std::string* why) {
    // The files first, each a GIF or a PNG, so that a name that is neither is
    // told before any reading.
    PictureSource source;
    bool all_indexed = true;
    for (const std::string& path : inputs) {
        *who = path;
        std::string kind_why;
        const Kind kind = kind_of(path, &kind_why);
        if (kind == Kind::gif || kind == Kind::png) {
            source.files.push_back({path, kind == Kind::gif});
        } else if (kind == Kind::folder) {
            std::vector<std::string> files;
            std::vector<std::string> others;
            if (!folder_pngs(path, files, why, &others)) return false;
            if (!others.empty()) report(path, left_out_line(others));
            for (std::string& f : files) source.files.push_back({std::move(f), false});
        } else {
            *why = kind == Kind::flic     ? "is an animation: re-encode it on its own"
                   : kind == Kind::stream ? "is a named pipe: pictures are read from files"
                                          : kind_why;
            return false;
        }
    }
    // Whether every picture is indexed, from the PNGs' headers.
    SourcePicture header;
    for (const PictureSource::File& f : source.files) {
        *who = f.path;
        if (f.gif) {
            all_indexed = false;
            break;
        }
        if (!read_png_header(f.path, header, why)) return false;
        if (!header.indexed) {
            all_indexed = false;
            break;
        }
    }
    const bool fli = job.format == enc::Format::fli;
    const auto fitted = [&](SourcePicture& p) {
        if (fli && (p.width != 320 || p.height != 200)) p = fit_for(job, p, 320, 200);
    };
    const auto refused_for_fli = [&](int w, int h) {
        if (!fli || (w == 320 && h == 200) || job.fit) return false;
        *why = fli_size_refusal(w, h);
        return true;
    };
    // Fitted into an FLI file, each picture is scaled on its own, so a
    // folder of photos of many sizes makes one animation; otherwise every
    // picture has the first one's size.
    const bool any_size = fli && job.fit;
    const auto size_ok = [&](const SourcePicture& q, std::int64_t number, int qw, int qh) {
        return any_size || same_size(q, number, qw, qh, why);
    };
    // The picture `frames --ring` writes last is the ring frame's, the first
    // picture again; made into an animation with a ring frame of its own,
    // it would show the first picture twice a loop. A last PNG that shows
    // what the first does is left out (unless kept), and the caller says so.
    const bool last_may_repeat = !job.keep_last && source.files.size() >= 2 && !source.files.back().gif;
    SourcePicture first;
    const auto repeats_first = [&](const SourcePicture& q, std::int64_t before) {
        if (!last_may_repeat) return false;
        if (before == 0) {
            first = q;
            return false;
        }
        if (source.next_file != source.files.size() || source.in_gif || !same_picture(q, first)) return false;
        job.left_out = source.current;
        return true;
    };
    enc::Settings s;
    s.format = job.format;
    s.jobs = job.jobs;
    s.width = 320;  // FLI's; an FLC file takes the first picture's size
    s.height = 200;
    SourcePicture p;
    if (all_indexed) {
        // PNGs have no delays: the speed given, or the default.
        const auto records = static_cast<std::int64_t>(source.files.size());
        if (records > enc::max_pictures(job.format)) {
            *who = inputs.front();
            *why = "needs " + std::to_string(records) + " records, more than an output file holds";
            return false;
        }
        s.speed = job.speed >= 0 ? static_cast<std::uint32_t>(job.speed) : fli ? 5 : 70;
        std::int64_t n = 0;
        int w = 0;
        int h = 0;
        while (source_next(source, p, why)) {
            *who = source.current;
            // The headers said indexed; a file replaced since by an RGB one
            // would have its colours taken as indices.
            if (!p.indexed) {
                *why = "changed while it was read: no longer an indexed picture";
                return false;
            }
            if (n == 0) {
                w = p.width;
                h = p.height;
                if (refused_for_fli(w, h)) return false;
                if (!fli) {
                    s.width = w;
                    s.height = h;
                }
                enc::encoder_begin(e, s);
            }
            if (!size_ok(p, n + 1, w, h)) return false;
            if (repeats_first(p, n++)) break;
            fitted(p);
            add_picture(job, e, to_encoder(e, p.pixels.data(), s.width, p.palette.data(), job.format));
            show_progress(job, n, records);
        }
        *who = source.current;
        return why->empty();
    }

    // The first reading. The quantiser's calls from this thread run on as
    // many threads as make has cores.
    quantise_on_threads(job.jobs);
    ColourPlan plan;
    plan.dither = job.dither;
    std::vector<int> delays;                 // 1/100 s a picture, -1 for none
    std::vector<std::pair<int, int>> sizes;  // as first read, each picture's own
    int w = 0;
    int h = 0;
    while (source_next(source, p, why)) {
        *who = source.current;
        const auto n = static_cast<std::int64_t>(delays.size());
        if (n == 0) {
            w = p.width;
            h = p.height;
            if (refused_for_fli(w, h)) return false;
        }
        if (!size_ok(p, n + 1, w, h)) return false;
        if (repeats_first(p, n)) break;
        if (n >= enc::max_pictures(job.format)) {
            *why = "has more pictures than an output file holds";
            return false;
        }
        delays.push_back(p.delay_cs);
        sizes.emplace_back(p.width, p.height);
        fitted(p);
        to_rgba(p);
        const bool was_exact = plan.exact;
        if (!plan_exact_add(plan, p) && was_exact) {
            // More than 256 colours: the histogram, of the pictures before too.
            PictureSource again;
            again.files = source.files;
            SourcePicture q;
            for (std::int64_t k = 0; k < n; ++k) {
                if (!source_next(again, q, why)) return false;
                fitted(q);
                to_rgba(q);
                if (!plan_histogram_add(plan, q, why)) return false;
            }
            source_rewind(again);
        }
        if (!plan.exact && !plan_histogram_add(plan, p, why)) return false;
        if (progress_due(job.progress))
            progress_show(job.progress, "reading " + std::to_string(n + 1) + " pictures");
    }
    *who = source.current;
    if (!why->empty()) return false;
    *who = inputs.front();
    plan.pictures = static_cast<std::int64_t>(delays.size());
    if (!plan.exact && !plan_quantise(plan, why)) return false;
    if (!fli) {
        s.width = w;
        s.height = h;
    }
    std::vector<std::int64_t> units(delays.size(), 1);
    const bool timed = std::any_of(delays.begin(), delays.end(), [](int d) { return d >= 0; });
    if (job.speed >= 0) {
        s.speed = static_cast<std::uint32_t>(job.speed);
    } else if (timed) {
        s.speed = static_cast<std::uint32_t>(records_for_delays(delays, job.format, &units));
    } else {
        s.speed = fli ? 5 : 70;
    }
    const std::int64_t records = std::accumulate(units.begin(), units.end(), std::int64_t{0});
    if (records > enc::max_pictures(job.format)) {
        *why = "needs " + std::to_string(records) + " records, more than an output file holds";
        return false;
    }
    // The second reading.
    enc::encoder_begin(e, s);
    source_rewind(source);
    IndexedPicture q;
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The files may have changed since the first reading: a picture of
        // another size, or missing, or of colours not planned for, is refused.
        if (!source_next(source, p, why) || p.width != sizes[i].first || p.height != sizes[i].second) {
            *who = source.current;
            if (why->empty())
                *why = "changed while it was read: now " + size_text(p.width, p.height) + " pixels";
            return false;
        }
        fitted(p);
        to_rgba(p);
        if (!plan_index(plan, p, q, why)) {
            *who = source.current;
            return false;
        }
        for (std::int64_t k = 0; k < units[i]; ++k) {
            add_picture(job, e, to_encoder(e, q.pixels.data(), s.width, q.palette.data(), job.format));
            show_progress(job, enc::encoder_pictures(e), records);
        }
    }
    return true;
}

}  // namespace

int run_make(const Args& args) {
    ParsedArgs parsed;
    Job job;
    if (const int done =
            parse_command("make", args,
                          {"--force", "-f", "--format=", "--fit", "--square-pixels", "--keep-last", "--ring",
                           "--directions", "--strip", "--speed=", "--fps=", "--dither",
                           "-j=", "--jobs=", "-q", "--quiet", "--delays", "--no-delays"},
                          HELP, parsed);
        done >= 0) {
        return done;
    }
    if (int status = 0; !delay_option("make", parsed, &job.delays, &status)) return status;
    if (parsed.operands.size() < 2) return usage_error("make", "needs an INPUT and an OUTPUT");
    std::vector<std::string> inputs(parsed.operands.begin(), parsed.operands.end() - 1);
    const std::string out = parsed.operands.back();
    const bool force = has_option(parsed, "--force") || has_option(parsed, "-f");
    job.fit = has_option(parsed, "--fit");
    job.square_pixels = has_option(parsed, "--square-pixels");
    job.keep_last = has_option(parsed, "--keep-last");
    job.ring = has_option(parsed, "--ring");
    job.strip = has_option(parsed, "--strip");
    job.dither = has_option(parsed, "--dither");
    const std::string format = option_value(parsed, "--format");
    // The format: --format, else the output's extension.
    const std::string named = !format.empty()          ? "." + format
                              : ends_with(out, ".fli") ? ".fli"
                              : ends_with(out, ".flc") ? ".flc"
                                                       : "";
    if (!format.empty() && !ends_with(named, ".fli") && !ends_with(named, ".flc"))
        return usage_error("make", "--format takes fli or flc, not '" + printable_name(format) + "'");
    if (named.empty() && out == "-")
        return usage_error("make", "cannot tell the format of standard output: give --format fli or flc");
    if (named.empty()) {
        return usage_error("make", "cannot tell the format from '" + printable_name(out) +
                                       "': name it .fli or .flc, or give --format");
    }
    job.format = ends_with(named, ".fli") ? enc::Format::fli : enc::Format::flc;
    const bool fli = job.format == enc::Format::fli;
    if (job.square_pixels && !job.fit) return usage_error("make", "--square-pixels goes with --fit");
    if (has_option(parsed, "--speed") && has_option(parsed, "--fps"))
        return usage_error("make", "give --speed or --fps, not both");
    if (has_option(parsed, "--speed")) {
        const std::int64_t high = fli ? 32767 : 0x7FFFFFFF;
        if (!parse_number(option_value(parsed, "--speed"), 1, high, &job.speed)) {
            return usage_error("make",
                               std::string("--speed takes a whole number of ") +
                                   (fli ? "ticks from 1 to 32767" : "milliseconds from 1 to 2147483647"));
        }
    }
    if (has_option(parsed, "--fps")) {
        std::int64_t fps = 0;
        if (!parse_number(option_value(parsed, "--fps"), 1, 1000, &fps))
            return usage_error("make", "--fps takes a whole number from 1 to 1000");
        // FLI counts whole ticks: more than 70 pictures a second would be
        // played at one tick, 70.3 a second, whatever was asked.
        if (fli && fps > 70) {
            return usage_error("make", "--fps " + std::to_string(fps) +
                                           " is faster than FLI plays: its fastest is one tick a picture, "
                                           "70.3 pictures a second (give --fps 70 or less, or make an .flc)");
        }
        job.speed = fli ? std::max<std::int64_t>(1, (TICK_DEN * 1000 / fps + TICK_NUM / 2) / TICK_NUM)
                        : std::max<std::int64_t>(1, (1000 + fps / 2) / fps);
    }
    job.jobs = available_cores();  // as the other commands: the cores this process may run on
    const std::string jobs_text =
        has_option(parsed, "--jobs") ? option_value(parsed, "--jobs") : option_value(parsed, "-j");
    if ((has_option(parsed, "--jobs") || has_option(parsed, "-j")) && !parse_jobs(jobs_text, &job.jobs))
        return usage_error("make", "--jobs needs a number of at least 1");
    const bool quiet = has_option(parsed, "--quiet") || has_option(parsed, "-q");
    // Four times a second, as the exports.
    job.progress = progress_begin(!quiet, std::chrono::milliseconds(250));

    // An OUTPUT of "-" is standard output, written in place; never a terminal.
    const bool to_stdout = out == "-";
    const std::string shown_out = to_stdout ? "standard output" : out;
    if (to_stdout && isatty(STDOUT_FILENO) != 0) return usage_error("make", TERMINAL_REFUSAL);
    // Which inputs: one animation on its own, or pictures.
    std::string why;
    Kind first_kind = inputs.front() == "-" ? Kind::flic : kind_of(inputs.front(), &why);
    if (first_kind == Kind::stream) first_kind = Kind::flic;
    if (first_kind == Kind::unknown) {
        report(inputs.front(), why);
        return EXIT_SOME_BAD;
    }
    if (first_kind == Kind::flic && inputs.size() > 1)
        return usage_error("make", "re-encodes one animation at a time: give one FLI or FLC file");
    if (has_option(parsed, "--directions")) {
        if (inputs.size() != 1 || first_kind != Kind::folder)
            return usage_error("make", "--directions takes one folder, of folders 1, 2, ...");
        if (fli) return usage_error("make", "--directions makes an FLC file: name OUTPUT .flc");
        std::vector<std::string> files;
        if (!direction_pngs(inputs.front(), &job.unit_directions, files, &why)) {
            report(inputs.front(), why);
            return EXIT_SOME_BAD;
        }
        inputs = files;
        first_kind = Kind::png;
        job.unit = true;
        job.keep_last = true;  // each direction's pictures as they are
    }
    Inputs ids;
    for (const std::string& in : inputs) {
        add_input(ids, in);
        std::vector<std::string> inside;
        std::string ignored;
        if (in != "-" && kind_of(in, &ignored) == Kind::folder && folder_pngs(in, inside, &ignored)) {
            for (const std::string& f : inside) add_input(ids, f);
        }
    }
    if (to_stdout ? standard_output_is_input(ids) : is_input(ids, out)) {
        report(shown_out, to_stdout ? "is one of the inputs; send the animation made somewhere else"
                                    : "is one of the inputs; give another name for the animation made");
        return EXIT_SOME_BAD;
    }
    Output output;
    if (!output_open(output, out, force, &why)) {
        report(shown_out, "cannot write: " + why);
        return EXIT_SOME_BAD;
    }
    // A terminal under another name (/dev/tty, /dev/stdout) as well.
    if (isatty(output.fd) != 0) {
        output_abandon(output);
        return usage_error("make", TERMINAL_REFUSAL);
    }
    if (!output.temp_path.empty() || output.unnamed) job.fd = output.fd;
    enc::Encoder e;
    std::string who = inputs.front();
    const bool read = first_kind == Kind::flic ? from_flic(inputs.front(), job, e, &why)
                                               : from_pictures(inputs, job, e, &who, &why);
    progress_clear(job.progress);
    if (!read) {
        output_abandon(output);
        report(who, why);
        return EXIT_SOME_BAD;
    }
    const enc::Bytes file = job.unit ? enc::encode_unit(e.settings, job.unit_pictures, job.unit_directions,
                                                        job.words_given ? &job.words : nullptr)
                                     : enc::encoder_finish(e);
    if (job.unit && file.empty()) {
        output_abandon(output);
        report(inputs.front(), "cannot be made a unit animation: too many pictures");
        return EXIT_SOME_BAD;
    }
    job.not_kept = not_kept_line(job.kept, e.counts, job.header_words_left_out, fli);
    if (e.failed) {
        output_abandon(output);
        report(shown_out, "cannot write: out of memory");
        return EXIT_SOME_BAD;
    }
    // The rest, then the header over the file's beginning when records went
    // out before it was known.
    errno = 0;
    const bool wrote = job.write_error == 0 && write_all(output.fd, file.data(), file.size()) &&
                       (e.header.empty() || pwrite_all(output.fd, e.header.data(), e.header.size(), 0));
    if (!wrote) {
        const std::string error = std::strerror(job.write_error != 0 ? job.write_error
                                                : errno != 0         ? errno
                                                                     : EIO);
        output_abandon(output);
        report(shown_out, "cannot write: " + error);
        return EXIT_SOME_BAD;
    }
    if (!output_commit(output, force, &why)) {
        report(shown_out, "cannot write: " + why);
        return EXIT_SOME_BAD;
    }
    if (!job.not_kept.empty()) report(who, job.not_kept);
    if (!job.left_out.empty()) {
        report(job.left_out,
               "left out: the same picture as the first (the ring frame's, as 'frames --ring' writes it), "
               "which the ring frame of the file made shows; --keep-last keeps it");
    }
    return EXIT_ALL_FINE;
}

}  // namespace tw::tool
