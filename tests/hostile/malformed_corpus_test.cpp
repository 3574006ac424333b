// The malformed corpus (TARNWICK_SAMPLES/malformed, files built elsewhere to
// crash FLI decoders), read in place:
//  - in-process, through the reader's lower level and the decoders on the
//    headless machine, and through the player's own reader operations, whose
//    stops must end the process exactly when the lower level says so;
//  - through the real player in an Xvfb of its own, Esc sent after a second
//    if it still plays;
//  - through tarnwick-tool check.
// Every file must end as one of the player's own outcomes, the one that the
// lower-level walk foretells, with no sanitizer report, no crash, no hang.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/animation.h"
#include "driver/session.h"
#include "fli/decoder.h"
#include "fli/format.h"
#include "fli/writer.h"
#include "platform/files.h"
#include "platform/host/headless_machine.h"
#include "platform/video_keys.h"
#include "support/child_process.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using fliw::Bytes;
using testing::Child;
using testing::ChildIo;
using testing::end_child;
using testing::now_s;
using testing::spawn;
using testing::start_xvfb;
using testing::stop_xvfb;
using testing::wait_exit;
using testing::Xvfb;

const fs::path MALFORMED = fs::path(TARNWICK_SAMPLES) / "malformed";
constexpr double TICK_S = 1.0 / 70.344;

