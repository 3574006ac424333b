// check: reads and decodes every record of every file, one line per file and
// a summary, never stopping at a bad file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "scan.h"
#include "tool.h"

namespace tw::tool {
namespace {

constexpr const char* HELP =
    "Usage: tarnwick-tool check [OPTIONS] FILE...\n"
    "\n"
    "Reads and decodes every record of every file (its pictures and its ring\n"
    "frame) exactly as the player does, and prints one line per file:\n"
    "  FILE: ok                       the player plays it as it should\n"
    "  FILE: ok, warning: ...         it plays, but something is odd (below)\n"
    "  FILE: damaged: ... offset N    the player would stop on it with an error\n"
    "  FILE: refused: ...             cannot be opened, or not an FLI file\n"
    "and at the end a summary: N ok, N damaged, N refused.\n"
    "\n"
    "Damaged: the file header is cut short; a frame record has a wrong magic or a\n"
    "size outside 16..65,057, or is cut short; the file ends before its last\n"
    "picture or inside its ring frame.\n"
    "Warnings (the player survives them): no ring frame (fine in a show of several\n"
    "files, but played alone the player stops when it is due); bytes after the\n"
    "ring frame; a header size field that is not the file's length; a frame count\n"
    "below 1; a header that says other than 320 x 200; chunks that run past their\n"
    "record or fewer chunks than the count says; chunk data that runs past its\n"
    "chunk; pixels written outside the picture; colours past index 255.\n"
    "\n"
    "  -q, --quiet          print lines only for files that are not plainly ok\n"
    "  --strict             count files with warnings as damaged\n"
    "  --files-from LIST    also check the files named in LIST, one a line\n"
    "                       ('-' reads the names from standard input)\n"
    "  -h, --help           this help\n"
    "\n"
    "A progress line is shown on standard error while many files are checked, if\n"
    "standard error is a terminal.\n"
    "\n"
    "Exit status: 0 every file ok; 1 some file damaged or refused; 2 usage error.\n";

struct Progress {
    bool enabled = false;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last;
};

void progress_clear(Progress& p) {
    if (!p.shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    p.shown = false;
}

void progress_update(Progress& p, std::size_t done, std::size_t total, const std::string& name) {
    if (!p.enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - p.start < std::chrono::milliseconds(250) || now - p.last < std::chrono::milliseconds(100))
        return;
    p.last = now;
    std::string shown = name.size() > 50 ? "..." + name.substr(name.size() - 47) : name;
    std::fprintf(stderr, "\r\033[Kchecking %zu/%zu %s", done + 1, total, shown.c_str());
    std::fflush(stderr);
    p.shown = true;
}

bool read_name_list(const std::string& list, std::vector<std::string>& names) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (list != "-") {
        file.open(list);
        if (!file) return false;
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names.push_back(line);
    }
    return true;
}

}  // namespace

int run_check(const Args& args) {
    ParsedArgs parsed;
    if (const int done =
            parse_command("check", args, {"--quiet", "-q", "--strict", "--files-from="}, HELP, parsed);
        done >= 0)
        return done;
    const bool quiet = has_option(parsed, "--quiet") || has_option(parsed, "-q");
    const bool strict = has_option(parsed, "--strict");
    std::vector<std::string> names = parsed.operands;
    if (has_option(parsed, "--files-from")) {
        const std::string list = option_value(parsed, "--files-from");
        if (!read_name_list(list, names)) {
            report(list, "cannot read the list of files");
            return EXIT_SOME_BAD;
        }
    } else if (names.empty()) {
        return usage_error("check", "no file given");
    }

    Progress progress;
    progress.enabled = names.size() > 1 && isatty(STDERR_FILENO) != 0;
    progress.start = progress.last = std::chrono::steady_clock::now();
    std::size_t ok = 0;
    std::size_t warned = 0;
    std::size_t damaged = 0;
    std::size_t refused = 0;
    Scan scan;
    for (std::size_t i = 0; i < names.size(); ++i) {
        progress_update(progress, i, names.size(), names[i]);
        if (scan_open(scan, names[i])) scan_all(scan);
        std::string line;
        bool plain = false;
        switch (scan.status) {
            case FileStatus::ok: {
                const std::vector<std::string> warnings = warning_lines(scan);
                if (warnings.empty()) {
                    ++ok;
                    plain = true;
                    line = "ok";
                } else {
                    std::string more;
                    if (warnings.size() > 1) more = "; and " + std::to_string(warnings.size() - 1) + " more";
                    if (strict) {
                        ++damaged;
                        line = "damaged (strict): " + warnings.front() + more;
                    } else {
                        ++ok;
                        ++warned;
                        line = "ok, warning: " + warnings.front() + more;
                    }
                }
                break;
            }
            case FileStatus::damaged:
                ++damaged;
                line = "damaged: " + scan.damage.problem;
                break;
            case FileStatus::refused:
                ++refused;
                line = "refused: " + scan.damage.problem;
                break;
        }
        if (quiet && plain) continue;
        progress_clear(progress);
        std::printf("%s: %s\n", names[i].c_str(), line.c_str());
    }
    progress_clear(progress);
    std::printf("%zu ok", ok);
    if (warned > 0) std::printf(" (%zu with warnings)", warned);
    std::printf(", %zu damaged, %zu refused\n", damaged, refused);
    std::fflush(stdout);
    return damaged + refused > 0 ? EXIT_SOME_BAD : EXIT_ALL_FINE;
}

}  // namespace tw::tool
