// Writes the animations bench/exports.py measures beside the samples into the
// folder named on the command line, with the project's writer: the tool
// tests' FLC fixtures (flc-*.flc) and a few FLI scenes (fli-*.fli):
//   fli-sprite.fli   a small box moving over a detailed, steady background
//   fli-steps.fli    a bar moving over a background whose colours shift
//   fli-cycle.fli    the colours of a static picture cycled, whole screen
//   fli-noise.fli    pictures of noise (nothing for LZW to find)
//   fli-tiny.fli     four pictures, one pixel apart
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/tool/flc_fixtures.h"
#include "fli/writer.h"

namespace {

using tw::fliw::Picture;
constexpr int W = tw::fliw::WIDTH;
constexpr int H = tw::fliw::HEIGHT;

// The & 63 keeps each value within the DAC's 6 bits and makes the ramps repeat. Red moves by the
// whole shift, green by half of it and blue not at all: entry 10 with shift 4 gets 14, 4, 53.
void ramp(Picture& p, int shift) {
    for (int i = 0; i < 256; ++i) {
        p.palette[3 * i] = static_cast<std::uint8_t>((i + shift) & 63);
        p.palette[3 * i + 1] = static_cast<std::uint8_t>((i / 4 + shift / 2) & 63);
        p.palette[3 * i + 2] = static_cast<std::uint8_t>((63 - i) & 63);
    }
}

std::vector<Picture> sprite() {
    std::vector<Picture> all;
    for (int k = 0; k < 60; ++k) {
        Picture p;
        ramp(p, 0);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x)
                p.pixels[y * W + x] = static_cast<std::uint8_t>(((x / 8) ^ (y / 8)) * 7 % 64);
        }
        // The box loops do not clip, so these ranges must keep the box inside the picture: bx ends
        // at 10 + 59 * 4 = 246, by at 60 + 19 * 3 = 117, and the box adds 24 to each.
        const int bx = 10 + k * 4, by = 60 + (k % 20) * 3;
        for (int y = by; y < by + 24; ++y) {
            for (int x = bx; x < bx + 24; ++x)
                p.pixels[y * W + x] = static_cast<std::uint8_t>(200 + (x + y) % 8);
        }
        all.push_back(p);
    }
    return all;
}

std::vector<Picture> steps() {
    std::vector<Picture> all;
    for (int k = 0; k < 24; ++k) {
        Picture p;
        ramp(p, k * 2);
        // Multiplying before dividing spreads the remainder over the steps: the bar starts at 0,
        // 12, 25 and ends at 291, where its 16 columns still fit.
        const int bar = k * (W - 16) / 24;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const bool on = x >= bar && x < bar + 16 && y >= 40 && y < 160;
                p.pixels[y * W + x] = static_cast<std::uint8_t>(on ? 255 : (x + y) % 200);
            }
        }
        all.push_back(p);
    }
    return all;
}

std::vector<Picture> cycle() {
    std::vector<Picture> all;
    for (int k = 0; k < 30; ++k) {
        Picture p;
        for (int i = 0; i < 256; ++i) {
            // Entries 0 to 31 stay put while the other 224 rotate by k: in the last picture, k =
            // 29, entry 255 takes the colour of 32 + 252 % 224 = 60.
            const int j = i < 32 ? i : 32 + (i - 32 + k) % 224;
            p.palette[3 * i] = static_cast<std::uint8_t>(j % 64);
            p.palette[3 * i + 1] = static_cast<std::uint8_t>((j * 3) % 64);
            p.palette[3 * i + 2] = static_cast<std::uint8_t>((j / 4) % 64);
        }
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const int dx = x - W / 2, dy = y - H / 2;
                // The index does not depend on k and is at least 32, so the pictures differ in
                // palette alone and every pixel uses a rotating entry.
                p.pixels[y * W + x] = static_cast<std::uint8_t>(32 + (dx * dx + dy * dy) / 37 % 224);
            }
        }
        all.push_back(p);
    }
    return all;
}

std::vector<Picture> noise() {
    std::vector<Picture> all;
    std::uint32_t seed = 12345;
    for (int k = 0; k < 6; ++k) {
        Picture p;
        ramp(p, 0);
        for (auto& v : p.pixels) {
            // The seed carries on from picture to picture, so the noise differs between them yet
            // is the same on every run. Unsigned arithmetic wraps, and the top byte is taken
            // because the low bits of such a generator repeat quickly.
            seed = seed * 1664525U + 1013904223U;
            v = static_cast<std::uint8_t>(seed >> 24);
        }
        all.push_back(p);
    }
    return all;
}

std::vector<Picture> tiny() {
    std::vector<Picture> all;
    for (int k = 0; k < 4; ++k) {
        Picture p;
        ramp(p, 0);
        p.pixels[100 * W + 100 + k] = 9;
        all.push_back(p);
    }
    return all;
}

bool write(const std::string& path, const tw::fliw::Bytes& bytes) {
    if (tw::fliw::write_file(path, bytes)) return true;
    std::fprintf(stderr, "make_fixtures: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-bench-fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    const tw::fliw::AnimationOptions options;
    // With &= the write runs even after an earlier failure, so one bad file does not hold back the
    // rest; && would skip them.
    ok &= write(dir + "/fli-sprite.fli", tw::fliw::animation(sprite(), options));
    ok &= write(dir + "/fli-steps.fli", tw::fliw::animation(steps(), options));
    ok &= write(dir + "/fli-cycle.fli", tw::fliw::animation(cycle(), options));
    ok &= write(dir + "/fli-noise.fli", tw::fliw::animation(noise(), options));
    ok &= write(dir + "/fli-tiny.fli", tw::fliw::animation(tiny(), options));
    for (const tw::tooltest::FlcFixture& f : tw::tooltest::flc_fixtures()) {
        std::string name;
        // A slash left in the name would be taken as a folder: "a/b, c" becomes "a-b--c".
        for (const char c : f.name) name += (c == ' ' || c == '/' || c == ',') ? '-' : c;
        ok &= write(dir + "/flc-" + name + ".flc", f.file);
    }
    return ok ? 0 : 1;
}
