// What the exporting commands share: walking the pictures of one animation.
#pragma once

#include <cstdint>
#include <string>

#include "input.h"
#include "progress.h"
#include "shared/scan.h"
#include "tool.h"

namespace tw::tool {

// Decodes the animation record by record and calls picture(scan, number) with
// the picture on the scan's canvas, for records 1..frames and, when
// ring is true, for the ring frame too (number frames + 1); the numbers count
// pictures alone (a unit animation's ring frame of each direction is passed
// over, not handed on). picture gives false
// when its output failed (it has reported why). A damaged file keeps the
// pictures before the damage and is reported. With progress, a terminal as
// standard error shows the pictures done of all ("1200/3000") meanwhile.
// Gives the exit status.
template <typename Picture>
int export_pictures(Scan& scan, const std::string& path, bool ring, Picture picture, bool progress = false) {
    if (!open_input(scan, path)) {
        report(path, status_word(scan.status) + ": " + scan.damage.problem);
        return EXIT_SOME_BAD;
    }
    // Four times a second: the pictures go by fast.
    Progress shown = progress_begin(progress, std::chrono::milliseconds(250));
    std::string total(1, '/');
    total += std::to_string(scan.pictures + (ring ? 1 : 0));
    std::int32_t number = 0;
    for (;;) {
        const Step step = scan_next(scan);
        if (step == Step::end || step == Step::failed) break;
        if (step == Step::ring && !ring) break;
        // A unit animation's ring frame of each direction but the last is
        // no picture: the next direction starts from its own first one.
        if (step == Step::direction_ring) continue;
        number = step == Step::ring ? scan.pictures + 1 : number + 1;
        if (progress_due(shown)) progress_show(shown, std::to_string(number) + total);
        if (!picture(scan, number)) {
            progress_clear(shown);
            scan_close(scan);
            return EXIT_SOME_BAD;
        }
        if (step == Step::ring) break;
    }
    progress_clear(shown);
    scan_close(scan);
    if (scan.status != FileStatus::ok) {
        report(path, status_word(scan.status) + ": " + scan.damage.problem + " (the " +
                         std::to_string(number < scan.pictures ? number : scan.pictures) +
                         " pictures before it were written)");
        return EXIT_SOME_BAD;
    }
    return EXIT_ALL_FINE;
}

// Number of digits for picture numbers up to last, at least 4.
inline int picture_digits(std::int32_t last) {
    int digits = 1;
    for (std::int32_t v = last; v >= 10; v /= 10) ++digits;
    return digits < 4 ? 4 : digits;
}

}  // namespace tw::tool
