// SDL key events as the BIOS keyboard service reports them: the 16-bit code
// of a key (scan code high, character low) with the modifiers held, from the
// codes of a PC keyboard with Shift, Ctrl and Alt.
#include "platform/host/sdl_keys.h"

#include <SDL.h>

#include "platform/machine.h"

namespace tw {
namespace {

// How a key's row of codes is chosen.
enum class KeyKind : std::uint8_t {
    // Caps Lock and Num Lock have no effect on these: 1 gives 0x0231 with either one on.
    plain,   // Shift picks the shifted code
    letter,  // Shift and Caps Lock each swap the case
    keypad,  // Shift and Num Lock each swap between digits and movement
};

// The BIOS codes of one key: without modifiers, with Shift, Ctrl and Alt.
// 0 where the BIOS reports nothing.
struct KeyRow {
    // SDL scancodes name the position of a key, not the character printed on it, so the rows give
    // the characters of a US keyboard whatever layout the user has set.
    SDL_Scancode scancode;
    KeyKind kind;
    // For a keypad key this is the movement code and shift holds the digit, so Num Lock has to
    // swap them to give digits.
    std::uint16_t normal;
    std::uint16_t shift;
    // A zero low byte alone does not mean that nothing is reported: Ctrl+2 is 0x0300, character 0
    // with a scan code. Only a code that is 0 as a whole means no key.
    std::uint16_t ctrl;
    std::uint16_t alt;
};

// PC scan codes of the letters A to Z.
constexpr std::uint8_t LETTER_SCAN[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                          0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                          0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Each code has the scan code in its high byte and the character in its low byte: 0x0231 is scan
// code 02 with '1', and Shift turns it into 0x0221, '!'. Keys without a character have 0 in the
// low byte, so function keys show their modifier by a different scan code: F1 is 0x3B00 plain,
// 0x5400 with Shift, 0x5E00 with Ctrl and 0x6800 with Alt. The letters are not here, as
// sdl_bios_key_code computes their rows. Order does not matter, but a second row for the same
// scancode would never be reached.
constexpr KeyRow KEY_ROWS[] = {
    {SDL_SCANCODE_ESCAPE, KeyKind::plain, KEY_ESC, KEY_ESC, KEY_ESC, 0},
    {SDL_SCANCODE_1, KeyKind::plain, 0x0231, 0x0221, 0, 0x7800},
    {SDL_SCANCODE_2, KeyKind::plain, 0x0332, 0x0340, 0x0300, 0x7900},
    {SDL_SCANCODE_3, KeyKind::plain, 0x0433, 0x0423, 0, 0x7A00},
    {SDL_SCANCODE_4, KeyKind::plain, 0x0534, 0x0524, 0, 0x7B00},
    {SDL_SCANCODE_5, KeyKind::plain, 0x0635, 0x0625, 0, 0x7C00},
    {SDL_SCANCODE_6, KeyKind::plain, 0x0736, 0x075E, 0x071E, 0x7D00},
    {SDL_SCANCODE_7, KeyKind::plain, 0x0837, 0x0826, 0, 0x7E00},
    {SDL_SCANCODE_8, KeyKind::plain, 0x0938, 0x092A, 0, 0x7F00},
    {SDL_SCANCODE_9, KeyKind::plain, 0x0A39, 0x0A28, 0, 0x8000},
    {SDL_SCANCODE_0, KeyKind::plain, 0x0B30, 0x0B29, 0, 0x8100},
    {SDL_SCANCODE_MINUS, KeyKind::plain, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {SDL_SCANCODE_EQUALS, KeyKind::plain, 0x0D3D, 0x0D2B, 0, 0x8300},
    {SDL_SCANCODE_BACKSPACE, KeyKind::plain, 0x0E08, 0x0E08, 0x0E7F, 0},
    {SDL_SCANCODE_TAB, KeyKind::plain, 0x0F09, 0x0F00, 0, 0},
    {SDL_SCANCODE_LEFTBRACKET, KeyKind::plain, 0x1A5B, 0x1A7B, 0x1A1B, 0},
    {SDL_SCANCODE_RIGHTBRACKET, KeyKind::plain, 0x1B5D, 0x1B7D, 0x1B1D, 0},
    {SDL_SCANCODE_RETURN, KeyKind::plain, 0x1C0D, 0x1C0D, 0x1C0A, 0},
    {SDL_SCANCODE_SEMICOLON, KeyKind::plain, 0x273B, 0x273A, 0, 0},
    {SDL_SCANCODE_APOSTROPHE, KeyKind::plain, 0x2827, 0x2822, 0, 0},
    {SDL_SCANCODE_GRAVE, KeyKind::plain, 0x2960, 0x297E, 0, 0},
    {SDL_SCANCODE_BACKSLASH, KeyKind::plain, 0x2B5C, 0x2B7C, 0x2B1C, 0},
    {SDL_SCANCODE_NONUSBACKSLASH, KeyKind::plain, 0x2B5C, 0x2B7C, 0x2B1C, 0},
    {SDL_SCANCODE_COMMA, KeyKind::plain, 0x332C, 0x333C, 0, 0},
    {SDL_SCANCODE_PERIOD, KeyKind::plain, 0x342E, 0x343E, 0, 0},
    {SDL_SCANCODE_SLASH, KeyKind::plain, 0x352F, 0x353F, 0, 0},
    {SDL_SCANCODE_SPACE, KeyKind::plain, KEY_SPACE, KEY_SPACE, KEY_SPACE, KEY_SPACE},
    {SDL_SCANCODE_F1, KeyKind::plain, 0x3B00, 0x5400, 0x5E00, 0x6800},
    {SDL_SCANCODE_F2, KeyKind::plain, 0x3C00, 0x5500, 0x5F00, 0x6900},
    {SDL_SCANCODE_F3, KeyKind::plain, 0x3D00, 0x5600, 0x6000, 0x6A00},
    {SDL_SCANCODE_F4, KeyKind::plain, 0x3E00, 0x5700, 0x6100, 0x6B00},
    {SDL_SCANCODE_F5, KeyKind::plain, 0x3F00, 0x5800, 0x6200, 0x6C00},
    {SDL_SCANCODE_F6, KeyKind::plain, 0x4000, 0x5900, 0x6300, 0x6D00},
    {SDL_SCANCODE_F7, KeyKind::plain, 0x4100, 0x5A00, 0x6400, 0x6E00},
    {SDL_SCANCODE_F8, KeyKind::plain, 0x4200, 0x5B00, 0x6500, 0x6F00},
    {SDL_SCANCODE_F9, KeyKind::plain, 0x4300, 0x5C00, 0x6600, 0x7000},
    {SDL_SCANCODE_F10, KeyKind::plain, 0x4400, 0x5D00, 0x6700, 0x7100},
    {SDL_SCANCODE_F12, KeyKind::plain, 0x8600, 0x8800, 0x8A00, 0x8C00},
    {SDL_SCANCODE_HOME, KeyKind::plain, 0x4700, 0x4700, 0x7700, 0},
    {SDL_SCANCODE_UP, KeyKind::plain, 0x4800, 0x4800, 0, 0},
    {SDL_SCANCODE_PAGEUP, KeyKind::plain, 0x4900, 0x4900, 0x8400, 0},
    {SDL_SCANCODE_LEFT, KeyKind::plain, 0x4B00, 0x4B00, 0x7300, 0},
    {SDL_SCANCODE_RIGHT, KeyKind::plain, 0x4D00, 0x4D00, 0x7400, 0},
    {SDL_SCANCODE_END, KeyKind::plain, 0x4F00, 0x4F00, 0x7500, 0},
    {SDL_SCANCODE_DOWN, KeyKind::plain, 0x5000, 0x5000, 0, 0},
    {SDL_SCANCODE_PAGEDOWN, KeyKind::plain, 0x5100, 0x5100, 0x7600, 0},
    {SDL_SCANCODE_INSERT, KeyKind::plain, 0x5200, 0x5200, 0, 0},
    {SDL_SCANCODE_DELETE, KeyKind::plain, 0x5300, 0x5300, 0, 0},
    {SDL_SCANCODE_KP_DIVIDE, KeyKind::plain, 0x352F, 0x352F, 0, 0},
    {SDL_SCANCODE_KP_MULTIPLY, KeyKind::plain, 0x372A, 0x372A, 0, 0},
    {SDL_SCANCODE_KP_MINUS, KeyKind::plain, 0x4A2D, 0x4A2D, 0, 0},
    {SDL_SCANCODE_KP_PLUS, KeyKind::plain, 0x4E2B, 0x4E2B, 0, 0},
    {SDL_SCANCODE_KP_ENTER, KeyKind::plain, 0x1C0D, 0x1C0D, 0x1C0A, 0},
    {SDL_SCANCODE_KP_7, KeyKind::keypad, 0x4700, 0x4737, 0x7700, 0},
    {SDL_SCANCODE_KP_8, KeyKind::keypad, 0x4800, 0x4838, 0, 0},
    {SDL_SCANCODE_KP_9, KeyKind::keypad, 0x4900, 0x4939, 0x8400, 0},
    {SDL_SCANCODE_KP_4, KeyKind::keypad, 0x4B00, 0x4B34, 0x7300, 0},
    {SDL_SCANCODE_KP_5, KeyKind::keypad, 0, 0x4C35, 0, 0},
    {SDL_SCANCODE_KP_6, KeyKind::keypad, 0x4D00, 0x4D36, 0x7400, 0},
    {SDL_SCANCODE_KP_1, KeyKind::keypad, 0x4F00, 0x4F31, 0x7500, 0},
    {SDL_SCANCODE_KP_2, KeyKind::keypad, 0x5000, 0x5032, 0, 0},
    {SDL_SCANCODE_KP_3, KeyKind::keypad, 0x5100, 0x5133, 0x7600, 0},
    {SDL_SCANCODE_KP_0, KeyKind::keypad, 0x5200, 0x5230, 0, 0},
    {SDL_SCANCODE_KP_PERIOD, KeyKind::keypad, 0x5300, 0x532E, 0, 0},
};

// Alt outranks Ctrl, and Ctrl outranks Shift and the locks, so Ctrl+Alt+F1 gives the Alt code.
// Each mask covers the left and the right key, hence the test against 0 and not against the mask.
// A 0 in the chosen column is returned as it is, with no falling back to another column: Alt+Tab
// gives 0, not the plain Tab code.
std::uint16_t code_from_row(const KeyRow& row, unsigned modifiers) {
    if ((modifiers & KMOD_ALT) != 0) return row.alt;
    if ((modifiers & KMOD_CTRL) != 0) return row.ctrl;
    bool shifted = (modifiers & KMOD_SHIFT) != 0;
    // Shift and Caps Lock together cancel out: A with both gives 0x1E61, 'a', and with either one
    // alone 0x1E41, 'A'.
    if (row.kind == KeyKind::letter && (modifiers & KMOD_CAPS) != 0) shifted = !shifted;
    // With Num Lock on, keypad 7 gives 0x4737, '7', and Shift brings back 0x4700, the code of
    // Home. Keypad 5 has no movement code, so it gives 0 unless exactly one of the two is active.
    if (row.kind == KeyKind::keypad && (modifiers & KMOD_NUM) != 0) shifted = !shifted;
    return shifted ? row.shift : row.normal;
}

}  // namespace

std::uint16_t sdl_bios_key_code(int scancode, unsigned modifiers) {
    // SDL numbers A to Z without gaps, so the difference from A serves as the index into
    // LETTER_SCAN and as the offset of the character.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        const int letter = scancode - SDL_SCANCODE_A;
        const auto scan = static_cast<std::uint16_t>(LETTER_SCAN[letter] << 8);
        // The four codes share the scan code and differ in the low byte. For C, letter is 2 and
        // scan is 0x2E00: 0x2E63 is 'c', 0x2E43 is 'C', Ctrl gives 0x2E03, as control characters
        // count from 1 at A, and Alt leaves the scan code alone, 0x2E00.
        const KeyRow row{static_cast<SDL_Scancode>(scancode),
                         KeyKind::letter,
                         static_cast<std::uint16_t>(scan | ('a' + letter)),
                         static_cast<std::uint16_t>(scan | ('A' + letter)),
                         static_cast<std::uint16_t>(scan | (letter + 1)),
                         scan};
        return code_from_row(row, modifiers);
    }
    for (const KeyRow& row : KEY_ROWS) {
        if (row.scancode == scancode) return code_from_row(row, modifiers);
    }
    // Reached by keys with no row, such as Shift or Ctrl pressed alone. The result is the same 0
    // as for a listed key whose chosen column is empty, so a caller cannot tell the two apart.
    return 0;
}

}  // namespace tw
