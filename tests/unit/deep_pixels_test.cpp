// The pixel chunks of deep-colour FLC files on guarded canvases of 2- and
// 3-byte pixels: every chunk type by hand-built payloads with the pixels they
// mean, damaged payloads (nothing outside the payload read, nothing outside
// the picture written), and whole animations from the writer at odd widths,
// one pixel and 800 x 600, decoded frame by frame to the pictures they were
// made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fli/decoder.h"
#include "fli/deep_pixels.h"
#include "fli/writer.h"
#include "guarded_picture.h"

namespace tw {
namespace {

using fliw::Bytes;
using fliw::FlcLine;
using fliw::FlcPacket;

// The 7 guard bytes are no multiple of 2 or 3, so rows do not start a whole number of pixels
// apart. A decoder that steps from line to line by width x bpp instead of the row's own distance
// writes into the guards.
constexpr std::uint32_t PAD = 7;  // guard bytes behind each row, and a row of them above and below

// A pixel value of bpp bytes, little-endian, as bytes.
Bytes px(unsigned bpp, std::uint32_t v) {
    // Only the low bpp bytes of v are kept: px(2, 0x112233) gives 33 22. Callers that later
    // compare with a read pixel must therefore mask v to the depth first.
    Bytes b;
    for (unsigned k = 0; k < bpp; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    return b;
}
Bytes pxs(unsigned bpp, std::initializer_list<std::uint32_t> values) {
    Bytes b;
    for (std::uint32_t v : values) {
        const Bytes one = px(bpp, v);
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

// A width x height deep picture, all 0 as a new canvas is, in guard bytes.
struct DeepCanvas : GuardedPicture {
    DeepCanvas(std::uint32_t w, std::uint32_t h, std::uint32_t b) : GuardedPicture(w, h, b, 0, PAD) {}
    // Puts the bytes back together in the order px lays them down, so 33 22 11 reads as 0x112233.
    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) {
        std::uint32_t v = 0;
        for (unsigned k = 0; k < bpp; ++k) v |= std::uint32_t{at(x, y)[k]} << (8 * k);
        return v;
    }
    // Row by row from the top left and without the guard bytes, so pixel (x, y) is at y * width +
    // x. The expected pictures and values_of use the same order and can be compared directly.
    std::vector<std::uint32_t> picture() {
        std::vector<std::uint32_t> p;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) p.push_back(pixel(x, y));
        return p;
    }
};

// Collects the kinds of note a walk gives; a set, so a kind reported twice counts once. The sink
// holds a pointer to this very object: a copy of a NoteLog would go on writing into the one it was
// copied from.
struct NoteLog {
    std::set<Note> seen;
    // The lambda captures nothing so that it can serve as a plain function pointer; the log comes
    // back through c. Note::chunk is left out, which spares the expected sets from naming it.
    NoteSink sink{[](void* c, Note what, std::uint32_t, std::uint32_t) {
                      if (what != Note::chunk) static_cast<NoteLog*>(c)->seen.insert(what);
                  },
                  this};
};

// Two tables serve three depths: 15 and 16 bits both come here as 2 bytes a pixel and take the
// DEEP16 one.
const ChunkTable& table_for(unsigned bpp) { return bpp == 3 ? DEEP24_CHUNKS : DEEP16_CHUNKS; }

// Walks a record in a heap block of its exact size (a read past it is caught
// by the sanitizer build) onto the canvas.
void walk(DeepCanvas& c, const Bytes& record, NoteLog* log) {
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[record.size()]);
    std::copy(record.begin(), record.end(), block.get());
    // The canvas is not cleared first, so walks one after another build on each other, as the
    // frames of an animation must. With a null log the walk gets no sink.
    walk_frame(table_for(c.bpp), &c.s, block.get(), static_cast<std::uint32_t>(record.size()), 0,
               log == nullptr ? nullptr : &log->sink);
}

struct Change {
    std::uint32_t x, y, v;
};

// One frame's chunks and what must come of them on a canvas that starts all 0.
struct Case {
    std::string name;
    std::uint32_t width, height;
    // Applied in this order within a single frame, so a later chunk works on what an earlier one
    // left.
    std::vector<Bytes> chunks;
    // The pixels that are not 0 after the last chunk, with values already masked to the depth. An
    // empty list means an all 0 picture, as after FLI_BLACK.
    std::vector<Change> changes;
    // The exact set of kinds, Note::chunk aside: a missing note fails the test as much as an extra
    // one.
    std::set<Note> notes;
};

// Joins byte strings end to end with nothing between them, so a payload can be written as its
// counts and pixels in turn.
Bytes dta_lines(const std::vector<Bytes>& lines) {
    Bytes b;
    for (const Bytes& l : lines) b.insert(b.end(), l.begin(), l.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) { return dta_lines(parts); }

// Pixel values a little apart in every byte, none 0 or the guard.
constexpr std::uint32_t A = 0x112233, B = 0x445566, C = 0x778899, D = 0xAABBCC;

// Builds the payloads anew for each pixel size, since the byte lengths of literals and the masked
// values depend on it.
std::vector<Case> cases(unsigned bpp) {
    // At 2 bytes a pixel A becomes 0x2233, which is what px stores. Unmasked, the expected value
    // would keep a third byte that the canvas cannot hold.
    const std::uint32_t mask = bpp == 3 ? 0xFFFFFFU : 0xFFFFU;
    const std::uint32_t a = A & mask, b = B & mask, c = C & mask, d = D & mask;
    const auto P = [bpp](std::uint32_t v) { return px(bpp, v); };
    const auto Ps = [bpp](std::initializer_list<std::uint32_t> v) { return pxs(bpp, v); };
    // Negative counts wrap to their signed byte form: -2 becomes 0xFE and -128 becomes 0x80.
    const auto size = [](int n) { return Bytes{static_cast<std::uint8_t>(n)}; };
    const auto ch = [](std::uint16_t type, const Bytes& payload) { return fliw::chunk(type, payload); };
    const auto delta = [](const std::vector<FlcLine>& lines, int count = -1) {
        return fliw::delta_flc_raw(lines, count);
    };
    // The sign of a count means opposite things in the two pixel formats. In DTA_BRUN 3 repeats
    // one pixel and -2 is followed by two literal ones; in DELTA_FLC 2 copies two pixels and -3
    // repeats one. An FlcLine holds its line skips, the last-byte value or -1 for none, and its
    // packets, each with a column skip, a count and pixels. FLI_BRUN counts bytes instead: at 3
    // bytes a pixel the first line is four 0x21 and five 0x43, nine bytes in all, so the middle
    // pixel mixes both and reads 0x434321.
    std::vector<Case> all = {
        {"DTA_BRUN: a repeat and a literal on a line, a repeat on the next",
         5,
         2,
         {ch(DTA_BRUN, cat({size(2), size(3), P(a), size(-2), Ps({b, c}), size(1), size(5), P(d)}))},
         {{0, 0, a},
          {1, 0, a},
          {2, 0, a},
          {3, 0, b},
          {4, 0, c},
          {0, 1, d},
          {1, 1, d},
          {2, 1, d},
          {3, 1, d},
          {4, 1, d}},
         {}},
        {"DTA_BRUN: a repeat past the line's end is cut there",
         3,
         1,
         {ch(DTA_BRUN, cat({size(1), size(5), P(a)}))},
         {{0, 0, a}, {1, 0, a}, {2, 0, a}},
         {Note::pixels_outside}},
        {"DTA_BRUN: a literal past the line's end is cut there; the next line follows it",
         3,
         2,
         {ch(DTA_BRUN, cat({size(1), size(-4), Ps({a, b, c, d}), size(1), size(3), P(b)}))},
         {{0, 0, a}, {1, 0, b}, {2, 0, c}, {0, 1, b}, {1, 1, b}, {2, 1, b}},
         {Note::pixels_outside}},
        {"DTA_BRUN: the packet count byte is not what ends a line",
         2,
         2,
         {ch(DTA_BRUN, cat({size(9), size(2), P(a), size(0), size(-1), P(b), size(1), P(c)}))},
         {{0, 0, a}, {1, 0, a}, {0, 1, b}, {1, 1, c}},
         {}},
        {"DTA_BRUN: cut inside a literal: the whole pixels there are applied",
         4,
         1,
         {ch(DTA_BRUN, cat({size(1), size(-3), Ps({a, b}), Bytes{9}}))},
         {{0, 0, a}, {1, 0, b}},
         {Note::data_past_chunk}},
        {"DTA_BRUN: cut inside a repeat's pixel",
         4,
         1,
         {ch(DTA_BRUN, cat({size(1), size(-1), P(c), size(3), Bytes{9}}))},
         {{0, 0, c}},
         {Note::data_past_chunk}},
        {"DTA_BRUN: the payload ends before the last line",
         2,
         2,
         {ch(DTA_BRUN, cat({size(1), size(2), P(a)}))},
         {{0, 0, a}, {1, 0, a}},
         {Note::data_past_chunk}},
        {"DELTA_FLC: a copy packet of whole pixels",
         8,
         4,
         {ch(DELTA_FLC, delta({FlcLine{{}, -1, {FlcPacket{2, 2, Ps({a, b})}}}}))},
         {{2, 0, a}, {3, 0, b}},
         {}},
        {"DELTA_FLC: a repeat packet is one pixel written -count times",
         8,
         4,
         {ch(DELTA_FLC, delta({FlcLine{{}, -1, {FlcPacket{1, -3, P(c)}}}}))},
         {{1, 0, c}, {2, 0, c}, {3, 0, c}},
         {}},
        {"DELTA_FLC: column skips in pixels from the last packet's end; line skips add up",
         8,
         6,
         {ch(DELTA_FLC, delta({FlcLine{{1, 2}, -1, {FlcPacket{1, 1, P(a)}, FlcPacket{2, -2, P(b)}}},
                               FlcLine{{}, -1, {FlcPacket{7, 1, P(c)}}}}))},
         {{1, 3, a}, {4, 3, b}, {5, 3, b}, {7, 4, c}},
         {}},
        {"DELTA_FLC: the last-byte opcode carries no whole pixel and is passed over",
         7,
         2,
         {ch(DELTA_FLC, delta({FlcLine{{}, 9, {FlcPacket{0, 1, P(d)}}}}))},
         {{0, 0, d}},
         {}},
        {"DELTA_FLC: a copy past the line's end is cut there",
         4,
         2,
         {ch(DELTA_FLC, delta({FlcLine{{}, -1, {FlcPacket{3, 2, Ps({a, b})}}}}))},
         {{3, 0, a}},
         {Note::pixels_outside}},
        {"DELTA_FLC: a repeat past the line's end is cut there",
         4,
         2,
         {ch(DELTA_FLC, delta({FlcLine{{}, -1, {FlcPacket{2, -5, P(a)}, FlcPacket{200, -9, P(b)}}}}))},
         {{2, 0, a}, {3, 0, a}},
         {Note::pixels_outside}},
        {"DELTA_FLC: cut inside a copy: the whole pixels there are applied",
         8,
         2,
         {ch(DELTA_FLC, cat({Bytes{1, 0, 1, 0, 0, 3}, Ps({a, b}), Bytes{7}}))},
         {{0, 0, a}, {1, 0, b}},
         {Note::data_past_chunk}},
        {"DELTA_FLC: cut inside a repeat's pixel",
         8,
         2,
         {ch(DELTA_FLC, Bytes{1, 0, 1, 0, 0, 0xFD, 7})},
         {},
         {Note::data_past_chunk}},
        {"DELTA_FLC: a skip past the last line",
         8,
         4,
         {ch(DELTA_FLC, delta({FlcLine{{4}, -1, {FlcPacket{0, 1, P(a)}}}}))},
         {},
         {Note::lines_past_picture}},
        {"DELTA_FLC: the undefined opcode ends the chunk",
         8,
         4,
         {ch(DELTA_FLC, cat({Bytes{1, 0, 0x05, 0x40, 1, 0, 0, 1}, P(a)}))},
         {},
         {Note::undefined_opcode}},
        {"FLI_BRUN: counts and values are bytes over width x bytes-a-pixel",
         3,
         2,
         {ch(FLI_BRUN, cat({size(2), size(-static_cast<int>(bpp) - 1), Bytes(bpp + 1, 0x21),
                            size(2 * static_cast<int>(bpp) - 1), Bytes{0x43}, size(1),
                            size(3 * static_cast<int>(bpp)), Bytes{0x65}}))},
         {{0, 0, 0x212121 & mask},
          {1, 0, (0x434343 & mask & ~0xFFU) | 0x21},
          {2, 0, 0x434343 & mask},
          {0, 1, 0x656565 & mask},
          {1, 1, 0x656565 & mask},
          {2, 1, 0x656565 & mask}},
         {}},
        {"FLI_COPY: lines of an odd width exactly width pixels apart",
         3,
         2,
         {ch(FLI_COPY, Ps({a, b, c, d, a, b}))},
         {{0, 0, a}, {1, 0, b}, {2, 0, c}, {0, 1, d}, {1, 1, a}, {2, 1, b}},
         {}},
        {"DTA_COPY: the same, cut short",
         3,
         2,
         {ch(DTA_COPY, Ps({c, d, a, b}))},
         {{0, 0, c}, {1, 0, d}, {2, 0, a}, {0, 1, b}},
         {Note::short_copy}},
        {"FLI_BLACK clears what a copy wrote",
         3,
         2,
         {ch(FLI_COPY, Ps({a, b, c, d, a, b})), ch(FLI_BLACK, {})},
         {},
         {}},
        {"palette chunks, PSTAMP and FLI_LC change nothing",
         2,
         2,
         {ch(COLOR_256, fliw::color_full(Bytes(768, 0x44))), ch(FLI_COLOR, Bytes{1, 0, 0, 1, 9, 9, 9}),
          ch(PSTAMP, Bytes(20, 0x33)), ch(FLI_LC, Bytes{0, 0, 1, 0, 1, 0, 2, 5, 5})},
         {},
         {}},
    };
    // Long packets, near and away from the payload's end.
    Case longest{"DTA_BRUN and DELTA_FLC: packets of 128 pixels on a 333-pixel line", 333, 2, {}, {}, {}};
    // Each line must add up to 333 pixels: 127 + 128 + 78 on the first, 127 + 127 + 79 on the
    // second. The counts 127 and -128 are the ends of the signed byte's range.
    longest.chunks.push_back(
        ch(DTA_BRUN, cat({size(3), size(127), P(a), size(-128), Bytes(128 * bpp, 0x5A), size(78), P(b),
                          size(1), size(127), P(c), size(127), P(c), size(79), P(d)})));
    // The delta skips one line and five columns, then writes d to columns 5 to 132 and 0x3C bytes
    // to 133 to 259. The rest of that line keeps what DTA_BRUN put there.
    longest.chunks.push_back(
        ch(DELTA_FLC,
           delta({FlcLine{{1}, -1, {FlcPacket{5, -128, P(d)}, FlcPacket{0, 127, Bytes(127 * bpp, 0x3C)}}}})));
    for (std::uint32_t x = 0; x < 333; ++x) {
        longest.changes.push_back({x, 0, x < 127 ? a : x < 255 ? 0x5A5A5AU & mask : b});
        longest.changes.push_back({x, 1, x < 5 ? c : x < 133 ? d : x < 260 ? 0x3C3C3CU & mask : d});
    }
    all.push_back(longest);
    return all;
}

// The parameter is the number of bytes a pixel takes, not the depth in bits.
class DeepChunks : public ::testing::TestWithParam<unsigned> {};

TEST_P(DeepChunks, EachPayloadWritesThePixelsItMeansAndNothingElse) {
    const unsigned bpp = GetParam();
    for (const Case& k : cases(bpp)) {
        // Each case runs once as written and once with its DELTA_FLC chunks relabelled DTA_LC,
        // which must decode alike. A case without such a chunk simply runs twice.
        for (std::uint16_t lc_type : {DELTA_FLC, DTA_LC}) {
            SCOPED_TRACE(k.name + (lc_type == DTA_LC ? " (as DTA_LC)" : ""));
            std::vector<Bytes> chunks = k.chunks;
            for (Bytes& c : chunks) {
                // A chunk starts with its 4-byte size, so its type is at bytes 4 and 5. Only the
                // type changes; the payload stays the same, and chunks is a copy, so the case
                // itself is untouched.
                if (get_u16(&c[4]) == DELTA_FLC) put_u16(&c[4], lc_type);
            }
            DeepCanvas canvas(k.width, k.height, bpp);
            // Starts at 0 like the canvas, so a pixel written without being listed in changes
            // shows up as a difference.
            std::vector<std::uint32_t> want(std::size_t{k.width} * k.height, 0);
            for (const Change& ch : k.changes) want[std::size_t{ch.y} * k.width + ch.x] = ch.v;
            NoteLog log;
            walk(canvas, fliw::frame(chunks), &log);
            EXPECT_EQ(canvas.picture(), want);
            // The picture comparison cannot see writes beyond a row's end or above and below the
            // picture; this does.
            EXPECT_TRUE(canvas.guards_intact());
            EXPECT_EQ(log.seen, k.notes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PixelBytes, DeepChunks, ::testing::Values(2U, 3U));

// Pictures of the depth whose pixels follow a pattern of x, y and the picture
// number, with runs, single changes, a picture all 0 and one back again.
std::vector<fliw::DeepImage> pictures(int width, int height, int depth) {
    const int bpp = fliw::deep_bytes_per_pixel(depth);
    // The mask follows the bytes, not the depth, so at 15 bits the unused top bit may be set too
    // and must come through unchanged.
    const std::uint32_t mask = bpp == 3 ? 0xFFFFFFU : 0xFFFFU;
    std::vector<fliw::DeepImage> out;
    // Picture 4 is made by the same formula as picture 0, so the ring frame from the last picture
    // back to the first has no pixel to change.
    for (int n = 0; n < 5; ++n) {
        fliw::DeepImage im = fliw::blank_deep_image(width, height, depth);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint32_t v = 0;
                switch (n) {
                    case 0:  // bands of runs and a gradient
                        v = (x / 7 + y) % 3 == 0 ? 0x123456U
                                                 : static_cast<std::uint32_t>(x * 2654435761U + y * 40503U);
                        break;
                    case 1:  // the first with a block and a few single pixels changed
                    case 4:
                        v = (x / 7 + y) % 3 == 0 ? 0x123456U
                                                 : static_cast<std::uint32_t>(x * 2654435761U + y * 40503U);
                        if (n == 1 && ((x > width / 3 && x < width / 2 && y % 5 == 1) || (x + y) % 97 == 0))
                            v = 0xFEDCBA;
                        break;
                    case 2:  // all 0
                        v = 0;
                        break;
                    case 3:  // one colour, then a stripe
                        v = y % 4 == 2 ? 0xA5A5A5U : 0x0F0F0FU;
                        break;
                }
                const Bytes b = px(static_cast<unsigned>(bpp), v & mask);
                // Rows follow each other without padding. The cast comes before the product, so
                // the offset is worked out in the wider type.
                std::copy(b.begin(), b.end(),
                          im.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * bpp);
            }
        }
        out.push_back(std::move(im));
    }
    return out;
}

std::vector<std::uint32_t> values_of(const fliw::DeepImage& im) {
    const auto bpp = static_cast<unsigned>(fliw::deep_bytes_per_pixel(im.depth));
    std::vector<std::uint32_t> v;
    // Reads pixels as one unbroken run, which needs a size that is a multiple of bpp; otherwise
    // the last pixel would read past the end.
    for (std::size_t i = 0; i < im.pixels.size(); i += bpp) {
        std::uint32_t p = 0;
        for (unsigned k = 0; k < bpp; ++k) p |= std::uint32_t{im.pixels[i + k]} << (8 * k);
        v.push_back(p);
    }
    return v;
}

struct Shape {
    int width, height;
};

TEST(DeepAnimations, EveryDepthChunkAndOddSizeDecodesToItsPictures) {
    // Several widths are odd, so at 3 bytes a pixel a line has an odd byte length too: 101 pixels
    // take 303 bytes.
    const Shape shapes[] = {{1, 1}, {1, 9}, {101, 7}, {319, 5}, {333, 4}, {800, 600}};
    for (int depth : {15, 16, 24}) {
        for (const Shape& shape : shapes) {
            const std::vector<fliw::DeepImage> images = pictures(shape.width, shape.height, depth);
            for (std::uint16_t full : {DTA_BRUN, FLI_BRUN, FLI_COPY, DTA_COPY}) {
                for (std::uint16_t lc : {DELTA_FLC, DTA_LC}) {
                    SCOPED_TRACE("depth " + std::to_string(depth) + ", " + std::to_string(shape.width) +
                                 " x " + std::to_string(shape.height) + ", full " + std::to_string(full) +
                                 ", delta " + std::to_string(lc));
                    fliw::DeepOptions o;
                    o.full = full;
                    o.delta = lc;
                    // The extras go along with one full type only, so the other three are decoded
                    // without them.
                    o.extras = full == FLI_COPY;
                    const Bytes file = fliw::deep_animation(images, o);
                    // One canvas serves all the records of a file, because a delta record only
                    // makes sense on top of the picture before it.
                    DeepCanvas canvas(static_cast<std::uint32_t>(shape.width),
                                      static_cast<std::uint32_t>(shape.height),
                                      static_cast<std::uint32_t>(fliw::deep_bytes_per_pixel(depth)));
                    // The records start behind the 128-byte FLC file header, and each one's size
                    // field leads to the next.
                    std::size_t at = 128;
                    // One record more than there are pictures: with five pictures, n = 5 is the
                    // ring frame and 5 % 5 picks picture 0 again.
                    for (std::size_t n = 0; n <= images.size(); ++n) {
                        // Makes sure a whole 16-byte frame header is there before its size is
                        // read.
                        ASSERT_LE(at + 16, file.size());
                        const std::uint32_t size = get_u32(&file[at]);
                        const Bytes record(file.begin() + static_cast<std::ptrdiff_t>(at),
                                           file.begin() + static_cast<std::ptrdiff_t>(at + size));
                        NoteLog log;
                        walk(canvas, record, &log);
                        const fliw::DeepImage& want = images[n % images.size()];  // the ring frame: the first
                        // Stops at the first wrong picture, since those after it would be built on
                        // it.
                        ASSERT_EQ(canvas.picture(), values_of(want)) << "picture " << n + 1;
                        EXPECT_TRUE(log.seen.empty());
                        at += size;
                    }
                    // The record sizes must add up to exactly the file's length, with no bytes
                    // left over.
                    EXPECT_EQ(at, file.size());
                    EXPECT_TRUE(canvas.guards_intact());
                }
            }
        }
    }
}

// The pixel is in file order, low byte first; r, g and b are the 8-bit values it must widen to.
struct RgbCase {
    DeepFormat format;
    Bytes pixel;
    std::uint8_t r, g, b;
};

// A 5-bit value v becomes v << 3 | v >> 2, so 16 gives 128 + 4 = 132 and 1 gives 8. The 6-bit
// green of rgb565 becomes v << 2 | v >> 4, so 32 gives 130 and 1 gives 4. In this way the highest
// value reaches 255 and 0 stays 0.
TEST(DeepRgb, FiveAndSixBitValuesWidenByRepeatingTheirTopBits) {
    const RgbCase cases[] = {
        {DeepFormat::rgb555, {0xFF, 0x7F}, 255, 255, 255},
        {DeepFormat::rgb555, {0x00, 0x80}, 0, 0, 0},  // the top bit is not colour
        {DeepFormat::rgb555, {0x00, 0x7C}, 255, 0, 0},
        {DeepFormat::rgb555, {0xE0, 0x03}, 0, 255, 0},
        {DeepFormat::rgb555, {0x1F, 0x00}, 0, 0, 255},
        {DeepFormat::rgb555, {0x21, 0x40}, 132, 8, 8},  // 16, 1, 1
        {DeepFormat::rgb565, {0x00, 0xF8}, 255, 0, 0},
        {DeepFormat::rgb565, {0xE0, 0x07}, 0, 255, 0},
        {DeepFormat::rgb565, {0x1F, 0x00}, 0, 0, 255},
        {DeepFormat::rgb565, {0x21, 0x08}, 8, 4, 8},        // 1, 1, 1
        {DeepFormat::rgb565, {0x10, 0x84}, 132, 130, 132},  // 16, 32, 16
        {DeepFormat::bgr24, {1, 2, 3}, 3, 2, 1},
    };
    for (const RgbCase& k : cases) {
        // The same pixel twice, so that a wrong step from one source pixel to the next shows.
        Bytes two = k.pixel;
        two.insert(two.end(), k.pixel.begin(), k.pixel.end());
        // Two pixels fill six bytes; the seventh must still hold the guard afterwards.
        std::uint8_t rgb[7] = {0, 0, 0, 0, 0, 0, PICTURE_GUARD};
        deep_row_to_rgb(two.data(), 2, k.format, rgb);
        const std::uint8_t want[7] = {k.r, k.g, k.b, k.r, k.g, k.b, PICTURE_GUARD};
        EXPECT_TRUE(std::equal(rgb, rgb + 7, want)) << int(k.pixel[0]) << " " << int(k.pixel[1]);
    }
}

}  // namespace
}  // namespace tw
