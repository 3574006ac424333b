// tarnwick-tool in the browser: the page's worker (web/tarnwick-tool-worker.js)
// names the arguments one by one, then runs a command exactly as the command
// line would, on files it mounted in the module's file system. info, check
// and gif are the command line's own commands; "pictures" walks the pictures
// of an animation as frames does (the same reading, numbering and damage
// report) and hands each, indices and 8-bit colours and the time it is
// shown, to the worker, which makes the PNGs and the zip.
#include <emscripten.h>
#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export.h"
#include "output.h"
#include "timing.h"
#include "tool.h"

namespace {

std::vector<std::string> arguments;

// Hands one picture to the worker; gives false when the worker wants no more
// (the export was cancelled or its output failed).
// NOLINTBEGIN: a JavaScript body, not C++
EM_JS(int, tool_take_picture,
      (int number, int total, int digits, int width, int height, const std::uint8_t* pixels, int stride,
       const std::uint8_t* colors, int rgb, double period_num, double period_den),
      {
          return Module.takePicture(number, total, digits, width, height, pixels, stride, colors, rgb,
                                    period_num, period_den);
      });
// NOLINTEND

// "pictures [--delays|--no-delays] FILE". Each picture goes with its own
// period, the time it is shown (the records' delays where they are followed,
// as in gif), so that the preview plays as the GIF does.
int run_pictures(const tw::tool::Args& args) {
    using namespace tw::tool;
    ParsedArgs parsed;
    if (!parse_args("pictures", args, {"--delays", "--no-delays"}, parsed)) return EXIT_USAGE;
    if (parsed.operands.size() != 1) return usage_error("pictures", "needs a FILE");
    DelayChoice delays = DelayChoice::automatic;
    if (int status = 0; !delay_option("pictures", parsed, &delays, &status)) return status;
    const std::string& file = parsed.operands.front();
    Scan scan;
    scan.delay_choice = delays;
    scan.timed_export = true;
    int digits = 4;
    return export_pictures(scan, file, false, [&](const Scan& s, std::int32_t number) {
        if (number == 1) digits = picture_digits(s.pictures);
        const Period period = picture_period(s, number);
        const PictureView view = scan_picture(scan);
        return tool_take_picture(number, s.pictures, digits, view.width, view.height, view.pixels,
                                 static_cast<int>(view.stride), view.colors, view.rgb ? 1 : 0,
                                 static_cast<double>(period.num), static_cast<double>(period.den)) != 0;
    });
}

int run(const tw::tool::Args& all) {
    using namespace tw::tool;
    if (all.empty()) return usage_error("", "no command");
    const std::string& command = all.front();
    const Args args(all.begin() + 1, all.end());
    if (command == "info") return run_info(args);
    if (command == "check") return run_check(args);
    if (command == "gif") return run_gif(args);
    if (command == "pictures") return run_pictures(args);
    return usage_error("", "unknown command '" + command + "'");
}

}  // namespace

extern "C" {

// Calls of Linux that the browser's C library does not have. Each fails as a
// kernel without it would, so the commands take the ways they take on such a
// system: one core (no thread is started: the browser module has none), and
// no anonymous file for standard input (the worker never gives "-").
int sched_getaffinity(pid_t, std::size_t, cpu_set_t*) {
    errno = ENOSYS;
    return -1;
}
int __sched_cpucount(std::size_t, const cpu_set_t*) { return 0; }
int memfd_create(const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}

EMSCRIPTEN_KEEPALIVE void tarnwick_tool_argument(const char* text) { arguments.emplace_back(text); }

// Runs the command named by the arguments and gives its exit status, once
// per instance of the module, as a process runs once: what it prints has
// reached the worker when it returns, standard output closed as at an exit.
EMSCRIPTEN_KEEPALIVE int tarnwick_tool_run() {
    const int status = tw::tool::finish_standard_output(run(arguments));
    std::fflush(stderr);
    return status;
}

}  // extern "C"
