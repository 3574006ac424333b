// tarnwick-desktop: the viewer the desktop's menu and file manager start. It
// plays every FLIC file the tool reads (FLI, FLC of any size and depth, the
// games' variants, with their sound) in a window, with pause, steps, seeking,
// speed and loop on the keys, takes files dropped on it (and Ctrl+O, an open
// dialog) as a new list, names the file playing in its title and lists what
// could not be played in a box at the end. Without a file it plays the
// built-in demo, with a note over the picture saying how to open files.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/keys.h"
#include "desktop/show.h"
#include "shared/view_state.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "unknown"
#endif
#ifndef TARNWICK_DATADIR
#define TARNWICK_DATADIR "/usr/share"
#endif

namespace {

constexpr char USAGE[] =
    "Usage: tarnwick-desktop [OPTION]... [FILE]...\n"
    "Plays FLIC animations (FLI and FLC files of any size and colour depth, with their sound) in a\n"
    "window, for a desktop's menu and file manager:\n"
    "  - without a file it plays the built-in demo;\n"
    "  - several files play one after another ('<' and '>' go from one to the other);\n"
    "  - files dropped on the window, or chosen with Ctrl+O (zenity or kdialog), play as a new list;\n"
    "  - the window's title names the file playing;\n"
    "  - the files that could not be played are listed in a box at the end.\n"
    "\n"
    "Options:\n"
    "      --fullscreen   start in full screen\n"
    "      --integer      scale the picture in whole steps only\n"
    "      --size WxH     open the window W x H pixels large\n"
    "  -h, --help         show this help and end\n"
    "      --version      show the version and end\n"
    "      --             every argument after it is a file name\n"
    "\n"
    "Keys:\n";

// The built-in demo as installed beside this program: DATADIR/tarnwick below
// the prefix the program runs from, then beside it (a build folder), then
// the prefix it was built for.
std::string find_demo() {
    std::vector<std::string> places;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string folder(self);
        folder.erase(folder.rfind('/'));
        places.push_back(folder + "/../share/tarnwick/demo.fli");
        places.push_back(folder + "/demo.fli");
    }
    places.emplace_back(TARNWICK_DATADIR "/tarnwick/demo.fli");
    for (const std::string& place : places) {
        if (access(place.c_str(), R_OK) == 0) return place;
    }
    return {};
}

// "WxH" with both between 1 and 16384.
bool parse_size(const char* text, int* width, int* height) {
    char* end = nullptr;
    const long w = std::strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X')) return false;
    const char* rest = end + 1;
    const long h = std::strtol(rest, &end, 10);
    if (end == rest || *end != '\0' || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    tw::DeskOptions options;
    bool more_options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (more_options && std::strcmp(arg, "--") == 0) {
            more_options = false;
        } else if (more_options && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)) {
            std::fputs(USAGE, stdout);
            std::fputs(tw::VIEW_KEYS_HELP, stdout);
            std::fputs(tw::DESK_KEYS_HELP, stdout);
            return 0;
        } else if (more_options && std::strcmp(arg, "--version") == 0) {
            std::printf("tarnwick-desktop %s\n", TARNWICK_VERSION);
            return 0;
        } else if (more_options && std::strcmp(arg, "--integer") == 0) {
            options.integer = true;
        } else if (more_options && std::strcmp(arg, "--fullscreen") == 0) {
            options.full_screen = true;
        } else if (more_options &&
                   (std::strcmp(arg, "--size") == 0 || std::strncmp(arg, "--size=", 7) == 0)) {
            const char* value = arg[6] == '=' ? arg + 7 : (i + 1 < argc ? argv[++i] : "");
            if (!parse_size(value, &options.width, &options.height)) {
                std::fprintf(stderr,
                             "tarnwick-desktop: --size takes WIDTHxHEIGHT (1 to 16384 each), not '%s'\n",
                             value);
                return 2;
            }
        } else if (more_options && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "tarnwick-desktop: unknown option '%s' (a file of that name: -- %s)\n", arg,
                         arg);
            return 2;
        } else {
            names.emplace_back(arg);
        }
    }
    if (names.empty()) {
        const std::string demo = find_demo();
        if (demo.empty()) {
            std::fprintf(stderr,
                         "tarnwick-desktop: The built-in demo (share/tarnwick/demo.fli) is not installed.\n");
            return 1;
        }
        names.push_back(demo);
        options.note = true;
    }
    return tw::desk_show(names, options);
}
