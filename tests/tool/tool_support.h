// Running tarnwick-tool and other programs from the tests, and reading back
// what they write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fli/writer.h"

namespace tw::tooltest {

struct Result {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs argv (argv[0] looked up in PATH) with stdin from /dev/null.
Result run(const std::vector<std::string>& argv);

// How a program is run: where standard input comes from and standard output
// goes (empty: /dev/null in, captured out), and a limit on the size of the
// files it writes (0: none; a write past it fails with EFBIG), variables set
// in its environment, and whether standard output is a pipe instead.
using Environment = std::vector<std::pair<std::string, std::string>>;
struct RunOptions {
    std::string stdin_path;
    std::string stdout_path;
    long file_size_limit = 0;
    Environment env;
    bool stdout_pipe = false;  // standard output a pipe, read into out
};
Result run(const std::vector<std::string>& argv, const RunOptions& options);
Result tool(const std::vector<std::string>& args, const RunOptions& options);
std::string tool_bin();
// tarnwick-tool with these arguments.
Result tool(const std::vector<std::string>& args);

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string& dir);

// A fresh folder under the test temp dir, removed at exit.
std::string temp_dir();
std::string write_temp(const std::string& name, const fliw::Bytes& bytes);
std::string read_file(const std::string& path);

// An 8-bit indexed PNG: 64,000 indices and 256 RGB colours, 8 bits each.
struct IndexedPng {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> palette;
};
IndexedPng read_png(const std::string& path);

// Pictures of the writer: a scene that changes from picture to picture.
fliw::Picture picture(int scene, int index);
// The RGB the player shows for a picture, 6-bit values widened.
std::vector<std::uint8_t> shown_rgb(const fliw::Picture& p);

// What tarnwick-tool with these arguments writes to a terminal as its
// standard error, its standard output going to stdout_path (empty: /dev/null),
// with the variables of env set.
std::string stderr_on_a_terminal(const std::vector<std::string>& args, const std::string& stdout_path,
                                 const Environment& env = {});
// tarnwick-tool with these arguments with standard input, output and error
// all on a terminal: its status, and in out what the terminal showed.
Result tool_on_a_terminal(const std::vector<std::string>& args);
// The same for any program (argv[0] a path): standard input and error on a
// terminal, standard output to stdout_path (empty: /dev/null); what the
// terminal showed.
std::string on_a_terminal(const std::vector<std::string>& argv, const std::string& stdout_path,
                          const Environment& env = {});
// Whether process pid has a file in folder dir open (an unnamed one shows as
// "dir/#inode (deleted)").
bool has_file_open_in(int pid, const std::string& dir);

bool have_program(const std::string& name);
bool have_pillow();
// Pillow's decoding of an animation: run on path, it writes every frame's
// colour indices in turn to its standard output (a frame that is not indexed
// fails it).
Result pillow_indices(const std::string& path);
// The GIF, played the way a viewer does: each frame drawn over the last.
struct GifPlay {
    std::vector<std::vector<std::uint8_t>> canvases;  // RGB after each frame
    std::vector<int> delays;                          // hundredths of a second
    std::vector<int> areas;                           // pixels each frame stores
    bool loops_forever = false;
    int local_maps = 0;
};
GifPlay play_gif(const std::string& path);

// An RGB PNG of 8 bits a channel: width x height x 3 bytes; ok false for any
// other kind of PNG.
struct RgbPng {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};
RgbPng read_rgb_png(const std::string& path);

std::string samples_dir();
bool samples_present();

}  // namespace tw::tooltest
