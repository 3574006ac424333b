// The desktop viewer's keys: SDL's key and text events as the viewer's
// controls (shared/view_state.h) and the window's own commands. Printable
// keys are taken from text input, so that '?', '<', '>', '[' and ']' are the
// characters the keyboard's layout types; the other keys from their key codes.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "shared/view_state.h"

namespace tw {

enum class DeskCommand : std::uint8_t {
    none,
    view,        // action (and digit) for view_act, or the caller's among them
    integer,     // 'i': whole steps of scaling, or any size again
    open_files,  // Ctrl+O: the open dialog
};

struct DeskKey {
    DeskCommand command = DeskCommand::none;
    ViewAction action = ViewAction::none;
    int digit = 0;
};

// A character typed (a text input event's).
DeskKey desk_key_from_text(char c);
// A key pressed: the keys that type no character, and those with Ctrl or Alt.
DeskKey desk_key_from_keydown(SDL_Keycode key, std::uint16_t modifiers);

// The window's own keys besides VIEW_KEYS_HELP, one a line, as the help on
// screen and --help show them.
extern const char* const DESK_KEYS_HELP;

}  // namespace tw
