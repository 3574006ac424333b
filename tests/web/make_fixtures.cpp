// Writes the browser tests' animations into the folder named on the command
// line, with the project's FLI writer:
//   steps-3.fli, steps-8.fli   24 pictures at speed 3 and 8: a bar that moves
//                              one step a picture over a background whose
//                              colours shift, so no picture equals the one
//                              before it (nor the last the first)
//   other.fli                  6 pictures of another pattern, speed 8
//   damaged.fli                steps-8.fli with its third record's magic broken
//   cut.fli                    steps-8.fli cut short inside its third record
//   notes.fli                  a text file (longer than a file header)
//   moving.flc                 an FLC of 12 pictures, 96 x 64, 60 ms each: a
//                              block that moves on a ramp of colours
//   deep-15.flc, deep-16.flc,  deep-colour FLCs of 16 pictures, 120 x 90,
//   deep-24.flc                50 ms each: gradients that drift under a
//                              moving block, thousands of colours in all, so
//                              that a GIF of them is quantised for real
//   deep-even.flc              a 24-bit FLC of 4 pictures, 96 x 64: blocks of
//                              96 colours, each covering the same area, so
//                              that colours tie in the quantiser's sorts
//   sound-22050.fli            steps of 10 pictures with a sound block before
//                              each frame record (the ring frame's too): 1,470
//                              samples at 22,050 Hz (15 pictures a second),
//                              the header's speed 20 ticks, as wrong as the
//                              games' files have it
//   sound-11025.flc            moving.flc's first 6 pictures with blocks of
//                              441 samples at 11,025 Hz (25 a second), an odd
//                              count of samples in all (3,087)
//   sound-2000.fli             other.fli with blocks of 200 samples at 2,000 Hz,
//                              a rate below what browsers' Web Audio takes
//   carpet.flc                 a game's FLC with a 12-byte header and 6-bit
//                              colours, 5 pictures of 96 x 64
//   large.flc                  an FLC of 40 pictures, 640 x 480, 40 ms each: a
//                              block that moves over stripes while the
//                              colours cycle, so that every picture differs
//   unit.flc                   a game's unit animation: 3 directions of 4
//                              pictures, 64 x 48, 70 ms each, a block that
//                              moves its own way in each
//   delays.flc                 moving.flc's first 6 pictures, each record
//                              with its own delay: 40, 200, 40, 200, 40, 200
//                              ms (the header says 60)
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fli/format.h"
#include "fli/writer.h"

