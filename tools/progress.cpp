#include "progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tw::tool {
namespace {

bool line_shown = false;  // a line is on the terminal, to be cleared

// How long a run goes before its first line: a quarter of a second, so that
// a short run prints nothing; TARNWICK_PROGRESS_DELAY (milliseconds) sets it,
// so that a run of any speed can be made to show its line.
std::chrono::milliseconds first_line_delay() {
    static const std::chrono::milliseconds delay = [] {
        const char* text = std::getenv("TARNWICK_PROGRESS_DELAY");
        if (text != nullptr && *text >= '0' && *text <= '9') {
            char* end = nullptr;
            errno = 0;
            const long long ms = std::strtoll(text, &end, 10);
            if (*end == '\0' && errno == 0) return std::chrono::milliseconds(ms);
        }
        return std::chrono::milliseconds(250);
    }();
    return delay;
}

}  // namespace

Progress progress_begin(bool wanted, std::chrono::milliseconds interval) {
    Progress p;
    p.interval = interval;
    p.enabled = wanted && isatty(STDERR_FILENO) != 0;
    p.delay = first_line_delay();
    p.start = std::chrono::steady_clock::now();
    p.last = p.start - interval;  // the first line waits for the delay alone
    return p;
}

bool progress_due(Progress& p) {
    if (!p.enabled) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - p.start < p.delay || now - p.last < p.interval) return false;
    p.last = now;
    return true;
}

double progress_seconds(const Progress& p) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
}

void progress_show(Progress& p, const std::string& text) {
    // Standard output goes out first, so that on a shared terminal earlier results do not land on
    // the progress line.
    std::fflush(stdout);
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    p.shown = true;
    line_shown = true;
}

void progress_clear(Progress& p) {
    p.shown = false;
    progress_clear_any();
}

void progress_clear_any() {
    if (!line_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    line_shown = false;
}

}  // namespace tw::tool
