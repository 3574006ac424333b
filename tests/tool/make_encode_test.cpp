// The encoder of make on its own: every record it writes decoded with the
// player's and the tool's decoders, and with FFmpeg and Pillow, gives exactly
// the intended picture, each
// line's encoding is as short as an exhaustive search finds, the file's
// header and record limits hold, and the file is the same whatever threads
// the system gives.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fli/canvas.h"
#include "fli/decoder.h"
#include "fli/format.h"
#include "shared/flic_encode.h"
#include "tool_support.h"

namespace tw::enctest {
namespace {

using enc::Bytes;
using enc::Format;
using enc::Picture;

// The canvas the tool reads into: FLI's 64 KiB window, or one of the
// picture's size.
void canvas_init(Canvas& c, Format f, int w, int h) {
    if (f == Format::fli) {
        canvas_fli(c);
    } else {
        ASSERT_TRUE(canvas_flc(c, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)));
    }
}

// The shapes that a well-known decoder misreads, none of which the encoder
// writes: a record whose last chunk is shorter than 10 bytes (Pillow refuses
// the record), FLI_COPY in an FLC whose width is not a multiple of 4 (FFmpeg
// skips it), DELTA_FLC's last-pixel opcode (FFmpeg drops it). The ring
// frame may end in a short chunk: Pillow stops before it. Gives what is
// wrong with the record, or "".
std::string misread_shape(const std::uint8_t* record, std::size_t size, bool flc, int width,
                          bool ring = false) {
    const unsigned count = get_u16(record + 6);
    std::size_t at = 16;
    std::size_t last = 0;
    for (unsigned c = 0; c < count; ++c) {
        if (at + 6 > size) return "chunk " + std::to_string(c + 1) + " past the record";
        const std::size_t length = get_u32(record + at);
        const unsigned type = get_u16(record + at + 4);
        if (length < 6 || at + length > size) return "chunk " + std::to_string(c + 1) + " of a wrong size";
        if (flc && type == FLI_COPY && width % 4 != 0) return "FLI_COPY at a width not a multiple of 4";
        if (flc && type == DELTA_FLC) {
            // Per line: opcode words (line skips, the last pixel), then the
            // packet count and the packets.
            const std::uint8_t* p = record + at + 6;
            const std::uint8_t* end = record + at + length;
            unsigned lines = get_u16(p);
            p += 2;
            while (lines > 0 && p + 2 <= end) {
                const unsigned word = get_u16(p);
                p += 2;
                if ((word & 0xC000U) == 0xC000U) continue;
                if ((word & 0xC000U) == 0x8000U) return "DELTA_FLC's last-pixel opcode";
                for (unsigned k = 0; k < word && p + 2 <= end; ++k) {
                    const auto n = static_cast<std::int8_t>(p[1]);
                    p += 2 + (n >= 0 ? 2 * static_cast<std::size_t>(n) : 2);
                }
                --lines;
            }
        }
        last = length;
        at += length;
    }
    if (count > 0 && last < 10 && !ring) return "the last chunk is " + std::to_string(last) + " bytes";
    return "";
}

// The file read by two decoders written elsewhere: FFmpeg gives every
// record's indices and colours (the ring frame's too; 6-bit colours widened
// as v << 2 | v >> 4), Pillow every picture's indices (it stops before the
// ring frame, and its later palettes are not the file's). A reader not
// installed is passed over.
void expect_references_agree(const Bytes& file, const enc::Settings& s,
                             const std::vector<Picture>& pictures) {
    static const bool ffmpeg = tooltest::have_program("ffmpeg");
    static const bool pillow = tooltest::have_pillow();
    if (!ffmpeg && !pillow) return;
    const std::string path = tooltest::write_temp(s.format == Format::flc ? "made.flc" : "made.fli", file);
    const std::size_t pixels = pictures[0].pixels.size();
    const auto want = [&](std::size_t r) -> const Picture& { return pictures[r % pictures.size()]; };
    if (ffmpeg) {
        const tooltest::Result ff =
            tooltest::run({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-fps_mode", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", "pal8", "-"});
        EXPECT_EQ(ff.status, 0) << ff.err;
        EXPECT_EQ(ff.err, "") << "FFmpeg complains";
        const std::size_t frame = pixels + 1024;
        ASSERT_EQ(ff.out.size(), (pictures.size() + 1) * frame) << "FFmpeg's records";
        for (std::size_t r = 0; r <= pictures.size(); ++r) {
            const auto* f = reinterpret_cast<const std::uint8_t*>(ff.out.data()) + r * frame;
            ASSERT_EQ(std::memcmp(f, want(r).pixels.data(), pixels), 0) << "FFmpeg: record " << r + 1;
            for (int c = 0; c < 256; ++c) {
                for (int k = 0; k < 3; ++k) {
                    const std::uint8_t v = want(r).palette[3 * c + k];
                    const int shown = s.format == Format::flc ? v : (v << 2) | (v >> 4);
                    ASSERT_EQ(f[pixels + 4 * c + 2 - k], shown)
                        << "FFmpeg: record " << r + 1 << ", colour " << c;
                }
            }
        }
    }
    if (pillow) {
        const tooltest::Result py = tooltest::pillow_indices(path);
        EXPECT_EQ(py.status, 0) << py.err;
        ASSERT_EQ(py.out.size(), pictures.size() * pixels) << "Pillow's pictures";
        for (std::size_t r = 0; r < pictures.size(); ++r) {
            ASSERT_EQ(std::memcmp(py.out.data() + r * pixels, pictures[r].pixels.data(), pixels), 0)
                << "Pillow: picture " << r + 1;
        }
    }
}

// Decodes a whole file record by record and checks every picture against
// the intended one (the ring frame against the first), and every record's
// shape.
void expect_round_trip(const enc::Settings& s, const std::vector<Picture>& pictures) {
    enc::Encoder e;
    enc::encoder_begin(e, s);
    for (const Picture& p : pictures) enc::encoder_add(e, p);
    const Bytes file = enc::encoder_finish(e);
    ASSERT_GE(file.size(), 128U);
    const bool flc = s.format == Format::flc;
    EXPECT_EQ(get_u32(file.data()), file.size());
    EXPECT_EQ(get_u16(file.data() + 4), flc ? FLC_MAGIC : FLI_MAGIC);
    EXPECT_EQ(get_u16(file.data() + 6), pictures.size());
    EXPECT_EQ(get_u16(file.data() + 8), s.width);
    EXPECT_EQ(get_u16(file.data() + 10), s.height);
    Canvas c;
    canvas_init(c, s.format, s.width, s.height);
    // The first record is drawn over whatever the screen holds.
    std::fill(c.pixels.begin(), c.pixels.end(), 0x5A);
    c.s.unused1 = static_cast<std::uint16_t>(s.height);  // FLC: every row may hold something
    const ChunkTable& table = flc ? FLC_CHUNKS : FLI_CHUNKS;
    std::size_t at = 128;
    for (std::size_t r = 0; r <= pictures.size(); ++r) {
        SCOPED_TRACE("record " + std::to_string(r + 1));
        ASSERT_LE(at + 16, file.size());
        const auto size = static_cast<std::size_t>(frame_size(file.data() + at));
        ASSERT_EQ(frame_magic(file.data() + at), FRAME_MAGIC);
        ASSERT_LE(at + size, file.size());
        if (!flc) {
            ASSERT_LE(size, static_cast<std::size_t>(FRAME_SIZE_MAX));
        }
        if (flc && r == 1) {
            EXPECT_EQ(get_u32(file.data() + 84), at);
        }
        EXPECT_EQ(misread_shape(file.data() + at, size, flc, s.width, r == pictures.size()), "");
        walk_frame(table, &c.s, file.data() + at, static_cast<std::uint32_t>(size), 0, nullptr);
        const Picture& want = r < pictures.size() ? pictures[r] : pictures[0];
        for (int y = 0; y < s.height; ++y) {
            ASSERT_EQ(std::memcmp(c.pixels.data() + static_cast<std::size_t>(y) * s.width,
                                  want.pixels.data() + static_cast<std::size_t>(y) * s.width,
                                  static_cast<std::size_t>(s.width)),
                      0)
                << "line " << y;
        }
        ASSERT_EQ(std::memcmp(c.colors.data(), want.palette.data(), 768), 0) << "colours";
        at += size;
    }
    EXPECT_EQ(at, file.size());
    if (flc) {
        EXPECT_EQ(get_u32(file.data() + 80), 128U);
    }
    expect_references_agree(file, s, pictures);
}

Picture blank(int w, int h) {
    Picture p;
    p.pixels.assign(static_cast<std::size_t>(w) * h, 0);
    return p;
}

void grey_palette(Picture& p, int top) {
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 3; ++k) p.palette[3 * i + k] = static_cast<std::uint8_t>(i * top / 255);
    }
}