namespace {

using tw::fliw::Bytes;
using tw::fliw::Picture;

Picture step_picture(int k, int count) {
    Picture p;
    for (int i = 0; i < 256; ++i) {
        p.palette[3 * i] = static_cast<std::uint8_t>((i + k * 2) & 63);
        p.palette[3 * i + 1] = static_cast<std::uint8_t>((i / 4) & 63);
        p.palette[3 * i + 2] = static_cast<std::uint8_t>((63 - i + k) & 63);
    }
    const int bar = k * (tw::fliw::WIDTH - 16) / count;
    for (int y = 0; y < tw::fliw::HEIGHT; ++y) {
        for (int x = 0; x < tw::fliw::WIDTH; ++x) {
            const bool on_bar = x >= bar && x < bar + 16 && y >= 40 && y < 160;
            p.pixels[y * tw::fliw::WIDTH + x] = static_cast<std::uint8_t>(on_bar ? 255 : (x + y) % 200);
        }
    }
    return p;
}

Picture checker_picture(int k) {
    Picture p;
    for (int i = 0; i < 256; ++i) {
        p.palette[3 * i] = static_cast<std::uint8_t>(i % 64);
        p.palette[3 * i + 1] = static_cast<std::uint8_t>((i * 5) % 64);
        p.palette[3 * i + 2] = static_cast<std::uint8_t>((i * 11) % 64);
    }
    for (int y = 0; y < tw::fliw::HEIGHT; ++y) {
        for (int x = 0; x < tw::fliw::WIDTH; ++x) {
            const int cell = ((x + k * 5) / 20 + y / 20) % 2;
            p.pixels[y * tw::fliw::WIDTH + x] = static_cast<std::uint8_t>(cell != 0 ? 17 + k : 200 + k);
        }
    }
    return p;
}

Bytes steps(std::int16_t speed) {
    std::vector<Picture> pictures;
    for (int k = 0; k < 24; ++k) pictures.push_back(step_picture(k, 24));
    tw::fliw::AnimationOptions o;
    o.speed = speed;
    return tw::fliw::animation(pictures, o);
}

tw::fliw::Image moving_image(int k) {
    tw::fliw::Image m = tw::fliw::blank_image(96, 64);
    for (int i = 0; i < 256; ++i) {
        m.palette[3 * i] = static_cast<std::uint8_t>(i);
        m.palette[3 * i + 1] = static_cast<std::uint8_t>((i * 3 + k * 20) & 255);
        m.palette[3 * i + 2] = static_cast<std::uint8_t>(255 - i);
    }
    for (std::size_t y = 0; y < 64; ++y) {
        for (std::size_t x = 0; x < 96; ++x) {
            const bool block = x >= std::size_t(k) * 7 && x < std::size_t(k) * 7 + 12 && y >= 20 && y < 44;
            m.pixels[y * 96 + x] = static_cast<std::uint8_t>(block ? 250 : (x * 2 + y) % 240);
        }
    }
    return m;
}

// Picture k of large.flc: a block moving over diagonal stripes, the
// colours turning a step each picture.
tw::fliw::Image large_image(int k) {
    constexpr std::size_t w = 640;
    constexpr std::size_t h = 480;
    tw::fliw::Image m = tw::fliw::blank_image(static_cast<int>(w), static_cast<int>(h));
    for (int i = 0; i < 256; ++i) {
        m.palette[3 * i] = static_cast<std::uint8_t>((i + k * 5) & 255);
        m.palette[3 * i + 1] = static_cast<std::uint8_t>(i);
        m.palette[3 * i + 2] = static_cast<std::uint8_t>((i * 7) & 255);
    }
    const std::size_t bx = static_cast<std::size_t>(k) * 14;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const bool block = x >= bx && x < bx + 64 && y >= 200 && y < 280;
            m.pixels[y * w + x] = static_cast<std::uint8_t>(block ? 255 : ((x + y) / 8) % 250);
        }
    }
    return m;
}

// Picture k of direction d (0..2) of unit.flc.
tw::fliw::Image unit_image(int d, int k) {
    constexpr std::size_t w = 64;
    constexpr std::size_t h = 48;
    tw::fliw::Image m = tw::fliw::blank_image(static_cast<int>(w), static_cast<int>(h));
    for (int i = 0; i < 256; ++i) {
        m.palette[3 * i] = static_cast<std::uint8_t>(i);
        m.palette[3 * i + 1] = static_cast<std::uint8_t>((i * 5) & 255);
        m.palette[3 * i + 2] = static_cast<std::uint8_t>(255 - i);
    }
    const std::size_t step = static_cast<std::size_t>(k) * 8;
    const std::size_t bx = d == 1 ? 40 - step : d == 2 ? 26 : step;
    const std::size_t by = d == 2 ? step : 18;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const bool block = x >= bx && x < bx + 12 && y >= by && y < by + 12;
            m.pixels[y * w + x] = static_cast<std::uint8_t>(block ? 200 + d * 20 : (x + 2 * y) % 180);
        }
    }
    return m;
}

// Picture k of the deep-colour files, in 8-bit components before they are
// packed at the depth's own precision.
tw::fliw::DeepImage deep_image(int k, int depth) {
    tw::fliw::DeepImage m = tw::fliw::blank_deep_image(120, 90, depth);
    const std::size_t bpp = static_cast<std::size_t>(tw::fliw::deep_bytes_per_pixel(depth));
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 120; ++x) {
            const bool block = x >= k * 6 && x < k * 6 + 20 && y >= 30 && y < 60;
            const unsigned r = block ? 250U : static_cast<unsigned>(x * 2 + k * 3) & 255U;
            const unsigned g =
                block ? 40U + static_cast<unsigned>(y) : static_cast<unsigned>(y * 2 + x / 3) & 255U;
            const unsigned b = block ? 30U : static_cast<unsigned>((x + y) * 3 / 2 + k * 8) & 255U;
            std::uint8_t* p =
                &m.pixels[(static_cast<std::size_t>(y) * 120 + static_cast<std::size_t>(x)) * bpp];
            if (depth == 24) {
                p[0] = static_cast<std::uint8_t>(b);
                p[1] = static_cast<std::uint8_t>(g);
                p[2] = static_cast<std::uint8_t>(r);
                continue;
            }
            const unsigned word = depth == 16 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                                              : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
            p[0] = static_cast<std::uint8_t>(word);
            p[1] = static_cast<std::uint8_t>(word >> 8);
        }
    }
    return m;
}

