// Writes the fuzz seed corpus with the project's FLI writer:
//   make_seeds DIR   ->  DIR/frame/*.rec     (one frame record each)
//                        DIR/file/*.fli      (whole files, FLI and FLC)
//                        DIR/flc_frame/*.rec (a picture size, then one record)
//                        DIR/make_gif/*.gif, DIR/make_png/*.png (make's
//                        pictures, made with giflib and libpng)
// Each seed is small (a few KB at most) and reaches one part of the format:
// every chunk type, the walk's odd sizes, colour packet edges, the reader's
// refusals and stops. An flc_frame seed starts with the picture's width and
// height (16 bits each, little-endian) that the record is decoded onto.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fli/writer.h"
#include "support/picture_files.h"

namespace {

using namespace tw::fliw;

// The mask keeps the components in 0..63, the 6-bit range of FLI's colour chunk 11: i = 9 gives
// 63, and i = 10 gives 70 & 63 = 6.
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
            // The tens of rows choose the high nibble and the half of the line the low one, so a
            // row is runs of 160 equal pixels. At y = 45 with no shift the value is 2 * 16 = 32
            // for x below 160 and 33 from there on.
            pic.pixels[y * WIDTH + x] = static_cast<std::uint8_t>(((y + shift) / 20) * 16 + (x / 160));
        }
    }
    return pic;
}

// The same bands with a small square moved about: a short line delta.
Picture with_square(const Picture& base, std::size_t x0, std::size_t y0, std::uint8_t colour) {
    // Works on a copy, so the base stays as it was and can serve as the other side of a delta. The
    // 8 x 8 square is not clipped: x0 + 8 must not pass WIDTH, or the square runs onto the next
    // row, and y0 + 8 must not pass HEIGHT, or the writes leave the picture.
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

// ---- FLC ----

Image flc_picture(int w, int h, int step) {
    Image im = blank_image(w, h);
    // The components wrap modulo 256 and use all 8 bits, unlike palette_ramp, so they suit the
    // 256-level colour chunk: k = 60 at step 0 gives 300 - 256 = 44.
    for (std::size_t k = 0; k < 768; ++k)
        im.palette[k] = static_cast<std::uint8_t>(k * 5 + static_cast<std::size_t>(step));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The box is 5 wide and 4 high and moves 3 right and 1 down a step: at step 1 it
            // covers x 3 to 7 and y 1 to 4. The background stays within 0..15 and the box is 200 +
            // step, so the box stands out from it at the small steps used here. The background
            // does not depend on step, which keeps the deltas between steps short.
            const bool box = x >= step * 3 && x < step * 3 + 5 && y >= step && y < step + 4;
            im.pixels[static_cast<std::size_t>(y * w + x)] =
                static_cast<std::uint8_t>(box ? 200 + step : (x / 4 + y / 3) % 16);
        }
    }
    return im;
}

// The size words are cut to 16 bits and not checked against the record. The deep colour seeds rely
// on this to carry flag bits in the width: 0x4000 | 33 goes out as 0x4021.
Bytes sized(int w, int h, const Bytes& record) {
    Bytes out;
    append_u16(out, static_cast<std::uint16_t>(w));
    append_u16(out, static_cast<std::uint16_t>(h));
    append(out, record);
    return out;
}

// The other fields keep their defaults, so a seed can bend one field afterwards and leave the rest
// as they are. Sizes up to 65535 pass the casts unchanged.
FlcHeaderFields flc_fields(int w, int h) {
    FlcHeaderFields f;
    f.width = static_cast<std::uint16_t>(w);
    f.height = static_cast<std::uint16_t>(h);
    return f;
}

// The name must bring its own extension. On false the path has been reported already, and main
// only has to return 1; seeds written before the failure stay on disk.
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

