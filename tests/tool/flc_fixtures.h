// FLC fixtures made by the writer, each with the pictures it is meant to show
// (one for every frame record, the ring frame's included), and what the two
// reference decoders are known to make of it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fli/writer.h"

namespace tw::tooltest {

struct FlcFixture {
    std::string name;
    fliw::Bytes file;
    std::vector<fliw::Image> shown;  // after each frame record, the ring frame last
    int pictures = 0;                // records that are pictures (the ring frame not counted)
    // Empty when the reference shows the intended pictures; else why not.
    std::string ffmpeg_wrong;
    std::string pillow_wrong;
};

std::vector<FlcFixture> flc_fixtures();
// Test names say which fixture; its bytes are of no use in a message.
void PrintTo(const FlcFixture& f, std::ostream* os);

// A picture of the given size for scene s and step i: diagonal bands and a
// moving box; with fixed_edge the last column never changes.
fliw::Image flc_scene(int width, int height, int scene, int step, bool fixed_edge);

}  // namespace tw::tooltest
