// sound: the samples of an animation's sound blocks as a WAV file, written
// whole or not at all.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "input.h"
#include "output.h"
#include "shared/scan.h"
#include "tool.h"
#include "wav.h"

namespace tw::tool {
namespace {

// Gathers the samples of a file's sound blocks in memory, makes a WAV of them and writes it in one
// go. The output is opened before the animation is read, so an output that is refused costs no
// scan. Scanning hands the blocks to a sink that fills GatheredSound, and the checks after it
// decide whether there is anything to write. Damage does not stop the export when samples came
// before it, but it still makes the exit status 1.
constexpr const char* HELP =
    "Usage: tarnwick-tool sound [--force] FILE OUT.wav\n"
    "\n"
    "Writes the sound that an FLI or FLC file holds in sound blocks (top-level\n"
    "blocks of type 0xAAAA beside the frame records, as some games' intros have\n"
    "them) as a WAV file: mono, 8-bit unsigned samples exactly as the file\n"
    "stores them, at the rate the blocks give. A file without sound blocks, or\n"
    "whose blocks hold no samples or give no rate, is refused and nothing is\n"
    "written. When the rate changes from one block to another, the WAV is at\n"
    "the first rate and a warning says so. From a damaged file the sound before\n"
    "the damage is written. '-' for FILE reads the animation from standard\n"
    "input, '-' for OUT.wav writes the WAV to standard output (a terminal is\n"
    "refused, under any name).\n"
    "\n"
    "The WAV is written to an unnamed file in OUT.wav's folder (or a temporary\n"
    "one whose name tells the run that made it) and takes its name only when\n"
    "complete; an interrupted or failed run leaves no WAV and keeps an earlier\n"
    "file of that name as it was.\n"
    "\n"
    "  -f, --force  replace OUT.wav if it exists\n"
    "  -h, --help   this help\n"
    "\n"
    "Exit status: 0 fine; 1 the file is damaged, refused or has no sound, or the\n"
    "WAV could not be written (or exists, without --force); 2 usage error.\n";

}  // namespace

int run_sound(const Args& args) {
    ParsedArgs parsed;
    if (const int done = parse_command("sound", args, {"--force", "-f"}, HELP, parsed); done >= 0)
        return done;
    if (parsed.operands.size() != 2) return usage_error("sound", "needs a FILE and an OUT.wav");
    const std::string& file = parsed.operands[0];
    const std::string& out = parsed.operands[1];
    const bool force = has_option(parsed, "--force") || has_option(parsed, "-f");
    const bool to_stdout = out == "-";
    Output output;
    if (const int refused = open_single_output("sound", file, out, force, "WAV", output); refused >= 0)
        return refused;
    // For failures between opening the output and committing it: tells the reason, drops the
    // unfinished output and gives status 1. Standard output has nothing to drop.
    const auto give_up = [&](const std::string& name, const std::string& text) {
        report(name, text);
        if (!to_stdout) output_abandon(output);
        return EXIT_SOME_BAD;
    };

    GatheredSound gathered;
    Scan scan;
    // The sink has to be in place before the scan starts, since the samples are collected while
    // the records go by. It holds a pointer to gathered, which must outlive the scan.
    scan.sound_sink = SoundSink{gather_sound, &gathered};
    if (!open_input(scan, file)) return give_up(file, status_word(scan.status) + ": " + scan.damage.problem);
    scan_all(scan);
    const bool damaged = scan.status != FileStatus::ok;
    const std::string damage =
        damaged ? status_word(scan.status) + ": " + scan.damage.problem : std::string();
    // The three refusals go from the widest to the narrowest: no block, blocks without a sample,
    // samples without a rate.
    if (scan.sound.blocks == 0) {
        return give_up(file, damaged ? damage + " (no sound block before it)"
                                     : "has no sound blocks (type 0xAAAA): no sound to write");
    }
    if (gathered.samples.empty()) {
        return give_up(file, damaged ? damage + " (no sound sample before it)"
                                     : "its sound blocks hold no samples: no sound to write");
    }
    if (gathered.rate == 0)
        return give_up(file, "its sound blocks give no sample rate (all 0): no sound to write");

    std::vector<std::uint8_t> wav;
    std::string why;
    // The WAV is complete in memory before the first byte goes out, so a refusal by make_wav
    // leaves standard output untouched too.
    if (!make_wav(gathered.samples, gathered.rate, wav, &why))
        return give_up(to_stdout ? "standard output" : out, "cannot write: " + why);
    const int fd = to_stdout ? STDOUT_FILENO : output.fd;
    // The text for errno is made before give_up runs, so the cleanup in there cannot change the
    // reason told.
    if (!write_all(fd, wav.data(), wav.size())) {
        return give_up(to_stdout ? "standard output" : out,
                       std::string("cannot write: ") + std::strerror(errno));
    }
    if (!to_stdout && !output_commit(output, force, &why)) {
        output_abandon(output);
        report(out, "cannot write: " + why);
        return EXIT_SOME_BAD;
    }
    // A warning that leaves the exit status alone. Nothing is resampled: 11,025 samples meant for
    // 22,050 Hz, half a second, last a whole second in a WAV at 11,025 Hz.
    if (scan.sound.rate_changes > 0) {
        report(file, "the rate changes " + std::to_string(scan.sound.rate_changes) +
                         " times between its sound blocks; the WAV is at the first rate, " +
                         thousands(gathered.rate) + " Hz, and the blocks at other rates play at it");
    }
    if (damaged) {
        report(file, damage + " (the sound before it was written)");
        return EXIT_SOME_BAD;
    }
    return EXIT_ALL_FINE;
}

}  // namespace tw::tool
