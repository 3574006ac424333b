// The FLI writer that builds every fixture: its payload encoders decode back
// to what they were given, its animations hold the records in the order and
// shape the player expects, and FFmpeg, as an independent decoder, sees the
// same pictures in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>

#include <unistd.h>

#include "decode_canvas.h"
#include "fli/decoder.h"
#include "fli/pixels.h"
#include "fli/vga_screen.h"
#include "platform/vga_dac.h"
#include "support/fake_machine.h"

namespace tw {
namespace {

using namespace tw::testing;
using fliw::Picture;

// 320 x 200 = 64000, so 63999 is the bottom right pixel.
constexpr std::size_t N = fliw::PIXELS;

// The generator and seed are fixed, so a picture is the same on every run. Values stay below
// colours, which must be 1 to 256; a small number gives more runs of equal pixels.
Bytes noise(unsigned seed, unsigned colours) {
    std::mt19937 rng(seed);
    Bytes p(N);
    for (auto& b : p) b = static_cast<std::uint8_t>(rng() % colours);
    return p;
}

// Line y is made of runs of (y % 131) + 1 equal pixels: every run length from
// 1 to 131 appears, across the 127- and 128-pixel packet limits.
Bytes runs() {
    Bytes p(N);
    for (std::size_t y = 0; y < 200; ++y) {
        const std::size_t len = y % 131 + 1;
        for (std::size_t x = 0; x < 320; ++x)
            p[y * 320 + x] = static_cast<std::uint8_t>((x / len) % 2 ? y : 255 - y);
    }
    return p;
}

// Works on its own copy, so the picture passed in stays usable as the "before" side. Positions are
// not checked and must lie inside the picture.
Bytes with(Bytes p, std::initializer_list<std::pair<std::size_t, std::uint8_t>> changes) {
    for (auto [at, v] : changes) p[at] = v;
    return p;
}

TEST(Writer, ByteRunPayloadsDecodeToTheirPicture) {
    const Bytes pictures[] = {noise(1, 256),  noise(2, 3),
                              runs(),         Bytes(N, 0),
                              Bytes(N, 0xFF), with(Bytes(N, 9), {{0, 1}, {319, 2}, {320, 3}, {63999, 4}})};
    for (const Bytes& picture : pictures) {
        const Bytes payload = fliw::brun_payload(picture);
        // Every line record covers exactly 320 pixels.
        std::size_t at = 0;
        // Walks the payload independently of the decoder. A line starts with its packet count; in
        // each packet a size of 0 or more repeats the one byte that follows, and a negative size
        // is followed by that many separate pixels. A size byte 0xFD is -3: it covers 3 pixels and
        // 3 bytes are stepped over.
        for (int y = 0; y < 200; ++y) {
            int covered = 0;
            for (int k = payload[at++]; k > 0; --k) {
                const auto size = static_cast<std::int8_t>(payload[at++]);
                covered += size >= 0 ? size : -size;
                at += size >= 0 ? 1 : static_cast<std::size_t>(-size);
            }
            ASSERT_EQ(covered, 320) << "line " << y;
        }
        // Nothing may be left behind the last line.
        ASSERT_EQ(at, payload.size());
        Canvas c;
        canvas_init(c);
        // Built from the canvas before the decoder touches it, so the comparison does not rest on
        // anything the decoder wrote.
        const Bytes want = expected_after(c, {lit(0, picture)});
        decode_byte_run(payload.data(), payload.data() + payload.size(), pixels(c), 200);
        EXPECT_EQ(first_difference(c.bytes, want), "same");
    }
}

TEST(Writer, LineDeltaPayloadsTurnBeforeIntoAfter) {
    // Values stay below 16, so the 100, 101 and 200 written below are real changes wherever they
    // land.
    const Bytes base = noise(3, 16);
    struct Case {
        const char* name;
        Bytes after;
        // The payload opens with the number of the first changed line, which should leave out the
        // equal lines above it.
        std::uint16_t first_line;
    };
    Bytes line_of_one = base;
    std::fill(line_of_one.begin() + 50 * 320, line_of_one.begin() + 51 * 320, std::uint8_t{200});
    // Covers the corners of the picture, a distance too large for a one-byte skip (300 pixels),
    // gaps so short that bridging them may pay, and equal lines between changed ones.
    const Case cases[] = {
        {"top left pixel", with(base, {{0, 100}}), 0},
        {"bottom right pixel", with(base, {{63999, 100}}), 199},
        {"two pixels more than 255 apart on one line", with(base, {{10 * 320, 100}, {10 * 320 + 300, 101}}),
         10},
        {"gaps of one to three unchanged pixels",
         with(base, {{640, 100}, {642, 100}, {645, 100}, {649, 100}}), 2},
        {"a whole line of one value", line_of_one, 50},
        {"lines far apart", with(base, {{5 * 320 + 7, 100}, {190 * 320 + 7, 100}}), 5},
        {"everything", noise(4, 256), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes payload = fliw::lc_payload(base, k.after);
        ASSERT_GE(payload.size(), 4U);
        EXPECT_EQ(get_u16(payload.data()), k.first_line);
        Canvas c;
        canvas_init(c);
        // A delta only makes sense on top of the picture it was made from, so that picture goes in
        // first.
        std::memcpy(pixels(c), base.data(), N);
        const Bytes want = expected_after(c, {lit(0, k.after)});
        decode_line_delta(payload.data(), payload.data() + payload.size(), pixels(c));
        EXPECT_EQ(first_difference(c.bytes, want), "same");
    }
    // Equal pictures give no payload at all, not one with zero lines.
    EXPECT_TRUE(fliw::lc_payload(base, base).empty());
}

// Each delta is applied to a copy of the old map, so entries it wrongly leaves out keep their old
// value and show up in the comparison.
TEST(Writer, ColourDeltasTurnBeforeIntoAfter) {
    const Bytes before = noise(5, 64);
    Bytes before_map(before.begin(), before.begin() + 768);
    auto changed = [&](std::initializer_list<int> entries) {
        Bytes m = before_map;
        // Flips one bit in the middle component of each entry, which guarantees a change and keeps
        // the value below 64. Entry 255 touches byte 766, near the end of the 768-byte map.
        for (int e : entries)
            m[3 * static_cast<std::size_t>(e) + 1] = static_cast<std::uint8_t>(m[3 * e + 1] ^ 0x20);
        return m;
    };
    Bytes all = before_map;
    for (auto& v : all) v = static_cast<std::uint8_t>(v ^ 0x15);
    const Bytes afters[] = {changed({0}), changed({255}), changed({0, 255}), changed({1, 2, 3, 200}), all};
    for (const Bytes& after : afters) {
        const Bytes payload = fliw::color_delta(before_map, after);
        Bytes map = before_map;
        store_colors(payload.data(), payload.data() + payload.size(), map.data());
        EXPECT_EQ(map, after);
    }
    EXPECT_TRUE(fliw::color_delta(before_map, before_map).empty());
    // All 256 changed: one packet whose count byte 0 stands for 256.
    const Bytes payload = fliw::color_delta(before_map, all);
    // Two bytes of packet count, one of skip and one of colour count, then 256 x 3 component
    // bytes: 772 in all.
    EXPECT_EQ(payload.size(), 4U + 768U);
    EXPECT_EQ(payload[3], 0);
}

// The three pictures are chosen so that consecutive ones differ in different ways, to bring out
// different kinds of chunk. The third shares the second's palette, so between those two only
// pixels change.
std::vector<Picture> three_pictures() {
    std::vector<Picture> pics(3);
    pics[0].pixels = runs();
    pics[0].palette = noise(6, 64);
    // noise gives a whole picture's worth of bytes; a palette needs 256 x 3 = 768.
    pics[0].palette.resize(768);
    pics[1] = pics[0];
    for (std::size_t i = 100 * 320; i < 120 * 320; ++i) pics[1].pixels[i] = 77;  // a band: a line delta
    pics[1].palette[3 * 77] = 63;                                                // one colour changes
    pics[2].pixels = noise(7, 256);                                              // everything: a byte run
    pics[2].palette = pics[1].palette;
    return pics;
}

// The records are decoded one after another onto the same canvas, each relying on the picture
// before it. With the ring there are 4 records for 3 pictures, and the header still says 3 frames.
TEST(Writer, AnAnimationHoldsItsRecordsInOrderAndRingsBackToTheStart) {
    const auto pics = three_pictures();
    for (bool ring : {true, false}) {
        SCOPED_TRACE(ring ? "with ring frame" : "without ring frame");
        fliw::AnimationOptions options;
        options.speed = 7;
        options.ring = ring;
        const Bytes file = fliw::animation(pics, options);
        FliHeader h{};
        std::memcpy(h.bytes, file.data(), 128);
        EXPECT_EQ(header_magic(h), FLI_MAGIC);
        EXPECT_EQ(header_frames(h), 3);
        EXPECT_EQ(header_speed(h), 7);
        EXPECT_EQ(header_size(h), file.size());

        fake_reset();
        Canvas c;
        canvas_init(c);
        std::size_t at = 128;
        const std::size_t records = ring ? 4 : 3;
        for (std::size_t r = 0; r < records; ++r) {
            SCOPED_TRACE(r);
            // The 16-byte record header must lie inside the file before its fields are read; the
            // size is checked the same way before the body is used.
            ASSERT_LE(at + 16, file.size());
            const std::uint8_t* rec = file.data() + at;
            ASSERT_EQ(frame_magic(rec), FRAME_MAGIC);
            const auto size = static_cast<std::size_t>(frame_size(rec));
            ASSERT_GE(size, 16U);
            ASSERT_LE(at + size, file.size());
            // Chunks fill the record exactly, each of even size.
            std::size_t chunk_at = 16;
            for (int k = 0; k < frame_chunks(rec); ++k) {
                // A chunk header has 6 bytes, and the size in it is what leads to the next chunk.
                ASSERT_LE(chunk_at + 6, size);
                EXPECT_EQ(chunk_size(rec + chunk_at) % 2, 0U);
                chunk_at += chunk_size(rec + chunk_at);
            }
            EXPECT_EQ(chunk_at, size);
            decode_frame(&c.screen, rec, static_cast<std::uint32_t>(size), 0);
            // Record 3, the ring frame, maps to picture 0: it turns the last picture back into the
            // first.
            const Picture& want = pics[r % 3];
            EXPECT_EQ(first_difference(c.bytes, expected_after(c, {lit(0, want.pixels)})), "same");
            EXPECT_EQ(c.color_map, want.palette);
            at += size;
        }
        // The records fill the file to its end.
        EXPECT_EQ(at, file.size());
    }
}

TEST(Writer, WriteFileWritesExactlyTheBytesAnEmptyListIncluded) {
    for (const Bytes& bytes : {Bytes{}, Bytes{1, 2, 3}}) {
        // mkstemp writes the final name into this array, so it must be writable and made anew for
        // each round.
        char path[] = "/tmp/tarnwick-writer-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        EXPECT_TRUE(fliw::write_file(path, bytes));
        std::FILE* f = std::fopen(path, "rb");
        ASSERT_NE(f, nullptr);
        // The 16 bytes leave room for more than was written, so extra bytes in the file would
        // show.
        Bytes back(16);
        back.resize(std::fread(back.data(), 1, back.size(), f));
        std::fclose(f);
        std::remove(path);
        EXPECT_EQ(back, bytes);
    }
    EXPECT_FALSE(fliw::write_file("/nonexistent-dir/x.fli", {1}));
}

// Runs FFmpeg on the file and gives its frames as RGB, or nothing when FFmpeg
// is not there.
std::vector<Bytes> ffmpeg_frames(const std::string& path, bool& available) {
    available = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    std::vector<Bytes> frames;
    if (!available) return frames;
    // The path stands between single quotes in a shell command and must not contain one.
    const std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return frames;
    // Three bytes per pixel. The loop stops at the first short read, so a partial frame at the end
    // is dropped.
    Bytes frame(N * 3);
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) frames.push_back(frame);
    pclose(pipe);
    return frames;
}

TEST(Writer, FfmpegSeesThePicturesOfAnAnimation) {
    const auto pics = three_pictures();
    char path[] = "/tmp/tarnwick-writer-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(fliw::write_file(path, fliw::animation(pics, {})));
    bool available = false;
    const std::vector<Bytes> frames = ffmpeg_frames(path, available);
    // Removed before the skip and the checks, each of which can leave the test early.
    std::remove(path);
    if (!available) GTEST_SKIP() << "ffmpeg not found";
    // More frames than pictures are accepted, since a decoder may give out the ring frame too.
    ASSERT_GE(frames.size(), pics.size());
    for (std::size_t f = 0; f < pics.size(); ++f) {
        SCOPED_TRACE(f);
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint8_t index = pics[f].pixels[i];
            for (std::size_t k = 0; k < 3; ++k) {
                const int want = widen_6_to_8(pics[f].palette[3 * index + k]);
                const int got = frames[f][3 * i + k];
                // There is more than one way to widen 6 bits to 8: 63 becomes 252 by shifting and
                // 255 by repeating the top bits. The margin allows for such a difference.
                ASSERT_LE(std::abs(got - want), 4) << "pixel " << i << " component " << k;
            }
        }
    }
}

}  // namespace
}  // namespace tw