std::vector<fs::path> corpus() {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(MALFORMED, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(MALFORMED, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

#define SKIP_WITHOUT_CORPUS(files) \
    if ((files).empty())           \
    GTEST_SKIP() << "no malformed corpus at " << MALFORMED.string() << " (set TARNWICK_SAMPLES)"

// ---- What the player will do, from the reader's lower level ----------------

enum class Outcome { refused, short_read, damaged, plays };

const char* outcome_name(Outcome o) {
    switch (o) {
        case Outcome::refused:
            return "refused";
        case Outcome::short_read:
            return "stopped: short read";
        case Outcome::damaged:
            return "stopped: damaged";
        case Outcome::plays:
            return "plays";
    }
    return "?";
}

struct Forecast {
    Outcome outcome = Outcome::plays;
    int failing_record = 0;      // 1-based record the stop comes at; 0 none
    double seconds_to_stop = 0;  // about how long the show runs before it
    std::int16_t frames = 0;
    int records_read = 0;       // every record of the file that reads whole
    bool ends_cleanly = false;  // the file ends right where the failing record would start
};

std::uint8_t* buffer() {
    if (frame_buffer == nullptr) frame_buffer = new std::uint8_t[FRAME_BUFFER_SIZE];
    return frame_buffer;
}

Outcome stop_for(RecordStatus status) {
    return status == RecordStatus::short_read ? Outcome::short_read : Outcome::damaged;
}

// Reads the file the way a show of this one file reads it: the header, record
// 1 when it is opened, then the records of the first pass, 2 to frames and the
// ring frame (none when frames is below 1). Then, for the decoders' sake,
// every further record that reads whole. Decodes each record, shown.
Forecast forecast(const fs::path& file) {
    Forecast f;
    headless_reset();
    std::fill(std::begin(color_map), std::end(color_map), 0);
    const std::uint16_t handle = file_open(file.c_str(), 0);
    if (handle == 0) {
        f.outcome = Outcome::refused;
        return f;
    }
    FliHeader header{};
    const HeaderStatus h = read_header(handle, &header);
    if (h != HeaderStatus::ok) {
        file_close(handle);
        f.outcome = h == HeaderStatus::not_fli ? Outcome::refused : Outcome::short_read;
        return f;
    }
    f.frames = header_frames(header);
    const int due = f.frames < 1 ? 1 : f.frames + 1;
    for (int record = 1;; ++record) {
        std::int32_t size = 0;
        const std::int32_t at = file_seek(handle, 0, 1);
        const RecordStatus status = fetch_record(handle, buffer(), &size);
        if (status != RecordStatus::ok) {
            if (record <= due) {
                f.ends_cleanly = at >= 0 && static_cast<std::uintmax_t>(at) == fs::file_size(file);
                f.outcome = stop_for(status);
                f.failing_record = record;
                f.seconds_to_stop = record < 2 ? 0 : (record - 2) * header_speed(header) * TICK_S;
            }
            break;
        }
        decode_frame(&screen, buffer(), static_cast<std::uint32_t>(size), 1);
        ++f.records_read;
    }
    file_close(handle);
    return f;
}

// ---- FLC files, which the player refuses and the tool reads -----------------

bool is_flic_file(const fs::path& file, FliHeader* header) {
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(header->bytes), sizeof header->bytes);
    return in.gcount() == static_cast<std::streamsize>(sizeof header->bytes) &&
           is_later_flic(header_magic(*header));
}

void ignore_note(void*, Note, std::uint32_t, std::uint32_t) {}

// Decodes every frame record of an FLC file as the tool finds them (from the
// first frame's offset, or 128), onto a canvas of its size, with notes; gives
// the frame records decoded, or -1 when its header is refused.
int decode_flc(const fs::path& file) {
    FliHeader header{};
    if (!is_flic_file(file, &header) || test_flc_header(header) != FlcHeaderStatus::ok) return -1;
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::uint16_t w = header_width(header);
    const std::uint16_t h = header_height(header);
    Bytes pixels(std::size_t{w} * h, 0);
    Bytes colors(768, 0);
    VideoScreen canvas{0, 0, w, h, w, pixels.data(), colors.data(), std::uint32_t{w} * h};
    const NoteSink sink{ignore_note, nullptr};
    std::size_t at = flc_first_frame(header);
    if (at < FLI_HEADER_SIZE || at >= bytes.size()) at = FLI_HEADER_SIZE;
    int frames = 0;
    while (at + FRAME_HEADER_SIZE <= bytes.size()) {
        std::uint32_t size = 0;
        const FlcRecordStatus kind = test_flc_record_header(&bytes[at], flc_record_limit(header), &size);
        if (kind == FlcRecordStatus::damaged) break;
        const std::size_t held = std::min<std::size_t>(size, bytes.size() - at);
        // In a block of its own: a read past the record is caught.
        const Bytes record(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + held));
        if (kind == FlcRecordStatus::frame) {
            walk_frame(FLC_CHUNKS, &canvas, record.data(), static_cast<std::uint32_t>(held), 0, &sink);
            ++frames;
        }
        at += held;
    }
    return frames;
}

// Hostile FLC files of the project's writer, beside the corpus.
std::vector<std::pair<std::string, Bytes>> hostile_flc() {
    using namespace fliw;
    const auto header = [](int w, int hh) {
        FlcHeaderFields f;
        f.width = static_cast<std::uint16_t>(w);
        f.height = static_cast<std::uint16_t>(hh);
        return f;
    };
    FlcHeaderFields huge = header(65535, 65535);
    FlcHeaderFields past = header(8, 4);
    past.first_frame = 0x7FFFFFFF;
    past.second_frame = 3;
    const Bytes skips =
        delta_flc_raw({FlcLine{{16384, 16384, 16384}, 7, {FlcPacket{0, -128, {1, 2}}}}}, 65535);
    Bytes opcodes(40000, 0x80);  // last-pixel opcodes of 0x80 all along
    opcodes[0] = 0xFF;
    opcodes[1] = 0xFF;
    return {
        {"flc 65535 x 65535", flc_file(huge, {}, {frame({chunk(FLI_BLACK, {})}), frame({})})},
        {"flc offsets past the file", flc_file(past, {}, {frame({chunk(FLI_BLACK, {})}), frame({})})},
        {"flc record past the limit",
         flc_file(header(8, 4), {}, {frame_raw(0x7FFFFFF0, FRAME_MAGIC, 1, {})})},
        {"flc prefix past the file", flc_file(header(8, 4), {prefix_record({chunk(3, Bytes(8, 0))})},
                                              {frame_raw(40000, PREFIX_MAGIC, 0, {}), frame({})})},
        {"flc delta skips and opcodes", flc_file(header(8192, 8192), {},
                                                 {frame({chunk(DELTA_FLC, skips), chunk(DELTA_FLC, opcodes)}),
                                                  frame({chunk_sized(DELTA_FLC, skips, 0xFFFFFFFF)})})},
        {"flc cut inside a chunk",
         [] {
             FlcHeaderFields f;
             f.width = 33;
             f.height = 7;
             Bytes b =
                 flc_file(f, {}, {frame({chunk(FLI_BRUN, brun_payload(Bytes(231, 3), 33, 7))}), frame({})});
             b.resize(b.size() - 30);
             return b;
         }()},
    };
}

// ---- Running programs -------------------------------------------------------

struct ProgramRun {
    bool started = false;
    bool signalled = false;
    int status = -1;  // exit status
    int signal = 0;
    bool escaped = false;  // Esc was sent
    bool hung = false;     // still running after Esc; killed
    double seconds = 0;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env =
        testing::environment_without({"DISPLAY", "SDL_VIDEODRIVER", "ASAN_OPTIONS"});
    // The player loads SDL, Mesa and Xlib, whose process-lifetime blocks the
    // leak checker would report at exit; address and undefined-behaviour checks
    // stay on.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    for (const auto& e : extra) env.push_back(e);
    return env;
}

struct Scratch {
    std::string dir;
    Scratch() {
        char name[] = "/tmp/tarnwick-hostile.XXXXXX";
        dir = mkdtemp(name) != nullptr ? name : "/tmp";
    }
    ~Scratch() {
        std::error_code ec;
        if (dir != "/tmp") fs::remove_all(dir, ec);
    }
};

// How long a program may run past Esc (or, with no Esc, at all) before it is
// killed as hung. Only a hang comes near it: how fast the player and the tool
// get through hostile records is measured by fuzz/worst_case.cpp (the
// costliest FLI and FLC records known, against a per-record budget, run by
// scripts/fuzz.sh), not here, where a sanitizer build shares the machine with
// every other test.
constexpr double HANG_S = 30;

// Runs argv; Esc goes to its window once it has run for `esc_after` seconds
// (never when esc_after is negative); killed as hung HANG_S later.
ProgramRun run(const std::vector<std::string>& argv, const std::vector<std::string>& env, double esc_after,
               const std::string& display) {
    Scratch scratch;
    ProgramRun r;
    ChildIo io;
    io.stdout_path = scratch.dir + "/out";
    io.stderr_path = scratch.dir + "/err";
    io.stdin_null = true;
    const double t0 = now_s();
    Child child = spawn(argv, env, io);
    if (child.pid < 0) return r;
    const pid_t pid = child.pid;
    r.started = true;
    wait_exit(child, esc_after < 0 ? HANG_S : esc_after);
    bool ended = child.pid < 0;
    if (!ended && esc_after >= 0) {
        r.escaped = true;
        const std::string p = std::to_string(pid);
        const std::string cmd = "DISPLAY=" + display +
                                " timeout 3 xdotool search --sync --onlyvisible --pid " + p +
                                " windowfocus --sync key --clearmodifiers Escape >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            // No window of its own to focus: the key goes to the display.
            if (std::system(
                    ("DISPLAY=" + display + " timeout 3 xdotool key Escape >/dev/null 2>&1").c_str()) != 0) {
                std::fprintf(stderr, "xdotool could not send Esc\n");
            }
        }
        wait_exit(child, HANG_S);
        ended = child.pid < 0;
    }
    if (!ended) {
        r.hung = true;
        end_child(child);
    }
    if (child.signalled) {
        r.signalled = true;
        r.signal = child.signal;
    } else {
        r.status = child.status;
    }
    r.seconds = now_s() - t0;
    r.out = slurp(io.stdout_path);
    r.err = slurp(io.stderr_path);
    return r;
}

