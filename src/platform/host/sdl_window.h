// The window of the SDL2 machine: opening it (the renderer it draws with),
// presenting the 320 x 200 picture 4:3 in the DAC's colours, and the events it
// receives (keys, exposure, closing).
#pragma once

#include <SDL.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/key_buffer.h"
#include "platform/machine.h"
#include "platform/vga_dac.h"

namespace tw {

struct SdlWindow {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    std::uint8_t shown[SCREEN_BYTES];  // video memory as last presented
    std::uint32_t shown_generation;    // DAC generation last presented
    bool stale;                        // the window needs a redraw regardless
    bool closing;                      // the window was closed: the show ends
    char failure[256];                 // why the last open failed, in SDL's words
    char title[512];                   // the window's title, kept for a window opened later

    // The desktop program's window: files dropped on it or chosen in the open
    // dialog (Ctrl+O) make a drop, and a note drawn over the picture says so
    // until the first drop.
    bool desktop;
    bool overlay;
    bool dropping;                      // between the start and the end of a drop
    std::vector<std::string> incoming;  // the names of the drop under way
    std::vector<std::string> dropped;   // the last complete drop, not yet taken
    std::size_t dropped_taken;          // names of it handed out so far
    bool drop_waiting;
    pid_t dialog;    // the open dialog running, or 0
    int dialog_out;  // its standard output, non-blocking
    std::string dialog_text;
};

// Names the file playing in the title: "NAME — Tarnwick", NAME the file's own
// name without its folders, control characters and bytes that are no UTF-8
// shown as \xNN.
void sdl_window_name_file(SdlWindow& w, const char* path);
// The desktop program's window: takes drops and Ctrl+O, and with `note` shows
// how until the first drop.
void sdl_window_desktop(SdlWindow& w, bool note);
// The desktop's dialog program: kdialog on a KDE desktop, else zenity, else
// kdialog, whichever is on PATH; nullptr when neither is.
const char* desktop_dialog_program();
// Whether a file dialog (zenity or kdialog) can be run for Ctrl+O.
bool sdl_window_can_open_dialog();

// Opens the window unless it is open already; false when there is no real
// display to open it on (nothing is left open then, and failure says why).
bool sdl_window_open(SdlWindow& w);
void sdl_window_close(SdlWindow& w);
// Takes every waiting event: keys go to keys (Alt+Enter and F11 toggle full
// screen instead), a close request sets closing, exposure sets stale.
void sdl_window_pump(SdlWindow& w, KeyBuffer& keys);
// Whether what the window shows differs from pixels in the DAC's colours.
bool sdl_window_outdated(const SdlWindow& w, const std::uint8_t* pixels, const VgaDac& dac);
// Converts the picture through the DAC, uploads it and presents it now.
void sdl_window_present(SdlWindow& w, const std::uint8_t* pixels, const VgaDac& dac);

}  // namespace tw
