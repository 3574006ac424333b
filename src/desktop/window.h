// The desktop viewer's window: an SDL2 window and renderer showing one
// picture of any size, scaled by nearest neighbour into the largest rectangle
// of its aspect that fits (or in whole steps), with the line, the help and
// the note drawn over it in SDL's own 8 x 8 font. What is drawn over the
// picture is never written into it: the picture's texture holds the
// picture alone.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/scan.h"

namespace tw {

struct DeskWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texture_width = 0;
    int texture_height = 0;
    // The picture's shape on screen: its width and height with the pixels'
    // aspect (320 x 240 for a 320 x 200 picture).
    int shown_width = 320;
    int shown_height = 240;
    bool integer = false;  // whole steps of shown_width x shown_height only
    // The picture as last uploaded into the texture, to upload only the rows
    // that changed.
    std::vector<std::uint8_t> last_pixels;
    std::vector<std::uint8_t> last_colors;
    bool last_rgb = false;
    bool uploaded = false;
    bool stale = true;  // the window needs presenting again (exposed, resized, overlay changed)
    std::string failure;
};

// What is drawn over the picture when it is presented.
struct DeskOverlay {
    std::string line;  // at the top of the picture; empty: none
    std::string help;  // lines of the keys, in the middle; empty: none
    std::string note;  // lines at the foot (the demo's how-to); empty: none
};

// The size a picture of that aspect (width over height on the screen, as
// viewer_aspect gives it) is shown at, at its smallest: its pixels are
// stretched, never shrunk (320 x 200 at 4:3 is 320 x 240).
void desk_shown_size(double aspect, int picture_width, int picture_height, int* width, int* height);
// The rectangle the picture fills in an output of that size.
SDL_Rect desk_picture_rect(int output_width, int output_height, int shown_width, int shown_height,
                           bool integer);

// Opens the window, `width` x `height` (0: a size of its own for the first
// picture's shape), hidden until the first present. False with failure set
// when there is no display.
bool desk_window_open(DeskWindow& w, int width, int height, bool full_screen);
void desk_window_close(DeskWindow& w);
// "NAME — Tarnwick", NAME the file's own name without its folders, control
// characters and bytes that are no UTF-8 shown as \xNN.
std::string desk_title(const std::string& path);
void desk_window_title(DeskWindow& w, const std::string& path);
void desk_window_toggle_full_screen(DeskWindow& w);
// Takes the picture into the texture, converting only the rows that differ
// from the last one taken (every row when the colours changed).
void desk_window_take(DeskWindow& w, const PictureView& picture);
// Presents the texture scaled into the window, with the overlay over it.
void desk_window_present(DeskWindow& w, const DeskOverlay& overlay);

}  // namespace tw