bool sanitizer_report(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
}

bool exists(const char* path) { return path[0] != '\0' && access(path, X_OK) == 0; }

// ---- The tests --------------------------------------------------------------

// Through the reader's lower level and the decoders, in this process (under
// the sanitizer build every out-of-bounds access is reported here). Shown
// frames leave the DAC as color_map says.
TEST(MalformedCorpus, FlcFilesInProcess) {
    std::vector<fs::path> files = corpus();
    const fs::path dir = fs::temp_directory_path() / ("tarnwick-hostile-flc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& [name, bytes] : hostile_flc()) {
        const fs::path path = dir / (name + ".flc");
        fliw::write_file(path.string(), bytes);
        files.push_back(path);
    }
    int read = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        FliHeader header{};
        if (!is_flic_file(file, &header)) continue;
        const int frames = decode_flc(file);
        if (frames >= 0) ++read;
        std::printf("  %-60s %s\n", file.filename().c_str(),
                    frames < 0 ? "refused" : (std::to_string(frames) + " frame records decoded").c_str());
    }
    fs::remove_all(dir);
    EXPECT_GE(read, 4);  // the writer's files whose header is read
}

TEST(MalformedCorpus, ReaderAndDecodersInProcess) {
    const auto files = corpus();
    SKIP_WITHOUT_CORPUS(files);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const Forecast f = forecast(file);
        for (std::size_t i = 0; i < 768; ++i) {
            ASSERT_EQ(headless_dac().rgb[i], color_map[i] & 0x3F) << "colour byte " << i;
        }
        std::printf(
            "  %-60s %-20s frames %d, %d records read whole%s\n", fs::relative(file, MALFORMED).c_str(),
            outcome_name(f.outcome), f.frames, f.records_read,
            f.failing_record > 0 ? (", stops at record " + std::to_string(f.failing_record)).c_str() : "");
    }
}

