// check: reads and decodes every record of every file, one line per file and
// a summary, never stopping at a bad file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "input.h"
#include "output.h"
#include "parallel.h"
#include "progress.h"
#include "shared/scan.h"
#include "tool.h"

namespace tw::tool {
namespace {

// The options described here have to be kept in step with the list run_check gives to
// parse_command: one that is missing there is a usage error whatever this text says.
constexpr const char* HELP =
    "Usage: tarnwick-tool check [OPTIONS] FILE...\n"
    "\n"
    "Reads and decodes every record of every file (its pictures and its ring\n"
    "frame) exactly as the player does, and prints one line per file:\n"
    "  FILE: ok                       the player plays it as it should\n"
    "  FILE: ok, warning: ...         it plays, but something is odd (below)\n"
    "  FILE: ok, note: ...            FLC: it holds records that are not pictures\n"
    "  FILE: damaged: ... offset N    the player would stop on it with an error\n"
    "  FILE: refused: ...             cannot be opened, not an FLI or FLC file, or\n"
    "                                 an FLC file of other pixels or size (below)\n"
    "A file of a game's variant says so after its word, in brackets: sound blocks\n"
    "(type 0xAAAA), or an FLC file's 12-byte header:\n"
    "  FILE: ok (sound blocks (0xAAAA): N of N samples at R Hz, ...), ...\n"
    "and at the end a summary: N ok, N damaged, N refused.\n"
    "An FLC file whose records set delays (the word at offset 8) says in the\n"
    "brackets, as 'info' does, whether they time its pictures and why:\n"
    "  FILE: ok (per-record delays followed (...): N of N records set one, ...)\n"
    "\n"
    "Damaged: the file header is cut short; a frame record has a wrong magic or a\n"
    "size outside 16..65,057, or is cut short; the file ends before its last\n"
    "picture or inside its ring frame.\n"
    "Warnings (the player survives them): no ring frame (fine in a show of several\n"
    "files, but played alone the player stops after one pass, with status 255; the\n"
    "line tells how to make a file that loops: 'make --ring' of it); bytes after\n"
    "the ring frame; a header size field that is not the file's length; a frame\n"
    "count below 1; a header that says other than 320 x 200; chunks that run past\n"
    "their record or fewer chunks than the count says; a chunk count of 0x8000 or\n"
    "more (no writer makes one; read as negative, none of the record's chunks is\n"
    "shown); chunk data that runs past its chunk; pixels written outside the\n"
    "picture; colours past index 255.\n"
    "\n"
    "FLC files (magic 0xAF12; the player refuses them) are read at their own size\n"
    "with their 8-bit colours, deep-colour ones (depth 15, 16 or 24 under magic\n"
    "0xAF12 or 0xAF44) with their pixels of 2 or 3 bytes. Refused: EGI's\n"
    "compressed FLIC (0xAF30 and 0xAF31, named so), other depth fields, a\n"
    "picture side of 0 or above 8192.\n"
    "Damaged: as above, a frame record's size runs from 16 to twice the picture's\n"
    "bytes and 64 KiB. Warnings besides those above: a DELTA_FLC that skips past the\n"
    "picture or holds an opcode that means nothing (the chunk ends there), frame\n"
    "offsets in the header that are not where the records are, a depth field of\n"
    "0. Notes: the editor's settings (a prefix record) and other records that\n"
    "are not pictures, passed over; in FLI and FLC alike, the chunks of later\n"
    "editors and of the format's development (CEL_DATA, LABEL to PATHMAP, types\n"
    "1, 10 and 14), named and skipped by their size.\n"
    "\n"
    "  -q, --quiet          print lines only for files that are not plainly ok,\n"
    "                       then the summary\n"
    "  --strict             count files with warnings as damaged\n"
    "  --files-from LIST    also check the files named in LIST, one a line\n"
    "                       ('-' reads the names from standard input); a LIST\n"
    "                       that cannot be read or is a folder is a usage error\n"
    "  -0, --null           the names in LIST each end with a NUL byte, as\n"
    "                       'find -print0' writes them (a usage error without\n"
    "                       --files-from)\n"
    "  -j, --jobs N         check N files at a time (default: one per core); the\n"
    "                       report is the same, in the order the files are given\n"
    "  -h, --help           this help\n"
    "\n"
    "A FILE of '-' is the animation on standard input. A folder, a named pipe\n"
    "with no writer, a device or a name that cannot be opened is refused for that\n"
    "name, and the other files are checked; nothing waits. While a long run goes on,\n"
    "a progress line on standard error (when it is a terminal, and not with -q)\n"
    "shows the files done, the damaged ones so far and the time taken.\n"
    "\n"
    "Exit status: 0 every file ok; 1 some file damaged or refused, or the report\n"
    "could not be written; 2 usage error.\n";

// What one file came to: the kind, then the text after "FILE: ".
enum Kind : char { PLAIN_OK = 'o', WARNED_OK = 'w', DAMAGED = 'd', REFUSED = 'r' };

// Declared ahead of its definition because check_scanned calls it first. The text it gives starts
// with a Kind character, which run_check counts by and leaves out when it prints.
std::string check_status(const Scan& scan, bool strict);

// The line of a file that is a variant: its kind, the status word, the
// variant in brackets, then the rest.
std::string with_variant(const std::string& line, const std::string& variant) {
    // Index 0 holds the Kind, so the search for the end of the status word starts at 1. In "wok,
    // warning: x" it stops at the comma, index 3, and the result is "wok (VARIANT), warning: x".
    std::size_t word = 1;
    while (word < line.size() && line[word] >= 'a' && line[word] <= 'z') ++word;
    // The mark " (strict)", 9 characters, belongs to the word: in "ddamaged (strict): x" the
    // position moves from 8 to 17 and the variant follows the mark. The text has to match the one
    // check_status writes.
    if (line.compare(word, 9, " (strict)") == 0) word += 9;
    return line.substr(0, word) + " (" + variant + ")" + line.substr(word);
}

std::string check_scanned(const std::string& name, bool strict) {
    // One scan for all the files a thread checks: its read-ahead window and
    // canvas are made once.
    thread_local Scan scan;
    // A file that does not open skips scan_all, and its line comes from what open_input left in
    // the scan. As the scan is used again for the thread's next file, this relies on open_input
    // replacing the previous file's results, on failure too.
    if (open_input(scan, name)) scan_all(scan);
    // The variant in brackets after the word: "ok (sound blocks: ...)", and
    // the records' delays where they set any.
    std::string variant = variant_line(scan);
    if (const std::string delays = delays_line(scan); !delays.empty())
        variant += (variant.empty() ? "" : "; ") + delays;
    if (!variant.empty()) return with_variant(check_status(scan, strict), variant);
    return check_status(scan, strict);
}

std::string check_status(const Scan& scan, bool strict) {
    switch (scan.status) {
        case FileStatus::ok: {
            const std::vector<std::string> warnings = warning_lines(scan);
            // Warnings come before notes: a file with both is reported by its warnings alone, and
            // its notes do not show.
            if (warnings.empty()) {
                // Notes tell what the file holds besides pictures; it is plainly ok.
                if (scan.notices.empty()) return std::string(1, PLAIN_OK) + "ok";
                std::string more;
                // The line shows the first note and counts the others: 3 notes give "; and 2
                // more".
                if (scan.notices.size() > 1)
                    more = "; and " + std::to_string(scan.notices.size() - 1) + " more";
                return std::string(1, PLAIN_OK) + "ok, note: " + scan.notices.front().text + more;
            }
            std::string more;
            if (warnings.size() > 1) more = "; and " + std::to_string(warnings.size() - 1) + " more";
            // --strict changes the Kind as well as the word, so the file adds to the damaged count
            // and to the exit status. Notes do not reach this line, so a file with notes alone
            // stays ok under --strict.
            if (strict) return std::string(1, DAMAGED) + "damaged (strict): " + warnings.front() + more;
            return std::string(1, WARNED_OK) + "ok, warning: " + warnings.front() + more;
        }
        case FileStatus::damaged:
            return std::string(1, DAMAGED) + "damaged: " + scan.damage.problem;
        case FileStatus::refused:
            break;
    }
    // Standing after the switch, this return also gives a line for a status that none of the cases
    // names, so the result is never empty.
    return std::string(1, REFUSED) + "refused: " + scan.damage.problem;
}

// A file whose check could not be finished (memory ran out, say) is refused
// with the reason; the files after it are checked as ever.
std::string check_one(const std::string& name, bool strict) {
    // Each return here gives a text that starts with a Kind, since run_check reads the first
    // character without testing for an empty string. bad_alloc has to be caught before
    // std::exception, its base class, or the broader handler would take it.
    try {
        return check_scanned(name, strict);
    } catch (const std::bad_alloc&) {
        return std::string(1, REFUSED) + "refused: could not be checked: not enough memory";
    } catch (const std::exception& e) {
        return std::string(1, REFUSED) + "refused: could not be checked: " + e.what();
    } catch (...) {
        return std::string(1, REFUSED) + "refused: could not be checked";
    }
}

// The names in the list, one a line or (with nul) each ended by a NUL byte.
// Gives false with *why when the list cannot be read.
bool read_name_list(const std::string& list, bool nul, std::vector<std::string>& names, std::string* why) {
    const int fd = list == "-" ? STDIN_FILENO : ::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    std::string text;
    struct stat st {};
    bool fine = ::fstat(fd, &st) == 0;
    // A folder can be opened for reading, so it is told apart here; errno is set by hand so that
    // the strerror below gives the usual words for it.
    if (fine && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        fine = false;
    }
    char buffer[1 << 16];
    while (fine) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        // A signal that interrupts the read is no failure, and the read is tried again. On other
        // errors the loop ends with errno as read left it.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fine = false;
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
    // The reason is taken before close, which may change errno.
    if (!fine) *why = std::strerror(errno);
    if (fd != STDIN_FILENO) ::close(fd);
    if (!fine) return false;
    const char end = nul ? '\0' : '\n';
    // Walks the text by separators; the last name needs none. "a\n\nb" gives "a" at 0, an empty
    // name at 2 that is dropped, and "b" at 3, where the missing end counts as the size, 4; at
    // then becomes 5 and the loop ends.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t stop = text.find(end, at);
        if (stop == std::string::npos) stop = text.size();
        std::string name = text.substr(at, stop - at);
        // Lists with CR LF line ends lose the CR here. In a NUL list a CR is part of the name and
        // stays.
        if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(std::move(name));
        at = stop + 1;
    }
    return true;
}

}  // namespace

