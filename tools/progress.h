// A progress line on standard error while a long run goes on, shown only when
// standard error is a terminal: written over in place, at most once an
// interval and only once the run has taken a quarter of a second (or the
// milliseconds TARNWICK_PROGRESS_DELAY gives), and cleared before anything
// else is printed and at the end.
#pragma once

#include <chrono>
#include <string>

namespace tw::tool {

struct Progress {
    bool enabled = false;
    std::chrono::milliseconds interval{100};
    std::chrono::milliseconds delay{250};  // before the first line
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last;
};

// A progress line that shows when wanted and standard error is a terminal,
// new at most once an interval.
Progress progress_begin(bool wanted, std::chrono::milliseconds interval = std::chrono::milliseconds(100));
// Whether a new line is due now (it is then shown by progress_show).
bool progress_due(Progress& p);
// The seconds since progress_begin.
double progress_seconds(const Progress& p);
void progress_show(Progress& p, const std::string& text);
void progress_clear(Progress& p);
// Clears whichever line is shown: before a message on standard error.
void progress_clear_any();

}  // namespace tw::tool
