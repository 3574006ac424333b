// Writes a long animation for speed comparisons: thousands of records with
// every chunk type the player acts on (colours, line deltas, black, byte
// runs, copies) and skipped chunks in between. With --flc, an FLC file of the
// size given (320 x 200 unless said): 8-bit colours, mostly word-oriented
// deltas, and the FLI chunks at that width in between. With --depth=15, 16 or
// 24 after it, a deep-colour FLC file of those pictures: whole-pixel deltas
// (DELTA_FLC, now and then DTA_LC), DTA_BRUN where smaller, copies, clears.
//
//   tarnwick-mklong [--flc[=WxH] [--depth=D]] OUT [PICTURES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fli/writer.h"

namespace {

using tw::fliw::Bytes;
using tw::fliw::Picture;

// Scene s: a background of diagonal bands, then moving boxes for picture i.
Picture draw(int scene, int i, const Bytes& palette) {
    // Nothing but the palette is set before the early return, so a black picture is one whose
    // indices are all 0. In the scenes numbered 3, 7, 11 and so on this is each picture whose
    // number divides by 8, such as picture 360 in scene 3.
    Picture p;
    p.palette = palette;
    if (scene % 4 == 3 && i % 8 == 0) return p;  // a black picture now and then
    // Bands use indices 16 to 79 and the boxes below 100 to 207, so a box always differs from the
    // background it covers. The slope is scene % 3 + 1 and the starting index moves by 7 a scene:
    // the top left pixel is 16 in scene 0 and 23 in scene 1.
    for (int y = 0; y < tw::fliw::HEIGHT; ++y) {
        for (int x = 0; x < tw::fliw::WIDTH; ++x) {
            p.pixels[static_cast<std::size_t>(y) * tw::fliw::WIDTH + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(16 + ((x + y * (scene % 3 + 1)) / 20 + scene * 7) % 64);
        }
    }
    for (int b = 0; b < 6; ++b) {
        const int size = 12 + 6 * b;
        // Box b moves 3 + b pixels across and 2 + b % 3 down a picture. The remainder wraps it
        // back before its far edge leaves the picture, so the pixel writes below need no clipping.
        const int bx = (i * (3 + b) + b * 53) % (tw::fliw::WIDTH - size);
        const int by = (i * (2 + b % 3) + b * 31) % (tw::fliw::HEIGHT - size);
        for (int y = by; y < by + size; ++y) {
            for (int x = bx; x < bx + size; ++x) {
                p.pixels[static_cast<std::size_t>(y) * tw::fliw::WIDTH + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(100 + b * 20 + (x ^ y) % 8);
            }
        }
    }
    return p;
}

// Colours for the FLI file, with components from 0 to 63. A step shifts red by 1 and blue by 2 and
// leaves green alone, so each step changes all entries and the palettes repeat after 64 steps.
// Colour 10 at step 1 is 11, 30, 55.
Bytes palette_for(int step) {
    Bytes pal(768);
    for (int c = 0; c < 256; ++c) {
        pal[3 * c] = static_cast<std::uint8_t>((c + step) % 64);
        pal[3 * c + 1] = static_cast<std::uint8_t>((c * 3) % 64);
        pal[3 * c + 2] = static_cast<std::uint8_t>((255 - c + step * 2) % 64);
    }
    return pal;
}

// Makes a chunk from a payload of even length. The zero is added before chunk() sees the payload,
// so it counts as part of it.
Bytes padded(std::uint16_t type, Bytes payload) {
    if (payload.size() % 2 != 0) payload.push_back(0);
    return tw::fliw::chunk(type, payload);
}

// Looks at the indices alone: black means index 0 everywhere, whichever colour the palette gives
// that index.
bool all_black(const Picture& p) {
    for (std::uint8_t v : p.pixels) {
        if (v != 0) return false;
    }
    return true;
}

// The record that turns before into after: first the colours if they changed, then now and then a
// chunk to skip, then at most one chunk of pixels. Equal pictures give an empty line delta and so
// no pixel chunk, unless i divides by 500. The number i only picks the variants.
Bytes delta(const Picture& before, const Picture& after, int i) {
    std::vector<Bytes> chunks;
    const Bytes colors = tw::fliw::color_delta(before.palette, after.palette);
    if (!colors.empty()) chunks.push_back(padded(11, colors));
    if (i % 97 == 0) chunks.push_back(padded(18, Bytes(300, 7)));  // a chunk the player skips
    const Bytes lc = tw::fliw::lc_payload(before.pixels, after.pixels);
    // Tested first, so a full copy is written here even when the picture is black or unchanged.
    if (i % 500 == 0) {
        chunks.push_back(tw::fliw::chunk(16, tw::fliw::copy_payload(after.pixels)));
    } else if (!lc.empty() && all_black(after)) {
        // Four bytes the decoder ignores: Pillow refuses a record that ends
        // right behind an empty FLI_BLACK chunk.
        chunks.push_back(tw::fliw::chunk(13, Bytes(4, 0)));
    } else if (!lc.empty()) {
        // The sizes are compared before padding, and a tie goes to the line delta.
        const Bytes brun = tw::fliw::brun_payload(after.pixels);
        chunks.push_back(brun.size() < lc.size() ? padded(15, brun) : padded(12, lc));
    }
    return tw::fliw::frame(chunks);
}

// ---- FLC ----

using tw::fliw::Image;

// The scenes of draw() at a size of the caller's choice, down to 1x1.
Image draw_image(int w, int h, int scene, int i, const Bytes& palette) {
    Image p = tw::fliw::blank_image(w, h);
    p.palette = palette;
    if (scene % 4 == 3 && i % 8 == 0) return p;  // a black picture now and then
    const auto at = [&](int x, int y) -> std::uint8_t& {
        return p
            .pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            at(x, y) = static_cast<std::uint8_t>(16 + ((x + y * (scene % 3 + 1)) / 20 + scene * 7) % 64);
    }
    for (int b = 0; b < 6; ++b) {
        // Boxes shrink to fit small pictures, and the + 1 keeps the divisors below at 1 or more
        // when a box fills the width or height. At 20x10 each box is 10 wide, bx runs from 0 to 10
        // and by is 0.
        const int size = std::min({12 + 6 * b, w, h});
        const int bx = (i * (3 + b) + b * 53) % (w - size + 1);
        const int by = (i * (2 + b % 3) + b * 31) % (h - size + 1);
        for (int y = by; y < by + size; ++y) {
            for (int x = bx; x < bx + size; ++x)
                at(x, y) = static_cast<std::uint8_t>(100 + b * 20 + (x ^ y) % 8);
        }
    }
    return p;
}

// Full 8-bit components, where the casts wrap at 256. Colour 100 at step 1 is 104, 44 (300 - 256),
// 163. As in palette_for(), the palettes repeat after 64 steps.
Bytes palette8_for(int step) {
    Bytes pal(768);
    for (int c = 0; c < 256; ++c) {
        pal[3 * c] = static_cast<std::uint8_t>(c + step * 4);
        pal[3 * c + 1] = static_cast<std::uint8_t>(c * 3);
        pal[3 * c + 2] = static_cast<std::uint8_t>(255 - c + step * 8);
    }
    return pal;
}

// The FLC counterpart of delta(), with the same order of chunks and the same precedence among the
// pixel chunks.
Bytes flc_delta(const Image& before, const Image& after, int i) {
    std::vector<Bytes> chunks;
    const Bytes colors = tw::fliw::color_delta(before.palette, after.palette);
    if (!colors.empty()) chunks.push_back(padded(tw::COLOR_256, colors));
    if (i % 97 == 0) chunks.push_back(padded(tw::PSTAMP, Bytes(300, 7)));  // a chunk to skip
    const Bytes delta = tw::fliw::delta_flc_payload(before.pixels, after.pixels, after.width, after.height);
    const bool black =
        std::all_of(after.pixels.begin(), after.pixels.end(), [](std::uint8_t v) { return v == 0; });
    if (i % 500 == 0) {
        // Padded, unlike the copy in delta(), because a size such as 5x3 has an odd number of
        // pixels.
        chunks.push_back(padded(16, tw::fliw::copy_payload(after.pixels, after.width, after.height)));
    } else if (!delta.empty() && black) {
        chunks.push_back(tw::fliw::chunk(13, Bytes(4, 0)));  // see delta() above
    } else if (!delta.empty()) {
        const Bytes brun = tw::fliw::brun_payload(after.pixels, after.width, after.height);
        // Byte runs are weighed against the word delta only. The line delta is built after that
        // choice, for picture numbers that divide by 7.
        if (brun.size() < delta.size()) {
            chunks.push_back(padded(15, brun));
        } else if (i % 7 == 0) {
            // The byte-oriented line delta now and then, as older editors wrote.
            chunks.push_back(
                padded(12, tw::fliw::lc_payload(before.pixels, after.pixels, after.width, after.height)));
        } else {
            chunks.push_back(padded(tw::DELTA_FLC, delta));
        }
    }
    return tw::fliw::frame(chunks);
}

// Gives count + 1 records: the first picture in full, a delta to each later one, and a last delta
// back to the first for looping. With count 3 they are 0, 0 to 1, 1 to 2 and 2 to 0.
Bytes long_flc(int w, int h, int count) {
    std::vector<Bytes> records;
    const Image first = draw_image(w, h, 0, 0, palette8_for(0));
    records.push_back(tw::fliw::frame({padded(tw::COLOR_256, tw::fliw::color_full(first.palette)),
                                       padded(16, tw::fliw::copy_payload(first.pixels, w, h))}));
    Image before = first;
    for (int i = 1; i < count; ++i) {
        // A scene lasts 120 pictures and a palette 30, so picture 120 opens scene 1 with palette
        // step 4.
        Image now = draw_image(w, h, i / 120, i, palette8_for(i / 30));
        records.push_back(flc_delta(before, now, i));
        // The next delta must start from the picture just written. now is not used again, so its
        // pixels are moved rather than copied.
        before = std::move(now);
    }
    records.push_back(flc_delta(before, first, count));
    tw::fliw::FlcHeaderFields fields;
    fields.width = static_cast<std::uint16_t>(w);
    fields.height = static_cast<std::uint16_t>(h);
    fields.speed_ms = 33;
    return tw::fliw::flc_file(fields, {}, records);
}

// ---- deep colour ----

using tw::fliw::DeepImage;

// The 8-bit picture in deep colour: its colours as pixels of the depth.
DeepImage deep_of(const Image& im, int depth) {
    DeepImage d = tw::fliw::blank_deep_image(im.width, im.height, depth);
    const std::size_t bpp = depth == 24 ? 3 : 2;
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        const std::uint8_t* c = &im.palette[3 * std::size_t{im.pixels[i]}];
        std::uint8_t* to = &d.pixels[i * bpp];
        // 24-bit pixels are stored blue, green, red, the reverse of the palette's order.
        if (depth == 24) {
            to[0] = c[2];
            to[1] = c[1];
            to[2] = c[0];
            continue;
        }
        // 5-6-5 bits at depth 16, 5-5-5 with the top bit clear at 15, low byte first. The colour
        // 255, 128, 0 becomes 0xFC00 at 16, stored as 00 FC, and 0x7E00 at 15.
        const unsigned v = depth == 16 ? ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3)
                                       : ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3);
        to[0] = static_cast<std::uint8_t>(v);
        to[1] = static_cast<std::uint8_t>(v >> 8);
    }
    return d;
}