// make's pictures: GIFs (global and local colours, transparency, each
// disposal, interlaced rows, a screen larger than its frames, one cut in its
// colour table) and PNGs of every colour type, depth and interlacing make
// reads.
static std::vector<std::pair<std::string, tw::pictures::Bytes>> picture_seeds(bool gif) {
    namespace pic = tw::pictures;
    // The products wrap modulo 256: with a step of 29, byte 9 is 261 - 256 = 5. Callers that need
    // colour indices reduce the values afterwards.
    const auto ramp = [](std::size_t n, int step) {
        pic::Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(i * static_cast<std::size_t>(step));
        return b;
    };
    if (gif) {
        const std::vector<pic::GifColour> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        pic::GifFrameSpec a;
        a.width = 6;
        a.height = 4;
        a.indices = ramp(24, 1);
        // The global table has four colours, so indices stay below 4. The 24 indices are the 6 x 4
        // pixels of the frame.
        for (auto& i : a.indices) i %= 4;
        pic::GifFrameSpec b = a;
        b.left = 2;
        b.top = 1;
        b.width = 3;
        b.height = 2;
        // Six indices for 3 x 2 pixels. The two zeros are the transparent index set below, so what
        // lies under them shows through.
        b.indices = {1, 0, 2, 0, 3, 1};
        b.transparent = 0;
        b.disposal = 2;
        // Starts as a copy of b, so it keeps left 2, width 3 and the transparent index 0; only
        // what differs is set below.
        pic::GifFrameSpec c = b;
        c.local = {{9, 9, 9}, {200, 100, 50}, {1, 2, 3}};
        c.disposal = 3;
        c.interlaced = true;
        // GIF interlacing takes rows 0 and 8 first, then 4, then 2 and 6, then the odd rows. Nine
        // rows are the fewest that put two rows in the first pass.
        c.height = 9;
        c.top = 0;
        c.indices = ramp(27, 1);
        // The local table has three colours and replaces the global one for this frame, so the
        // indices stay below 3.
        for (auto& i : c.indices) i %= 3;
        const pic::Bytes three = pic::gif_file(8, 9, global, {a, b, c});
        // The header and screen descriptor of a GIF take 6 + 7 = 13 bytes, so the 16 bytes of
        // cut_colours end after the first of the four global colours. In local_only there is no
        // global table, and the frame, still at left 2 and 3 wide, reaches past the right edge of
        // a screen 3 wide.
        return {
            {"one", pic::gif_file(6, 4, global, {a})},
            {"three", three},
            {"local_only", pic::gif_file(3, 9, {}, {c})},
            {"cut_colours", pic::Bytes(three.begin(), three.begin() + 16)},
            {"cut_frame", pic::Bytes(three.begin(), three.end() - 20)},
        };
    }
    std::vector<std::pair<std::string, pic::Bytes>> out;
    struct Kind {
        const char* name;
        int type;
        int depth;
        bool interlaced;
    };
    // The types are PNG's own: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. The RGB entry
    // must stay first, because the cut file below is taken from the front of the list.
    const std::vector<Kind> kinds = {
        {"rgb8", 2, 8, false},     {"rgba8", 6, 8, true},    {"rgb16", 2, 16, false},
        {"grey1", 0, 1, false},    {"grey8", 0, 8, true},    {"grey_alpha8", 4, 8, false},
        {"palette2", 3, 2, false}, {"palette8", 3, 8, true},
    };
    for (const Kind& k : kinds) {
        pic::PngLayout s;
        s.width = 7;
        s.height = 5;
        s.colour_type = k.type;
        s.depth = k.depth;
        s.interlaced = k.interlaced;
        s.indexed = k.type == 3;
        // Three bytes a colour, with as many colours as the depth can index: depth 2 gives 4
        // colours in 12 bytes. The limit of 8 holds the 16-bit kind to 256 colours, the most a PNG
        // palette can have.
        s.palette = ramp(3 * (1 << std::min(k.depth, 8)), 29);
        // Eight bytes a pixel is the widest PNG layout, four channels of 16 bits, so 280 bytes are
        // enough for whichever kind is made.
        s.pixels = ramp(7 * 5 * 8, k.type == 3 ? 1 : 13);
        if (k.type == 3 && k.depth == 8) {
            for (auto& p : s.pixels) p %= 4;  // within the palette
        }
        out.emplace_back(k.name, pic::png_file(s));
    }
    // A PNG ends with a 12-byte end chunk, so dropping 20 bytes also takes 8 from the chunk before
    // it.
    const pic::Bytes rgb = out.front().second;
    out.emplace_back("cut_rows", pic::Bytes(rgb.begin(), rgb.end() - 20));
    return out;
}

