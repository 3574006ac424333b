/*
 * Runs the tool and other programs as child processes for the tests, and decodes the PNG and GIF
 * files they write into plain pixels, colours and delays. run and the terminal functions fork,
 * redirect the child's streams, collect its output until it closes them, and then wait for it.
 * Temporary files live in numbered folders under one base folder, which is made on first use and
 * removed at exit. run reuses the same two output files there, so calls within a process must
 * follow one another. The remaining helpers draw test pictures and call Pillow as an outside
 * reader.
 */
#include "tool_support.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace tw::tooltest {
namespace {

std::string base_dir() {
    // Made once per process; later calls return the same path.
    static const std::string dir = [] {
        char pattern[] = "/tmp/tarnwick-tool-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        std::string d = made != nullptr ? made : "/tmp";
        // The exit handler captures nothing, so it needs a static to read the path from. keep is
        // complete before the handler is registered and thus outlives it; dir is finished after
        // that and would already be destroyed when the handler runs.
        static const std::string keep = d;
        std::atexit([] { std::filesystem::remove_all(keep); });
        return d;
    }();
    return dir;
}

}  // namespace

Result run(const std::vector<std::string>& argv) { return run(argv, RunOptions{}); }

// Runs argv[0], looked up in PATH, and blocks until it ends; argv must not be empty. Errors go to
// a file that is read back, and standard output goes to a pipe, a named path or a file of its own.
Result run(const std::vector<std::string>& argv, const RunOptions& options) {
    Result r;
    const std::string out_path = base_dir() + "/run-out";
    const std::string err_path = base_dir() + "/run-err";
    int pipe_ends[2] = {-1, -1};
    if (options.stdout_pipe && ::pipe(pipe_ends) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // With no input named, a program that reads its input sees the end at once instead of
        // waiting on the test's own terminal.
        const std::string in_name = options.stdin_path.empty() ? "/dev/null" : options.stdin_path;
        const int in = ::open(in_name.c_str(), O_RDONLY);
        // A pipe takes precedence over a path. The named path is opened without creating or
        // cutting it, so it must exist already, as a device does.
        const int out = options.stdout_pipe ? pipe_ends[1]
                        : options.stdout_path.empty()
                            ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                            : ::open(options.stdout_path.c_str(), O_WRONLY);
        if (options.stdout_pipe) ::close(pipe_ends[0]);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Soft and hard limit are set alike, so the program cannot raise its own. Ignoring the
        // signal works because an ignored signal stays ignored across exec. A limit of 0 means
        // none.
        if (options.file_size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        }
        // A sanitizer report must not pass for the tool's own status 1.
        ::setenv("ASAN_OPTIONS", "exitcode=86", 0);
        // These overwrite what is there, whereas the sanitizer default above gives way to a value
        // already set. A test can therefore replace that default too.
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // exec needs the closing null. It returns only if it failed, and then _exit skips the exit
        // handlers, which would otherwise delete the base folder while the parent still uses it.
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    std::string piped;
    // The parent's copy of the write end has to be closed first, or the read below would never see
    // the end of the output.
    if (options.stdout_pipe) {
        ::close(pipe_ends[1]);
        char buffer[65536];
        // Drained before waitpid: a program that writes more than the pipe holds would block, and
        // waiting for it first would hang both sides.
        for (;;) {
            const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
            if (n <= 0) break;
            piped.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipe_ends[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, which no exit status can equal, so tests can tell a
    // crash from a refusal.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Output sent to a named path is not read back, so out is then empty.
    r.out = options.stdout_pipe ? piped : options.stdout_path.empty() ? read_file(out_path) : "";
    r.err = read_file(err_path);
    return r;
}

Result tool(const std::vector<std::string>& args) { return tool(args, RunOptions{}); }

std::string stderr_on_a_terminal(const std::vector<std::string>& args, const std::string& stdout_path,
                                 const Environment& env) {
    std::vector<std::string> argv{tool_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return on_a_terminal(argv, stdout_path, env);
}

// Returns what the program shows on a pseudo-terminal apart from its standard output, which goes
// to stdout_path or is dropped. The exit status is not reported. argv_in[0] must be a path, as
// execv does not search PATH.
std::string on_a_terminal(const std::vector<std::string>& argv_in, const std::string& stdout_path,
                          const Environment& env) {
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // forkpty has put all three streams on the terminal; moving standard output away leaves
        // the errors as what is seen there. Unlike in run, the file is created if need be.
        const int out = stdout_path.empty() ? ::open("/dev/null", O_WRONLY)
                                            : ::open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : argv_in) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has ended
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    return seen;
}

// Here all three streams stay on the terminal, so out holds normal output and errors mixed in the
// order written, and err is not filled.
Result tool_on_a_terminal(const std::vector<std::string>& args) {
    Result r;
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::setenv("ASAN_OPTIONS", "exitcode=86", 0);
        std::vector<std::string> argv_text{tool_bin()};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const std::string& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has ended
        r.out.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // The directory is walked in no fixed order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

// Looks through the links in /proc/<pid>/fd, which Linux keeps for each open descriptor of a
// process.
bool has_file_open_in(int pid, const std::string& dir) {
    std::error_code ec;
    // If the process has already gone, opening the folder fails, ec takes the error and the loop
    // has nothing to walk, so the answer is false.
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        char target[4096];
        const ssize_t n = ::readlink(e.path().c_str(), target, sizeof target - 1);
        // readlink adds no closing zero, hence the explicit length. The slash makes this a match
        // on whole folder names: a file in /tmp/d10 does not count as one in /tmp/d1.
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(dir + "/", 0) == 0) return true;
    }
    return false;
}

Result tool(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{TARNWICK_TOOL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

std::string tool_bin() { return TARNWICK_TOOL_BIN; }

// Each call gives a new folder, d1, d2 and so on, so files of the same name from different calls
// do not meet.
std::string temp_dir() {
    static int counter = 0;
    const std::string d = base_dir() + "/d" + std::to_string(++counter);
    std::filesystem::create_directories(d);
    return d;
}

std::string write_temp(const std::string& name, const fliw::Bytes& bytes) {
    const std::string path = temp_dir() + "/" + name;
    fliw::write_file(path, bytes);
    return path;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {

// Reads an open PNG into result; false for anything but 8 bits a channel of
// the given colour type (palette: the indices and the colours as stored,
// nothing expanded; RGB: 3 bytes a pixel).
bool read_png_from(std::FILE* f, int color_type, IndexedPng& result) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero. Any
    // failure below, a cut file for instance, ends up here and is cleaned up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    if (png_get_color_type(png, info) != color_type || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    png_colorp colors = nullptr;
    int count = 0;
    // An RGB file leaves count at 0, so the palette stays empty. The colours belong to info and
    // have to be copied before it is destroyed.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &colors, &count);
    for (int i = 0; i < count; ++i) {
        result.palette.push_back(colors[i].red);
        result.palette.push_back(colors[i].green);
        result.palette.push_back(colors[i].blue);
    }
    // With 8 bits a channel nothing is packed: 128 pixels take 128 bytes as indices and 384 as
    // RGB.
    const std::size_t row =
        static_cast<std::size_t>(result.width) * (color_type == PNG_COLOR_TYPE_RGB ? 3 : 1);
    result.pixels.resize(row * static_cast<std::size_t>(result.height));
    for (int y = 0; y < result.height; ++y) png_read_row(png, result.pixels.data() + row * y, nullptr);
    // Reads on to the end of the file, so damage after the last row also makes the result false.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

IndexedPng read_png(const std::string& path) {
    IndexedPng result;
    // The raw indices and the palette as stored, nothing expanded.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return result;
    result.ok = read_png_from(f, PNG_COLOR_TYPE_PALETTE, result);
    std::fclose(f);
    // A failed read may have set the size or part of the pixels; the caller gets a blank result
    // instead.
    if (!result.ok) return IndexedPng{};
    return result;
}

// Draws the frames one over another and keeps the whole canvas after each, as a viewer would show
// it. The canvas carries over between frames and disposal modes are not looked at. A file that
// cannot be read gives no frames.
GifPlay play_gif(const std::string& path) {
    GifPlay play;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) return play;
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(gif->SWidth * gif->SHeight * 3), 0);
    for (int e = 0; e < gif->SavedImages[0].ExtensionBlockCount; ++e) {
        const ExtensionBlock& b = gif->SavedImages[0].ExtensionBlocks[e];
        // The loop count sits in the block after the one with this name: a 1, then the count in
        // two bytes, low byte first. A count of 0 means looping without end.
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
            std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < gif->SavedImages[0].ExtensionBlockCount) {
            const ExtensionBlock& sub = gif->SavedImages[0].ExtensionBlocks[e + 1];
            play.loops_forever =
                sub.ByteCount == 3 && sub.Bytes[0] == 1 && sub.Bytes[1] == 0 && sub.Bytes[2] == 0;
        }
    }
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        play.delays.push_back(gcb.DelayTime);
        // A frame's own colours take precedence over the file's shared ones.
        const ColorMapObject* map =
            image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
        if (image.ImageDesc.ColorMap != nullptr) ++play.local_maps;
        const GifImageDesc& d = image.ImageDesc;
        play.areas.push_back(d.Width * d.Height);
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[y * d.Width + x];
                if (index == gcb.TransparentColor) continue;  // the frame before shows through
                const GifColorType c = map->Colors[index];
                // A frame may cover just a part of the screen, so its corner is added in. On a
                // screen 320 wide, the first pixel of a frame at left 10, top 2 goes to byte
                // 1,950.
                std::uint8_t* o =
                    &canvas[static_cast<std::size_t>(((d.Top + y) * gif->SWidth + d.Left + x) * 3)];
                o[0] = c.Red, o[1] = c.Green, o[2] = c.Blue;
            }
        }
        play.canvases.push_back(canvas);
    }
    DGifCloseFile(gif, &error);
    return play;
}

RgbPng read_rgb_png(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return RgbPng{};
    IndexedPng read;
    const bool ok = read_png_from(f, PNG_COLOR_TYPE_RGB, read);
    std::fclose(f);
    if (!ok) return RgbPng{};
    return RgbPng{true, read.width, read.height, std::move(read.pixels)};
}

// scene sets the palette and the background, index places the moving block and shifts its pattern.
// Pictures of one scene thus differ only where the block is or was.
fliw::Picture picture(int scene, int index) {
    fliw::Picture p;
    for (int c = 0; c < 256; ++c) {
        p.palette[3 * c] = static_cast<std::uint8_t>((c + scene * 5) % 64);
        p.palette[3 * c + 1] = static_cast<std::uint8_t>((c / 4) % 64);
        p.palette[3 * c + 2] = static_cast<std::uint8_t>((63 - c % 64 + scene) % 64);
    }
    for (int y = 0; y < fliw::HEIGHT; ++y) {
        for (int x = 0; x < fliw::WIDTH; ++x) {
            p.pixels[static_cast<std::size_t>(y * fliw::WIDTH + x)] =
                static_cast<std::uint8_t>((x / 8 + y / 8 + scene) % 32);
        }
    }
    // The remainders keep the 40 x 40 block inside 320 x 200: its last column is at most 318 and
    // its last row 198. Index 13 puts it at 19, 61.
    const int bx = (index * 23) % 280;
    const int by = (index * 17) % 160;
    for (int y = by; y < by + 40; ++y) {
        for (int x = bx; x < bx + 40; ++x) {
            // The block uses colours 200 to 249 and the background 0 to 31, so the two never share
            // an index.
            p.pixels[static_cast<std::size_t>(y * fliw::WIDTH + x)] =
                static_cast<std::uint8_t>(200 + (x + y + index) % 50);
        }
    }
    return p;
}

std::vector<std::uint8_t> shown_rgb(const fliw::Picture& p) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(fliw::PIXELS * 3);
    for (std::uint8_t index : p.pixels) {
        for (int k = 0; k < 3; ++k) {
            const std::uint8_t v = p.palette[3 * index + k];
            // Widens 6 bits to 8 by repeating the top two bits at the bottom, so that 63 becomes
            // 255 rather than 252; 32 becomes 130 and 0 stays 0.
            rgb.push_back(static_cast<std::uint8_t>((v << 2) | (v >> 4)));
        }
    }
    return rgb;
}

// The name goes into the shell's command line unquoted, so it has to be a plain program name.
bool have_program(const std::string& name) { return run({"sh", "-c", "command -v " + name}).status == 0; }

// Asks the same interpreter that pillow_indices runs, so a yes here holds for it.
bool have_pillow() { return run({"/usr/bin/python3", "-c", "import PIL"}).status == 0; }

// out holds the palette indices of the frames one after another, a byte a pixel. A frame that
// Pillow gives in another mode fails the assertion, which shows as a non-zero status.
Result pillow_indices(const std::string& path) {
    const std::string script =
        "import sys\n"
        "from PIL import Image, ImageSequence\n"
        "out = sys.stdout.buffer\n"
        "with Image.open(sys.argv[1]) as im:\n"
        "    for frame in ImageSequence.Iterator(im):\n"
        "        assert frame.mode == 'P', frame.mode\n"
        "        out.write(frame.tobytes())\n";
    return run({"/usr/bin/python3", "-c", script, path});
}

std::string samples_dir() { return TARNWICK_SAMPLES; }

// One sample file stands for the whole set.
bool samples_present() { return std::filesystem::exists(samples_dir() + "/a.fli"); }

}  // namespace tw::tooltest