// Like flc_delta() but without a colour chunk: these pictures carry no palette, so a palette step
// reaches the file as changed pixels.
Bytes deep_delta(const DeepImage& before, const DeepImage& after, int i) {
    std::vector<Bytes> chunks;
    if (i % 97 == 0) chunks.push_back(padded(tw::PSTAMP, Bytes(300, 7)));  // a chunk to skip
    const Bytes delta = tw::fliw::deep_delta_payload(before, after);
    const bool black =
        std::all_of(after.pixels.begin(), after.pixels.end(), [](std::uint8_t v) { return v == 0; });
    const int bpp = tw::fliw::deep_bytes_per_pixel(after.depth);
    if (i % 500 == 0) {
        // The width is passed in bytes: 320 pixels at depth 16 are lines of 640.
        chunks.push_back(
            padded(tw::DTA_COPY, tw::fliw::copy_payload(after.pixels, after.width * bpp, after.height)));
    } else if (!delta.empty() && black) {
        chunks.push_back(tw::fliw::chunk(13, Bytes(4, 0)));  // see delta() above
    } else if (!delta.empty()) {
        const Bytes brun = tw::fliw::dta_brun_payload(after);
        if (brun.size() < delta.size()) {
            chunks.push_back(padded(tw::DTA_BRUN, brun));
        } else {
            // One payload serves both chunk types; only the type number differs.
            chunks.push_back(padded(i % 7 == 0 ? tw::DTA_LC : tw::DELTA_FLC, delta));
        }
    }
    return tw::fliw::frame(chunks);
}