int main(int argc, char** argv) {
    // Exit status 2 means a wrong call; 1 is kept for a seed that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR (DIR/frame, DIR/file and DIR/flc_frame must exist)\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Each picture is made from the one before, so c holds both squares and a delta covers one
    // square only. Where b's square lies, at (100, 50), the band has the value 32; where c's lies,
    // at (150, 120), it is 96. Neither equals the square's 200 or 201, so the deltas are not
    // empty.
    const Picture a = bands(0);
    const Picture b = with_square(a, 100, 50, 200);
    const Picture c = with_square(b, 150, 120, 201);
    const Bytes lc_ab = lc_payload(a.pixels, b.pixels);
    const Bytes lc_bc = lc_payload(b.pixels, c.pixels);
    const Bytes brun_a = brun_payload(a.pixels);
    // copy_short declares 64006 bytes for this chunk, the 6-byte chunk header and 320 x 200
    // pixels, but only these 1024 are there.
    Bytes copy_part(1024);
    for (std::size_t i = 0; i < copy_part.size(); ++i) copy_part[i] = static_cast<std::uint8_t>(i);

    // The helpers ending in _sized and _raw take the size or count to declare, and that is how a
    // record comes to disagree with its content. In size_high_word the low 16 bits of the size are
    // right and the high word is 1; in size_low_zero_lc the low word is 0. In color_packets the
    // skips count from the end of the packet before: colour 0 is set, then 2, then 13 and 14. A
    // packet count of 0 means 256 colours, so color_cut announces 768 bytes and brings 60.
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
    // Here the file header and the records disagree: frames_mismatch announces 9 frames over three
    // records, and record_cut announces 4000 bytes for a record that holds 16 + 6 = 22. In not_fli
    // the magic is FLC's 0xAF12 in place of FLI's 0xAF11. In bad_record_magic a good record comes
    // first, so the reader has a picture before it meets the wrong one.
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
    // FLC: any size, 8-bit colours, the word-oriented delta.
    const Image fa = flc_picture(33, 17, 0);
    // The odd width matters: the FLC delta works in words of two pixels, so a line of 33 is 16
    // words and a last pixel that needs its own opcode.
    const Image fb = flc_picture(33, 17, 1);
    const Image fc = flc_picture(33, 17, 2);
    const Bytes delta_ab = delta_flc_payload(fa.pixels, fb.pixels, 33, 17);
    const Bytes brun_fa = brun_payload(fa.pixels, 33, 17);
    const Bytes c256 = chunk(tw::COLOR_256, color_full(fa.palette));
    // In delta_even the 33-wide pixels are read as rows of 32, which uses 544 of the 561 bytes;
    // both sides shift alike, so the delta is still well formed. In undefined_opcode the word is
    // 0x4005, whose top bits 01 have no meaning in FLC. The count 16383 in huge_packet_count is
    // the largest that fits the 14 bits below them. A run covers at most 127 pixels, so a row of
    // brun_wide needs at least five packets for its 600.
    const std::vector<std::pair<std::string, Bytes>> flc_frames = {
        {"delta", sized(33, 17, frame({chunk(tw::DELTA_FLC, delta_ab)}))},
        {"delta_even",
         sized(32, 17, frame({chunk(tw::DELTA_FLC, delta_flc_payload(fa.pixels, fb.pixels, 32, 17))}))},
        {"first", sized(33, 17, frame({c256, chunk(15, brun_fa)}))},
        {"every_chunk",
         sized(33, 17,
               frame({c256, chunk(11, color_payload({{3, 2, {1, 2, 3, 4, 5, 6}}})),
                      chunk(16, copy_payload(fa.pixels, 33, 17)), chunk(tw::PSTAMP, Bytes(20, 1)),
                      chunk(12, lc_payload(fa.pixels, fb.pixels, 33, 17)),
                      chunk(tw::DELTA_FLC, delta_flc_payload(fb.pixels, fc.pixels, 33, 17)), chunk(13, {}),
                      chunk(15, brun_fa), chunk(40, {1, 2})}))},
        {"last_pixel",
         sized(5, 3,
               frame({chunk(tw::DELTA_FLC, delta_flc_raw({FlcLine{{2}, 9, {FlcPacket{1, 1, {3, 4}}}}}))}))},
        {"skip_past",
         sized(8, 4,
               frame({chunk(tw::DELTA_FLC, delta_flc_raw({FlcLine{{3}, -1, {}},
                                                          FlcLine{{9}, -1, {FlcPacket{0, 1, {5, 6}}}}}))}))},
        {"spill",
         sized(8, 4,
               frame({chunk(tw::DELTA_FLC,
                            delta_flc_raw({FlcLine{
                                {}, -1, {FlcPacket{250, 5, Bytes(10, 7)}, FlcPacket{0, -128, {1, 2}}}}}))}))},
        {"undefined_opcode",
         sized(8, 4, frame({chunk(tw::DELTA_FLC, Bytes{1, 0, 0x05, 0x40, 1, 0, 0, 1, 9, 9})}))},
        {"huge_line_count",
         sized(8, 4,
               frame({chunk(tw::DELTA_FLC,
                            delta_flc_raw({FlcLine{{}, -1, {FlcPacket{0, -4, {1, 2}}}}}, 65535))}))},
        {"huge_packet_count",
         sized(8, 4,
               frame({chunk(tw::DELTA_FLC,
                            delta_flc_raw({FlcLine{{}, -1, {FlcPacket{0, 1, {1, 2}}}, 16383}}))}))},
        {"cut", sized(33, 17,
                      frame({chunk_sized(tw::DELTA_FLC, delta_ab,
                                         static_cast<std::uint32_t>(delta_ab.size() / 2))}))},
        {"brun_wide", sized(600, 2, frame({chunk(15, brun_payload(Bytes(1200, 3), 600, 2))}))},
        {"color256_past_255",
         sized(4, 4, frame({chunk(tw::COLOR_256, color_payload({{250, 10, Bytes(30, 200)}}))}))},
        {"one_pixel",
         sized(1, 1,
               frame({c256, chunk(16, {7}), chunk(tw::DELTA_FLC, delta_flc_raw({FlcLine{{}, 3, {}}}))}))},
    };
    std::vector<Image> anim = {fa, fb, fc};
    FlcOptions with_prefix;
    with_prefix.prefix = true;
    FlcHeaderFields depth16 = flc_fields(8, 4);
    depth16.depth = 16;
    FlcHeaderFields magic_af30 = flc_fields(8, 4);
    magic_af30.magic = 0xAF30;
    // 65535 x 65535 is 4,294,836,225 pixels: past a signed 32-bit number, though still within an
    // unsigned one.
    FlcHeaderFields huge = flc_fields(65535, 65535);
    FlcHeaderFields zero = flc_fields(0, 200);
    // The first offset points far past the end of these small files; the pair of 1s below points
    // inside the 128-byte header instead.
    FlcHeaderFields offsets_past = flc_fields(33, 17);
    offsets_past.first_frame = 1000000;
    FlcHeaderFields offsets_zero = flc_fields(33, 17);
    offsets_zero.first_frame = 1;
    offsets_zero.second_frame = 1;
    const std::vector<std::pair<std::string, Bytes>> flc_files = {
        {"flc_three", flc_animation(anim, FlcOptions{})},
        {"flc_prefix", flc_animation(anim, with_prefix)},
        {"flc_gap",
         flc_file(flc_fields(33, 17), {Bytes(40, 0x55)}, {frame({c256, chunk(15, brun_fa)}), frame({})})},
        {"flc_depth16", flc_file(depth16, {}, {frame({})})},
        {"flc_magic_af30", flc_file(magic_af30, {}, {frame({})})},
        {"flc_huge", flc_file(huge, {}, {frame({chunk(13, {})}), frame({})})},
        {"flc_zero_width", flc_file(zero, {}, {frame({})})},
        {"flc_first_past_end", flc_file(offsets_past, {}, {frame({c256}), frame({})})},
        {"flc_offsets_small", flc_file(offsets_zero, {}, {frame({c256}), frame({})})},
        {"flc_not_a_frame",
         flc_file(flc_fields(33, 17), {}, {frame({c256, chunk(15, brun_fa)}), prefix_record({}), frame({})})},
    };
    // Deep colour: records on pictures of 2-byte pixels (width word | 0x4000)
    // and 3-byte pixels (| 0x8000), and whole files of depth 15, 16 and 24.
    std::vector<DeepImage> deep16;
    std::vector<DeepImage> deep24;
    // The two depths are built side by side, so index 0, 1 or 2 names the same step in both lists.
    for (int step = 0; step < 3; ++step) {
        DeepImage d16 = blank_deep_image(33, 17, 16);
        DeepImage d24 = blank_deep_image(33, 17, 24);
        // Six bytes are three 2-byte pixels of one value, which gives the run coders something to
        // join. The values are multiples of 37 up to 222, so the cast loses nothing. A step adds
        // 11, which is 4 modulo 7, so consecutive pictures differ in all their bytes.
        for (std::size_t i = 0; i < d16.pixels.size(); ++i)
            d16.pixels[i] = static_cast<std::uint8_t>((i / 6 + static_cast<std::size_t>(step) * 11) % 7 * 37);
        for (std::size_t i = 0; i < d24.pixels.size(); ++i)
            d24.pixels[i] = static_cast<std::uint8_t>((i / 9 + static_cast<std::size_t>(step) * 5) % 5 * 51);
        deep16.push_back(std::move(d16));
        deep24.push_back(std::move(d24));
    }
    // The flag bits lie above the width, so the width itself must stay below 0x4000.
    const int deep_2 = 0x4000 | 33;
    const int deep_3 = 0x8000 | 33;
    // Chunks that count bytes get the width in bytes, 2 x 33 = 66, while the delta packets count
    // whole pixels. In deep24_delta_raw the count -5 repeats one 3-byte pixel five times, and the
    // count 2 is followed by 6 bytes, two pixels.
    const std::vector<std::pair<std::string, Bytes>> deep_frames = {
        {"deep16_dta_brun", sized(deep_2, 17, frame({chunk(tw::DTA_BRUN, dta_brun_payload(deep16[0]))}))},
        {"deep24_dta_brun", sized(deep_3, 17, frame({chunk(tw::DTA_BRUN, dta_brun_payload(deep24[0]))}))},
        {"deep16_delta",
         sized(deep_2, 17, frame({chunk(tw::DELTA_FLC, deep_delta_payload(deep16[0], deep16[1]))}))},
        {"deep24_dta_lc",
         sized(deep_3, 17, frame({chunk(tw::DTA_LC, deep_delta_payload(deep24[1], deep24[2]))}))},
        {"deep16_byte_run_copy_black",
         sized(deep_2, 17,
               frame({chunk(15, brun_payload(deep16[1].pixels, 66, 17)), chunk(13, {}),
                      chunk(tw::DTA_COPY, copy_payload(deep16[2].pixels, 66, 17))}))},
        {"deep24_copy_cut", sized(deep_3, 17, frame({chunk_sized(16, Bytes(500, 3), 2000)}))},
        {"deep24_delta_raw",
         sized(deep_3, 5,
               frame({chunk(tw::DELTA_FLC,
                            delta_flc_raw({FlcLine{
                                {2}, 9, {FlcPacket{3, -5, {1, 2, 3}}, FlcPacket{1, 2, Bytes(6, 4)}}}}))}))},
    };
    DeepOptions af44;
    af44.magic = tw::FLC_DEEP_MAGIC;
    af44.full = 16;
    af44.delta = tw::DTA_LC;
    af44.extras = true;
    // Depth 15 also stores a pixel in two bytes, so the 16-bit pictures serve again with only the
    // depth changed.
    std::vector<DeepImage> deep15 = deep16;
    for (DeepImage& d : deep15) d.depth = 15;
    const std::vector<std::pair<std::string, Bytes>> deep_files = {
        {"deep15", deep_animation(deep15, DeepOptions{})},
        {"deep16_af44", deep_animation(deep16, af44)},
        {"deep24", deep_animation(deep24, DeepOptions{})},
    };
    for (const auto& [name, bytes] : picture_seeds(true)) {
        if (!put(dir, "make_gif", name + ".gif", Bytes(bytes.begin(), bytes.end()))) return 1;
    }
    for (const auto& [name, bytes] : picture_seeds(false)) {
        if (!put(dir, "make_png", name + ".png", Bytes(bytes.begin(), bytes.end()))) return 1;
    }
    // Sound blocks beside the records, in FLI and FLC, and blocks that bend
    // their layout: a size past the end, 2^32 - 1, no samples, a rate of 0,
    // a rate that changes, a header cut by the end of the file.
    const Bytes tone = [] {
        // Seven periods of 21 samples, rising from 128 to 248, so the sum stays within a byte.
        Bytes t(147);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(128 + (i % 21) * 6);
        return t;
    }();
    const Bytes two = animation({a, b}, AnimationOptions{});
    // One block more than there are pictures: three for the two pictures here, and four wherever
    // the three-picture FLC is given sound.
    const std::vector<Bytes> three_blocks = {sound_block(22050, tone), sound_block(22050, tone),
                                             sound_block(22050, tone)};
    Bytes sound_cut = with_sound(two, {sound_block(22050, tone)});
    const Bytes cut_block = sound_block(11025, tone);
    // The piece goes on after with_sound has finished, so no size written before counts these nine
    // bytes.
    append(sound_cut, Bytes(cut_block.begin(), cut_block.begin() + 9));
    // These names carry their extension, because FLI and FLC files share the list; the loop that
    // writes them adds none. The lists of short headers, units and delays below are added to it as
    // well.
    std::vector<std::pair<std::string, Bytes>> sound_files = {
        {"sound.fli", with_sound(two, three_blocks)},
        {"sound.flc",
         with_sound(flc_animation(anim, FlcOptions{}), {sound_block(11025, tone), sound_block(11025, tone),
                                                        sound_block(11025, tone), sound_block(11025, tone)})},
        {"sound_past_end.fli",
         with_sound(two, {sound_block(22050, tone), sound_block_sized(22050, tone, 60000)})},
        {"sound_all_ones.fli", with_sound(two, {sound_block_sized(22050, tone, 0xFFFFFFFFU)})},
        {"sound_empty.fli", with_sound(two, {sound_block(22050, {}), sound_block(22050, {})})},
        {"sound_rate_zero.fli", with_sound(two, {sound_block(0, tone), sound_block(0, tone)})},
        {"sound_rate_changes.fli",
         with_sound(two, {sound_block(22050, tone), sound_block(11025, tone),
                          sound_block(8000, Bytes(tone.begin(), tone.begin() + 50))})},
        {"sound_header_cut.fli", sound_cut},
    };
    // A game's 12-byte FLC header: the records right after it, a file shorter
    // than a 128-byte header, one whose last record is cut.
    Image six = fa;
    // The colours are cut to 6 bits but still go out in the 256-level chunk: entry 20 is 100 & 63
    // = 36.
    for (auto& v : six.palette) v = static_cast<std::uint8_t>(v & 0x3F);
    const std::vector<Bytes> short_records = {
        frame({chunk(tw::COLOR_256, color_full(six.palette)), chunk(15, brun_fa)}),
        frame({chunk(tw::DELTA_FLC, delta_ab)}), frame({})};
    Bytes short_cut = short_header_file(33, 17, short_records);
    // The last record is an empty frame, a 16-byte header alone, so 9 bytes of it remain.
    short_cut.resize(short_cut.size() - 7);
    sound_files.push_back({"short_header.flc", short_header_file(33, 17, short_records)});
    // 12 bytes of header, a record of 16 + 6 and an empty one of 16 make 50 bytes, well below 128.
    sound_files.push_back(
        {"short_header_tiny.flc", short_header_file(2, 2, {frame({chunk(13, {})}), frame({})})});
    sound_files.push_back({"short_header_cut.flc", short_cut});
    // A unit animation of directions, each with a ring frame of its own, and
    // ones whose numbers disagree with the records (read as plain FLC).
    const std::vector<std::vector<Image>> unit = {{fa, fb}, {fc, fa}};
    // Two directions of two pictures, with the numbers left for the writer to fill in; the seeds
    // below use the same pictures and override them.
    sound_files.push_back({"unit.flc", unit_animation(unit, UnitOptions{})});
    UnitOptions most;
    most.directions = 65535;
    most.pictures = 1;
    most.frames = 65535;
    sound_files.push_back({"unit_most_directions.flc", unit_animation(unit, most)});
    // Three directions and six frames fit each other at two pictures a direction, but the records
    // hold only two directions, four pictures.
    UnitOptions more;
    more.directions = 3;
    more.frames = 6;
    sound_files.push_back({"unit_more_directions.flc", unit_animation(unit, more)});
    Bytes unit_cut = unit_animation(unit, UnitOptions{});
    unit_cut.resize(unit_cut.size() - 5);
    sound_files.push_back({"unit_cut.flc", unit_cut});
    // Records that set their own delays (the word at offset 8): values that
    // differ, a constant marker of 1, the largest value, a mix with 0, and
    // delays beside sound blocks.
    const auto with_delays = [&](std::vector<std::uint16_t> delays, std::uint16_t ring) {
        // One delay for each of the three pictures, in order; the ring frame's is given apart,
        // since it is no picture of the list.
        FlcOptions o;
        o.delays = std::move(delays);
        o.ring_delay = ring;
        return flc_animation(anim, o);
    };
    sound_files.push_back({"delays.flc", with_delays({40, 250, 90}, 40)});
    sound_files.push_back({"delays_marker.flc", with_delays({1, 1, 1}, 1)});
    sound_files.push_back({"delays_largest.flc", with_delays({65535, 65535, 65535}, 65535)});
    sound_files.push_back({"delays_mixed.flc", with_delays({0, 65535, 5}, 0)});
    sound_files.push_back(
        {"delays_sound.flc",
         with_sound(with_delays({30, 60, 30}, 0), {sound_block(11025, tone), sound_block(11025, tone),
                                                   sound_block(11025, tone), sound_block(11025, tone)})});
    // From here the seeds are written in turn and the first failure ends the run.
    for (const auto& [name, bytes] : sound_files) {
        if (!put(dir, "file", name, bytes)) return 1;
    }
    for (const auto& [name, bytes] : deep_frames) {
        if (!put(dir, "flc_frame", name + ".rec", bytes)) return 1;
    }
    // Four lists go into DIR/file, so names must differ across them as well as within them; the
    // prefixes deep and flc_ keep the .flc names apart.
    for (const auto& [name, bytes] : deep_files) {
        if (!put(dir, "file", name + ".flc", bytes)) return 1;
    }
    for (const auto& [name, bytes] : flc_frames) {
        if (!put(dir, "flc_frame", name + ".rec", bytes)) return 1;
    }
    for (const auto& [name, bytes] : flc_files) {
        if (!put(dir, "file", name + ".flc", bytes)) return 1;
    }
    // These records go out without a size in front, unlike those in flc_frame, so they must not
    // pass through sized.
    for (const auto& [name, bytes] : frames) {
        if (!put(dir, "frame", name + ".rec", bytes)) return 1;
    }
    for (const auto& [name, bytes] : files) {
        if (!put(dir, "file", name + ".fli", bytes)) return 1;
    }
    return 0;
}
