/*
 * Turns key actions and the passing of time into the picture a Viewer shows, the play position and
 * the state of the sound. The position is kept as a pair, position_ns as it stood at clock_ns, and
 * the present place is worked out from the two. view_start sets the pair up; view_act and view_go
 * handle requests, setting it afresh through place when they move or retime the play, which also
 * asks for the sound to start again from there. view_tick then moves the picture on and tells when
 * it next wants calling. Positions count from the start of the current pass, and the first pass is
 * timed apart from later ones.
 */
#include "shared/view_state.h"

#include <algorithm>
#include <cstdio>

namespace tw {
namespace {

constexpr std::int64_t NS = 1'000'000'000;

// resound turns the sound on only when this holds, so view_tick can divide by v.rate while
// sound_on is set.
bool has_sound(const Viewer& v) { return v.rate != 0 && !v.samples.empty(); }

bool first_pass(const ViewState& s) { return s.pass <= 1; }

// Caller's time (ns) to the animation's, at the speed.
std::int64_t scaled(std::int64_t d, int step) {
    // Each step doubles or halves: 10 ms becomes 20 ms at step 1 and 5 ms at step -1.
    return step >= 0 ? d * (std::int64_t{1} << step) : d >> -step;
}
// The animation's time back to the caller's, rounded up (a picture is never
// due before its time).
std::int64_t unscaled(std::int64_t d, int step) {
    if (step <= 0) return d * (std::int64_t{1} << -step);
    // At step 2, f is 4 and 10 ns left become 3 ns, which scale back to 12. Rounding down would
    // give 2 ns, or 8, and wake the caller too early.
    const std::int64_t f = std::int64_t{1} << step;
    return (d + f - 1) / f;
}

// While paused or ended the stored position stands and clock_ns is not read, so playing on has to
// set clock_ns anew or the pause would count as time played.
std::int64_t position(const ViewState& s, std::int64_t now_ns) {
    if (s.paused || s.ended) return s.position_ns;
    return s.position_ns + scaled(now_ns - s.clock_ns, s.speed_step);
}

// The pictures of a unit animation's direction d (1..D), first and last.
struct Span {
    std::int32_t first = 1;
    std::int32_t last = 1;
};
// Direction 3 of a unit with 8 pictures a direction is 17 to 24. With only 20 pictures in the
// animation it ends at 20, and with 10 both ends fall to 10, so the span is never empty while
// there are pictures.
Span span(const Viewer& v, const ViewState& s) {
    if (s.direction == 0 || v.scan.variant != Variant::directions) return {1, v.count};
    const std::int32_t f = v.scan.unit.pictures;
    const std::int32_t first = (s.direction - 1) * f + 1;
    return {std::min(first, v.count), std::min(first + f - 1, v.count)};
}

// Whole seconds and the rest are multiplied apart, since ns times the rate would overflow 64 bits
// in a long play. At 22050 samples a second, 1.5 s gives 22050 + 11025 = 33075. Past the end of
// the sound the result is the sample count.
std::uint64_t sample_at(const Viewer& v, std::int64_t ns) {
    if (v.rate == 0 || ns <= 0) return 0;
    const auto at = static_cast<std::uint64_t>(ns / NS * v.rate + ns % NS * v.rate / NS);
    return std::min<std::uint64_t>(at, v.samples.size());
}

// The sound follows the play position: from the sample there, on or off.
void resound(const Viewer& v, ViewState& s) {
    const bool on = has_sound(v) && !s.paused && !s.ended && s.speed_step == 0;
    s.sound_on = on;
    // While this is set view_tick goes by the clock, as a count of played samples could still
    // belong to the earlier start.
    s.sound_restart = true;
    s.sound_from = sample_at(v, s.position_ns);
}

// Sets the play position (in the pass) at now.
void place(const Viewer& v, ViewState& s, std::int64_t pos, std::int64_t now_ns) {
    s.position_ns = std::max<std::int64_t>(pos, 0);
    s.clock_ns = now_ns;
    // Must come after position_ns is set, because the starting sample is worked out from it.
    resound(v, s);
}

// Brings the canvas to picture k of the state's pass; true when it changed.
bool show(Viewer& v, ViewState& s, std::int32_t k) {
    // The inner max keeps the clamp's upper bound from falling below 1 when there are no pictures,
    // which std::clamp does not allow.
    k = std::clamp(k, 1, std::max(v.count, 1));
    if (v.shown == k && v.pass == s.pass) return false;
    // Playing on: the next picture, or the ring frame into the next pass,
    // read on from the picture shown (a later pass shows what the player
    // shows there); anything else is a seek, to pass 1's picture.
    const bool next = v.shown >= 1 && ((v.pass == s.pass && k == v.shown + 1) ||
                                       (v.pass + 1 == s.pass && k == 1 && v.shown == v.count));
    // When reading on fails, control falls through to the seek below.
    if (next && viewer_forward(v)) {
        v.pass = s.pass;
        return true;
    }
    const std::int32_t was = v.shown;
    viewer_go(v, k);
    v.pass = s.pass;
    // A move into the next pass counts as a change even if the number stays the same, as in an
    // animation of one picture going from 1 to 1.
    return v.shown != was || next;
}

// The picture number typed (digits), at most 9 of them.
std::int32_t typed_number(const std::string& typed) {
    std::int64_t n = 0;
    for (const char c : typed) n = n * 10 + (c - '0');
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

// Hundredths are cut off, not rounded: 83,456 ms is 8345 hundredths and reads 1:23.45. Minutes run
// on past 59, and a negative time reads as 0.
std::string clock_text(std::int64_t ns) {
    const std::int64_t cs = std::max<std::int64_t>(ns, 0) / 10'000'000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(cs / 6000),
                  static_cast<long long>(cs / 100 % 60), static_cast<long long>(cs % 100));
    return text;
}

std::string speed_text(int step) {
    if (step >= 0) return std::to_string(1 << step) + "x";
    return "1/" + std::to_string(1 << -step) + "x";
}

}  // namespace

const char* const VIEW_KEYS_HELP =
    "Space      pause or play\n"
    ". ,        one picture on or back (pausing)\n"
    "Right Left 5 seconds on or back\n"
    "PgDn PgUp  a tenth of the animation on or back\n"
    "Home       the first picture\n"
    "0-9 Enter  go to the picture numbered (Backspace erases a digit)\n"
    "1-9        a unit animation: that direction alone (0: all in turn)\n"
    "] [        twice or half the speed (1/8x to 8x)\n"
    "l          loop, or stop at the last picture\n"
    "f          full screen (also Alt+Enter, F11)\n"
    "< >        the file before or after\n"
    "? F1       these keys\n"
    "Esc q      quit\n";

// Leaves the Viewer alone. If no picture is shown yet, the first view_tick brings one up.
void view_start(const Viewer& v, ViewState& s, std::int64_t now_ns) {
    s = ViewState{};
    s.clock_ns = now_ns;
    s.line_until_ns = now_ns + VIEW_LINE_NS;
    resound(v, s);
}

// The result tells whether the picture changed, not whether the state did: pausing a running play
// gives false. digit is read only for ViewAction::digit.
bool view_act(Viewer& v, ViewState& s, ViewAction action, int digit, std::int64_t now_ns) {
    if (action == ViewAction::none) return false;
    s.line_until_ns = now_ns + VIEW_LINE_NS;
    s.note.clear();
    // Nothing to show (damage at picture 1): only the settings change.
    if (v.count < 1 && action != ViewAction::pause && action != ViewAction::slower &&
        action != ViewAction::faster && action != ViewAction::loop && action != ViewAction::help)
        return false;
    // Taken before any setting changes. Read after a change from 1x to 2x, the 2 s since clock_ns
    // would count as 4 s.
    const std::int64_t pos = position(s, now_ns);
    const bool first = first_pass(s);
    // Moves to a picture within the current span and sets the position to that picture's start.
    // The span is read at the call, so a case that changes direction or pass must do so first.
    const auto go = [&](std::int32_t k) {
        const Span sp = span(v, s);
        k = std::clamp(k, sp.first, sp.last);
        s.ended = false;
        const bool changed = show(v, s, k);
        place(v, s, viewer_start_ns(v, k, first_pass(s)), now_ns);
        return changed;
    };
    switch (action) {
        case ViewAction::none:
            return false;
        case ViewAction::pause:
            if (s.ended) {
                // Played to the end (loop off): playing again starts over.
                s.paused = false;
                s.ended = false;
                s.pass = 1;
                return go(span(v, s).first);
            }
            s.paused = !s.paused;
            // Pausing freezes the position reached; playing on keeps it and restarts the clock
            // from now.
            place(v, s, pos, now_ns);
            return false;
        case ViewAction::step_forward: {
            s.paused = true;
            const Span sp = span(v, s);
            // At the end of a direction that stops short of the last picture, a step goes round to
            // that direction's first picture in the same pass. Only a span ending at the
            // animation's last picture goes on into the next pass.
            if (v.shown >= sp.last || v.shown < sp.first) {
                if (sp.last != v.count || v.shown < sp.first) return go(sp.first);
                // With loop off the last picture stays.
                if (!s.loop) return false;
                ++s.pass;
            }
            // The 1 is clamped by go, so a direction of pictures 33 to 40 returns to 33, while the
            // whole animation goes to picture 1 of the new pass.
            return go(v.shown >= sp.last ? 1 : v.shown + 1);
        }
        case ViewAction::step_back: {
            s.paused = true;
            const Span sp = span(v, s);
            // Stepping back from the first picture goes round to the last without changing the
            // pass.
            if (v.shown <= sp.first) return go(sp.last);
            return go(v.shown - 1);
        }
        case ViewAction::jump_forward:
        case ViewAction::jump_back: {
            const Span sp = span(v, s);
            const std::int64_t lo = viewer_start_ns(v, sp.first, first);
            // The last nanosecond of the span, so a jump past the end stays on its last picture
            // and in this pass. If the span takes no time this is below lo, hence the max in the
            // clamp.
            const std::int64_t hi = viewer_start_ns(v, sp.last + 1, first) - 1;
            const std::int64_t to =
                std::clamp(pos + (action == ViewAction::jump_forward ? VIEW_JUMP_NS : -VIEW_JUMP_NS), lo,
                           std::max(lo, hi));
            s.ended = false;
            const bool changed = show(v, s, viewer_picture_at(v, to, first));
            // Keeps the exact time jumped to, where go would move it to the picture's start.
            place(v, s, to, now_ns);
            return changed;
        }
        case ViewAction::first:
            return go(span(v, s).first);
        case ViewAction::page_forward:
        case ViewAction::page_back: {
            // 45 pictures give pages of 4, and fewer than 10 still move by 1. go stops a page at
            // the ends of the span.
            const std::int32_t tenth = std::max(1, v.count / 10);
            return go(v.shown + (action == ViewAction::page_forward ? tenth : -tenth));
        }
        case ViewAction::digit:
            if (digit < 0 || digit > 9) return false;
            if (v.scan.variant == Variant::directions) {
                if (digit > v.scan.unit.directions) {
                    s.note = "no direction " + std::to_string(digit);
                    return false;
                }
                // Set before go is called, so that the span is the new direction's.
                s.direction = digit;
                // 0: all directions in turn, on from the picture shown.
                if (digit == 0) return false;
                return go(span(v, s).first);
            }
            // Nine digits come to at most 999,999,999, which fits in 32 bits.
            if (s.typed.size() < 9) s.typed += static_cast<char>('0' + digit);
            return false;
        case ViewAction::enter: {
            if (s.typed.empty() || v.scan.variant == Variant::directions) return false;
            const std::int32_t n = typed_number(s.typed);
            s.typed.clear();
            const std::int32_t k = std::clamp(n, 1, std::max(v.count, 1));
            const bool changed = go(k);
            // Typing 500 with 120 pictures goes to 120 and notes "no picture 500: 120".
            if (k != n) s.note = "no picture " + std::to_string(n) + ": " + std::to_string(k);
            return changed;
        }
        case ViewAction::erase:
            if (!s.typed.empty()) s.typed.pop_back();
            return false;
        case ViewAction::slower:
        case ViewAction::faster:
            s.speed_step = std::clamp(s.speed_step + (action == ViewAction::faster ? 1 : -1), VIEW_SPEED_MIN,
                                      VIEW_SPEED_MAX);
            // Starts the new speed from the position reached at the old one. Leaving 1x turns the
            // sound off here, and coming back to it starts the sound at this position.
            place(v, s, pos, now_ns);
            return false;
        case ViewAction::loop:
            // Looked at when the end is reached; a play that has already ended stays ended until
            // it is played again or moved.
            s.loop = !s.loop;
            return false;
        case ViewAction::help:
            s.help = !s.help;
            return false;
        case ViewAction::full_screen:
        case ViewAction::quit:
        case ViewAction::next_file:
        case ViewAction::previous_file:
            return false;
    }
    return false;
}

// A picture outside the direction being played drops back to all directions instead of being
// clamped into it. Paused stays as it was.
bool view_go(Viewer& v, ViewState& s, std::int32_t picture, std::int64_t now_ns) {
    if (v.count < 1) return false;
    const Span sp = span(v, s);
    if (picture < sp.first || picture > sp.last) s.direction = 0;
    s.line_until_ns = now_ns + VIEW_LINE_NS;
    s.note.clear();
    s.typed.clear();
    s.ended = false;
    const std::int32_t k = std::clamp(picture, 1, std::max(v.count, 1));
    const bool changed = show(v, s, k);
    place(v, s, viewer_start_ns(v, k, first_pass(s)), now_ns);
    return changed;
}

// Returns the caller's time at which the next picture is due, or -1 when there is nothing to wait
// for. changed may be null, and a negative played_samples leaves the pacing to the clock.
std::int64_t view_tick(Viewer& v, ViewState& s, std::int64_t now_ns, std::int64_t played_samples,
                       bool* changed) {
    bool moved = false;
    if (v.count < 1) {
        if (changed != nullptr) *changed = false;
        return -1;
    }
    // Done before the paused test, so a paused view still gets its first picture.
    if (v.shown == 0) moved = show(v, s, span(v, s).first);
    if (s.paused || s.ended) {
        if (changed != nullptr) *changed = moved;
        return -1;
    }
    // Where the play stands: the sound's own place where it paces the
    // pictures (speed 1, playing), the clock's otherwise.
    std::int64_t pos = position(s, now_ns);
    if (s.sound_on && !s.sound_restart && played_samples >= 0 && v.timing == ViewTiming::sound) {
        // The player's count starts at the last restart, so the sample it started from is added.
        const std::uint64_t at = s.sound_from + static_cast<std::uint64_t>(played_samples);
        // Rounded as the viewer's starts are.
        pos = static_cast<std::int64_t>(at / v.rate * NS + (at % v.rate * NS + v.rate / 2) / v.rate);
        // The end of the sound is the end of the pass.
        if (at >= v.samples.size()) pos = std::max(pos, viewer_pass_ns(v, first_pass(s)));
        // Set directly and not through place, which would ask for the sound to restart on every
        // tick.
        s.position_ns = pos;
        s.clock_ns = now_ns;
    }
    const Span sp = span(v, s);
    const bool whole = sp.first == 1 && sp.last == v.count;
    for (;;) {
        const bool fp = first_pass(s);
        const std::int64_t begin = whole ? 0 : viewer_start_ns(v, sp.first, fp);
        const std::int64_t end = viewer_start_ns(v, sp.last + 1, fp);
        if (pos < end) break;
        if (!s.loop) {
            moved = show(v, s, sp.last) || moved;
            // Rests at the end of the last picture, not at its start, so a jump back is measured
            // from the end.
            s.position_ns = end;
            s.clock_ns = now_ns;
            s.ended = true;
            s.sound_on = false;
            s.line_until_ns = now_ns + VIEW_LINE_NS;
            if (changed != nullptr) *changed = moved;
            return -1;
        }
        // Without this a span of no length would divide by zero below or go round this loop for
        // ever.
        if (end <= begin) {
            // No time to play through: held.
            pos = begin;
            break;
        }
        if (whole) {
            // The next pass, from its start; many at once when the clock
            // jumped (the later passes are all alike).
            pos -= end;
            ++s.pass;
            const std::int64_t later = viewer_pass_ns(v, false);
            if (later > 0 && pos >= later) {
                // If the first pass takes 10 s and later ones 9 s, a position of 30 s leaves 20 s
                // in pass 2, then adds 2 passes and leaves 2 s in pass 4.
                s.pass += static_cast<std::int32_t>(std::min<std::int64_t>(pos / later, INT32_MAX / 2));
                pos %= later;
            }
        } else {
            // A direction alone: round again.
            pos = begin + (pos - begin) % (end - begin);
        }
        // Going round also restarts the sound, so it begins again together with the pictures.
        place(v, s, pos, now_ns);
    }
    const bool fp = first_pass(s);
    // The clamp keeps a direction played alone on its own pictures even if the position lies
    // outside its time.
    const std::int32_t k = std::clamp(viewer_picture_at(v, pos, fp), sp.first, sp.last);
    moved = show(v, s, k) || moved;
    if (changed != nullptr) *changed = moved;
    const std::int64_t next = viewer_start_ns(v, k + 1, fp);
    if (next <= pos) return -1;  // nothing further takes time
    // The time left is in the animation's measure: 100 ms at 2x is 50 ms for the caller.
    return now_ns + std::max<std::int64_t>(unscaled(next - pos, s.speed_step), 1);
}

std::string view_line(const Viewer& v, const ViewState& s) {
    const bool fp = first_pass(s);
    std::string line = std::to_string(v.shown) + " / " + std::to_string(v.count);
    // The time shown is the start of the picture, not the running position, so it changes only
    // with the picture. Before any picture is shown, picture 1 stands in.
    line += "  " + clock_text(viewer_start_ns(v, std::max(v.shown, 1), fp)) + " / " +
            clock_text(viewer_pass_ns(v, fp));
    line += "  " + speed_text(s.speed_step);
    if (s.paused) line += "  paused";
    if (s.ended) line += "  ended";
    if (!s.loop) line += "  loop off";
    if (v.scan.variant == Variant::directions) {
        const DirectionPlace d = direction_of(v.scan, std::max(v.shown, 1));
        line += "  direction " + std::to_string(d.direction) + "/" + std::to_string(v.scan.unit.directions);
    }
    if (!s.typed.empty()) line += "  go to: " + s.typed + "_";
    if (!s.note.empty()) line += "  " + s.note;
    if (v.damaged_at != 0) line += "  damaged at picture " + std::to_string(v.damaged_at);
    return line;
}

}  // namespace tw
