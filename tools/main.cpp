// tarnwick-tool: inspects, checks and exports FLI animations with the
// player's own reader and decoders, each read on a canvas of its own.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "make_input.h"
#include "output.h"
#include "tool.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "unknown"
#endif

namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Inspects, checks and exports FLI animations (320 x 200, 256 colours) with the\n"
    "player's own reader and decoders, so what it reports and exports is what the\n"
    "player shows. It also reads FLC files (magic 0xAF12: any size up to 8192 x\n"
    "8192, 8-bit colours, speed in milliseconds; and deep colour, depth 15, 16 or\n"
    "24 under magic 0xAF12 or 0xAF44), which the player refuses, and exports them\n"
    "at their own size (deep colour as RGB).\n"
    "\n"
    "Commands:\n"
    "  info FILE...       header fields, records, chunk types, first damage\n"
    "  check FILE...      read and decode every record of every file, one line each\n"
    "  frames FILE DIR    one PNG per picture (8-bit indexed; RGB for deep colour)\n"
    "  gif FILE OUT.gif   an animated GIF that loops forever\n"
    "  raw FILE           the pictures as packed RGB24 on standard output\n"
    "  thumbnail FILE OUT.png  a small PNG of a picture that shows the animation\n"
    "  make INPUT... OUT  an FLI or FLC file from an FLI, FLC, GIF or PNGs,\n"
    "                     each record the smallest the format allows\n"
    "  sound FILE OUT.wav the sound of a file with sound blocks, as a WAV\n"
    "  video FILE OUT.mkv|.mp4|.webm  a video file with the exact timing and sound\n"
    "\n"
    "A FILE of '-' is the animation on standard input. Outputs are written whole\n"
    "or not at all, never onto an input (nor onto standard input, nor to a\n"
    "standard output that is an input), and replace an existing file only with\n"
    "--force. File names are shown with control characters (bidirectional ones\n"
    "too) and bytes of no UTF-8 character escaped (\\033, \\n, \\342\\200\\256, \\351).\n"
    "Short options take values as -j4 or -j 4 and may be joined (-qj4).\n"
    "\n"
    "Options:\n"
    "  -h, --help         this help; 'tarnwick-tool COMMAND --help' for a command\n"
    "  --version          the version\n"
    "\n"
    "Exit status: 0 all fine; 1 some file damaged or refused, or an output could\n"
    "not be written; 2 usage error.\n";

}  // namespace

namespace {

int run(int argc, char** argv) {
    using namespace tw::tool;
    if (argc < 2) {
        std::fputs(HELP, stderr);
        return EXIT_USAGE;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(HELP, stdout);
        return EXIT_ALL_FINE;
    }
    if (command == "--version") {
        std::printf("tarnwick-tool %s\n", TARNWICK_VERSION);
        return EXIT_ALL_FINE;
    }
    const Args args(argv + 2, argv + argc);
    if (command == "info") return run_info(args);
    if (command == "check") return run_check(args);
    if (command == "frames") return run_frames(args);
    if (command == "gif") return run_gif(args);
    if (command == "raw") return run_raw(args);
    if (command == "thumbnail") return run_thumbnail(args);
    if (command == "make") return run_make(args);
    if (command == "sound") return run_sound(args);
    if (command == "video") return run_video(args);
    if (!command.empty() && command[0] == '-')
        return usage_error("", "unknown option " + printable_name(command));
    return usage_error("", "unknown command '" + printable_name(command) + "'");
}

}  // namespace

int main(int argc, char** argv) {
    // make's quantiser threads sleep while they wait, told so as the program
    // starts (it may start again here for that).
    if (argc >= 2 && std::strcmp(argv[1], "make") == 0) tw::tool::quantiser_threads_sleep(argv);
    // info and check write no file, so they have no temporary file to remove
    // when a signal ends them, and start without the thread that would.
    const bool writes_files =
        argc >= 2 && std::strcmp(argv[1], "info") != 0 && std::strcmp(argv[1], "check") != 0;
    if (writes_files) tw::tool::clean_up_on_signals();
    int status = tw::tool::EXIT_SOME_BAD;
    // What no command could carry on from (memory ran out, say) is reported,
    // not left to end the process without a word.
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tarnwick-tool: not enough memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwick-tool: %s\n", e.what());
    }
    // Whatever the command, a report that could not be written is an error.
    return tw::tool::finish_standard_output(status);
}