// Settles the options and the names first, so that a usage error comes before any file is checked,
// then runs the checks and prints the report.
int run_check(const Args& args) {
    ParsedArgs parsed;
    if (const int done = parse_command(
            "check", args, {"--quiet", "-q", "--strict", "--files-from=", "--null", "-0", "--jobs=", "-j="},
            HELP, parsed);
        done >= 0)
        return done;
    // Options are kept under the spelling the user gave, so both spellings have to be asked for.
    const bool quiet = has_option(parsed, "--quiet") || has_option(parsed, "-q");
    const bool strict = has_option(parsed, "--strict");
    // Names from a list are added after those on the command line, and that is the order of the
    // report. A name given twice is checked and counted twice.
    std::vector<std::string> names = parsed.operands;
    // -0 tells how the names in a list end; without a list it would mean
    // nothing, and a user who gave it most likely meant to give a list.
    if ((has_option(parsed, "--null") || has_option(parsed, "-0")) && !has_option(parsed, "--files-from")) {
        return usage_error("check", "--null (-0) is for the names in a --files-from list: give the list too");
    }
    if (has_option(parsed, "--files-from")) {
        const std::string list = option_value(parsed, "--files-from");
        // Tested before the list is read, because reading it would use up standard input.
        if (list == "-" && std::find(names.begin(), names.end(), "-") != names.end()) {
            return usage_error("check", "standard input cannot be both the list of files and a file");
        }
        std::string why;
        if (!read_name_list(list, has_option(parsed, "--null") || has_option(parsed, "-0"), names, &why)) {
            return usage_error("check", printable_name(list) + ": cannot read the list of files: " + why);
        }
    } else if (names.empty()) {
        // Asked only when there is no list: a list that names nothing is not a usage error.
        return usage_error("check", "no file given");
    }

    int workers = available_cores();
    if (has_option(parsed, "--jobs") || has_option(parsed, "-j")) {
        // With both spellings given, --jobs wins over -j, whichever came last.
        const std::string v =
            has_option(parsed, "--jobs") ? option_value(parsed, "--jobs") : option_value(parsed, "-j");
        if (!parse_jobs(v, &workers)) return usage_error("check", "--jobs needs a number of at least 1");
    }
    if (const int refused = refuse_standard_output_onto_input(names); refused >= 0) return refused;
    // Standard input is read once, here, before the work is shared out.
    if (std::find(names.begin(), names.end(), "-") != names.end()) {
        std::string why;
        if (standard_input_copy(&why).empty()) {
            report("-", "cannot open: " + why);
            return EXIT_SOME_BAD;
        }
    }

    // Files done of all, damaged so far, time taken.
    Progress progress = progress_begin(!quiet && names.size() > 1);
    std::size_t ok = 0;
    std::size_t warned = 0;
    std::size_t damaged = 0;
    std::size_t refused = 0;
    // The files are checked on threads, each with a scan of its own; the
    // lines are printed here, in the order the files were given.
    std::vector<std::string> results(names.size());
    // The first function runs on the threads and writes only to results[i], its own element, so
    // the vector needs no lock but must not change size meanwhile. The second runs on this thread,
    // which is why the counters can be plain numbers.
    run_in_order(
        names.size(), workers, [&](std::size_t i) { results[i] = check_one(names[i], strict); },
        [&](std::size_t i) {
            std::string result;
            // Taking the text out of the vector frees it once its line is printed, so a long run
            // does not keep the lines it is done with.
            result.swap(results[i]);
            const char kind = result.front();
            switch (kind) {
                case PLAIN_OK:
                    ++ok;
                    break;
                case WARNED_OK:
                    // Counted in both, so "5 ok (2 with warnings)" means 5 files, not 7.
                    ++ok;
                    ++warned;
                    break;
                case DAMAGED:
                    ++damaged;
                    break;
                default:
                    ++refused;
                    break;
            }
            // The counters are already updated, so the summary covers the files that --quiet
            // leaves out. Files with notes are PLAIN_OK and are left out too.
            if (!(quiet && kind == PLAIN_OK)) {
                progress_clear(progress);
                std::printf("%s: %s\n", printable_name(names[i]).c_str(), result.c_str() + 1);
            }
            if (progress_due(progress)) {
                char line[128];
                // Lines come in the order of the names, so i + 1 is the number of files reported
                // so far; a file finished ahead of its turn is not counted yet.
                std::snprintf(line, sizeof line, "checked %zu/%zu files, %zu damaged, %.1f s", i + 1,
                              names.size(), damaged, progress_seconds(progress));
                progress_show(progress, line);
            }
        });
    progress_clear(progress);
    std::printf("%zu ok", ok);
    if (warned > 0) std::printf(" (%zu with warnings)", warned);
    std::printf(", %zu damaged, %zu refused\n", damaged, refused);
    // Warnings alone leave the status at EXIT_ALL_FINE; under --strict those files were counted as
    // damaged and do not.
    return damaged + refused > 0 ? EXIT_SOME_BAD : EXIT_ALL_FINE;
}

}  // namespace tw::tool
