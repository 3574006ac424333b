// Writes the fuzz seed corpus with the project's FLI writer:
//   make_seeds DIR   ->  DIR/frame/*.rec (one frame record each)
//                        DIR/file/*.fli  (whole files)
// Each seed is small (a few KB at most) and reaches one part of the format:
// every chunk type, the walk's odd sizes, colour packet edges, the reader's
// refusals and stops.
#include <cstdio>
#include <string>
#include <vector>

#include "fli/writer.h"

namespace {

using namespace tw::fliw;

Bytes palette_ramp() {
    Bytes p(768);
    for (int i = 0; i < 768; ++i) p[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 7) & 0x3F);
    return p;
}

// Horizontal bands: cheap as a byte run, a few hundred bytes.
Picture bands(std::size_t shift) {
    Picture pic;
    pic.palette = palette_ramp();
    for (std::size_t y = 0; y < HEIGHT; ++y) {
        for (std::size_t x = 0; x < WIDTH; ++x) {
            pic.pixels[y * WIDTH + x] = static_cast<std::uint8_t>(((y + shift) / 20) * 16 + (x / 160));
        }
    }
    return pic;
}

// The same bands with a small square moved about: a short line delta.
Picture with_square(const Picture& base, std::size_t x0, std::size_t y0, std::uint8_t colour) {
    Picture pic = base;
    for (std::size_t y = y0; y < y0 + 8; ++y) {
        for (std::size_t x = x0; x < x0 + 8; ++x) pic.pixels[y * WIDTH + x] = colour;
    }
    return pic;
}

Bytes lc_raw(std::uint16_t first, std::uint16_t lines, const Bytes& records) {
    Bytes p;
    append_u16(p, first);
    append_u16(p, lines);
    append(p, records);
    return p;
}

bool put(const std::string& dir, const char* kind, const std::string& name, const Bytes& bytes) {
    std::string path = dir;
    path += '/';
    path += kind;
    path += '/';
    path += name;
    if (!write_file(path, bytes)) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR (DIR/frame and DIR/file must exist)\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Picture a = bands(0);
    const Picture b = with_square(a, 100, 50, 200);
    const Picture c = with_square(b, 150, 120, 201);
    const Bytes lc_ab = lc_payload(a.pixels, b.pixels);
    const Bytes lc_bc = lc_payload(b.pixels, c.pixels);
    const Bytes brun_a = brun_payload(a.pixels);
    Bytes copy_part(1024);
    for (std::size_t i = 0; i < copy_part.size(); ++i) copy_part[i] = static_cast<std::uint8_t>(i);

    const std::vector<std::pair<std::string, Bytes>> frames = {
        {"empty", frame({})},
        {"color_full", frame({chunk(11, color_full(a.palette))})},
        {"color_packets",
         frame({chunk(
             11, color_payload({{0, 1, {1, 2, 3}}, {1, 1, {4, 5, 6}}, {10, 2, {7, 8, 9, 10, 11, 12}}}))})},
        {"color_past_255", frame({chunk(11, color_payload({{250, 10, Bytes(30, 33)}}))})},
        {"color_cut", frame({chunk_sized(11, color_payload({{0, 0, Bytes(60, 9)}}), 200)})},
        {"brun", frame({chunk(15, brun_a)})},
        {"lc", frame({chunk(12, lc_ab)})},
        {"lc_bottom_wrap", frame({chunk(12, lc_raw(199, 3, {1, 0, 0x80, 7, 1, 250, 127, 1, 2, 3, 0}))})},
        {"black", frame({chunk(13, {})})},
        {"copy_short", frame({chunk_sized(16, copy_part, 64006)})},
        {"mixed", frame({chunk(11, color_full(a.palette)), chunk(15, brun_a), chunk(14, {1, 2, 3, 4}),
                         chunk(12, lc_bc), chunk(18, {9, 9}), chunk(13, {})})},
        {"size_low_zero_lc", frame({chunk_sized(12, lc_ab, 0x10000), chunk(13, {})})},
        {"size_high_word",
         frame({chunk_sized(12, lc_ab, 0x10000 + static_cast<std::uint32_t>(lc_ab.size() + 6)),
                chunk(11, color_payload({{5, 1, {1, 1, 1}}}))})},
        {"size_zero_color", frame({chunk_sized(11, color_payload({{0, 4, Bytes(12, 21)}}), 0)})},
        {"negative_count", frame_raw(16 + 6, 0xF1FA, -1, chunk(13, {}))},
        {"count_past_chunks", frame_raw(16 + 6, 0xF1FA, 50, chunk(13, {}))},
    };
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"two_pictures", animation({a, b}, AnimationOptions{})},
        {"three_no_ring", animation({a, b, c}, AnimationOptions{5, false, false})},
        {"header_only", file(HeaderFields{}, {})},
        {"not_fli", file(HeaderFields{.magic = 0xAF12}, {frame({})})},
        {"record_too_big", file(HeaderFields{.frames = 1}, {frame_raw(65058, 0xF1FA, 0, {})})},
        {"record_cut", file(HeaderFields{.frames = 1}, {frame_raw(4000, 0xF1FA, 1, chunk(13, {}))})},
        {"bad_record_magic",
         file(HeaderFields{.frames = 2}, {frame({chunk(13, {})}), frame_raw(16, 0xF1FB, 0, {})})},
        {"frames_mismatch", file(HeaderFields{.frames = 9, .speed = 0},
                                 {frame({chunk(11, color_full(a.palette)), chunk(15, brun_a)}),
                                  frame({chunk(12, lc_ab)}), frame({})})},
    };
    for (const auto& [name, bytes] : frames) {
        if (!put(dir, "frame", name + ".rec", bytes)) return 1;
    }
    for (const auto& [name, bytes] : files) {
        if (!put(dir, "file", name + ".fli", bytes)) return 1;
    }
    return 0;
}
