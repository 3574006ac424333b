// The pixel decoders called directly: FLI_LC and FLI_BRUN payloads, the word
// fills and copies, and the screen clear. Every payload lies in a heap block of
// its exact size followed by poison bytes that are not handed over, and every
// check compares the whole window with its guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "decode_canvas.h"
#include "fli/pixels.h"

namespace tw {
namespace {

using namespace tw::testing;

// One row of a decoder table. The writes are applied in order to a freshly initialised canvas to
// form the expected bytes, so where two of them overlap the later one wins. Rows for the line
// delta leave lines at 0, since that format carries its own line count.
struct PixelCase {
    const char* name;
    Bytes payload;
    std::vector<Write> writes;
    std::uint16_t lines = 0;  // FLI_BRUN only: the line count handed over
};

enum class Decoder { LineDelta, ByteRun };

// Runs the decoder on the payload and compares the whole canvas with the
// expected writes: once with poison behind the payload's end, which a read
// past it would apply, and once with the payload's block ending there, which
// the sanitizer build watches.
void check(Decoder decoder, const PixelCase& k) {
    SCOPED_TRACE(k.name);
    for (const Bytes& behind : {poison(), Bytes{}}) {
        Canvas c;
        canvas_init(c);
        const Bytes want = expected_after(c, k.writes);
        const auto block = exact_copy(cat({k.payload, behind}));
        // The end is counted from the payload alone. In the first pass the poison therefore sits
        // inside the block but outside the range; in the second the end is also the end of the
        // allocation.
        const std::uint8_t* end = block.get() + k.payload.size();
        if (decoder == Decoder::LineDelta) {
            decode_line_delta(block.get(), end, pixels(c));
        } else {
            decode_byte_run(block.get(), end, pixels(c), k.lines);
        }
        EXPECT_EQ(first_difference(c.bytes, want), "same");
    }
}

// Gives the byte that a decoder reads back as the signed size -n: neg(3) is 0xFD and neg(74) is
// 0xB6. n may go up to 128, which gives 0x80.
std::uint8_t neg(int n) { return static_cast<std::uint8_t>(-n); }

// The payload starts with two little-endian words, first line and line count. Each line record is
// a packet count followed by packets of skip, signed size and data: a positive size copies that
// many bytes, a negative one repeats a single byte. In the skip case the first pixel goes to 10,
// which leaves the position at 11, so a skip of 5 puts the next at 16.
TEST(LineDelta, WellFormedPayloads) {
    const PixelCase cases[] = {
        {"line count 0 changes nothing", cat({le16(10), le16(0), {1, 0, 1, 0x11}}), {}},
        {"first line 199, skip 0, size -3",
         cat({le16(199), le16(1), {1, 0, neg(3), 7}}),
         {fill(199 * 320, 3, 7)}},
        {"each skip counts from the end of the previous packet",
         cat({le16(0), le16(1), {2, 10, 1, 0xA1, 5, 1, 0xB2}}),
         {lit(10, {0xA1}), lit(16, {0xB2})}},
        {"size 0 moves by the skip alone and consumes no data byte",
         cat({le16(0), le16(1), {2, 5, 0, 3, 1, 0xC3}}),
         {lit(8, {0xC3})}},
        {"packet count 0 keeps the line; the next record is the line below",
         cat({le16(10), le16(2), {0, 1, 0, 1, 0xD4}}),
         {lit(11 * 320, {0xD4})}},
        {"size -128 writes 128 pixels",
         cat({le16(3), le16(1), {1, 4, 0x80, 0x55}}),
         {fill(3 * 320 + 4, 128, 0x55)}},
        {"size 127 copies 127 bytes",
         cat({le16(3), le16(1), {1, 4, 127}, ramp(127)}),
         {lit(3 * 320 + 4, ramp(127))}},
        {"a line of 330 pixels spills 10 into the next, which starts at its own line",
         cat({le16(5), le16(2), {3, 0, 0x80, 0x61, 0, 0x80, 0x62, 0, neg(74), 0x63}, {1, 0, 1, 0x64}}),
         {fill(5 * 320, 128, 0x61), fill(5 * 320 + 128, 128, 0x62), fill(5 * 320 + 256, 74, 0x63),
          lit(6 * 320, {0x64})}},
        {"two skips of 255 reach x = 510, past the line's end",
         cat({le16(0), le16(1), {2, 255, 0, 255, 1, 0x71}}),
         {lit(510, {0x71})}},
        {"each line starts 320 after the one before, however far packets went",
         cat({le16(0), le16(3), {1, 255, 1, 0x81}, {1, 0, 2, 0x82, 0x83}, {1, 100, neg(2), 0x84}}),
         {lit(255, {0x81}), lit(320, {0x82, 0x83}), fill(640 + 100, 2, 0x84)}},
    };
    for (const PixelCase& k : cases) check(Decoder::LineDelta, k);
}

TEST(LineDelta, DamagedPayloads) {
    const PixelCase cases[] = {
        {"cut inside the header", {0, 0, 1}, {}},
        {"cut before a line record keeps the lines before",
         cat({le16(0), le16(2), {1, 0, 1, 0x21}}),
         {lit(0, {0x21})}},
        {"cut literal copies the bytes present",
         cat({le16(0), le16(1), {2, 0, 1, 0x22, 3, 5, 0x31, 0x32, 0x33}}),
         {lit(0, {0x22}), lit(4, {0x31, 0x32, 0x33})}},
        {"cut fill without its byte writes nothing more",
         cat({le16(0), le16(1), {2, 0, 1, 0x23, 3, neg(5)}}),
         {lit(0, {0x23})}},
        {"cut after a skip", cat({le16(0), le16(1), {2, 0, 1, 0x24, 3}}), {lit(0, {0x24})}},
        {"first line 204 starts at 65,280, past the picture but inside the window",
         cat({le16(204), le16(1), {1, 0, neg(3), 0x25}}),
         {fill(65280, 3, 0x25)}},
        {"first line 205 wraps to 205 x 320 mod 65,536 = 64",
         cat({le16(205), le16(1), {1, 0, neg(3), 0x26}}),
         {fill(64, 3, 0x26)}},
        {"a fill crossing the window's end is split in two",
         cat({le16(204), le16(1), {1, 200, neg(100), 0x27}}),
         {fill(65480, 56, 0x27), fill(0, 44, 0x27)}},
        {"a literal crossing the window's end is split in two",
         cat({le16(204), le16(1), {1, 250, 10}, ramp(10)}),
         {lit(65530, ramp(6)), lit(0, ramp(4, 7))}},
        {"the write position wraps after a split fill",
         cat({le16(204), le16(1), {2, 200, neg(100), 0x28, 10, 1, 0x29}}),
         {fill(65480, 56, 0x28), fill(0, 44, 0x28), lit(54, {0x29})}},
        {"the line start wraps from line 204 to line 205",
         cat({le16(204), le16(2), {1, 0, 1, 0x2A}, {1, 0, 1, 0x2B}}),
         {lit(65280, {0x2A}), lit(64, {0x2B})}},
    };
    for (const PixelCase& k : cases) check(Decoder::LineDelta, k);
}

TEST(ByteRun, WellFormedPayloads) {
    const PixelCase cases[] = {
        {"line count 0 changes nothing", {1, 5, 0x11}, {}, 0},
        {"packet count 0 keeps the line", {0, 1, 3, 0x12}, {fill(320, 3, 0x12)}, 2},
        {"size 0 consumes its byte and writes nothing", {2, 0, 0x05, 2, 0x13}, {fill(0, 2, 0x13)}, 1},
        {"size -128 copies 128 literal bytes", cat({{1, 0x80}, ramp(128)}), {lit(0, ramp(128))}, 1},
        {"size 127 repeats its byte 127 times", {1, 127, 0x14}, {fill(0, 127, 0x14)}, 1},
        {"packets follow on where the previous ended",
         {2, neg(2), 0x41, 0x42, 3, 0x43},
         {lit(0, {0x41, 0x42}), fill(2, 3, 0x43)},
         1},
        {"a line of 330 pixels spills 10 into the next, which starts at its own line",
         {3, 127, 0x44, 127, 0x44, 76, 0x45, 1, 1, 0x46},
         {fill(0, 254, 0x44), fill(254, 76, 0x45), fill(320, 1, 0x46)},
         2},
        {"only line count records are read", {1, 1, 0x47, 1, 1, 0x48}, {fill(0, 1, 0x47)}, 1},
        {"the third line starts at 640", {0, 0, 1, 2, 0x49}, {fill(640, 2, 0x49)}, 3},
    };
    for (const PixelCase& k : cases) check(Decoder::ByteRun, k);
}

TEST(ByteRun, DamagedPayloads) {
    // 204 records with packet count 0 write nothing but move the line start to 204 x 320 = 65,280.
    Bytes below_screen = repeat({0}, 204);
    // Three fills of 127 give 381 pixels: 256 up to the window's end and 125 from offset 0. The
    // next line starts at 65,600 mod 65,536 = 64, inside the part already wrapped, and replaces
    // one pixel there. The line count is 204 + 2 = 206.
    below_screen.insert(below_screen.end(), {3, 127, 0x57, 127, 0x57, 127, 0x57, 1, 1, 0x58});
    const PixelCase cases[] = {
        {"cut before a line record keeps the lines before", {1, 1, 0x51}, {fill(0, 1, 0x51)}, 3},
        {"cut fill packet without its byte", {2, 1, 0x52, 5}, {fill(0, 1, 0x52)}, 1},
        {"cut literal copies the bytes present",
         {2, 1, 0x53, neg(5), 0x54, 0x55},
         {fill(0, 1, 0x53), lit(1, {0x54, 0x55})},
         1},
        {"lines below the screen wrap in the window; a fill crossing its end is split",
         below_screen,
         {fill(65280, 256, 0x57), fill(0, 125, 0x57), fill(64, 1, 0x58)},
         206},
    };
    for (const PixelCase& k : cases) check(Decoder::ByteRun, k);
}

TEST(ByteRun, TwoHundredLinesOfLiteralsFillTheScreenInOrder) {
    std::mt19937 rng(7);
    Bytes picture(64000);
    for (auto& b : picture) b = static_cast<std::uint8_t>(rng() % BG);  // never BG
    Bytes payload;
    for (int y = 0; y < 200; ++y) {
        const auto line = picture.begin() + y * 320;
        // A signed size byte holds at most 128 literals, as -128, so a row of 320 needs three
        // packets: 128 + 128 + 64. Each record is thus 1 count byte, 3 size bytes and 320 pixels,
        // 324 bytes in all.
        payload.insert(payload.end(), {3, 0x80});
        payload.insert(payload.end(), line, line + 128);
        payload.push_back(0x80);
        payload.insert(payload.end(), line + 128, line + 256);
        payload.push_back(neg(64));
        payload.insert(payload.end(), line + 256, line + 320);
    }
    check(Decoder::ByteRun, {"200 lines of -128, -128, -64", payload, {lit(0, picture)}, 200});
}

TEST(PixelDecoders, EveryRunLengthWritesExactlyItsPixels) {
    // Runs are written in size classes; each length must cover exactly its pixels.
    for (int n = 1; n <= 128; ++n) {
        SCOPED_TRACE(n);
        const auto u = static_cast<std::uint8_t>(n);
        check(Decoder::LineDelta,
              {"FLI_LC fill", cat({le16(0), le16(1), {1, 3, neg(n), 0x42}}), {fill(3, u, 0x42)}});
        check(Decoder::ByteRun, {"FLI_BRUN literal",
                                 cat({{2, 3, 0x44, neg(n)}, ramp(u)}),
                                 {fill(0, 3, 0x44), lit(3, ramp(u))},
                                 1});
        // The literal of FLI_LC and the fill of FLI_BRUN use positive sizes, which end at 127 in a
        // signed byte; 128 would be read as -128 and select the other kind of packet.
        if (n == 128) continue;
        check(Decoder::LineDelta,
              {"FLI_LC literal", cat({le16(0), le16(1), {1, 3, u}, ramp(u)}), {lit(3, ramp(u))}});
        check(Decoder::ByteRun,
              {"FLI_BRUN fill", {2, 3, 0x44, u, 0x43}, {fill(0, 3, 0x44), fill(3, u, 0x43)}, 1});
    }
}

// A big buffer with guards for the word helpers, which may run past 64 KiB.
struct WordCase {
    std::int64_t count;   // byte count for clear_words, word count otherwise
    std::size_t touched;  // bytes expected to change from the start on
};
// The longest store here is 65,535 words, or 131,070 bytes, so the buffer leaves 8,930 marked
// bytes behind it before the rear guard begins.
constexpr std::size_t BIG = 140000;
constexpr std::uint8_t MARK = 0x5A;

// Everything behind the changed bytes is checked up to the buffer's end, not just the rear guard.
// A failing assertion leaves this helper only; the calling test goes on to its next case.
void expect_touched_only(const Bytes& buf, std::size_t touched, const Bytes& want_prefix) {
    ASSERT_EQ(want_prefix.size(), touched);
    for (std::size_t i = 0; i < GUARD; ++i) ASSERT_EQ(buf[i], MARK) << "front guard " << i;
    for (std::size_t i = 0; i < touched; ++i) ASSERT_EQ(buf[GUARD + i], want_prefix[i]) << "byte " << i;
    for (std::size_t i = GUARD + touched; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], MARK) << "byte " << i - GUARD;
}

// What a byte run notes: that its data ran out, that a line reached past
// the picture's last pixel.
struct RunNotes {
    bool cut = false;
    bool outside = false;
};

// A byte run applied one byte at a time, positions taken inside the area:
// what the decoder's block stores must come to on any payload.
RunNotes byte_run_by_bytes(std::uint8_t* px, std::uint32_t area, std::uint32_t stride, std::uint16_t lines,
                           std::uint64_t picture_end, const std::uint8_t* at, const std::uint8_t* end) {
    RunNotes notes;
    // The line start is kept reduced to the area, while pos runs on unreduced within a line, so
    // that pos - line_start is the number of pixels the line has covered.
    std::uint64_t line_start = 0;
    for (std::uint64_t y = 0; y < lines; ++y, line_start = (line_start + stride) % area) {
        if (at == end) return notes.cut = true, notes;
        std::uint64_t pos = line_start;
        // The test uses the row number, not the wrapped line start, so a line wrapped back into
        // the picture still counts as outside. pos is one behind the last pixel written, hence the
        // strict comparison: on 320 x 200 a last line of 320 pixels gives 199 x 320 + 320 =
        // 64,000, which is inside, and one more pixel is not.
        const auto past = [&] {
            if (y * stride + (pos - line_start) > picture_end) notes.outside = true;
        };
        for (int k = *at++; k != 0; --k) {
            // A packet needs its size byte and at least one data byte, even a fill of size 0. The
            // reach of the line is noted before returning, and the comma puts the copy of notes
            // last, so that both flags are in it.
            if (end - at < 2) return past(), notes.cut = true, notes;
            const auto size = static_cast<std::int8_t>(*at++);
            if (size >= 0) {
                const std::uint8_t v = *at++;
                for (int i = 0; i < size; ++i) px[pos++ % area] = v;
            } else {
                // size is promoted to int before the negation, so -128 becomes 128 without
                // overflow.
                const auto n = static_cast<std::ptrdiff_t>(-size);
                const std::ptrdiff_t got = std::min(n, end - at);
                for (std::ptrdiff_t i = 0; i < got; ++i) px[pos++ % area] = *at++;
                if (got < n) return past(), notes.cut = true, notes;
            }
        }
        past();
    }
    return notes;
}

// Lines of every shape a byte-run payload can have: runs of every length,
// both kinds mixed, lines that cover their row exactly, fall short of it by
// a few bytes (so that a store past a packet's end would show), run on into
// the next row or far past it, size-0 fills, no packets, and more packets
// than a line needs.
Bytes random_byte_run(std::mt19937& rng, int width, int lines) {
    Bytes out;
    for (int y = 0; y < lines; ++y) {
        // Shapes 0 and 7 cover the row exactly, and 5 and 6 aim for it too but change the kind of
        // packets. The others move the target: 1 to 17 pixels short, 1 to 40 over, 0 to 19 in all,
        // or three rows and up to 99 more.
        const int shape = static_cast<int>(rng() % 8);
        int target = width;  // the pixels the line's packets cover
        if (shape == 1) target = width - 1 - static_cast<int>(rng() % 17);
        if (shape == 2) target = width + 1 + static_cast<int>(rng() % 40);
        if (shape == 3) target = static_cast<int>(rng() % 20);
        if (shape == 4) target = width * 3 + static_cast<int>(rng() % 100);
        // On narrow canvases shape 1 can go below zero: width 5 gives 4 down to -12. A target of 0
        // leaves the line without packets.
        target = std::max(target, 0);
        Bytes line;
        int packets = 0;
        int covered = 0;
        // The cap of 127 keeps n within a positive signed size, since the same n may become a fill
        // or a literal.
        const int most = shape == 5 ? 1 + static_cast<int>(rng() % 4) : 127;  // short runs only
        // The packet count is one byte, so the loop stops at 250 even if the row is not covered
        // yet. With runs of 1 to 4 pixels a row of 1,000 needs at least 250 packets and so tends
        // to end short.
        while (covered < target && packets < 250) {
            const int n =
                std::min(target - covered, 1 + static_cast<int>(rng() % static_cast<unsigned>(most)));
            if (rng() % 2 == 0) {
                line.push_back(static_cast<std::uint8_t>(n));
                line.push_back(static_cast<std::uint8_t>(rng()));
            } else {
                line.push_back(static_cast<std::uint8_t>(-n));
                for (int i = 0; i < n; ++i) line.push_back(static_cast<std::uint8_t>(rng()));
            }
            covered += n;
            ++packets;
            if (shape == 6 && rng() % 4 == 0 && packets < 250) {  // a fill of size 0 still has its byte
                line.push_back(0);
                line.push_back(static_cast<std::uint8_t>(rng()));
                ++packets;
            }
        }
        out.push_back(static_cast<std::uint8_t>(packets));
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

TEST(ByteRun, BlockStoresMatchByteByByteOnEveryLineShape) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Bytes payload = random_byte_run(rng, 320, 200);
        // Cut some payloads short, anywhere, to end the chunk mid-line.
        const std::size_t size = round % 3 == 2 ? rng() % (payload.size() + 1) : payload.size();
        const Bytes body(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
        Canvas c;
        canvas_init(c);
        // The window starts out as random bytes, so that a store beyond a packet's end would
        // seldom match what was there, whatever value it writes. The guards keep their initial
        // content. want is copied afterwards, so both sides start equal.
        for (std::size_t i = GUARD; i < GUARD + VIDEO_MEMORY_SIZE; ++i)
            c.bytes[i] = static_cast<std::uint8_t>(rng());
        Bytes want = c.bytes;
        const auto block = exact_copy(body);
        byte_run_by_bytes(want.data() + GUARD, VIDEO_MEMORY_SIZE, 320, 200, 64000, block.get(),
                          block.get() + size);
        decode_byte_run(block.get(), block.get() + size, pixels(c), 200);
        ASSERT_EQ(first_difference(c.bytes, want), "same");
    }
}

// Canvases of other shapes (odd widths, rows longer than the picture, an
// area that ends right after the last line), decoded through the canvas
// form: the bytes before, between and after the picture must be exactly
// what plain byte stores leave, also in the last line.
TEST(ByteRun, BlockStoresMatchByteByByteOnOddCanvases) {
    struct Shape {
        std::uint16_t width, height, stride;
        std::uint32_t slack;  // area bytes after the last line's end
    };
    const Shape shapes[] = {{1, 1, 1, 0},      {7, 5, 7, 0},         {17, 9, 17, 0},
                            {33, 20, 40, 3},   {320, 200, 320, 0},   {321, 7, 321, 0},
                            {640, 30, 640, 0}, {1000, 4, 1000, 200}, {5, 300, 5, 0}};
    std::mt19937 rng(77);
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height) + ", round " +
                         std::to_string(round));
            // The last row counts only its width, not its stride. For width 33, height 20, stride
            // 40 and slack 3 the area is 19 x 40 + 33 + 3 = 796 bytes, while the picture ends at
            // 793. Positions wrap at the area, so model and decoder must be given the same value.
            const std::uint32_t area = (shape.height - 1U) * shape.stride + shape.width + shape.slack;
            const Bytes payload = random_byte_run(rng, shape.width, shape.height);
            const std::size_t size = round % 4 == 3 ? rng() % (payload.size() + 1) : payload.size();
            const auto block =
                exact_copy(Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size)));
            Bytes got(GUARD + area + GUARD);
            for (auto& b : got) b = static_cast<std::uint8_t>(rng());
            // got and noted receive the two decoder passes and want the model's; all three start
            // as the same random bytes, guards included.
            Bytes want = got;
            Bytes noted = got;
            const std::uint64_t picture_end = (shape.height - 1ULL) * shape.stride + shape.width;
            const RunNotes model = byte_run_by_bytes(want.data() + GUARD, area, shape.stride, shape.height,
                                                     picture_end, block.get(), block.get() + size);
            std::uint8_t colors[768] = {};
            const VideoScreen s{0,      0,   shape.width, shape.height, shape.stride, got.data() + GUARD,
                                colors, area};
            byte_run(s, Payload{block.get(), block.get() + size}, ChunkNotes{nullptr, 0});
            // The same with notes taken, as tarnwick-tool's reading does.
            RunNotes seen;
            const NoteSink sink{[](void* context, Note what, std::uint32_t, std::uint32_t) {
                                    auto* n = static_cast<RunNotes*>(context);
                                    if (what == Note::data_past_chunk) n->cut = true;
                                    if (what == Note::pixels_outside) n->outside = true;
                                },
                                &seen};
            const VideoScreen t{0,      0,   shape.width, shape.height, shape.stride, noted.data() + GUARD,
                                colors, area};
            byte_run(t, Payload{block.get(), block.get() + size}, ChunkNotes{&sink, 0});
            EXPECT_EQ(first_difference(noted, want), "same");
            EXPECT_EQ(seen.cut, model.cut);
            EXPECT_EQ(seen.outside, model.outside);
            ASSERT_EQ(first_difference(got, want), "same");
        }
    }
}