// The player's own reader operations, as a show of this one file calls them:
// open_animation, then read_frame for records 2 to frames and the ring frame.
// Where the lower level foretells a stop the process ends with status 255;
// otherwise the pass ends and the process goes on.
TEST(MalformedCorpus, PlayersReaderStopsWhereForetold) {
    const auto files = corpus();
    SKIP_WITHOUT_CORPUS(files);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const Forecast f = forecast(file);
        const std::string name = file.string();
        auto pass = [&name] {
            // The stop's message is the player's; the status is what counts here.
            if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(4);
            FliHeader header{};
            if (open_animation(name.c_str(), &header, &screen, buffer()) == 0) std::exit(3);
            const std::int16_t frames = header_frames(header);
            for (int record = 2; record <= frames + 1; ++record) {
                read_frame(name.c_str(), header_handle(header), &screen, buffer(), 1);
            }
            close_animation(&header);
            std::exit(0);
        };
        const int want = f.outcome == Outcome::refused ? 3 : f.outcome == Outcome::plays ? 0 : 255;
        EXPECT_EXIT(pass(), ::testing::ExitedWithCode(want), "") << outcome_name(f.outcome);
    }
}

// The real player, one file a show, in an Xvfb of its own.
TEST(MalformedCorpus, RealPlayerInXvfb) {
    const auto files = corpus();
    SKIP_WITHOUT_CORPUS(files);
    if (!exists(TARNWICK_PLAYER_BIN)) GTEST_SKIP() << "the player is not built";
    if (!exists("/usr/bin/Xvfb") || std::system("command -v xdotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Xvfb and xdotool are needed";
    }
    Xvfb x = start_xvfb("640x480x24", true);
    ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
    const auto env = environment({"DISPLAY=" + x.name});

    // A file that plays, so that the Esc path is known to work: it must keep
    // playing until Esc and then end with status 0, printing nothing.
    {
        Scratch scratch;
        const std::string good = scratch.dir + "/good.fli";
        fliw::Picture a;
        fliw::Picture b;
        b.pixels[1000] = 5;
        b.palette[15] = 63;
        ASSERT_TRUE(fliw::write_file(good, fliw::animation({a, b}, fliw::AnimationOptions{})));
        const ProgramRun r = run({TARNWICK_PLAYER_BIN, good}, env, 1.0, x.name);
        if (r.out.find("Couldn't get a 320x200 256 color VGA screen") != std::string::npos) {
            stop_xvfb(x);
            GTEST_SKIP() << "the player has no window on this build";
        }
        EXPECT_TRUE(r.escaped);
        EXPECT_FALSE(r.hung) << "still running " << HANG_S << " s after Esc";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    }

    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const Forecast f = forecast(file);
        const std::string name = file.string();
        const ProgramRun r = run({TARNWICK_PLAYER_BIN, name}, env, 1.0, x.name);
        ASSERT_TRUE(r.started);
        if (r.out.find("Couldn't get a 320x200 256 color VGA screen") != std::string::npos) {
            stop_xvfb(x);
            GTEST_SKIP() << "the player has no window on this build";
        }
        EXPECT_FALSE(r.hung) << "still running " << HANG_S << " s after Esc";
        EXPECT_FALSE(r.signalled) << "ended by signal " << r.signal;
        EXPECT_FALSE(sanitizer_report(r.err)) << r.err;

        const std::string refused_missing = "Couldn't find " + name + "\n";
        const std::string refused_not_fli = name + " doesn't seem to be a FLi file, Sorry\n";
        const std::string damaged = " Not a FLI Animation. " + name + " appears to be damaged\n";
        const std::string short_read = "Couldn't read all of " + name + "\n\n";
        std::string seen;
        if (r.status == 0 && (r.out == refused_missing || r.out == refused_not_fli)) {
            seen = "refused";
        } else if (r.status == 255 && r.out == damaged) {
            seen = "stopped: damaged";
        } else if (r.status == 255 && r.out == short_read) {
            seen = "stopped: short read";
        } else if (r.status == 0 && r.escaped && r.out.empty()) {
            seen = "plays";
        } else {
            ADD_FAILURE() << "not one of the player's outcomes: status " << r.status
                          << (r.escaped ? " after Esc" : "") << ", printed [" << r.out << "]";
            continue;
        }
        // A stop that the show reaches only after Esc was sent plays as far as
        // the test can see; one due about when Esc is sent may go either way.
        const bool stops = f.outcome == Outcome::short_read || f.outcome == Outcome::damaged;
        if (stops && f.seconds_to_stop > 0.5) {
            if (f.seconds_to_stop > 1.5) {
                EXPECT_EQ(seen, "plays");
            }
            if (seen != "plays") {
                EXPECT_EQ(seen, outcome_name(f.outcome));
            }
        } else {
            EXPECT_EQ(seen, outcome_name(f.outcome));
        }
        std::printf("  %-60s %-20s %.2f s\n", fs::relative(file, MALFORMED).c_str(), seen.c_str(), r.seconds);
    }
    stop_xvfb(x);
}