// Picture k of deep-even.flc: 8 x 8 blocks, each of its own colour, the
// colours moving one block on from picture to picture.
tw::fliw::DeepImage even_image(int k) {
    tw::fliw::DeepImage m = tw::fliw::blank_deep_image(96, 64, 24);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            const unsigned c = static_cast<unsigned>((x / 8 + (y / 8) * 12 + k) % 96);
            std::uint8_t* p = &m.pixels[(static_cast<std::size_t>(y) * 96 + static_cast<std::size_t>(x)) * 3];
            p[0] = static_cast<std::uint8_t>(c * 37 % 256);   // blue
            p[1] = static_cast<std::uint8_t>(c * 101 % 256);  // green
            p[2] = static_cast<std::uint8_t>(c * 59 % 256);   // red
        }
    }
    return m;
}

// Offset of the record after `records` records, counted from the header.
std::size_t record_offset(const Bytes& file, int records) {
    std::size_t at = 128;
    for (int i = 0; i < records; ++i) {
        at += static_cast<std::size_t>(file[at]) | static_cast<std::size_t>(file[at + 1]) << 8 |
              static_cast<std::size_t>(file[at + 2]) << 16 | static_cast<std::size_t>(file[at + 3]) << 24;
    }
    return at;
}

// The samples of sound block k: a tone whose pitch rises from block to block,
// so that each block's samples differ from the others'.
Bytes tone(std::uint32_t count, std::uint16_t rate, int k) {
    Bytes s(count);
    const double hz = 220.0 * std::pow(2.0, k / 12.0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const double t = (static_cast<double>(k) * count + i) / rate;
        s[i] =
            static_cast<std::uint8_t>(std::lround(128.0 + 90.0 * std::sin(2.0 * 3.14159265358979 * hz * t)));
    }
    return s;
}

// The animation with a block of count samples at rate before each of its
// records, ring frame included.
Bytes with_tone(const Bytes& animation, int records, std::uint16_t rate, std::uint32_t count) {
    std::vector<Bytes> blocks;
    blocks.reserve(static_cast<std::size_t>(records));
    for (int k = 0; k < records; ++k) blocks.push_back(tw::fliw::sound_block(rate, tone(count, rate, k)));
    return tw::fliw::with_sound(animation, blocks);
}

// The records of the pictures (the first a byte run, the ring frame last),
// their colours cut to 6 bits, for a game's 12-byte-header file.
std::vector<Bytes> carpet_records(std::vector<tw::fliw::Image> p) {
    for (auto& im : p) {
        for (auto& c : im.palette) c = static_cast<std::uint8_t>(c >> 2);
    }
    std::vector<Bytes> r;
    r.push_back(
        tw::fliw::frame({tw::fliw::chunk(tw::COLOR_256, tw::fliw::color_full(p[0].palette)),
                         tw::fliw::chunk(tw::FLI_BRUN, tw::fliw::brun_payload(p[0].pixels, 96, 64))}));
    for (std::size_t i = 1; i <= p.size(); ++i) {
        const tw::fliw::Image& a = p[i - 1];
        const tw::fliw::Image& b = p[i % p.size()];
        std::vector<Bytes> chunks;
        const Bytes colours = tw::fliw::color_delta(a.palette, b.palette);
        if (!colours.empty()) chunks.push_back(tw::fliw::chunk(tw::COLOR_256, colours));
        const Bytes delta = tw::fliw::delta_flc_payload(a.pixels, b.pixels, 96, 64);
        if (!delta.empty()) chunks.push_back(tw::fliw::chunk(tw::DELTA_FLC, delta));
        r.push_back(tw::fliw::frame(chunks));
    }
    return r;
}

