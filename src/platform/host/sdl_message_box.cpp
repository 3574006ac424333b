// The player's messages in a message box, for a player started from a
// desktop, where no terminal shows what it prints. With TARNWICK_MESSAGE_BOX
// set (to anything but "" or "0") the SDL2 machine keeps the lines the player
// prints and shows them in one message box as the process ends, when the
// display has been put back. Each distinct line appears once, in the order
// printed: a show that cycles repeats its complaints every cycle. The
// player's hints (MessageKind::hint: what to do about a file) are left out.
//
// The box fits the screen: lines are wrapped, a long path loses folders from
// its middle (the file's own name stays whole), and a long list ends in
// "(and N more)". It is the desktop's own dialog where one is installed
// (kdialog, zenity), else SDL's.
//
// Everything is kept in static storage: the message may be "Out of Memory".
#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/sdl_common.h"
#include "platform/host/sdl_window.h"
#include "platform/host/signals.h"
#include "platform/machine.h"

namespace tw {
namespace {

constexpr std::size_t BOX_TEXT_SIZE = 4096;
constexpr int BOX_LINES_MAX = 12;
// What the box shows: lines of at most this many characters, this many lines.
constexpr std::size_t BOX_COLUMNS = 64;
constexpr int BOX_SHOWN_LINES_MAX = 24;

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

// Characters (UTF-8 sequences) in the bytes.
std::size_t columns(const char* text, std::size_t length) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
}

// The byte offset after `count` characters of the text, or its length.
std::size_t after_columns(const char* text, std::size_t length, std::size_t count) {
    std::size_t i = 0;
    while (i < length && count > 0) {
        ++i;
        while (i < length && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return i;
}

// What a box shows of the lines kept, fitted to BOX_COLUMNS.
struct Fitted {
    char text[BOX_TEXT_SIZE * 2];
    std::size_t used;
    std::size_t column;  // characters on the line being filled
    int lines;
    bool full;
};

void fitted_put(Fitted& f, const char* bytes, std::size_t length) {
    if (f.full) return;
    if (f.used + length + 1 >= sizeof f.text) {
        f.full = true;
        return;
    }
    std::memcpy(f.text + f.used, bytes, length);
    f.used += length;
    f.column += columns(bytes, length);
}

void fitted_new_line(Fitted& f) {
    if (f.lines + 1 >= BOX_SHOWN_LINES_MAX) {
        f.full = true;
        return;
    }
    fitted_put(f, "\n", 1);
    f.column = 0;
    ++f.lines;
}

// One word: a path longer than a line keeps its first folders, "…" and its
// last folders so that it fits, with the file's own name whole; a word still
// longer than a line is broken across lines.
void fitted_word(Fitted& f, const char* word, std::size_t length) {
    static constexpr char ELLIPSIS[] = "\xE2\x80\xA6";
    char shortened[BOX_TEXT_SIZE];
    const char* slash = nullptr;
    for (std::size_t i = length; i > 0 && slash == nullptr; --i) {
        if (word[i - 1] == '/') slash = word + i - 1;
    }
    if (columns(word, length) > BOX_COLUMNS && slash != nullptr && slash != word) {
        const std::size_t name_length = length - static_cast<std::size_t>(slash - word);  // with its '/'
        const std::size_t name_columns = columns(slash, name_length);
        const std::size_t room = name_columns + 1 < BOX_COLUMNS ? BOX_COLUMNS - name_columns - 1 : 0;
        const std::size_t folder_length = static_cast<std::size_t>(slash - word);
        const std::size_t head = after_columns(word, folder_length, room / 2);
        const std::size_t tail_columns = room - room / 2;
        const std::size_t folder_columns = columns(word, folder_length);
        const std::size_t tail = after_columns(
            word, folder_length, folder_columns > tail_columns ? folder_columns - tail_columns : 0);
        const int n = std::snprintf(shortened, sizeof shortened, "%.*s%s%.*s%.*s", static_cast<int>(head),
                                    word, ELLIPSIS, static_cast<int>(folder_length - tail), word + tail,
                                    static_cast<int>(name_length), slash);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof shortened) {
            word = shortened;
            length = static_cast<std::size_t>(n);
        }
    }
    const std::size_t width = columns(word, length);
    if (f.column > 0 && f.column + 1 + width > BOX_COLUMNS) {
        fitted_new_line(f);
    } else if (f.column > 0) {
        fitted_put(f, " ", 1);
    }
    while (!f.full && columns(word, length) > BOX_COLUMNS - f.column) {
        const std::size_t cut = after_columns(word, length, BOX_COLUMNS - f.column);
        fitted_put(f, word, cut);
        fitted_new_line(f);
        word += cut;
        length -= cut;
    }
    fitted_put(f, word, length);
}

// The lines, each wrapped at blanks.
void fit_lines(Fitted& f, const char* text, std::size_t length) {
    std::size_t at = 0;
    while (at < length && !f.full) {
        const auto* end = static_cast<const char*>(std::memchr(text + at, '\n', length - at));
        const std::size_t line_end = end != nullptr ? static_cast<std::size_t>(end - text) : length;
        if (f.used > 0) fitted_new_line(f);
        std::size_t word = at;
        while (word < line_end) {
            std::size_t stop = word;
            while (stop < line_end && text[stop] != ' ') ++stop;
            if (stop > word) fitted_word(f, text + word, stop - word);
            word = stop + 1;
        }
        at = line_end + 1;
    }
}

// Runs the desktop's own dialog and waits for it; false when none could be
// started.
bool show_native_box(const char* text) {
    const char* program = desktop_dialog_program();
    if (program == nullptr) return false;
    const char* level = "--info";
    if (box.worst == MessageKind::skipped) level = "--warning";
    if (box.worst == MessageKind::stopped) level = "--error";
    const char* zenity[] = {"zenity", level,  "--title=Tarnwick", "--no-markup", "--no-wrap", "--text",
                            text,     nullptr};
    if (std::strcmp(level, "--warning") == 0 || std::strcmp(level, "--info") == 0) level = "--msgbox";
    if (box.worst == MessageKind::skipped) level = "--sorry";
    const char* kdialog[] = {"kdialog", "--title", "Tarnwick", level, text, nullptr};
    char* const* argv = const_cast<char* const*>(std::strcmp(program, "zenity") == 0 ? zenity : kdialog);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void show_box() {
    if (!box.pending) return;
    box.pending = false;
    static Fitted shown;
    shown = Fitted{};
    const std::size_t kept = box.used > 0 ? box.used - 1 : 0;  // without the last newline
    fit_lines(shown, box.text, kept);
    if (box.left_out > 0 || shown.full) {
        char more[64];
        if (box.left_out > 0) {
            std::snprintf(more, sizeof more, "(and %d more)", box.left_out);
        } else {
            std::snprintf(more, sizeof more, "(and more)");
        }
        shown.full = false;
        shown.lines = 0;  // the last line always finds room
        fitted_new_line(shown);
        fitted_put(shown, more, std::strlen(more));
    }
    shown.text[shown.used] = '\0';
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
    // Everything is printed. The box is drawn in a process of its own, which
    // outlives the player when a signal ends it: that process is not to keep
    // the player's standard output (a pipe, perhaps) open.
    std::fflush(stdout);
    const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        dup2(nothing, STDOUT_FILENO);
        close(nothing);
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool x11_or_wayland =
        driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    if (!x11_or_wayland || !show_native_box(shown.text)) {
        SDL_ShowSimpleMessageBox(flags, "Tarnwick", shown.text, nullptr);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

void machine_note_message(MessageKind kind, const char* text) {
    if (!box_wanted()) return;
    if (kind == MessageKind::hint) return;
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
