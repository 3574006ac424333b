// The player's messages in a message box, for a player started from a
// desktop, where no terminal shows what it prints. With TARNWICK_MESSAGE_BOX
// set (to anything but "" or "0") the SDL2 machine keeps the lines the player
// prints and shows them in one message box as the process ends, when the
// display has been put back. Each distinct line appears once, in the order
// printed: a show that cycles repeats its complaints every cycle.
//
// Everything is kept in static storage: the message may be "Out of Memory".
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/signals.h"
#include "platform/machine.h"

namespace tw {
namespace {

constexpr std::size_t BOX_TEXT_SIZE = 4096;
constexpr int BOX_LINES_MAX = 12;

struct MessageBox {
    char text[BOX_TEXT_SIZE];  // the lines kept, each ended by a newline
    std::size_t used;
    int lines;
    int left_out;       // distinct lines that found no room
    MessageKind worst;  // usage < skipped < stopped
    bool pending;       // something to show at exit
    bool hooked;        // the exit handler is registered
};

MessageBox box{};

bool box_wanted() {
    const char* value = std::getenv("TARNWICK_MESSAGE_BOX");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool already_kept(const char* line, std::size_t length) {
    std::size_t at = 0;
    while (at < box.used) {
        const auto* end = static_cast<const char*>(std::memchr(box.text + at, '\n', box.used - at));
        if (end == nullptr) return false;
        const auto n = static_cast<std::size_t>(end - (box.text + at));
        if (n == length && std::memcmp(box.text + at, line, length) == 0) return true;
        at += n + 1;
    }
    return false;
}

void show_box() {
    if (!box.pending) return;
    box.pending = false;
    char shown[BOX_TEXT_SIZE + 64];
    const std::size_t kept = box.used > 0 ? box.used - 1 : 0;  // without the last newline
    std::memcpy(shown, box.text, kept);
    shown[kept] = '\0';
    if (box.left_out > 0) {
        std::snprintf(shown + kept, sizeof shown - kept, "\n(and %d more)", box.left_out);
    }
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if (box.worst == MessageKind::skipped) flags = SDL_MESSAGEBOX_WARNING;
    if (box.worst == MessageKind::stopped) flags = SDL_MESSAGEBOX_ERROR;
    // The box is drawn by the display SDL picks, the same the window would
    // use (without a Wayland compositor in reach, not Wayland); with no
    // display to be had there is no box.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    }
    // SIGINT, SIGTERM and SIGHUP end the process while the box waits, as they
    // do during the show: SDL is not to catch them, nor the player's handlers,
    // which could only note them while SDL waits for the box.
    host_signals_release();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    // Everything is printed. SDL draws the box in a process of its own, which
    // outlives the player when a signal ends it: that process is not to keep
    // the player's standard output (a pipe, perhaps) open.
    std::fflush(stdout);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }
    SDL_ShowSimpleMessageBox(flags, "Tarnwick", shown, nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

void machine_note_message(MessageKind kind, const char* text) {
    if (!box_wanted()) return;
    if (!box.hooked) {
        box.hooked = std::atexit(show_box) == 0;
        if (!box.hooked) return;
    }
    box.pending = true;
    if (kind > box.worst) box.worst = kind;
    const std::size_t length = std::strlen(text);
    if (already_kept(text, length)) return;
    if (box.lines >= BOX_LINES_MAX || box.used + length + 1 > BOX_TEXT_SIZE) {
        ++box.left_out;
        return;
    }
    std::memcpy(box.text + box.used, text, length);
    box.used += length;
    box.text[box.used++] = '\n';
    ++box.lines;
}

}  // namespace tw
