// The web page's viewer: the shared library's Viewer and ViewState behind a
// handful of C functions for the page (web/tarnwick-page.js). The page
// writes a file into the module's in-memory file system and opens it here,
// hands on its keys and buttons as ViewActions, and on each frame of the
// browser ticks the clock with its time and the samples its Web Audio has
// played, builds a few more records of the index, and puts the picture
// (RGBA, the canvas's layout) on its canvas when it changed. One file at a
// time: opening another closes the one before.
//
// Times cross the boundary as milliseconds in doubles (performance.now()'s
// clock), which hold nanoseconds exactly for far longer than a page lives,
// and spare the page 64-bit integers.
#include <emscripten.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/view_state.h"
#include "shared/viewer.h"

namespace {

tw::Viewer viewer;
tw::ViewState state;
bool opened = false;
bool changed = false;
std::string why;
std::string line;
std::vector<std::uint8_t> rgba;

std::int64_t ns_of(double ms) { return std::llround(ms * 1e6); }
double ms_of(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// The picture on the canvas as RGBA, row after row without padding.
void paint() {
    const tw::PictureView view = tw::viewer_picture(viewer);
    const std::size_t w = view.width > 0 ? static_cast<std::size_t>(view.width) : 0;
    const std::size_t h = view.height > 0 ? static_cast<std::size_t>(view.height) : 0;
    rgba.resize(w * h * 4);
    std::uint8_t* out = rgba.data();
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = view.pixels + y * view.stride;
        if (view.rgb) {
            for (std::size_t x = 0; x < w; ++x, out += 4) {
                out[0] = row[3 * x];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x + 2];
                out[3] = 255;
            }
        } else {
            for (std::size_t x = 0; x < w; ++x, out += 4) {
                const std::uint8_t* c = view.colors + 3 * std::size_t{row[x]};
                out[0] = c[0];
                out[1] = c[1];
                out[2] = c[2];
                out[3] = 255;
            }
        }
    }
}

}  // namespace