// The count is in bytes and is halved to whole words, so 64,001 clears 32,000 words and leaves the
// odd byte. 1, -1 and -2 clear nothing. Counts above 65,536 must run on and not wrap, up to
// 128,000 bytes.
TEST(ClearWords, ZeroesTheHalvedCountInWords) {
    const WordCase cases[] = {
        {0, 0},         {1, 0},         {-1, 0},        {-2, 0},        {2, 2},           {3, 2},
        {64000, 64000}, {64001, 64000}, {64002, 64002}, {96000, 96000}, {128000, 128000}, {128001, 128000},
    };
    for (const WordCase& k : cases) {
        SCOPED_TRACE(k.count);
        Bytes buf(GUARD + BIG + GUARD, MARK);
        clear_words(buf.data() + GUARD, static_cast<std::int32_t>(k.count));
        expect_touched_only(buf, k.touched, Bytes(k.touched, 0));
    }
}

TEST(FillWords, StoresTheValueCountTimesLittleEndian) {
    // Two equal bytes cannot show a swapped byte order, which 0x1234 and 0x00FF do: 0x1234 must be
    // stored as 0x34, 0x12.
    const std::uint16_t values[] = {0x1234, 0xABAB, 0x0000, 0x00FF};
    const std::uint16_t counts[] = {0, 1, 3, 32000, 65535};
    for (std::uint16_t value : values) {
        for (std::uint16_t count : counts) {
            SCOPED_TRACE(std::to_string(value) + " x " + std::to_string(count));
            Bytes buf(GUARD + BIG + GUARD, MARK);
            fill_words(value, buf.data() + GUARD, count);
            const Bytes want =
                repeat({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}, count);
            expect_touched_only(buf, 2 * std::size_t{count}, want);
        }
    }
}