struct Case {
    std::string name;
    Format format;
    int width;
    int height;
    std::function<std::vector<Picture>(int, int, std::mt19937&)> make;
};

// Scenes that reach every kind of record and every packet limit.
std::vector<Picture> moving_boxes(int w, int h, std::mt19937& rng) {
    std::vector<Picture> out;
    Picture p = blank(w, h);
    grey_palette(p, 63);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((x + y) / 7);
    for (int n = 0; n < 8; ++n) {
        const int bx = static_cast<int>(rng() % static_cast<unsigned>(w));
        const int by = static_cast<int>(rng() % static_cast<unsigned>(h));
        for (int y = by; y < std::min(h, by + 9); ++y)
            for (int x = bx; x < std::min(w, bx + 13); ++x)
                p.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(200 + n);
        out.push_back(p);
        if (n == 3) out.push_back(p);  // an identical picture
    }
    return out;
}

std::vector<Picture> noise(int w, int h, std::mt19937& rng) {
    std::vector<Picture> out;
    for (int n = 0; n < 3; ++n) {
        Picture p = blank(w, h);
        grey_palette(p, 63);
        for (auto& v : p.pixels) v = static_cast<std::uint8_t>(rng());
        out.push_back(p);
    }
    return out;
}

// Sparse changes far apart on long lines (skips past 255, runs past 128),
// pairs of colours (word runs), single pixels, black pictures.
std::vector<Picture> sparse_and_runs(int w, int h, std::mt19937& rng) {
    std::vector<Picture> out;
    Picture p = blank(w, h);
    grey_palette(p, 63);
    out.push_back(p);  // all black first
    for (int n = 0; n < 10; ++n) {
        const int kind = n % 5;
        for (int y = 0; y < h; y += 1 + static_cast<int>(rng() % 4)) {
            std::uint8_t* line = p.pixels.data() + static_cast<std::size_t>(y) * w;
            if (kind == 0) {
                line[rng() % static_cast<unsigned>(w)] = static_cast<std::uint8_t>(rng());
            } else if (kind == 1) {
                const int x0 = static_cast<int>(rng() % static_cast<unsigned>(w));
                const int len = static_cast<int>(rng() % 400);
                const auto v = static_cast<std::uint8_t>(rng());
                for (int x = x0; x < std::min(w, x0 + len); ++x) line[x] = v;
            } else if (kind == 2) {
                const int x0 = static_cast<int>(rng() % static_cast<unsigned>(w));
                const auto a = static_cast<std::uint8_t>(rng());
                const auto b = static_cast<std::uint8_t>(rng());
                for (int x = x0; x < std::min(w, x0 + 300); ++x) line[x] = (x - x0) % 2 == 0 ? a : b;
            } else if (kind == 3) {
                line[w - 1] = static_cast<std::uint8_t>(line[w - 1] + 1);  // the last column alone
            } else {
                for (int x = 0; x < w; x += 2 + static_cast<int>(rng() % 3))
                    line[x] = static_cast<std::uint8_t>(rng() % 3);
            }
        }
        out.push_back(p);
    }
    out.push_back(blank(w, h));  // black again, with the same palette
    out.back().palette = p.palette;
    return out;
}

