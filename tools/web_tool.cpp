// tarnwick-tool in the browser: the page's worker (web/tarnwick-tool-worker.js)
// names the arguments one by one, then runs a command exactly as the command
// line would, on files it mounted in the module's file system. info, check,
// gif and sound are the command line's own commands; "pictures" walks the
// pictures of an animation as frames does (the same reading, numbering and
// damage report) and hands each, indices and 8-bit colours and the time it is
// shown, to the worker, which makes the PNGs and the zip; "samples" reads the
// sound blocks as sound does and hands their samples and rate to the worker,
// for the preview.
#include <emscripten.h>
#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export.h"
#include "input.h"
#include "output.h"
#include "shared/scan.h"
#include "shared/timing.h"
#include "tool.h"
#include "wav.h"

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

// Hands the sound of a file to the worker: its samples (count of them, none
// when it has no sound), the rate of the WAV, the blocks walked, and whether
// the blocks time the pictures.
EM_JS(void, tool_take_sound, (const std::uint8_t* samples, double count, int rate, int blocks, int timed),
      { Module.takeSound(samples, count, rate, blocks, timed); });
// NOLINTEND

// "pictures [--delays|--no-delays] FILE". Each picture goes with its own
// period, the time it is shown (the records' delays where they are followed,
// as in gif), so that the preview plays as the GIF does.
int run_pictures(const tw::tool::Args& args) {
    using namespace tw;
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

// The samples sound would write, handed to the worker; prints nothing (the
// panel shows info's and check's words on the file), and gives 1 when the
// file is refused or damaged, as sound does.
int run_samples(const tw::tool::Args& args) {
    using namespace tw;
    using namespace tw::tool;
    if (args.size() != 1) return usage_error("samples", "needs a FILE");
    GatheredSound gathered;
    Scan scan;
    scan.sound_sink = SoundSink{gather_sound, &gathered};
    if (open_input(scan, args.front())) scan_all(scan);
    const bool some = !gathered.samples.empty() && gathered.rate != 0;
    tool_take_sound(gathered.samples.data(), some ? static_cast<double>(gathered.samples.size()) : 0,
                    gathered.rate, static_cast<int>(scan.sound.blocks), scan.sound.timed ? 1 : 0);
    return scan.status == FileStatus::ok ? EXIT_ALL_FINE : EXIT_SOME_BAD;
}

int run(const tw::tool::Args& all) {
    using namespace tw;
    using namespace tw::tool;
    if (all.empty()) return usage_error("", "no command");
    const std::string& command = all.front();
    const Args args(all.begin() + 1, all.end());
    if (command == "info") return run_info(args);
    if (command == "check") return run_check(args);
    if (command == "gif") return run_gif(args);
    if (command == "sound") return run_sound(args);
    if (command == "pictures") return run_pictures(args);
    if (command == "samples") return run_samples(args);
    return usage_error("", "unknown command '" + command + "'");
}

}  // namespace

namespace tw::tool {

// The WAV that libsndfile writes for the command line (SF_FORMAT_WAV |
// SF_FORMAT_PCM_U8), byte for byte: the RIFF header, a format chunk of 16
// bytes (PCM, mono, the rate, one byte a sample), the data chunk, and a zero
// byte after an odd count of samples, which RIFF's chunks take and the RIFF
// size counts.
bool make_wav(const std::vector<std::uint8_t>& samples, std::uint16_t rate, std::vector<std::uint8_t>& wav,
              std::string* why) {
    constexpr std::size_t HEADER = 44;
    const std::size_t pad = samples.size() % 2;
    if (samples.size() > 0xFFFFFFFFU - HEADER - pad) {
        *why = "the sound is too long for a WAV file";
        return false;
    }
    const auto data = static_cast<std::uint32_t>(samples.size());
    wav.clear();
    wav.reserve(HEADER + samples.size() + pad);
    const auto text = [&](const char* four) { wav.insert(wav.end(), four, four + 4); };
    const auto u16 = [&](unsigned v) {
        wav.push_back(static_cast<std::uint8_t>(v));
        wav.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFFU);
        u16(v >> 16);
    };
    text("RIFF");
    u32(static_cast<std::uint32_t>(HEADER - 8 + samples.size() + pad));
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);     // PCM
    u16(1);     // mono
    u32(rate);  // samples a second
    u32(rate);  // bytes a second
    u16(1);     // bytes a sample
    u16(8);     // bits a sample
    text("data");
    u32(data);
    wav.insert(wav.end(), samples.begin(), samples.end());
    if (pad != 0) wav.push_back(0);
    return true;
}

}  // namespace tw::tool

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