TEST(CopyWords, CopiesCountWordsLowestFirst) {
    Bytes source(BIG);
    std::mt19937 rng(3);
    for (auto& b : source) b = static_cast<std::uint8_t>(rng());
    const std::uint16_t counts[] = {0, 1, 3, 32000, 65535};
    for (std::uint16_t count : counts) {
        SCOPED_TRACE(count);
        Bytes buf(GUARD + BIG + GUARD, MARK);
        copy_words(source.data(), buf.data() + GUARD, count);
        // count is promoted to int, so 2 * 65,535 = 131,070 does not wrap at 16 bits and stays
        // within the source's 140,000 bytes.
        expect_touched_only(buf, 2 * std::size_t{count}, Bytes(source.begin(), source.begin() + 2 * count));
    }
}

TEST(ClearFrame, ClearsBytesPerRowTimesHeight) {
    struct Case {
        std::uint16_t bytes_per_row;
        std::uint16_t height;
        std::size_t cleared;
    };
    // The product is cleared in whole words, so an odd one loses its last byte: 7 x 3 = 21 clears
    // 20 and 1 x 1 clears none. A zero in either field clears nothing.
    const Case cases[] = {{320, 200, 64000}, {10, 3, 30}, {7, 3, 20}, {0, 200, 0}, {320, 0, 0}, {1, 1, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.bytes_per_row) + " x " + std::to_string(k.height));
        Canvas c;
        canvas_init(c);
        c.screen.bytes_per_row = k.bytes_per_row;
        c.screen.height = k.height;
        const Bytes want = expected_after(c, {fill(0, k.cleared, 0)});
        clear_frame(&c.screen);
        EXPECT_EQ(first_difference(c.bytes, want), "same");
        EXPECT_EQ(c.color_map, Bytes(768, BG));
    }
}

}  // namespace
}  // namespace tw