std::vector<Picture> palette_changes(int w, int h, std::mt19937& rng) {
    std::vector<Picture> out;
    Picture p = blank(w, h);
    for (auto& v : p.pixels) v = static_cast<std::uint8_t>(rng() % 16);
    grey_palette(p, 63);
    out.push_back(p);
    p.palette[3 * 5] = 1;  // one colour
    out.push_back(p);
    for (int i = 0; i < 256; i += 2)
        p.palette[3 * i + 1] = static_cast<std::uint8_t>(63 - p.palette[3 * i + 1]);
    out.push_back(p);  // every other colour
    p.palette[3 * 255 + 2] = 0;
    p.pixels[7] = 9;
    out.push_back(p);  // the last colour and a pixel
    return out;
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EveryRecordGivesItsPicture) {
    const Case& c = GetParam();
    std::mt19937 rng(1234);
    std::vector<Picture> pictures = c.make(c.width, c.height, rng);
    if (c.format == Format::flc) {
        // 8-bit colours: spread the 6-bit greys.
        for (Picture& p : pictures)
            for (auto& v : p.palette) v = static_cast<std::uint8_t>(v * 4 + 3);
    }
    enc::Settings s;
    s.format = c.format;
    s.width = c.width;
    s.height = c.height;
    s.jobs = 3;
    expect_round_trip(s, pictures);
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Format f : {Format::fli, Format::flc}) {
        const std::string tag = f == Format::fli ? "fli_" : "flc_";
        all.push_back({tag + "boxes", f, 320, 200, moving_boxes});
        all.push_back({tag + "noise", f, 320, 200, noise});
        all.push_back({tag + "sparse_runs", f, 320, 200, sparse_and_runs});
        all.push_back({tag + "palettes", f, 320, 200, palette_changes});
    }
    for (const auto& [w, h] :
         std::vector<std::pair<int, int>>{{1, 1}, {3, 5}, {7, 2}, {101, 37}, {1000, 9}, {2047, 3}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        all.push_back({"flc_sparse_runs_" + size, Format::flc, w, h, sparse_and_runs});
        all.push_back({"flc_noise_" + size, Format::flc, w, h, noise});
        all.push_back({"flc_boxes_" + size, Format::flc, w, h, moving_boxes});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Encoder, RoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// A mostly black picture after a detailed one: clearing the screen and
// drawing the rest from black is smaller than changing every pixel, and it
// is chosen for any record, not only the first; the file decodes right.
TEST(Records, ClearedAndDrawnFromBlackWhenThatIsSmaller) {
    for (const Format f : {Format::fli, Format::flc}) {
        SCOPED_TRACE(f == Format::fli ? "fli" : "flc");
        std::mt19937 rng(7);
        Picture detailed = blank(320, 200);
        for (auto& v : detailed.pixels) v = static_cast<std::uint8_t>(1 + rng() % 200);
        Picture dark = blank(320, 200);
        for (int y = 90; y < 110; ++y) {
            for (int x = 150; x < 170; ++x)
                dark.pixels[static_cast<std::size_t>(y) * 320 + x] = static_cast<std::uint8_t>(rng());
        }
        enc::Settings s;
        s.format = f;
        enc::Counts n;
        const Bytes record = enc::encode_record(s, &detailed, dark, &n);
        EXPECT_EQ(n.black_delta, 1);
        Bytes lc;
        ASSERT_TRUE(enc::lc_payload(detailed.pixels.data(), dark.pixels.data(), 320, 200, lc));
        EXPECT_LT(record.size(), 16 + 6 + lc.size());
        expect_round_trip(s, {detailed, dark, detailed});
    }
}

// Records whose smallest chunks would leave a chunk of fewer than 10 bytes
// last, which Pillow refuses: the palette chunk goes last instead, at the
// same size, and a short chunk alone is padded to 10 bytes, but in the ring
// frame.
TEST(Records, NoRecordEndsInAChunkPillowRefuses) {
    struct Shape {
        const char* name;
        Format format;
        int width, height;
        bool first;                      // the first record, drawn from nothing
        std::vector<std::uint8_t> from;  // the picture before (not first)
        std::vector<std::uint8_t> to;
        bool palette_changes;
        std::vector<unsigned> types;  // the chunks written, in order
        std::size_t size;             // the record's bytes
        bool ring = false;            // the ring frame
    };
    const std::vector<std::uint8_t> black(64000, 0);
    std::vector<std::uint8_t> lines(64000, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<std::uint8_t>(i / 320 % 7);
    const std::vector<Shape> shapes = {
        // A black picture first: FLI_BLACK, then the whole palette.
        {"fli black first",
         Format::fli,
         320,
         200,
         true,
         {},
         black,
         true,
         {FLI_BLACK, FLI_COLOR},
         16 + 6 + 778},
        {"fli black later", Format::fli, 320, 200, false, lines, black, false, {FLI_BLACK}, 16 + 10},
        {"fli black and a colour",
         Format::fli,
         320,
         200,
         false,
         lines,
         black,
         true,
         {FLI_BLACK, FLI_COLOR},
         16 + 6 + 13},
        {"flc black later", Format::flc, 320, 200, false, lines, black, false, {FLI_BLACK}, 16 + 10},
        // A byte run of one pixel is 9 bytes: before the palette, or padded.
        {"flc 1x1 first", Format::flc, 1, 1, true, {}, {7}, true, {FLI_BRUN, COLOR_256}, 16 + 9 + 778},
        {"flc 1x1 later", Format::flc, 1, 1, false, {7}, {9}, false, {FLI_BRUN}, 16 + 10},
        {"flc 2x1 later", Format::flc, 2, 1, false, {7, 8}, {9, 10}, false, {FLI_BRUN}, 16 + 10},
        {"flc 4x1 later", Format::flc, 4, 1, false, {7, 8, 9, 10}, {1, 2, 3, 4}, false, {FLI_COPY}, 16 + 10},
        // The ring frame, which Pillow does not read, keeps its size.
        {"fli ring frame black",
         Format::fli,
         320,
         200,
         false,
         lines,
         black,
         false,
         {FLI_BLACK},
         16 + 6,
         true},
        {"fli ring frame black and a colour",
         Format::fli,
         320,
         200,
         false,
         lines,
         black,
         true,
         {FLI_BLACK, FLI_COLOR},
         16 + 6 + 13,
         true},
        {"flc 1x1 ring frame", Format::flc, 1, 1, false, {7}, {9}, false, {FLI_BRUN}, 16 + 9, true},
    };
    for (const Shape& c : shapes) {
        SCOPED_TRACE(c.name);
        enc::Settings s;
        s.format = c.format;
        s.width = c.width;
        s.height = c.height;
        Picture before = blank(c.width, c.height);
        if (!c.first) before.pixels = c.from;
        Picture after = before;
        after.pixels = c.to;
        if (c.palette_changes) after.palette[3 * 9] = 5;
        const Bytes record = enc::encode_record(s, c.first ? nullptr : &before, after, nullptr, c.ring);
        EXPECT_EQ(record.size(), c.size);
        std::vector<unsigned> types;
        for (std::size_t at = 16; at + 6 <= record.size(); at += get_u32(record.data() + at))
            types.push_back(get_u16(record.data() + at + 4));
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(misread_shape(record.data(), record.size(), c.format == Format::flc, c.width, c.ring), "");
        if (c.first || c.ring) continue;
        // The record still gives the picture.
        expect_round_trip(s, {before, after, before});
    }
}

// A small FLC of 40 pictures on jobs threads.
enc::Bytes encode_on(int jobs, std::size_t* threads_made = nullptr) {
    enc::Settings s;
    s.format = enc::Format::flc;
    s.width = 64;
    s.height = 48;
    s.jobs = jobs;
    enc::Encoder e;
    enc::encoder_begin(e, s);
    if (threads_made != nullptr) *threads_made = e.threads.size();
    for (int n = 0; n < 40; ++n) {
        enc::Picture p = enc::encoder_picture(e);
        for (std::size_t i = 0; i < p.pixels.size(); ++i)
            p.pixels[i] = static_cast<std::uint8_t>((i / 7 + static_cast<std::size_t>(n) * (i % 5)) % 19);
        for (int c = 0; c < 768; ++c) p.palette[c] = static_cast<std::uint8_t>(c * 3 + n / 10);
        enc::encoder_add(e, std::move(p));
    }
    return enc::encoder_finish(e);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWICK_RESERVES_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_RESERVES_ADDRESS_SPACE 1
#endif
#endif

// In a child: encodes on 64 threads with address space for the pictures
// and megabytes more, too little for even one thread's stack of 8 MB, and
// exits 0 when no thread could be made and the file is the one wanted.
[[maybe_unused]] void encode_with_little_room(const enc::Bytes& want) {
    long pages = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr || std::fscanf(f, "%ld", &pages) != 1) std::_Exit(3);
    std::fclose(f);
    const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (rlim_t{4} << 20);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
    std::size_t made = 0;
    const enc::Bytes got = encode_on(64, &made);
    if (made != 0) std::_Exit(6);
    std::_Exit(got == want ? 0 : 5);
}

// Threads need address space for their stacks: with too little of it left,
// the system makes none of the 64 asked for, and this thread encodes.
TEST(Encoder, FewerThreadsThanAskedMakeTheSameFile) {
#ifdef TARNWICK_RESERVES_ADDRESS_SPACE
    GTEST_SKIP() << "the sanitizers reserve address space that a limit on it would break";
#else
    const enc::Bytes want = encode_on(1);
    ASSERT_FALSE(want.empty());
    // A fresh process: a forked one could reuse the stacks of threads that
    // earlier tests ended, and need no new address space for them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(encode_with_little_room(want), ::testing::ExitedWithCode(0), "");
#endif
}

// ---- Exhaustive references for the line searches ----

constexpr int INF = 1 << 28;

// One line's shortest packets by trying every skip and every packet length:
// FLI_LC with unit 1 (literals of 0..127 bytes, runs of 1..128 of a byte),
// DELTA_FLC without the last-pixel opcode with unit 2 (the same counts of
// words, packets inside the line).
int line_reference(const std::uint8_t* b, const std::uint8_t* a, int w, int unit) {
    std::vector<int> boundary(static_cast<std::size_t>(w) + 1, INF);
    boundary[0] = 0;
    int best = INF;
    for (int x = 0; x <= w; ++x) {
        if (boundary[x] >= INF) continue;
        bool rest_same = true;
        for (int k = x; k < w; ++k) rest_same = rest_same && b[k] == a[k];
        if (rest_same) best = std::min(best, boundary[x]);
        for (int skip = 0; skip <= 255 && x + skip <= w; ++skip) {
            if (skip > 0 && b[x + skip - 1] != a[x + skip - 1]) break;
            const int y = x + skip;
            for (int n = 0; n <= 127 && y + unit * n <= w; ++n) {
                boundary[y + unit * n] = std::min(boundary[y + unit * n], boundary[x] + 2 + unit * n);
            }
            for (int n = 1; n <= 128 && y + unit * n <= w; ++n) {
                bool repeats = true;
                for (int k = 0; k < unit; ++k) repeats = repeats && a[y + unit * (n - 1) + k] == a[y + k];
                if (!repeats) break;
                boundary[y + unit * n] = std::min(boundary[y + unit * n], boundary[x] + 2 + unit);
            }
        }
    }
    return best;
}

// FLI_BRUN, one line covered exactly.
int brun_reference(const std::uint8_t* a, int w) {
    std::vector<int> cost(static_cast<std::size_t>(w) + 1, INF);
    cost[0] = 0;
    for (int x = 0; x < w; ++x) {
        for (int n = 1; n <= 128 && x + n <= w; ++n) cost[x + n] = std::min(cost[x + n], cost[x] + 1 + n);
        for (int n = 1; n <= 127 && x + n <= w && a[x + n - 1] == a[x]; ++n)
            cost[x + n] = std::min(cost[x + n], cost[x] + 2);
    }
    return cost[w];
}

// Lines that make the limits matter: few colours, long equal stretches,
// unchanged gaps of every length; with many colours, changed stretches with
// few or no equal neighbours.
void random_line(std::mt19937& rng, int w, Bytes& before, Bytes& after, bool many = false) {
    before.assign(static_cast<std::size_t>(w), 0);
    after.assign(static_cast<std::size_t>(w), 0);
    const unsigned colours = many ? 2 + rng() % 250 : 1 + rng() % 3;
    for (int x = 0; x < w;) {
        const int len = 1 + static_cast<int>(rng() % (rng() % 2 == 0 ? 4 : 300));
        const auto v = static_cast<std::uint8_t>(rng() % colours);
        const bool same = rng() % 3 == 0;
        for (int k = x; k < std::min(w, x + len); ++k) {
            before[k] = static_cast<std::uint8_t>(rng() % colours);
            const bool own = rng() % (many ? 2 : 4) == 0;
            after[k] = same ? before[k] : (own ? static_cast<std::uint8_t>(rng() % colours) : v);
        }
        x += len;
    }
}

TEST(LineSearch, AsShortAsAnExhaustiveSearch) {
    std::mt19937 rng(99);
    Bytes before, after, payload;
    for (int trial = 0; trial < 600; ++trial) {
        const int w =
            trial % 300 < 200 ? 1 + static_cast<int>(rng() % 40) : 200 + static_cast<int>(rng() % 700);
        random_line(rng, w, before, after, trial >= 300);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", width " + std::to_string(w));
        if (before == after) continue;
        const int lc = line_reference(before.data(), after.data(), w, 1);
        if (enc::lc_payload(before.data(), after.data(), w, 1, payload)) {
            EXPECT_EQ(static_cast<int>(payload.size()), 4 + 1 + lc);  // line header, count byte
            EXPECT_LE(enc::lc_floor(before.data(), after.data(), w, 1), payload.size());
        } else {
            EXPECT_GT(w, 255) << "only lines of more than 255 packets are refused";
        }
        const int brun = brun_reference(after.data(), w);
        ASSERT_TRUE(enc::brun_payload(after.data(), w, 1, payload));
        if (w <= 255) {
            EXPECT_EQ(static_cast<int>(payload.size()), 1 + brun);
        }
        EXPECT_LE(enc::brun_floor(after.data(), w, 1), payload.size());
        const int delta = line_reference(before.data(), after.data(), w, 2);
        // Word packets inside the line: at an odd width a changed last
        // pixel cannot be reached, and the payload is refused.
        EXPECT_EQ(enc::delta_flc_payload(before.data(), after.data(), w, 1, payload), delta < INF);
        if (delta < INF) {
            EXPECT_EQ(static_cast<int>(payload.size()), 2 + 2 + delta);
        }
    }
}

// The last pixel of an odd width is reached by a word packet from the pixel
// before it, never by the last-pixel opcode, which FFmpeg drops; a picture 1
// pixel wide has no such packet, and its record takes another chunk.
TEST(LineSearch, NoLastPixelOpcode) {
    const Bytes before = {1, 2, 3, 4, 5};
    Bytes after = before;
    after[4] = 9;
    Bytes payload;
    ASSERT_TRUE(enc::delta_flc_payload(before.data(), after.data(), 5, 1, payload));
    // One line, one packet: skip 3, one word (pixels 3 and 4).
    const Bytes want = {1, 0, 1, 0, 3, 1, 4, 9};
    EXPECT_EQ(payload, want);
    const Bytes one = {7};
    const Bytes other = {8};
    EXPECT_FALSE(enc::delta_flc_payload(one.data(), other.data(), 1, 1, payload));
    enc::Settings s;
    s.format = Format::flc;
    s.width = 5;
    s.height = 1;
    Picture p = blank(5, 1);
    p.pixels = before;
    Picture q = p;
    q.pixels = after;
    q.pixels[4] = 9;
    enc::Counts n;
    const Bytes record = enc::encode_record(s, &p, q, &n);
    EXPECT_EQ(n.delta_flc, 0);
    EXPECT_EQ(misread_shape(record.data(), record.size(), true, 5), "");
}

TEST(Palette, OnlyTheChangedRanges) {
    std::array<std::uint8_t, 768> a{};
    std::array<std::uint8_t, 768> b{};
    EXPECT_TRUE(enc::color_delta(a.data(), b.data()).empty());
    b[3 * 10] = 1;
    b[3 * 11 + 2] = 1;
    b[3 * 255] = 7;
    const Bytes d = enc::color_delta(a.data(), b.data());
    // Two packets: skip 10, 2 colours; skip 243, 1 colour.
    const Bytes want = {2, 0, 10, 2, 1, 0, 0, 0, 0, 1, 243, 1, 7, 0, 0};
    EXPECT_EQ(d, want);
    b.fill(3);
    const Bytes all = enc::color_delta(a.data(), b.data());
    ASSERT_EQ(all.size(), 2U + 2 + 768);
    EXPECT_EQ(all[3], 0) << "256 colours are written as a count of 0";
}

TEST(Records, TheLargestFliRecordFitsThePlayersBuffer) {
    enc::Settings s;
    std::mt19937 rng(5);
    Picture a = blank(320, 200);
    Picture b = blank(320, 200);
    for (auto& v : b.pixels) v = static_cast<std::uint8_t>(rng());
    for (int i = 0; i < 256; i += 2) b.palette[3 * i] = 9;  // 128 packets of colours
    const Bytes r = enc::encode_record(s, &a, b);
    EXPECT_LE(r.size(), static_cast<std::size_t>(FRAME_SIZE_MAX));
    const Bytes first = enc::encode_record(s, nullptr, b);
    EXPECT_LE(first.size(), static_cast<std::size_t>(FRAME_SIZE_MAX));
}

}  // namespace
}  // namespace tw::enctest
