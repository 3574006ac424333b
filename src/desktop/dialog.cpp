/*
 * Runs zenity or kdialog as child processes and lays out the text of the message box. The open
 * dialog is spread over calls: the start spawns the child with its output on a pipe, the poll
 * gathers that output and reaps the child once the pipe closes, and the end stops it early.
 * DeskDialog carries the state between them, and a pid of 0 means that no dialog runs. The box
 * blocks instead: its lines are wrapped first, then shown until the user closes them.
 */
#include "desktop/dialog.h"

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/sdl_common.h"

namespace tw {
namespace {

constexpr std::size_t BOX_COLUMNS = 64;
constexpr std::size_t BOX_ROWS = 24;

// Characters (UTF-8 sequences) in the bytes.
std::size_t columns_of(const std::string& text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
    // characters: a two-byte "é" adds 1.
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The first `count` characters of text, in bytes.
std::size_t bytes_of_columns(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // The cut falls just before the first byte of the next character, so no sequence is
            // split.
            if (seen == count) return i;
            ++seen;
        }
    }
    return text.size();
}

// A word too long for a line: a path loses folders from its middle (its own
// name stays whole), anything else is cut into lines.
std::string shorten_word(const std::string& word, std::size_t columns) {
    const std::size_t slash = word.rfind('/');
    // The 4 is the "..." and at least one character of the head, which also keeps the unsigned
    // subtraction below from wrapping. With 20 columns and the tail "/clip.fli" (9), the head gets
    // 8: 8 + 3 + 9 = 20.
    if (slash == std::string::npos || columns_of(word.substr(slash)) + 4 > columns) return word;
    const std::string tail = word.substr(slash);
    const std::size_t head = columns - columns_of(tail) - 3;
    return word.substr(0, bytes_of_columns(word, head)) + "..." + tail;
}

// Fills lines greedily, word by word. Runs of spaces shrink to one, and an empty line adds nothing
// to `out`.
void wrap_line(const std::string& line, std::size_t columns, std::vector<std::string>& out) {
    std::string current;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        std::string word = line.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (columns_of(word) > columns) word = shorten_word(word, columns);
        // What is still too long is cut into full lines. The line begun before it goes out first
        // to keep the order, and the rest of the word goes on as an ordinary word that later ones
        // may join. `columns` must be at least 1, or the word would never get shorter.
        while (columns_of(word) > columns) {
            if (!current.empty()) out.push_back(current);
            current.clear();
            const std::size_t cut = bytes_of_columns(word, columns);
            out.push_back(word.substr(0, cut));
            word = word.substr(cut);
        }
        if (current.empty()) {
            current = word;
        } else if (columns_of(current) + 1 + columns_of(word) <= columns) {
            current += " " + word;
        } else {
            out.push_back(current);
            current = word;
        }
    }
    if (!current.empty()) out.push_back(current);
}

