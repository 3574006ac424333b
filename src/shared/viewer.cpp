#include "shared/viewer.h"

#include <algorithm>
#include <cstring>

#include "fli/format.h"
#include "platform/machine.h"
#include "platform/retrace_timing.h"

namespace tw {
namespace {

constexpr std::int64_t NS = 1'000'000'000;

// A time of num / den seconds in nanoseconds, rounded to the nearest.
std::int64_t to_ns(std::int64_t num, std::int64_t den) {
    // In two parts, so that no product leaves 64 bits (den is at most the
    // timer's 1,193,182 or a sample rate).
    return num / den * NS + (num % den * NS + den / 2) / den;
}

// Damage met at picture (the first that cannot be shown): the pictures of
// a pass end before it.
void note_damage(Viewer& v, std::int32_t picture, const std::string& problem) {
    if (v.damaged_at != 0 && v.damaged_at <= picture) return;
    v.damaged_at = picture;
    v.damage = problem;
    v.count = std::min(v.count, picture - 1);
}

// The sound of a file with sound blocks, gathered at open: every sample, at
// the first rate that is not 0, as `tarnwick-tool sound` gathers them.
void gather(void* context, const std::uint8_t* samples, std::size_t count, std::uint16_t rate) {
    auto& v = *static_cast<Viewer*>(context);
    if (v.rate == 0) v.rate = rate;
    v.samples.insert(v.samples.end(), samples, samples + count);
}

// The records' layout read ahead, nothing decoded: the pictures there are,
// the ring frame, the damage a record's header or size shows, and the sound
// with the sample each picture starts at.
void read_layout(Viewer& v) {
    Scan ahead;
    ahead.headers_only = true;
    ahead.delay_choice = DelayChoice::ignore;
    ahead.sound_sink = SoundSink{gather, &v};
    if (!scan_open(ahead, v.path)) {
        if (ahead.status == FileStatus::damaged) note_damage(v, 1, ahead.damage.problem);
        return;
    }
    std::int32_t pictures = 0;
    for (;;) {
        const std::uint64_t before = v.samples.size();
        const Step step = scan_next(ahead);
        if (step == Step::picture) {
            ++pictures;
            v.picture_sample.push_back(before);
        } else if (step == Step::ring) {
            v.ring = true;
        } else if (step == Step::end) {
            scan_trailing(ahead);
            break;
        } else if (step == Step::failed) {
            note_damage(v, pictures + 1, ahead.damage.problem);
            break;
        }
    }
    scan_close(ahead);
    v.picture_sample.resize(static_cast<std::size_t>(v.count));
    v.picture_sample.push_back(v.samples.size());
}

ViewTiming timing_of(const Scan& scan) {
    if (scan.variant == Variant::short_header) return ViewTiming::fixed;
    if (scan.sound.timed) return ViewTiming::sound;
    if (!scan.flc) return ViewTiming::player;
    return scan.delays.followed ? ViewTiming::delays : ViewTiming::milliseconds;
}

void fli_starts(Viewer& v);

void make_timeline(Viewer& v) {
    v.timing = timing_of(v.scan);
    v.starts.assign(1, 0);
    if (v.timing == ViewTiming::player) {
        fli_starts(v);
        return;
    }
    if (v.timing == ViewTiming::sound && v.rate != 0) {
        for (std::int32_t k = 1; k <= v.count; ++k)
            v.starts.push_back(
                to_ns(static_cast<std::int64_t>(v.picture_sample[static_cast<std::size_t>(k)]), v.rate));
    } else {
        Elapsed t;
        for (std::int32_t k = 1; k <= v.count; ++k) {
            elapse(t, picture_period(v.scan, k));
            v.starts.push_back(to_ns(t.num, t.den));
        }
    }
    v.loop_first_ns = v.count >= 1 ? v.starts[1] : 0;
}

// The player's pacing of an FLI file, as a model on the player's numbers
// (the playback loop on the machine of the window; see ARCHITECTURE.md):
//  - the tick is 16,962 / 1,193,182 s, counted from the start of the
//    refresh in which record 1 is drawn (refresh 0);
//  - the display refreshes 125,875 / (4 x 449) times a second, its first 2
//    lines of 449 the retrace, and shows what video memory holds at the
//    start of each refresh: a picture drawn in refresh r is seen from the
//    start of refresh r + 1;
//  - a record is read and drawn after a wait for the retrace, which ends at
//    once when the wait before it has just ended in a retrace, else at the
//    start of the next refresh (drawing takes the rest of a retrace);
//  - after a record is drawn the player reads the tick count; below the
//    deadline it waits, reading it again at the start of each refresh and,
//    within the retrace, as it goes (so the wait ends at the deadline's tick
//    when that comes in a retrace); the next deadline is speed ticks after
//    the reading that ended the wait, or that found none needed (speed 0 or
//    less, a deadline passed): one picture a refresh then;
//  - record 1 is drawn in refresh 0 and record 2, with no wait, in refresh 1:
//    record 1 is seen only while record 2 is read; the first deadline counts
//    from refresh 0's tick, 0. In later passes the ring frame takes record
//    1's place and is held like any other picture.
// Reading and decoding take no time beyond that. The times are counted from
// the start of refresh 1, when picture 1 is first seen.
struct PlayerModel {
    std::int64_t speed = 0;
    std::int64_t deadline = 0;
    std::uint64_t refresh = 0;  // the refresh the last record was drawn in
    std::int64_t drawn_at = 0;  // when
};

// The start of line `line` in nanoseconds (as the machine rounds it: up).
std::int64_t line_start(std::uint64_t line) {
    const std::uint64_t quarters = line * 4;
    const std::uint64_t whole = quarters / QUARTER_LINES_PER_SECOND;
    const std::uint64_t rest = quarters % QUARTER_LINES_PER_SECOND;
    return static_cast<std::int64_t>(whole * NS_PER_SECOND +
                                     (rest * NS_PER_SECOND + QUARTER_LINES_PER_SECOND - 1) /
                                         QUARTER_LINES_PER_SECOND);
}
std::int64_t refresh_start(std::uint64_t r) { return line_start(r * LINES_PER_REFRESH); }
// The first moment after refresh r's retrace.
std::int64_t retrace_end(std::uint64_t r) { return line_start(r * LINES_PER_REFRESH + RETRACE_LINES); }

// The tick count at t nanoseconds (whole timer periods, as the clock counts).
std::int64_t ticks_at(std::int64_t t) {
    const auto ns = static_cast<std::uint64_t>(t);
    const std::uint64_t cycles =
        ns / NS_PER_SECOND * TIMER_INPUT_HZ + ns % NS_PER_SECOND * TIMER_INPUT_HZ / NS_PER_SECOND;
    return static_cast<std::int64_t>(cycles / FAST_TIMER_DIVISOR);
}

// The first nanosecond at which the tick count is `tick`.
std::int64_t tick_start(std::int64_t tick) {
    const std::int64_t cycles = tick * FAST_TIMER_DIVISOR;
    return cycles / TIMER_INPUT_HZ * NS +
           (cycles % TIMER_INPUT_HZ * NS + TIMER_INPUT_HZ - 1) / TIMER_INPUT_HZ;
}

// Draws the next record: its refresh and time, and the deadline after it.
void next_record(PlayerModel& m) {
    const std::int64_t now = ticks_at(m.drawn_at);
    if (now >= m.deadline) {
        m.deadline = now + m.speed;
        ++m.refresh;
        m.drawn_at = refresh_start(m.refresh);
        return;
    }
    // The wait: from the refresh where the deadline's tick begins, or about
    // (every refresh before it ends its retrace before that tick).
    const std::int64_t due = tick_start(m.deadline);
    const auto about =
        static_cast<std::uint64_t>(due / 1000 * static_cast<std::int64_t>(QUARTER_LINES_PER_SECOND) /
                                   static_cast<std::int64_t>(4 * LINES_PER_REFRESH) / 1'000'000);
    std::uint64_t r = std::max(m.refresh + 1, about > 0 ? about - 1 : 0);
    for (;; ++r) {
        const std::int64_t start = refresh_start(r);
        if (ticks_at(start) >= m.deadline) {
            m.drawn_at = start;
            break;
        }
        if (due < retrace_end(r)) {
            m.drawn_at = due;
            break;
        }
    }
    m.refresh = r;
    m.deadline = ticks_at(m.drawn_at) + m.speed;
}

void fli_starts(Viewer& v) {
    PlayerModel m;
    m.speed = header_speed(v.scan.header);
    m.deadline = m.speed;
    m.refresh = 1;  // record 2
    m.drawn_at = refresh_start(1);
    const std::int64_t origin = refresh_start(1);
    // Picture k of pass 1 is record k; the ring frame (or, without one, the
    // time it would take) is picture 1 of pass 2, then record 2 again.
    for (std::int32_t k = 2; k <= v.count + 2; ++k) {
        if (k > 2) next_record(m);
        const std::int64_t seen = refresh_start(m.refresh + 1) - origin;
        if (k <= v.count + 1) {
            v.starts.push_back(seen);
        } else {
            v.loop_first_ns = seen - v.starts.back();
        }
    }
    if (v.count < 1) v.loop_first_ns = 0;
}

// Makes the canvas all zero: the picture and colours a reading starts from.
void clear_canvas(Canvas& c) {
    std::fill(c.pixels.begin(), c.pixels.end(), std::uint8_t{0});
    std::fill(c.colors.begin(), c.colors.end(), std::uint8_t{0});
}

// The display's reading from its start: nothing shown yet.
bool restart(Viewer& v) {
    clear_canvas(v.scan.canvas);
    v.shown = 0;
    v.pass = 1;
    return scan_resume(v.scan, v.scan.first_frame, 0);
}

std::size_t place_bytes(const ViewIndex& x) {
    std::size_t held = x.places.capacity() * sizeof(ViewPlace) + x.offsets.capacity() * sizeof(std::int64_t);
    for (const ViewSnapshot& s : x.snapshots) held += s.pixels.capacity() + s.colors.capacity();
    return held;
}

// Every other snapshot dropped (the first kept) and the spacing doubled.
void thin_snapshots(ViewIndex& x) {
    std::vector<ViewSnapshot> kept;
    std::vector<std::size_t> renumber(x.snapshots.size(), SIZE_MAX);
    for (std::size_t i = 0; i < x.snapshots.size(); i += 2) {
        renumber[i] = kept.size();
        kept.push_back(std::move(x.snapshots[i]));
    }
    x.snapshots = std::move(kept);
    std::erase_if(x.places, [&](const ViewPlace& p) { return !p.key && renumber[p.snapshot] == SIZE_MAX; });
    for (ViewPlace& p : x.places) {
        if (!p.key) p.snapshot = renumber[p.snapshot];
    }
    x.snapshot_every *= 2;
    x.snapshot_bytes *= 2;
}

void thin_keys(ViewIndex& x) {
    std::int32_t at = 0;
    std::erase_if(x.places, [&](const ViewPlace& p) { return p.key && (at++ % 2) == 1; });
    x.keys = (x.keys + 1) / 2;
    x.key_every *= 2;
}

// Whether the record just read by the index (from `from`, records before it)
// gives the same picture and colours replayed alone, from a cleared canvas
// with the colours before it.
bool replays_alone(Viewer& v, std::int64_t from, std::int32_t records) {
    ViewIndex& x = v.index;
    Scan& p = x.probe;
    if (p.fd < 0) {
        if (!scan_open(p, v.path)) return false;
    }
    clear_canvas(p.canvas);
    std::copy(x.colors_before.begin(), x.colors_before.end(), p.canvas.colors.begin());
    if (!scan_resume(p, from, records) || scan_next(p) != Step::picture) return false;
    return p.canvas.pixels == x.index_scan.canvas.pixels && p.canvas.colors == x.index_scan.canvas.colors;
}

// The chunks that redraw every pixel when whole: a byte run, a copy, a
// clear (of 8-bit or deep pixels). Whether one did is for the replay to
// tell (replays_alone).
bool is_key_chunk(std::uint16_t type) {
    return type == FLI_BRUN || type == FLI_COPY || type == FLI_BLACK || type == DTA_BRUN || type == DTA_COPY;
}

std::uint32_t key_chunks(const Scan& scan) {
    std::uint32_t n = 0;
    for (const auto& [type, count] : scan.chunk_types) {
        if (is_key_chunk(type)) n += count;
    }
    return n;
}

std::uint64_t odd_things(const Scan& scan) {
    std::uint64_t n = scan.notices.size();
    for (const Warning& w : scan.warnings) n += w.records;
    return n;
}

// The last place at or before picture (nullptr: the start of the file).
const ViewPlace* place_before(const ViewIndex& x, std::int32_t picture) {
    auto it = std::upper_bound(x.places.begin(), x.places.end(), picture,
                               [](std::int32_t k, const ViewPlace& p) { return k < p.picture; });
    if (it == x.places.begin()) return nullptr;
    return &*std::prev(it);
}

// Reads the display on until picture `to` of the pass stands on its canvas;
// false at the damage (which is noted).
bool read_on(Viewer& v, std::int32_t to) {
    while (v.shown < to) {
        const Step step = scan_next(v.scan);
        if (step == Step::picture) {
            ++v.shown;
        } else if (step == Step::direction_ring) {
            continue;
        } else {
            if (step == Step::failed) note_damage(v, v.shown + 1, v.scan.damage.problem);
            return false;
        }
    }
    return true;
}

}  // namespace

bool viewer_open(Viewer& v, const std::string& path, std::string* why) {
    viewer_close(v);
    v = Viewer{};
    v.path = path;
    v.scan.timed_export = true;
    if (!scan_open(v.scan, path)) {
        if (why != nullptr) *why = v.scan.damage.problem;
        scan_close(v.scan);
        return false;
    }
    v.count = v.scan.pictures;
    read_layout(v);
    if (!scan_open(v.index.index_scan, path)) {
        if (why != nullptr) *why = v.index.index_scan.damage.problem;
        viewer_close(v);
        return false;
    }
    const std::size_t picture_bytes = v.scan.canvas.pixels.size() + v.scan.canvas.colors.size();
    v.index.snapshots_max = std::clamp(VIEW_SNAPSHOT_MEMORY / std::max<std::size_t>(picture_bytes, 1),
                                       VIEW_SNAPSHOTS_MIN, VIEW_SNAPSHOTS_MAX);
    make_timeline(v);
    return true;
}

void viewer_close(Viewer& v) {
    scan_close(v.scan);
    scan_close(v.index.index_scan);
    scan_close(v.index.probe);
}

bool viewer_index_step(Viewer& v, int records) {
    ViewIndex& x = v.index;
    Scan& s = x.index_scan;
    for (int i = 0; i < records && !x.complete; ++i) {
        const std::int64_t from = s.position;
        const std::int32_t before = s.records;
        const std::uint32_t keys = key_chunks(s);
        const std::uint64_t odd = odd_things(s);
        std::copy_n(s.canvas.colors.begin(), 768, x.colors_before.begin());
        const Step step = scan_next(s);
        if (step == Step::direction_ring) continue;
        if (step == Step::ring || step == Step::end) {
            x.complete = true;
            break;
        }
        if (step == Step::failed) {
            note_damage(v, x.indexed + 1, s.damage.problem);
            x.complete = true;
            break;
        }
        const std::int32_t k = ++x.indexed;
        x.offsets.push_back(from);
        if (k == 1) x.after_first = s.position;
        if (k == v.count) x.complete = !v.ring;
        // A key point: the record redraws the whole picture, the walk noted
        // nothing odd in it, and replayed alone it gives the same picture.
        const bool spaced = x.keys == 0 || k - x.place_picture >= x.key_every;
        if (spaced && key_chunks(s) > keys && odd_things(s) == odd && replays_alone(v, from, before)) {
            if (static_cast<std::size_t>(x.keys) >= VIEW_KEYS_MAX) thin_keys(x);
            ViewPlace p;
            p.picture = k;
            p.offset = from;
            p.records = before;
            p.key = true;
            p.colors = x.colors_before;
            x.places.push_back(p);
            ++x.keys;
            x.place_picture = k;
            x.place_position = s.position;
            continue;
        }
        const bool due = k == 1 || k - x.place_picture >= x.snapshot_every ||
                         static_cast<std::uint64_t>(s.position - x.place_position) >= x.snapshot_bytes;
        if (!due) continue;
        if (x.snapshots.size() >= x.snapshots_max) thin_snapshots(x);
        ViewPlace p;
        p.picture = k;
        p.offset = s.position;
        p.records = s.records;
        p.snapshot = x.snapshots.size();
        x.snapshots.push_back(ViewSnapshot{s.canvas.pixels, s.canvas.colors});
        x.places.push_back(p);
        x.place_picture = k;
        x.place_position = s.position;
    }
    if (x.complete) {
        scan_close(x.probe);
        x.probe.delays.fields.clear();
    }
    x.bytes_held = place_bytes(x);
    return x.complete;
}

bool viewer_go(Viewer& v, std::int32_t picture) {
    if (picture < 1) return false;
    while (!v.index.complete && v.index.indexed < picture) viewer_index_step(v, 64);
    if (v.damaged_at != 0 && picture >= v.damaged_at) {
        if (v.damaged_at > 1) viewer_go(v, v.damaged_at - 1);
        return false;
    }
    if (picture > v.count) return false;
    const ViewIndex& x = v.index;
    const ViewPlace* p = place_before(x, picture);
    const std::int32_t from = p == nullptr ? 0 : p->picture - (p->key ? 1 : 0);
    const bool on = v.pass == 1 && v.shown >= 1 && v.shown <= picture && v.shown >= from &&
                    v.scan.status == FileStatus::ok;
    if (!on) {
        if (p == nullptr) {
            if (!restart(v)) return false;
        } else if (p->key) {
            std::fill(v.scan.canvas.pixels.begin(), v.scan.canvas.pixels.end(), std::uint8_t{0});
            std::copy(p->colors.begin(), p->colors.end(), v.scan.canvas.colors.begin());
            if (!scan_resume(v.scan, p->offset, p->records)) return false;
            v.shown = p->picture - 1;
        } else {
            const ViewSnapshot& s = x.snapshots[p->snapshot];
            std::copy(s.pixels.begin(), s.pixels.end(), v.scan.canvas.pixels.begin());
            std::copy(s.colors.begin(), s.colors.end(), v.scan.canvas.colors.begin());
            if (!scan_resume(v.scan, p->offset, p->records)) return false;
            v.shown = p->picture;
        }
        v.pass = 1;
    }
    if (read_on(v, picture)) return true;
    // The damage: the picture before it stays.
    v.shown = 0;
    if (v.damaged_at > 1) viewer_go(v, v.damaged_at - 1);
    return false;
}

bool viewer_forward(Viewer& v) {
    if (v.shown == 0) return viewer_go(v, 1);
    if (v.damaged_at != 0 && v.shown + 1 >= v.damaged_at) return false;
    if (v.shown < v.count) {
        const std::int32_t pass = v.pass;
        const std::int32_t at = v.shown;
        if (read_on(v, v.shown + 1)) return true;
        // Damage: back to the picture before it (pass 1's, in any pass).
        v.shown = 0;
        viewer_go(v, at);
        v.pass = pass;
        return false;
    }
    // After the last picture: the ring frame draws picture 1 of the next
    // pass, which goes on from record 2; without one, picture 1 again. A
    // unit animation's last record is its last direction's own ring frame,
    // back to that direction's first picture: no picture, passed over as
    // the others are, and the next pass starts at record 1.
    if (v.ring && v.scan.variant != Variant::directions) {
        while (v.index.after_first < 0 && !v.index.complete) viewer_index_step(v, 1);
        const Step step = scan_next(v.scan);
        if (step == Step::ring && v.index.after_first >= 0 && scan_resume(v.scan, v.index.after_first, 1)) {
            v.shown = 1;
            ++v.pass;
            return true;
        }
        if (step == Step::failed) {
            note_damage(v, v.count + 1, v.scan.damage.problem);
            v.shown = 0;
            viewer_go(v, v.count);
            return false;
        }
    }
    const std::int32_t pass = v.pass;
    if (!viewer_go(v, 1)) return false;
    v.pass = pass + 1;
    return true;
}

PictureView viewer_picture(Viewer& v) { return scan_picture(v.scan); }

double viewer_aspect(const Viewer& v) {
    const FliHeader& h = v.scan.header;
    const double w = header_width(h);
    const double ht = header_height(h);
    // An FLI file is shown as the player shows every file: 320 x 200 on a
    // 4:3 display.
    if (!v.scan.flc) return 4.0 / 3.0;
    const std::uint16_t ax = get_u16(h.bytes + FLC_ASPECT_X_AT);
    const std::uint16_t ay = get_u16(h.bytes + FLC_ASPECT_Y_AT);
    if (ax != 0 && ay != 0 && ax != ay && w > 0 && ht > 0) return w * ax / (ht * ay);
    if (header_width(h) == SCREEN_WIDTH && header_height(h) == SCREEN_HEIGHT) return 4.0 / 3.0;
    return ht > 0 ? w / ht : 1.0;
}

std::int64_t viewer_start_ns(const Viewer& v, std::int32_t picture, bool first_pass) {
    if (v.count < 1 || picture <= 1) return 0;
    const std::int32_t k = std::min(picture, v.count + 1);
    const std::int64_t at = v.starts[static_cast<std::size_t>(k - 1)];
    return first_pass ? at : at - v.starts[1] + v.loop_first_ns;
}

std::int64_t viewer_pass_ns(const Viewer& v, bool first_pass) {
    return viewer_start_ns(v, v.count + 1, first_pass);
}

std::int32_t viewer_picture_at(const Viewer& v, std::int64_t ns, bool first_pass) {
    if (v.count < 1) return 0;
    if (ns <= 0) return 1;
    // The first picture whose start is after ns, less one.
    const std::int64_t shift = first_pass || v.count < 2 ? 0 : v.loop_first_ns - v.starts[1];
    const auto begin = v.starts.begin() + 1;
    const auto end = v.starts.begin() + v.count;
    const auto it = std::upper_bound(begin, end, ns - shift);
    return static_cast<std::int32_t>(it - v.starts.begin());
}

}  // namespace tw