bool write(const std::string& dir, const char* name, const Bytes& bytes) {
    const std::string path = dir + "/" + name;
    if (tw::fliw::write_file(path, bytes)) return true;
    std::perror(path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tarnwick-web-fixtures DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<Picture> others;
    for (int k = 0; k < 6; ++k) others.push_back(checker_picture(k));
    tw::fliw::AnimationOptions slow;
    slow.speed = 8;

    Bytes damaged = steps(8);
    const std::size_t third = record_offset(damaged, 2);
    damaged[third + 4] = 0x00;  // the magic 0xF1FA becomes 0xF100
    Bytes cut = steps(8);
    cut.resize(record_offset(cut, 2) + 30);
    std::string text;
    for (int i = 0; i < 8; ++i) text += "These are notes, not an animation.\n";

    bool ok = write(dir, "steps-3.fli", steps(3));
    ok = write(dir, "steps-8.fli", steps(8)) && ok;
    ok = write(dir, "other.fli", tw::fliw::animation(others, slow)) && ok;
    ok = write(dir, "damaged.fli", damaged) && ok;
    ok = write(dir, "cut.fli", cut) && ok;
    ok = write(dir, "notes.fli", Bytes(text.begin(), text.end())) && ok;
    std::vector<tw::fliw::Image> moving;
    moving.reserve(12);
    for (int k = 0; k < 12; ++k) moving.push_back(moving_image(k));
    tw::fliw::FlcOptions flc;
    flc.speed_ms = 60;
    ok = write(dir, "moving.flc", tw::fliw::flc_animation(moving, flc)) && ok;
    for (const int depth : {15, 16, 24}) {
        std::vector<tw::fliw::DeepImage> deep;
        for (int k = 0; k < 16; ++k) deep.push_back(deep_image(k, depth));
        tw::fliw::DeepOptions o;
        o.magic = tw::FLC_DEEP_MAGIC;
        o.speed_ms = 50;
        const std::string name = "deep-" + std::to_string(depth) + ".flc";
        ok = write(dir, name.c_str(), tw::fliw::deep_animation(deep, o)) && ok;
    }
    std::vector<tw::fliw::DeepImage> even;
    for (int k = 0; k < 4; ++k) even.push_back(even_image(k));
    ok = write(dir, "deep-even.flc", tw::fliw::deep_animation(even, tw::fliw::DeepOptions{})) && ok;

    std::vector<Picture> ten;
    ten.reserve(10);
    for (int k = 0; k < 10; ++k) ten.push_back(step_picture(k, 10));
    tw::fliw::AnimationOptions wrong;
    wrong.speed = 20;
    ok = write(dir, "sound-22050.fli", with_tone(tw::fliw::animation(ten, wrong), 11, 22050, 1470)) && ok;
    ok = write(dir, "sound-2000.fli", with_tone(tw::fliw::animation(others, slow), 7, 2000, 200)) && ok;
    const std::vector<tw::fliw::Image> six(moving.begin(), moving.begin() + 6);
    tw::fliw::FlcOptions slow_flc;
    slow_flc.speed_ms = 200;
    ok =
        write(dir, "sound-11025.flc", with_tone(tw::fliw::flc_animation(six, slow_flc), 7, 11025, 441)) && ok;
    const std::vector<tw::fliw::Image> five(moving.begin() + 2, moving.begin() + 7);
    ok = write(dir, "carpet.flc", tw::fliw::short_header_file(96, 64, carpet_records(five))) && ok;
    std::vector<tw::fliw::Image> large;
    large.reserve(40);
    for (int k = 0; k < 40; ++k) large.push_back(large_image(k));
    tw::fliw::FlcOptions large_flc;
    large_flc.speed_ms = 40;
    ok = write(dir, "large.flc", tw::fliw::flc_animation(large, large_flc)) && ok;
    std::vector<std::vector<tw::fliw::Image>> unit(3);
    for (int d = 0; d < 3; ++d) {
        for (int k = 0; k < 4; ++k) unit[static_cast<std::size_t>(d)].push_back(unit_image(d, k));
    }
    ok = write(dir, "unit.flc", tw::fliw::unit_animation(unit, tw::fliw::UnitOptions{})) && ok;
    tw::fliw::FlcOptions own = flc;
    own.delays = {40, 200, 40, 200, 40, 200};
    own.ring_delay = 40;
    ok = write(dir, "delays.flc", tw::fliw::flc_animation(six, own)) && ok;
    return ok ? 0 : 1;
}
