// The desktop's own dialogs for the viewer: the open dialog of Ctrl+O
// (zenity or kdialog, run without blocking the show: its answer is read as
// it comes) and the box at the end that lists what could not be played
// (zenity or kdialog where installed, else SDL's own box).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tw {

struct DeskDialog {
    pid_t pid = 0;  // the open dialog running, or 0
    int out = -1;   // its standard output, non-blocking
    std::string text;
};

// The desktop's dialog program: kdialog on a KDE desktop, else zenity, else
// kdialog, whichever is on PATH; nullptr when neither is.
const char* desk_dialog_program();
// Starts the open dialog unless one runs; false when none could be started.
bool desk_dialog_start(DeskDialog& d);
// Takes what the dialog wrote; true once it ended with files chosen (then in
// *names).
bool desk_dialog_poll(DeskDialog& d, std::vector<std::string>* names);
void desk_dialog_end(DeskDialog& d);

// Shows the lines in one box, wrapped to fit the screen (at most 64 columns,
// 24 lines, "(and N more)" past them), and waits until it is closed.
void desk_show_box(const std::vector<std::string>& lines);
// The box's text: the lines wrapped to `columns` characters, folders dropped
// from the middle of a long path, at most `rows` lines.
std::string desk_box_text(const std::vector<std::string>& lines, std::size_t columns, std::size_t rows);

}  // namespace tw