// tarnwick-tool check: one verdict a file, the one the player's outcome
// calls for (ok for a file that plays, with or without warnings).
TEST(MalformedCorpus, ToolCheck) {
    const auto files = corpus();
    SKIP_WITHOUT_CORPUS(files);
    if (!exists(TARNWICK_TOOL_BIN)) GTEST_SKIP() << "tarnwick-tool is not built";
    const auto env = environment({});
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        FliHeader header{};
        if (is_flic_file(file, &header)) continue;  // below
        const Forecast f = forecast(file);
        const std::string name = file.string();
        const ProgramRun r = run({TARNWICK_TOOL_BIN, "check", name}, env, -1, "");
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.signalled) << "ended by signal " << r.signal;
        EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
        EXPECT_FALSE(r.hung) << "still running after " << HANG_S << " s";
        const std::string line = r.out.substr(0, r.out.find('\n'));
        // A file that ends cleanly where its ring frame is due plays in a show of
        // several files; the tool passes it with a warning.
        std::string want = "ok";
        if (f.outcome == Outcome::refused) want = "refused";
        const bool ring_missing = f.failing_record == f.frames + 1 && f.frames >= 1 && f.ends_cleanly;
        if ((f.outcome == Outcome::short_read || f.outcome == Outcome::damaged) && !ring_missing)
            want = "damaged";
        const std::string verdict_at = name + ": ";
        ASSERT_EQ(line.rfind(verdict_at, 0), 0U) << r.out;
        const std::string verdict = line.substr(verdict_at.size());
        EXPECT_EQ(verdict.substr(0, want.size()), want) << line;
        EXPECT_EQ(r.status, want == "ok" ? 0 : 1) << r.out;
        std::printf("  %-60s %s\n", fs::relative(file, MALFORMED).c_str(), verdict.c_str());
    }
}

// FLC files of the corpus and the writer's hostile ones: refused exactly when
// the header is, otherwise read to the end as ok or damaged, with no sanitizer
// report.
TEST(MalformedCorpus, ToolCheckOnFlcFiles) {
    if (!exists(TARNWICK_TOOL_BIN)) GTEST_SKIP() << "tarnwick-tool is not built";
    std::vector<fs::path> files;
    for (const auto& file : corpus()) {
        FliHeader header{};
        if (is_flic_file(file, &header)) files.push_back(file);
    }
    const fs::path dir =
        fs::temp_directory_path() / ("tarnwick-hostile-flc-tool-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const auto& [name, bytes] : hostile_flc()) {
        const fs::path path = dir / (name + ".flc");
        fliw::write_file(path.string(), bytes);
        files.push_back(path);
    }
    const auto env = environment({});
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        FliHeader header{};
        ASSERT_TRUE(is_flic_file(file, &header));
        const bool refused = test_flc_header(header) != FlcHeaderStatus::ok;
        const std::string name = file.string();
        const ProgramRun r = run({TARNWICK_TOOL_BIN, "check", name}, env, -1, "");
        ASSERT_TRUE(r.started);
        EXPECT_FALSE(r.signalled) << "ended by signal " << r.signal;
        EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
        EXPECT_FALSE(r.hung) << "still running after " << HANG_S << " s";
        const std::string line = r.out.substr(0, r.out.find('\n'));
        ASSERT_EQ(line.rfind(name + ": ", 0), 0U) << r.out;
        const std::string verdict = line.substr(name.size() + 2);
        if (refused) {
            EXPECT_EQ(verdict.rfind("refused: ", 0), 0U) << line;
        } else {
            EXPECT_TRUE(verdict.rfind("ok", 0) == 0 || verdict.rfind("damaged: ", 0) == 0) << line;
        }
        EXPECT_EQ(r.status, verdict.rfind("ok", 0) == 0 ? 0 : 1) << r.out;
        std::printf("  %-60s %s\n", file.filename().c_str(), verdict.c_str());
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
