/*
 * Turns SDL input into DeskKey values through two stateless lookups, one for typed characters and
 * one for key codes. What neither knows becomes a default DeskKey, whose command is none, so the
 * caller can pass on every event unfiltered.
 */
#include "desktop/keys.h"

namespace tw {
namespace {

DeskKey view(ViewAction action, int digit = 0) { return {DeskCommand::view, action, digit}; }

}  // namespace

const char* const DESK_KEYS_HELP =
    "i          whole steps of scaling, or any size\n"
    "Ctrl+O     open files\n";

DeskKey desk_key_from_text(char c) {
    // The digits are contiguous, so '7' gives the digit 7.
    if (c >= '0' && c <= '9') return view(ViewAction::digit, c - '0');
    switch (c) {
        case ' ':
            return view(ViewAction::pause);
        case '.':
            return view(ViewAction::step_forward);
        case ',':
            return view(ViewAction::step_back);
        case '[':
            return view(ViewAction::slower);
        case ']':
            return view(ViewAction::faster);
        case 'l':
        case 'L':
            return view(ViewAction::loop);
        case 'f':
        case 'F':
            return view(ViewAction::full_screen);
        case 'q':
        case 'Q':
            return view(ViewAction::quit);
        case '?':
            return view(ViewAction::help);
        case '<':
            return view(ViewAction::previous_file);
        case '>':
            return view(ViewAction::next_file);
        case 'i':
        case 'I':
            return {DeskCommand::integer, ViewAction::none, 0};
        default:
            // The bytes of a multi-byte UTF-8 character end up here too, as none of them equals an
            // ASCII character.
            return {};
    }
}

DeskKey desk_key_from_keydown(SDL_Keycode key, std::uint16_t modifiers) {
    // Each mask covers the left and the right key.
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool alt = (modifiers & KMOD_ALT) != 0;
    // This is tested before the switch because a plain 'o' has no meaning here and falls through
    // to the default.
    if (ctrl && (key == SDLK_o)) return {DeskCommand::open_files, ViewAction::none, 0};
    switch (key) {
        case SDLK_ESCAPE:
            return view(ViewAction::quit);
        case SDLK_RIGHT:
            return view(ViewAction::jump_forward);
        case SDLK_LEFT:
            return view(ViewAction::jump_back);
        case SDLK_HOME:
            return view(ViewAction::first);
        case SDLK_PAGEDOWN:
            return view(ViewAction::page_forward);
        case SDLK_PAGEUP:
            return view(ViewAction::page_back);
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            // Alt+Enter switches full screen, while Enter alone is passed on as an action of its
            // own.
            return view(alt ? ViewAction::full_screen : ViewAction::enter);
        case SDLK_BACKSPACE:
            return view(ViewAction::erase);
        case SDLK_F1:
            return view(ViewAction::help);
        case SDLK_F11:
            return view(ViewAction::full_screen);
        default:
            return {};
    }
}

}  // namespace tw
