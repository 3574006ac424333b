// Playing a Viewer: the clock (playing or paused, the speed, looping or
// stopping at the end), the controls every viewer offers (the desktop
// program and the page alike), and the line shown over the picture. The
// caller owns the window or canvas, the keys and the sound device: it turns
// its keys into ViewAction, calls view_tick with the time (and the sound
// played so far) and shows the picture when view_tick says it changed.
//
// What the controls do at the edges: a step back from the first picture
// shows the last; a step on from the last shows the next pass's first (with
// loop off it stays); the jumps are clamped to the pass (in a unit animation
// to the direction playing alone); digits past the last picture go to the
// last, the line saying so; with loop off the last picture stays (ended) and
// Space plays again from the first. Playing on from a picture reads on
// (through the ring frame into the next pass, as the player shows it); a
// seek in a later pass shows pass 1's picture, the same in any file whose ring
// frame turns the last picture into the first.
#pragma once

#include <cstdint>
#include <string>

#include "shared/viewer.h"

namespace tw {

enum class ViewAction : std::uint8_t {
    none,
    pause,          // Space: pause or resume
    step_forward,   // '.': one picture on (pausing)
    step_back,      // ',': one picture back (pausing)
    jump_forward,   // Right: 5 seconds on
    jump_back,      // Left: 5 seconds back
    first,          // Home: picture 1
    page_forward,   // PgDn: a tenth of the animation on
    page_back,      // PgUp: a tenth back
    digit,          // 0-9: a digit of a picture number (a direction in a unit animation)
    enter,          // Enter: go to the picture number typed
    erase,          // Backspace: the last digit typed
    slower,         // '[': half the speed
    faster,         // ']': twice the speed
    loop,           // 'l': loop, or stop at the end
    help,           // '?' or F1: the keys on screen, or hidden again
    full_screen,    // 'f' (and Alt+Enter, F11): the caller's
    quit,           // Esc or 'q': the caller's
    next_file,      // '>': the caller's
    previous_file,  // '<': the caller's
};

// The speeds: 2^speed_step, from 1/8 to 8 times.
inline constexpr int VIEW_SPEED_MIN = -3;
inline constexpr int VIEW_SPEED_MAX = 3;
// How long the line stays after the last action (and at the start).
inline constexpr std::int64_t VIEW_LINE_NS = 2'000'000'000;
inline constexpr std::int64_t VIEW_JUMP_NS = 5'000'000'000;

struct ViewState {
    bool paused = false;
    bool loop = true;
    int speed_step = 0;
    bool help = false;
    std::int32_t pass = 1;
    // The play position: the time within the pass, in the animation's own
    // time (speed 1), as of clock_ns on the caller's clock.
    std::int64_t position_ns = 0;
    std::int64_t clock_ns = 0;
    bool ended = false;              // stopped at the end (loop off)
    std::string typed;               // digits typed for Enter
    std::string note;                // what the last action could not do as asked ("no picture 900: 300")
    std::int32_t direction = 0;      // a unit animation: the direction playing (1..D), 0 all in turn
    std::int64_t line_until_ns = 0;  // the caller's clock: show the line until then
    // The sound: where the caller's device is to play from (a sample of
    // Viewer::samples), set whenever that changes (start, seek, resume), and
    // whether it plays at all (not paused, speed 1). The caller clears
    // sound_restart once its device plays from sound_from; until then
    // played_samples is not taken (the clock paces the pictures).
    bool sound_restart = false;
    std::uint64_t sound_from = 0;
    bool sound_on = false;
};

// The state at the start of a file: pass 1, picture 1 due at now_ns.
void view_start(const Viewer& v, ViewState& s, std::int64_t now_ns);
// Acts on an action (digit: the digit's value). Gives true when the picture
// to show may have changed.
bool view_act(Viewer& v, ViewState& s, ViewAction action, int digit, std::int64_t now_ns);
// Goes to picture k (clamped to 1..count) as typing k and Enter does: the
// clock there, the sound from there, the line shown; in a unit animation the
// direction chosen stays when k lies in it, else all directions play in turn.
// For a seek bar. Gives true when the picture may have changed.
bool view_go(Viewer& v, ViewState& s, std::int32_t picture, std::int64_t now_ns);
// Brings the canvas to the picture due at now_ns; played_samples is how many
// samples of the sound the caller's device has played since the last
// sound_restart (-1 without sound), which paces a file with sound. Gives the
// time (on the caller's clock) at which the next picture is due, or -1 when
// none is (paused, ended); *changed says whether the canvas changed.
std::int64_t view_tick(Viewer& v, ViewState& s, std::int64_t now_ns, std::int64_t played_samples,
                       bool* changed);
// The line over the picture: "12 / 300  0:01.20 / 0:42.86  1x  paused" (the
// picture shown and its start in the pass, the pass's length), with
// "ended", "loop off", the digits typed ("go to: 12_"), the direction of a
// unit animation ("direction 3/8"), a note of the last action and the
// damage ("damaged at picture 57") when there is any.
std::string view_line(const Viewer& v, const ViewState& s);
// The keys, one a line, as the help on screen, --help and the page show them.
extern const char* const VIEW_KEYS_HELP;

}  // namespace tw
