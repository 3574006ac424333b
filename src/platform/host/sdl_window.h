// The window of the SDL2 machine: opening it (the renderer it draws with),
// presenting the 320 x 200 picture 4:3 in the DAC's colours, and the events it
// receives (keys, exposure, closing).
#pragma once

#include <SDL.h>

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
};

// Names the file playing in the title: "NAME — Tarnwick", NAME the file's own
// name without its folders, control characters and bytes that are no UTF-8
// shown as \xNN.
void sdl_window_name_file(SdlWindow& w, const char* path);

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
