// The web player's entry, the browser's counterpart of main.cpp: the page
// names the files one by one (they lie in the browser's in-memory file
// system), then runs the player on them as the command line would. Without a
// name the page first has the built-in demo written, and names that.
#include <emscripten.h>

#include <string>
#include <vector>

#include "demo/demo.h"
#include "driver/entry.h"

namespace {

std::vector<std::string> arguments{"tarnwick"};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void tarnwick_add_name(const char* name) { arguments.emplace_back(name); }

// Writes the built-in demo animation to the file system; 1 when written.
EMSCRIPTEN_KEEPALIVE int tarnwick_write_demo(const char* path) {
    return tw::fliw::write_file(path, tw::make_demo()) ? 1 : 0;
}

// Runs the player once on the names given so far. Its waits give the browser
// its thread back, so the page calls this asynchronously; a fatal stop ends it
// through exit() with status 255 instead of a return.
EMSCRIPTEN_KEEPALIVE int tarnwick_run() {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return tw::player_main(static_cast<int>(arguments.size()), argv.data());
}

}  // extern "C"
