// The word-oriented line delta on canvases of any size: every opcode and
// packet kind, the picture the writer meant, and bounds on damaged payloads
// (rows of the canvas padded with guard bytes that must stay as they were).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fli/flc_pixels.h"
#include "fli/writer.h"
#include "guarded_picture.h"

namespace tw {
namespace {

using fliw::Bytes;
using fliw::FlcLine;
using fliw::FlcPacket;

constexpr std::uint32_t PAD = 5;  // guard bytes behind each row, and rows of them around the picture

// A width x height picture of colour 1 in a buffer of guard bytes.
struct Canvas : GuardedPicture {
    Canvas(std::uint32_t w, std::uint32_t h) : GuardedPicture(w, h, 1, 1, PAD) {}
    // The picture alone, row after row.
    Bytes picture() {
        // Copies row by row, because guard bytes lie between the end of one row and the start of
        // the next.
        Bytes p;
        for (std::uint32_t y = 0; y < height; ++y) p.insert(p.end(), at(0, y), at(0, y) + width);
        return p;
    }
};

// The payload in a heap block of its exact size: a read past it is caught by
// the sanitizer build.
DeltaResult decode(Canvas& c, const Bytes& payload) {
    // An empty payload still gets a block of one byte, but the end passed to the decoder equals
    // the start, so there is nothing for it to read.
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[payload.empty() ? 1 : payload.size()]);
    std::copy(payload.begin(), payload.end(), block.get());
    return decode_delta_flc(block.get(), block.get() + payload.size(), c.s);
}

// One pixel that must end up different from the untouched canvas.
struct Change {
    std::uint32_t x, y;
    std::uint8_t v;
};

// The picture wanted is an untouched canvas plus the changes, so a pixel that is not listed must
// stay as it was. The fields stop and clipped are independent: a packet cut at the line's end sets
// clipped, yet decoding goes on and can still stop as done.
struct Case {
    const char* name;
    std::uint32_t width, height;
    Bytes payload;
    std::vector<Change> changes;
    DeltaStop stop;
    bool clipped;
};

// A line is given as its skip words, its last pixel (-1 for none) and its packets. A packet is a
// column skip, a count and bytes. A positive count copies that many two-byte words, and a negative
// one repeats a single word. So FlcPacket{1, -3, {5, 6}} skips column 0 and writes 5, 6 three
// times into columns 1 to 6.
std::vector<Case> cases() {
    // The count is left at -1 except in the row that claims 65,535 lines but holds one; there the
    // decoder runs out of bytes and stops as cut.
    const auto raw = [](const std::vector<FlcLine>& lines, int count = -1) {
        return fliw::delta_flc_raw(lines, count);
    };
    // Skip words add up: with {1, 2} the line lands on row 3 and the next one on row 4. A payload
    // cut short still gives the pixels it has: after a line count of 1, a packet count of 1, a
    // skip of 0 and a copy of 3 words, only 7, 8, 9 follow, and they fill columns 0 to 2. Clipping
    // can split a word: 3 repeats from column 2 would reach column 7, so at width 7 the last 6 is
    // dropped.
    return {
        {"no lines", 8, 4, raw({}), {}, DeltaStop::done, false},
        {"a copy packet",
         8,
         4,
         raw({FlcLine{{}, -1, {FlcPacket{2, 2, {7, 8, 9, 10}}}}}),
         {{2, 0, 7}, {3, 0, 8}, {4, 0, 9}, {5, 0, 10}},
         DeltaStop::done,
         false},
        {"a repeat packet at an odd column",
         8,
         4,
         raw({FlcLine{{}, -1, {FlcPacket{1, -3, {5, 6}}}}}),
         {{1, 0, 5}, {2, 0, 6}, {3, 0, 5}, {4, 0, 6}, {5, 0, 5}, {6, 0, 6}},
         DeltaStop::done,
         false},
        {"skips count from where the last packet ended",
         8,
         4,
         raw({FlcLine{{}, -1, {FlcPacket{1, 1, {5, 6}}, FlcPacket{2, 1, {7, 8}}}}}),
         {{1, 0, 5}, {2, 0, 6}, {5, 0, 7}, {6, 0, 8}},
         DeltaStop::done,
         false},
        {"a line skip, then a line",
         8,
         4,
         raw({FlcLine{{2}, -1, {FlcPacket{0, 1, {5, 6}}}}}),
         {{0, 2, 5}, {1, 2, 6}},
         DeltaStop::done,
         false},
        {"two skip words add up; the next line follows",
         8,
         6,
         raw({FlcLine{{1, 2}, -1, {FlcPacket{0, 1, {5, 6}}}}, FlcLine{{}, -1, {FlcPacket{6, 1, {7, 8}}}}}),
         {{0, 3, 5}, {1, 3, 6}, {6, 4, 7}, {7, 4, 8}},
         DeltaStop::done,
         false},
        {"the last pixel of an odd width",
         7,
         3,
         raw({FlcLine{{1}, 9, {}}}),
         {{6, 1, 9}},
         DeltaStop::done,
         false},
        {"last pixel and packets on one line",
         7,
         3,
         raw({FlcLine{{}, 9, {FlcPacket{0, 1, {3, 4}}}}}),
         {{0, 0, 3}, {1, 0, 4}, {6, 0, 9}},
         DeltaStop::done,
         false},
        {"a one-pixel picture", 1, 1, raw({FlcLine{{}, 200, {}}}), {{0, 0, 200}}, DeltaStop::done, false},
        {"a packet count of 0 moves on a line",
         8,
         4,
         raw({FlcLine{{}, -1, {}}, FlcLine{{}, -1, {FlcPacket{0, 1, {5, 6}}}}}),
         {{0, 1, 5}, {1, 1, 6}},
         DeltaStop::done,
         false},
        {"a copy of 127 words and a repeat of 128", 256, 2,
         raw({FlcLine{{}, -1, {FlcPacket{0, 127, Bytes(254, 3)}}},
              FlcLine{{}, -1, {FlcPacket{0, -128, {4, 5}}}}}),
         [] {
             // Both packets have the largest count their signed byte can hold. The copy of 127
             // words ends at column 253, two short of the row's end, while the repeat of 128 words
             // fills all 256 columns with 4 on even and 5 on odd ones.
             std::vector<Change> c;
             for (std::uint32_t x = 0; x < 254; ++x) c.push_back({x, 0, 3});
             for (std::uint32_t x = 0; x < 256; ++x)
                 c.push_back({x, 1, static_cast<std::uint8_t>(x % 2 ? 5 : 4)});
             return c;
         }(),
         DeltaStop::done, false},
        // Damaged payloads: what is there is applied, nothing outside.
        {"cut inside a copy",
         8,
         4,
         Bytes{1, 0, 1, 0, 0, 3, 7, 8, 9},
         {{0, 0, 7}, {1, 0, 8}, {2, 0, 9}},
         DeltaStop::cut,
         false},
        {"cut inside an opcode", 8, 4, Bytes{1, 0, 0xFF}, {}, DeltaStop::cut, false},
        {"cut before the line count", 8, 4, Bytes{1}, {}, DeltaStop::cut, false},
        {"a skip past the last line",
         8,
         4,
         raw({FlcLine{{4}, -1, {FlcPacket{0, 1, {5, 6}}}}}),
         {},
         DeltaStop::skip_past,
         false},
        {"more lines than the picture",
         8,
         2,
         raw({FlcLine{{}, -1, {FlcPacket{0, 1, {5, 6}}}}, FlcLine{{}, -1, {}}, FlcLine{{}, 3, {}}}),
         {{0, 0, 5}, {1, 0, 6}},
         DeltaStop::skip_past,
         false},
        {"a line count of 65,535 on two lines",
         8,
         2,
         raw({FlcLine{{}, -1, {}}}, 65535),
         {},
         DeltaStop::cut,
         false},
        {"the undefined opcode",
         8,
         4,
         Bytes{1, 0, 0x05, 0x40, 1, 0, 0, 1, 9, 9},
         {},
         DeltaStop::bad_opcode,
         false},
        {"a copy past the line's end is cut there",
         8,
         4,
         raw({FlcLine{{}, -1, {FlcPacket{6, 2, {5, 6, 7, 8}}}}}),
         {{6, 0, 5}, {7, 0, 6}},
         DeltaStop::done,
         true},
        {"a repeat past an odd line's end",
         7,
         2,
         raw({FlcLine{{}, -1, {FlcPacket{2, -3, {5, 6}}}}}),
         {{2, 0, 5}, {3, 0, 6}, {4, 0, 5}, {5, 0, 6}, {6, 0, 5}},
         DeltaStop::done,
         true},
        {"a packet that starts past the line's end",
         8,
         4,
         raw({FlcLine{{}, -1, {FlcPacket{255, 2, {5, 6, 7, 8}}, FlcPacket{255, -4, {1, 2}}}}}),
         {},
         DeltaStop::done,
         true},
    };
}

TEST(DeltaFlc, OpcodesAndPacketsTable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Canvas canvas(c.width, c.height);
        Canvas want(c.width, c.height);
        // The wanted picture is drawn on a second canvas of the same size, so both start from the
        // same fill.
        for (const Change& ch : c.changes) *want.at(ch.x, ch.y) = ch.v;
        const DeltaResult r = decode(canvas, c.payload);
        EXPECT_EQ(r.stop, c.stop);
        EXPECT_EQ(r.clipped, c.clipped);
        // Compared inside EXPECT_TRUE, so that a failure prints this message and not every byte of
        // both pictures.
        EXPECT_TRUE(canvas.picture() == want.picture()) << "the picture differs";
        EXPECT_TRUE(canvas.guards_intact()) << "a write outside the picture";
    }
    Canvas c(8, 4);
    const Bytes bad{1, 0, 0x05, 0x40};
    // The refused opcode is handed back whole. It is stored low byte first, so the bytes 05 40
    // give 0x4005.
    EXPECT_EQ(decode(c, bad).opcode, 0x4005);
}

