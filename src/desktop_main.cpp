// tarnwick-desktop: the player as the desktop's menu and file manager start
// it. It plays the files named as tarnwick does, in a window that also takes
// files dropped on it (and Ctrl+O, an open dialog) as a new show, names the
// file playing in its title and shows what the player printed in a box at the
// end. Without a file it plays the built-in demo, with a note over the picture
// saying how to play files.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/desktop.h"
#include "driver/session.h"
#include "platform/host/posix_files.h"
#include "platform/host/sdl_machine.h"
#include "platform/host/signals.h"
#include "platform/machine.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "unknown"
#endif
#ifndef TARNWICK_DATADIR
#define TARNWICK_DATADIR "/usr/share"
#endif

namespace {

constexpr char HELP[] =
    "Usage: tarnwick-desktop [FILE.FLI]...\n"
    "Plays FLI animations in a window, as tarnwick does, for a desktop's menu and file manager:\n"
    "  - without a file it plays the built-in demo;\n"
    "  - files dropped on the window, or chosen with Ctrl+O (zenity or kdialog), play as a new show;\n"
    "  - the window's title names the file playing;\n"
    "  - what the player reports (files skipped, a damaged file) is shown in a box at the end.\n"
    "Space ends the current animation, Esc or closing the window ends the show, Alt+Enter or F11\n"
    "switches to full screen. FLC files are refused as by tarnwick; tarnwick-tool converts them.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and end\n"
    "      --version  show the version and end\n"
    "      --         every argument after it is a file name\n";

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

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> names;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options && std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (options && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0)) {
            std::fputs(HELP, stdout);
            return 0;
        } else if (options && std::strcmp(arg, "--version") == 0) {
            std::printf("tarnwick-desktop %s\n", TARNWICK_VERSION);
            return 0;
        } else if (options && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "tarnwick-desktop: unknown option '%s' (a file of that name: -- %s)\n", arg,
                         arg);
            return 2;
        } else {
            names.push_back(arg);
        }
    }
    const bool with_demo = names.empty();
    tw::sdl_machine_desktop(with_demo);
    std::string demo;
    if (with_demo) {
        demo = find_demo();
        if (demo.empty()) {
            static constexpr char MISSING[] = "The built-in demo (share/tarnwick/demo.fli) is not installed.";
            std::fprintf(stderr, "tarnwick-desktop: %s\n", MISSING);
            tw::machine_note_message(tw::MessageKind::stopped, MISSING);
            return 1;
        }
        names.push_back(demo.c_str());
    }
    // Ctrl-C, SIGTERM and SIGHUP end the show wherever it is, the display put
    // back as Esc leaves it.
    tw::host_signals_install([] { tw::screen_close(); });
    tw::posix_files_whole_only(true);
    return tw::desktop_show(static_cast<int>(names.size()), names.data());
}