extern "C" {

// Opens the file at path and shows its first picture; 1 when opened, 0 when
// refused (tarnwick_view_why says why, in the tool's words).
EMSCRIPTEN_KEEPALIVE int tarnwick_view_open(const char* path, double now_ms) {
    if (opened) tw::viewer_close(viewer);
    viewer = tw::Viewer{};
    state = tw::ViewState{};
    opened = false;
    why.clear();
    if (!tw::viewer_open(viewer, path, &why)) return 0;
    opened = true;
    tw::view_start(viewer, state, ns_of(now_ms));
    tw::viewer_go(viewer, 1);
    paint();
    changed = true;
    return 1;
}

EMSCRIPTEN_KEEPALIVE void tarnwick_view_close() {
    if (opened) tw::viewer_close(viewer);
    viewer = tw::Viewer{};
    opened = false;
}

EMSCRIPTEN_KEEPALIVE const char* tarnwick_view_why() { return why.c_str(); }

// Reads up to records more records into the index; 1 once it is complete.
EMSCRIPTEN_KEEPALIVE int tarnwick_view_index(int records) {
    return opened && tw::viewer_index_step(viewer, records) ? 1 : 0;
}

// Acts on a ViewAction (its number in view_state.h; digit: a digit's value);
// 1 when the picture may have changed (tarnwick_view_tick then shows it).
EMSCRIPTEN_KEEPALIVE int tarnwick_view_act(int action, int digit, double now_ms) {
    if (!opened) return 0;
    const bool moved = tw::view_act(viewer, state, static_cast<tw::ViewAction>(action), digit, ns_of(now_ms));
    if (moved) {
        paint();
        changed = true;
    }
    return moved ? 1 : 0;
}

// Brings the canvas to the picture due now; played is the samples the page's
// sound has played since the last restart (-1 when none plays). Gives when
// the next picture is due (ms) or -1; tarnwick_view_changed whether the
// picture changed since the page last took it.
EMSCRIPTEN_KEEPALIVE double tarnwick_view_tick(double now_ms, double played) {
    if (!opened) return -1;
    bool moved = false;
    const std::int64_t due = tw::view_tick(viewer, state, ns_of(now_ms),
                                           played < 0 ? -1 : static_cast<std::int64_t>(played), &moved);
    if (moved) {
        paint();
        changed = true;
    }
    return due < 0 ? -1 : ms_of(due);
}

// Whether the picture changed since the last call (which takes the news).
EMSCRIPTEN_KEEPALIVE int tarnwick_view_changed() {
    const bool was = changed;
    changed = false;
    return was ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* tarnwick_view_rgba() { return rgba.data(); }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_width() { return opened ? tw::viewer_picture(viewer).width : 0; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_height() { return opened ? tw::viewer_picture(viewer).height : 0; }

// The shape the picture is shown in, width over height (viewer_aspect).
EMSCRIPTEN_KEEPALIVE double tarnwick_view_aspect() { return opened ? tw::viewer_aspect(viewer) : 4.0 / 3.0; }

// The line over the picture, as view_line gives it.
EMSCRIPTEN_KEEPALIVE const char* tarnwick_view_line() {
    line = opened ? tw::view_line(viewer, state) : std::string();
    return line.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* tarnwick_view_keys() { return tw::VIEW_KEYS_HELP; }

// The reading: the picture shown, the pictures in a pass, the pass, its
// length and the start of a picture (ms, in the pass's own time), the damage.
EMSCRIPTEN_KEEPALIVE int tarnwick_view_shown() { return viewer.shown; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_count() { return viewer.count; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_pass() { return state.pass; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_timing() { return static_cast<int>(viewer.timing); }
EMSCRIPTEN_KEEPALIVE double tarnwick_view_duration() {
    return opened ? ms_of(tw::viewer_pass_ns(viewer, state.pass == 1)) : 0;
}
EMSCRIPTEN_KEEPALIVE double tarnwick_view_pass_ms(int first_pass) {
    return opened ? ms_of(tw::viewer_pass_ns(viewer, first_pass != 0)) : 0;
}
EMSCRIPTEN_KEEPALIVE double tarnwick_view_start(int picture) {
    return opened ? ms_of(tw::viewer_start_ns(viewer, picture, state.pass == 1)) : 0;
}
EMSCRIPTEN_KEEPALIVE int tarnwick_view_damaged_at() { return viewer.damaged_at; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_indexed() { return viewer.index.indexed; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_complete() { return viewer.index.complete ? 1 : 0; }

// Goes to picture k (1..count) as the seek bar asks (view_go: as its
// number typed and Enter do); gives the picture shown.
EMSCRIPTEN_KEEPALIVE int tarnwick_view_seek(int picture, double now_ms) {
    if (!opened) return 0;
    if (tw::view_go(viewer, state, picture, ns_of(now_ms))) {
        paint();
        changed = true;
    }
    return viewer.shown;
}

// The clock's state.
EMSCRIPTEN_KEEPALIVE int tarnwick_view_paused() { return state.paused ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_ended() { return state.ended ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_loop() { return state.loop ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_help() { return state.help ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_speed() { return state.speed_step; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_direction() { return state.direction; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_directions() {
    return viewer.scan.variant == tw::Variant::directions ? static_cast<int>(viewer.scan.unit.directions) : 0;
}
EMSCRIPTEN_KEEPALIVE double tarnwick_view_line_until() { return ms_of(state.line_until_ns); }

// The sound: every sample (8-bit unsigned mono) at its rate, and where the
// page's sound is to play from. tarnwick_view_sound_restart gives 1 once
// after each change of the restart point (the news taken).
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tarnwick_view_samples() { return viewer.samples.data(); }
EMSCRIPTEN_KEEPALIVE double tarnwick_view_sample_count() {
    return static_cast<double>(viewer.samples.size());
}
EMSCRIPTEN_KEEPALIVE double tarnwick_view_rate() { return viewer.rate; }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_sound_restart() {
    const bool was = state.sound_restart;
    state.sound_restart = false;
    return was ? 1 : 0;
}
// The sound to start again at the picture shown, once the browser lets the
// page play (it plays none before a click or a key): the clock follows the
// sound from there.
EMSCRIPTEN_KEEPALIVE void tarnwick_view_sound_here() {
    if (!opened || viewer.shown < 1 || viewer.picture_sample.size() < static_cast<std::size_t>(viewer.shown))
        return;
    state.sound_from = viewer.picture_sample[static_cast<std::size_t>(viewer.shown - 1)];
    state.sound_restart = true;
}
EMSCRIPTEN_KEEPALIVE double tarnwick_view_sound_from() { return static_cast<double>(state.sound_from); }
EMSCRIPTEN_KEEPALIVE int tarnwick_view_sound_on() { return state.sound_on ? 1 : 0; }

}  // extern "C"
