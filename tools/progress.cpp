/*
 * Decides when a progress line is due and draws or wipes it in place on standard error.
 * progress_show tests neither enabled nor the time, so progress_due has to be asked first. One
 * flag for the whole process lets progress_clear_any wipe the line without knowing which Progress
 * drew it.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace tw::tool {
namespace {

bool line_shown = false;  // a line is on the terminal, to be cleared

}  // namespace

Progress progress_begin(bool wanted, std::chrono::milliseconds interval) {
    Progress p;
    p.interval = interval;
    p.enabled = wanted && isatty(STDERR_FILENO) != 0;
    p.start = p.last = std::chrono::steady_clock::now();
    return p;
}

bool progress_due(Progress& p) {
    if (!p.enabled) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - p.start < std::chrono::milliseconds(250) || now - p.last < p.interval) return false;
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