// The same sequence of pictures and closing delta as long_flc(), each picture converted before it
// is compared.
Bytes long_deep(int w, int h, int depth, int count) {
    std::vector<Bytes> records;
    const DeepImage first = deep_of(draw_image(w, h, 0, 0, palette8_for(0)), depth);
    const int bpp = tw::fliw::deep_bytes_per_pixel(depth);
    records.push_back(
        tw::fliw::frame({padded(tw::DTA_COPY, tw::fliw::copy_payload(first.pixels, w * bpp, h))}));
    DeepImage before = first;
    for (int i = 1; i < count; ++i) {
        DeepImage now = deep_of(draw_image(w, h, i / 120, i, palette8_for(i / 30)), depth);
        records.push_back(deep_delta(before, now, i));
        before = std::move(now);
    }
    records.push_back(deep_delta(before, first, count));
    tw::fliw::FlcHeaderFields fields;
    fields.width = static_cast<std::uint16_t>(w);
    fields.height = static_cast<std::uint16_t>(h);
    fields.depth = static_cast<std::uint16_t>(depth);
    fields.speed_ms = 33;
    return tw::fliw::flc_file(fields, {}, records);
}

}  // namespace

int main(int argc, char** argv) {
    // Stays 0 unless --flc is given; further down w > 0 chooses between FLC and FLI.
    int w = 0;
    int h = 0;
    int out = 1;
    if (argc > 1 && std::strncmp(argv[1], "--flc", 5) == 0) {
        w = 320;
        h = 200;
        // A size that does not parse in full sets w to 0, so that the range check refuses it.
        // Without this, --flc=640 would pass with the default height.
        if (argv[1][5] == '=' && std::sscanf(argv[1] + 6, "%dx%d", &w, &h) != 2) w = 0;
        if (w < 1 || h < 1 || w > 8192 || h > 8192) {
            std::fprintf(stderr, "tarnwick-mklong: --flc=WxH needs a size from 1x1 to 8192x8192\n");
            return 2;
        }
        out = 2;
    }
    int depth = 8;
    if (out == 2 && argc > 2 && std::strncmp(argv[2], "--depth=", 8) == 0) {
        // Text that is no number reads as 0 and is refused with the other depths.
        depth = std::atoi(argv[2] + 8);
        if (depth != 15 && depth != 16 && depth != 24) {
            std::fprintf(stderr, "tarnwick-mklong: --depth= needs 15, 16 or 24\n");
            return 2;
        }
        out = 3;
    }
    // out is the index of OUT, so argc - out counts the arguments from there on: OUT alone or OUT
    // and PICTURES.
    if (argc - out < 1 || argc - out > 2) {
        std::fprintf(stderr, "usage: tarnwick-mklong [--flc[=WxH] [--depth=D]] OUT [PICTURES]\n");
        return 2;
    }
    const int count = argc - out == 2 ? std::atoi(argv[out + 1]) : 5000;
    // The upper limit is the largest value of the 16-bit frame count in the FLI header. Text that
    // is no number reads as 0 and fails here too.
    if (count < 1 || count > 32767) {
        std::fprintf(stderr, "tarnwick-mklong: PICTURES must be 1 to 32767\n");
        return 2;
    }
    if (w > 0) {
        if (!tw::fliw::write_file(argv[out],
                                  depth == 8 ? long_flc(w, h, count) : long_deep(w, h, depth, count))) {
            std::fprintf(stderr, "tarnwick-mklong: cannot write %s\n", argv[out]);
            return 1;
        }
        return 0;
    }
    std::vector<Bytes> records;
    Picture first = draw(0, 0, palette_for(0));
    records.push_back(tw::fliw::frame({padded(11, tw::fliw::color_full(first.palette)),
                                       tw::fliw::chunk(16, tw::fliw::copy_payload(first.pixels))}));
    Picture before = first;
    for (int i = 1; i < count; ++i) {
        const int scene = i / 120;
        Picture now = draw(scene, i, palette_for(i / 30));
        records.push_back(delta(before, now, i));
        before = std::move(now);
    }
    // The closing delta is numbered count, so with the default 5000, which divides by 500, it is a
    // full copy.
    records.push_back(delta(before, first, count));
    tw::fliw::HeaderFields fields;
    // Counts the pictures only: records holds one more, the closing delta.
    fields.frames = static_cast<std::int16_t>(count);
    fields.speed = 2;
    if (!tw::fliw::write_file(argv[out], tw::fliw::file(fields, records))) {
        std::fprintf(stderr, "tarnwick-mklong: cannot write %s\n", argv[out]);
        return 1;
    }
    return 0;
}