TEST(DeltaFlc, WriterPayloadsGiveTheirPictures) {
    // The seed is fixed, so the generator gives the same numbers in every run.
    std::mt19937 rng(7);
    for (int t = 0; t < 300; ++t) {
        // From 1 to 700 wide and 1 to 40 high, so odd widths, which need the last-pixel opcode,
        // come up as well as even ones.
        const std::uint32_t w = 1 + rng() % 700;
        const std::uint32_t h = 1 + rng() % 40;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        Canvas c(w, h);
        Bytes before = c.picture();
        for (auto& v : before) v = static_cast<std::uint8_t>(rng() % 4);
        // The payload holds only differences, so the canvas must show the earlier picture first.
        // The rows are copied one at a time to step over the guard bytes.
        for (std::uint32_t y = 0; y < h; ++y) std::copy_n(&before[std::size_t{y} * w], w, c.at(0, y));
        Bytes after = before;
        // Up to 59 edits of 1 to 300 bytes each. They run on across row ends, and about one byte
        // in four is noise, so the writer meets long equal runs, broken runs and untouched lines
        // in the same picture.
        for (int k = static_cast<int>(rng() % 60); k > 0; --k) {
            const std::size_t at = rng() % after.size();
            const std::size_t len = 1 + rng() % 300;
            const auto v = static_cast<std::uint8_t>(rng() % 3 != 0 ? 7 : rng());
            for (std::size_t j = at; j < std::min(after.size(), at + len); ++j)
                after[j] = rng() % 4 ? v : static_cast<std::uint8_t>(rng());
        }
        const Bytes payload =
            fliw::delta_flc_payload(before, after, static_cast<int>(w), static_cast<int>(h));
        // An empty payload gives the decoder nothing to work on, so such a round has no result to
        // check.
        if (payload.empty()) continue;
        const DeltaResult r = decode(c, payload);
        EXPECT_EQ(r.stop, DeltaStop::done);
        EXPECT_FALSE(r.clipped);
        EXPECT_TRUE(c.picture() == after);
        EXPECT_TRUE(c.guards_intact());
    }
}

TEST(DeltaFlc, RandomBytesStayInsideThePicture) {
    std::mt19937 rng(8);
    for (int t = 0; t < 20000; ++t) {
        Canvas c(1 + rng() % 40, 1 + rng() % 20);
        Bytes g(rng() % 200);
        // About one byte in five has its two top bits set. As the high byte of an opcode that
        // makes a line skip, so large skips past the picture are frequent.
        for (auto& v : g) v = static_cast<std::uint8_t>(rng() % 5 == 0 ? 0xC0 | (rng() & 0x3F) : rng());
        // In about half of the rounds with two bytes or more, the line count becomes 0 to 7, with
        // the low byte first. The other rounds keep whatever count the random bytes give.
        if (g.size() >= 2 && rng() % 2 != 0) g[0] = static_cast<std::uint8_t>(rng() % 8), g[1] = 0;
        // The result is not looked at, because damaged bytes may stop the decoder in any way. Only
        // writes outside the picture count here.
        decode(c, g);
        // Ends the test at the first bad round and prints its number.
        ASSERT_TRUE(c.guards_intact()) << t;
    }
}

}  // namespace
}  // namespace tw