bool show_native_box(const char* text) {
    const char* program = desk_dialog_program();
    if (program == nullptr) return false;
    // The text is a single argument and no shell runs, so spaces and quotes in file names need no
    // escaping.
    const char* zenity[] = {"zenity", "--warning", "--title=Tarnwick", "--no-markup", "--no-wrap", "--text",
                            text,     nullptr};
    const char* kdialog[] = {"kdialog", "--title", "Tarnwick", "--sorry", text, nullptr};
    char* const* argv = const_cast<char* const*>(std::strcmp(program, "zenity") == 0 ? zenity : kdialog);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    // A signal can interrupt the wait, which is then taken up again. The exit status is not looked
    // at: true means that the program was started.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace

const char* desk_dialog_program() { return desktop_dialog_program(); }

bool desk_dialog_start(DeskDialog& d) {
    if (d.pid != 0) return true;
    const char* program = desk_dialog_program();
    if (program == nullptr) return false;
    // Both programs are told to print one path a line, the form that desk_dialog_poll splits.
    static const char* const ZENITY[] = {
        "zenity",
        "--file-selection",
        "--multiple",
        "--separator=\n",
        "--title=Open FLIC animations",
        "--file-filter=FLIC animations | *.fli *.FLI *.Fli *.flc *.FLC *.Flc",
        "--file-filter=All files | *",
        nullptr};
    static const char* const KDIALOG[] = {"kdialog",
                                          "--title",
                                          "Open FLIC animations",
                                          "--getopenfilename",
                                          "--multiple",
                                          "--separate-output",
                                          ".",
                                          "*.fli *.FLI *.Fli *.flc *.FLC *.Flc|FLIC animations",
                                          nullptr};
    const char* const* argv = std::strcmp(program, "zenity") == 0 ? ZENITY : KDIALOG;
    int ends[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, which keeps only the copy
    // made as its standard output.
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int failed =
        posix_spawnp(&pid, program, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy of the writing end stayed open, read would never report the end and the poll
    // would never see the dialog finish.
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        return false;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    d.pid = pid;
    d.out = ends[0];
    d.text.clear();
    return true;
}

// False covers a dialog still running, one cancelled and one that named nothing; d.pid tells the
// first from the others. *names is left alone until the dialog has ended with success.
bool desk_dialog_poll(DeskDialog& d, std::vector<std::string>* names) {
    if (d.pid == 0) return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(d.out, chunk, sizeof chunk);
        if (n > 0) {
            d.text.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;  // nothing more yet
        break;                    // the dialog closed its output: it has ended
    }
    close(d.out);
    d.out = -1;
    int status = 0;
    while (waitpid(d.pid, &status, 0) < 0 && errno == EINTR) {
    }
    d.pid = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    names->clear();
    std::size_t at = 0;
    while (at < d.text.size()) {
        std::size_t end = d.text.find('\n', at);
        // The last name may come without a newline, and empty lines are skipped.
        if (end == std::string::npos) end = d.text.size();
        if (end > at) names->push_back(d.text.substr(at, end - at));
        at = end + 1;
    }
    return !names->empty();
}

void desk_dialog_end(DeskDialog& d) {
    if (d.pid == 0) return;
    close(d.out);
    // The wait after the signal reaps the child, so that no zombie is left.
    kill(d.pid, SIGTERM);
    int status = 0;
    while (waitpid(d.pid, &status, 0) < 0 && errno == EINTR) {
    }
    d.pid = 0;
    d.out = -1;
}

std::string desk_box_text(const std::vector<std::string>& lines, std::size_t columns, std::size_t rows) {
    std::vector<std::string> wrapped;
    std::size_t shown = 0;
    for (; shown < lines.size(); ++shown) {
        std::vector<std::string> more;
        wrap_line(lines[shown], columns, more);
        // Only whole entries are taken, and the 1 keeps a row for "(and N more)". With 24 rows and
        // 22 filled, an entry of two rows makes 25 and ends the loop.
        if (wrapped.size() + more.size() + 1 > rows) break;
        wrapped.insert(wrapped.end(), more.begin(), more.end());
    }
    std::string text;
    for (const std::string& line : wrapped) text += line + "\n";
    if (shown < lines.size()) text += "(and " + std::to_string(lines.size() - shown) + " more)\n";
    if (!text.empty()) text.pop_back();
    return text;
}

void desk_show_box(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    const std::string text = desk_box_text(lines, BOX_COLUMNS, BOX_ROWS);
    // The hint narrows SDL's choice only when the environment names neither a driver nor a Wayland
    // session, and it has to be set before the video start that reads it.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool x11_or_wayland =
        driver != nullptr && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
    // zenity and kdialog need a display server, so under another driver, such as kmsdrm, SDL draws
    // the box itself. It also steps in when neither program could be started.
    if (!x11_or_wayland || !show_native_box(text.c_str())) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Tarnwick", text.c_str(), nullptr);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace tw
