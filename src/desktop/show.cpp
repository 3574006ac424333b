/*
 * Plays a list of animations in one window from a single event loop. Show holds what the steps
 * share: the list and the place in it, the open viewer with its state, the window, the sound and
 * the dialog. Each pass advances the picture by the clock, redraws if needed, polls the dialog,
 * reads some of the index and sleeps until the next deadline or event. Keys, drops, the dialog and
 * the end of a file change files through start_some and start_file. Failures are collected as
 * lines for a box shown after the window has closed.
 */
#include "desktop/show.h"

#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <set>

#include "desktop/dialog.h"
#include "desktop/keys.h"
#include "desktop/sound.h"
#include "desktop/window.h"
#include "platform/shown_names.h"
#include "shared/view_state.h"
#include "shared/viewer.h"

namespace tw {
namespace {

constexpr std::int64_t NS_PER_MS = 1'000'000;
// How often a running open dialog is looked at.
constexpr std::int64_t DIALOG_POLL_NS = 100 * NS_PER_MS;
// Records read into the index between two looks at the clock and the events.
constexpr int INDEX_RECORDS = 8;

// Setting the system's time does not move this clock. desk_sound_played compares the value with
// times taken in the audio callback, so both must use the same clock.
std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string shown_name(const std::string& path) {
    // Room for ESCAPE_GROWTH bytes for each byte of the path, and the closing null.
    std::vector<char> out(path.size() * ESCAPE_GROWTH + 1);
    escape_name(path.c_str(), out.data(), out.size());
    return out.data();
}

// The sound reads the samples inside `viewer` without a copy, so it has to be closed before the
// viewer goes. `state` belongs to the viewer and is started afresh with each file.
struct Show {
    DeskOptions options;
    DeskWindow window;
    DeskSound sound;
    DeskDialog dialog;
    std::vector<std::string> list;
    std::size_t at = 0;
    std::unique_ptr<Viewer> viewer;
    ViewState state;
    bool loop = true;  // the user's choice, kept from file to file
    bool note = false;
    bool quit = false;
    bool next_tried = false;  // the end of this file (loop off) tried the next files
    bool dropping = false;
    std::vector<std::string> incoming;  // the names of the drop under way
    std::vector<std::string> box;       // what could not be played, for the box at the end
    // Lines already told, so that a file tried again and again is reported once.
    std::set<std::string> told;
    // The overlay last presented; a difference from it calls for a redraw.
    DeskOverlay drawn;
};

void tell(Show& show, const std::string& line) {
    if (!show.told.insert(line).second) return;
    std::fprintf(stderr, "tarnwick-desktop: %s\n", line.c_str());
    show.box.push_back(line);
}

// The damage the viewer found in the file it leaves.
void tell_damage(Show& show) {
    if (show.viewer == nullptr || show.viewer->damaged_at <= 0) return;
    tell(show, shown_name(show.viewer->path) + ": damaged at picture " +
                   std::to_string(show.viewer->damaged_at) + ": " + show.viewer->damage);
}

// The order matters: the audio callback must stop before its samples are freed, and the damage is
// read from the viewer before it is closed.
void leave_file(Show& show) {
    desk_sound_close(show.sound);
    tell_damage(show);
    if (show.viewer != nullptr) viewer_close(*show.viewer);
    show.viewer.reset();
}

// Opens list[index] and starts it; false (and the file told) when it is
// refused.
bool start_file(Show& show, const std::vector<std::string>& list, std::size_t index) {
    // The new file is opened beside the old one, so a refused file leaves the current one playing.
    auto next = std::make_unique<Viewer>();
    std::string why;
    if (!viewer_open(*next, list[index], &why)) {
        tell(show, shown_name(list[index]) + ": " + why);
        return false;
    }
    // The loop choice lives in the state while a file plays, so it is saved before that state is
    // replaced. The new state is then switched if its own start value differs.
    if (show.viewer != nullptr) show.loop = show.state.loop;
    leave_file(show);
    show.viewer = std::move(next);
    show.next_tried = false;
    Viewer& v = *show.viewer;
    const std::int64_t now = monotonic_ns();
    show.state = ViewState{};
    view_start(v, show.state, now);
    if (show.state.loop != show.loop) view_act(v, show.state, ViewAction::loop, 0, now);
    bool changed = false;
    // No sound is open yet, so the tick gets -1, the value desk_sound_played gives when nothing
    // plays.
    view_tick(v, show.state, now, -1, &changed);
    const PictureView picture = viewer_picture(v);
    desk_shown_size(viewer_aspect(v), picture.width, picture.height, &show.window.shown_width,
                    &show.window.shown_height);
    if (show.window.window == nullptr &&
        !desk_window_open(show.window, show.options.width, show.options.height, show.options.full_screen)) {
        return true;  // the caller tells why
    }
    desk_window_title(show.window, v.path);
    desk_window_take(show.window, picture);
    show.window.stale = true;
    // The device opens paused; the loop in run starts it.
    if (!v.samples.empty()) desk_sound_open(show.sound, &v.samples, v.rate);
    return true;
}

// Starts the first file of the list from `from` on (`step` 1 forward, -1
// back, wrapping) that opens; false when none does.
bool start_some(Show& show, const std::vector<std::string>& list, std::size_t from, int step,
                std::size_t tries) {
    const std::size_t n = list.size();
    for (std::size_t i = 0; i < tries && n > 0; ++i) {
        // Signed arithmetic, since a step back can pass below 0, and C++ keeps the sign in a
        // remainder. From 0 in a list of 3, one step back gives -1, which becomes 2.
        long place = (static_cast<long>(from) + static_cast<long>(i) * step) % static_cast<long>(n);
        if (place < 0) place += static_cast<long>(n);
        const auto index = static_cast<std::size_t>(place);
        if (start_file(show, list, index)) {
            // The list is replaced only once one of its files has opened, so a drop of nothing
            // playable keeps the old list. The test of addresses spares copying the list onto
            // itself.
            if (&list != &show.list) show.list = list;
            show.at = index;
            return true;
        }
    }
    return false;
}

void take_new_list(Show& show, const std::vector<std::string>& names) {
    if (names.empty()) return;
    show.note = false;
    show.window.stale = true;
    start_some(show, names, 0, 1, names.size());
}

// The window's own commands come first, then the actions on the list and on full screen; the rest
// goes to view_act, which needs an open viewer.
void act(Show& show, const DeskKey& key) {
    const std::int64_t now = monotonic_ns();
    switch (key.command) {
        case DeskCommand::none:
            return;
        case DeskCommand::integer:
            show.window.integer = !show.window.integer;
            show.window.stale = true;
            return;
        case DeskCommand::open_files:
            desk_dialog_start(show.dialog);
            return;
        case DeskCommand::view:
            break;
    }
    switch (key.action) {
        case ViewAction::quit:
            show.quit = true;
            return;
        case ViewAction::full_screen:
            desk_window_toggle_full_screen(show.window);
            return;
        case ViewAction::next_file:
            // One try fewer than the list is long reaches the other files but not the current one:
            // at 2 of 3 files it tries 0, then 1.
            if (show.list.size() > 1) start_some(show, show.list, show.at + 1, 1, show.list.size() - 1);
            return;
        case ViewAction::previous_file:
            // Adding the size before taking 1 away keeps the unsigned place from wrapping: at 0 of
            // 3 the search starts at 2.
            if (show.list.size() > 1)
                start_some(show, show.list, show.at + show.list.size() - 1, -1, show.list.size() - 1);
            return;
        default:
            break;
    }
    if (show.viewer == nullptr) return;
    // The picture is taken again only if view_act says so, but a redraw is due either way, as the
    // overlay may differ.
    if (view_act(*show.viewer, show.state, key.action, key.digit, now))
        desk_window_take(show.window, viewer_picture(*show.viewer));
    show.window.stale = true;
}

void take_event(Show& show, const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            show.quit = true;
            break;
        case SDL_TEXTINPUT:
            // One event can carry several characters; each byte is handled as a key of its own.
            for (const char* c = event.text.text; *c != '\0'; ++c) act(show, desk_key_from_text(*c));
            break;
        case SDL_KEYDOWN:
            act(show, desk_key_from_keydown(event.key.keysym.sym, event.key.keysym.mod));
            break;
        case SDL_DROPBEGIN:
            // Names are gathered until the drop is complete, so files dropped together become one
            // list.
            show.dropping = true;
            show.incoming.clear();
            break;
        case SDL_DROPFILE:
            if (event.drop.file != nullptr) show.incoming.emplace_back(event.drop.file);
            // A file dropped outside a begin and an end is a drop of its own.
            if (!show.dropping) {
                take_new_list(show, show.incoming);
                show.incoming.clear();
            }
            break;
        case SDL_DROPCOMPLETE:
            show.dropping = false;
            take_new_list(show, show.incoming);
            show.incoming.clear();
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_RESIZED:
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                    show.window.stale = true;
                    break;
                default:
                    break;
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            show.window.stale = true;
            show.window.uploaded = false;
            // A reset can lose the contents of textures, so the picture is taken from the viewer
            // again rather than at its next change.
            if (show.viewer != nullptr) desk_window_take(show.window, viewer_picture(*show.viewer));
            break;
        default:
            break;
    }
    // SDL hands the string over to the receiver of the event. It is freed after the switch has
    // copied it, and for dropped text too, which the switch ignores.
    if ((event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) && event.drop.file != nullptr)
        SDL_free(event.drop.file);
}

std::string note_text() {
    std::string text = "Drop FLIC files here to play them";
    if (desk_dialog_program() != nullptr) text += "\nor press Ctrl+O to choose files";
    return text;
}

bool same(const DeskOverlay& a, const DeskOverlay& b) {
    return a.line == b.line && a.help == b.help && a.note == b.note;
}

void run(Show& show) {
    const std::string help = std::string(VIEW_KEYS_HELP) + DESK_KEYS_HELP;
    while (!show.quit) {
        std::int64_t now = monotonic_ns();
        // The next time the loop has to act, or -1 to sleep until an event comes. The steps below
        // bring it forward as they need.
        std::int64_t wake = -1;
        bool changed = false;
        if (show.viewer != nullptr) {
            Viewer& v = *show.viewer;
            ViewState& s = show.state;
            const std::int64_t due = view_tick(v, s, now, desk_sound_played(show.sound, now), &changed);
            // The restart comes before the play call, so a paused device does not resume at its
            // old place.
            if (s.sound_restart) {
                desk_sound_restart(show.sound, s.sound_from);
                s.sound_restart = false;
            }
            desk_sound_play(show.sound, s.sound_on);
            if (changed) desk_window_take(show.window, viewer_picture(v));
            // With loop off the next file starts at the end of one.
            // (Once: when none of them opens, this one stays at its end.)
            if (s.ended && !s.loop && !show.next_tried && show.at + 1 < show.list.size()) {
                // Set before the attempt, because start_file clears it when a file opens. Only
                // later files are tried, without wrapping: at 1 of 4, these are 2 and 3.
                show.next_tried = true;
                start_some(show, show.list, show.at + 1, 1, show.list.size() - show.at - 1);
                // The next pass reads the clock anew for whichever viewer is now open.
                continue;
            }
            wake = due;
            // A deadline already reached without a new picture would make the loop spin, so it
            // waits a millisecond.
            if (due >= 0 && due <= now && !changed) wake = now + NS_PER_MS;
        }
        DeskOverlay overlay;
        if (show.viewer != nullptr && now < show.state.line_until_ns) {
            overlay.line = view_line(*show.viewer, show.state);
            // Wakes the loop when the line's time is up, so that it is taken off the screen.
            wake = wake < 0 ? show.state.line_until_ns : std::min(wake, show.state.line_until_ns);
        }
        if (show.state.help) overlay.help = help;
        if (show.note) overlay.note = note_text();
        if (show.window.stale || !same(overlay, show.drawn)) {
            desk_window_present(show.window, overlay);
            show.drawn = overlay;
        }
        if (show.dialog.pid != 0) {
            std::vector<std::string> names;
            if (desk_dialog_poll(show.dialog, &names)) take_new_list(show, names);
            // The poll sets the pid to 0 when the dialog ends. While it runs, its pipe raises no
            // SDL event, so the loop has to wake and look.
            if (show.dialog.pid != 0)
                wake = wake < 0 ? now + DIALOG_POLL_NS : std::min(wake, now + DIALOG_POLL_NS);
        }
        // The index is read on between pictures, a few records at a time.
        bool indexing = false;
        if (show.viewer != nullptr && !show.viewer->index.complete) {
            viewer_index_step(*show.viewer, INDEX_RECORDS);
            indexing = !show.viewer->index.complete;
        }
        // Drawing and indexing took time, so the wait is measured from a fresh reading.
        now = monotonic_ns();
        int timeout = -1;
        if (indexing) {
            timeout = 0;
        } else if (wake >= 0) {
            // Rounded up so that the wait does not end before its time: 16.2 ms becomes 17. The
            // cap keeps the value within an int, and a longer wait simply takes another pass.
            timeout = wake <= now ? 0
                                  : static_cast<int>(std::min<std::int64_t>(
                                        (wake - now + NS_PER_MS - 1) / NS_PER_MS, 60'000));
        }
        SDL_Event event;
        const int got = timeout < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout);
        if (got == 0) continue;
        // The events already queued are handled as well before the next drawing, so a burst of
        // resizes costs one redraw.
        take_event(show, event);
        while (!show.quit && SDL_PollEvent(&event) != 0) take_event(show, event);
    }
}

}  // namespace

int desk_show(const std::vector<std::string>& names, const DeskOptions& options) {
    Show show;
    show.options = options;
    show.window.integer = options.integer;
    show.note = options.note;
    show.list = names;
    int status = 0;
    if (!start_some(show, show.list, 0, 1, show.list.size())) {
        // start_some also gives true when the file opened but the window did not, so the two
        // failures are told apart by the window's pointer.
        status = 1;
    } else if (show.window.window == nullptr) {
        std::fprintf(
            stderr,
            "tarnwick-desktop: no window: %s. Run it on a desktop, set DISPLAY, or try it under Xvfb.\n",
            show.window.failure.c_str());
        leave_file(show);
        return 1;
    } else {
        run(show);
    }
    desk_dialog_end(show.dialog);
    leave_file(show);
    desk_window_close(show.window);
    // Closing a device leaves the audio subsystem running, so it is ended here.
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // The box waits for the user, so the show's window is closed first. SDL_Quit comes last
    // because the box may use SDL's video.
    desk_show_box(show.box);
    SDL_Quit();
    return status;
}

}  // namespace tw
