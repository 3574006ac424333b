// The FLC chunk table through the one walk: each chunk type on a canvas of
// its own size (rows padded with guard bytes that must stay as they were),
// the 32-bit chunk size, lines that end by the width, and clears that cost
// only what was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fli/decoder.h"
#include "fli/writer.h"

namespace tw {
namespace {

using fliw::Bytes;

constexpr std::uint8_t GUARD = 0xEE;
constexpr std::uint32_t PAD = 3;

struct Canvas {
    std::uint32_t width;
    std::uint32_t height;
    Bytes bytes;
    Bytes colors = Bytes(768 + 16, GUARD);
    VideoScreen s{};
    Canvas(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), bytes(std::size_t{w + PAD} * h + PAD, GUARD) {
        for (std::uint32_t y = 0; y < h; ++y) std::fill_n(at(0, y), w, std::uint8_t{0});
        std::fill_n(colors.begin(), 768, std::uint8_t{0});
        s = VideoScreen{0,
                        0,
                        static_cast<std::uint16_t>(w),
                        static_cast<std::uint16_t>(h),
                        static_cast<std::uint16_t>(w + PAD),
                        at(0, 0),
                        colors.data(),
                        (w + PAD) * h};
    }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &bytes[std::size_t{y} * (width + PAD) + x]; }
    Bytes picture() {
        Bytes p;
        for (std::uint32_t y = 0; y < height; ++y) p.insert(p.end(), at(0, y), at(0, y) + width);
        return p;
    }
    bool guards_intact() {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t k = 0; k < PAD; ++k) {
                if (*at(width + k, y) != GUARD) return false;
            }
        }
        for (std::size_t i = 768; i < colors.size(); ++i) {
            if (colors[i] != GUARD) return false;
        }
        return bytes.back() == GUARD;
    }
};

struct Noted {
    std::vector<Note> notes;
};
void keep_note(void* context, Note what, std::uint32_t, std::uint32_t) {
    static_cast<Noted*>(context)->notes.push_back(what);
}

Noted walk(Canvas& c, const Bytes& record) {
    Noted n;
    const NoteSink sink{keep_note, &n};
    walk_frame(FLC_CHUNKS, &c.s, record.data(), static_cast<std::uint32_t>(record.size()), 0, &sink);
    return n;
}

bool has(const Noted& n, Note what) {
    return std::find(n.notes.begin(), n.notes.end(), what) != n.notes.end();
}

Bytes rows(std::uint32_t w, std::initializer_list<Bytes> lines) {
    Bytes p;
    for (const Bytes& l : lines) {
        EXPECT_EQ(l.size(), w);
        p.insert(p.end(), l.begin(), l.end());
    }
    return p;
}

TEST(FlcChunks, ByteRunLinesEndByTheWidthNotTheCount) {
    struct Case {
        const char* name;
        Bytes payload;
        Bytes want;
        bool outside;
    };
    const Case cases[] = {
        {"count byte 0", {0, 0xFC, 1, 2, 3, 4, 0, 4, 9}, rows(4, {{1, 2, 3, 4}, {9, 9, 9, 9}}), false},
        {"count too small", {1, 2, 5, 2, 6, 1, 4, 7}, rows(4, {{5, 5, 6, 6}, {7, 7, 7, 7}}), false},
        {"count too large", {9, 4, 5, 9, 4, 6}, rows(4, {{5, 5, 5, 5}, {6, 6, 6, 6}}), false},
        {"a packet past the line's end is cut there",
         {1, 6, 5, 2, 2, 1, 2, 2},
         rows(4, {{5, 5, 5, 5}, {1, 1, 2, 2}}),
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(4, 2);
        const Noted n = walk(c, fliw::frame({fliw::chunk(FLI_BRUN, k.payload)}));
        EXPECT_EQ(c.picture(), k.want);
        EXPECT_EQ(has(n, Note::pixels_outside), k.outside);
        EXPECT_TRUE(c.guards_intact());
    }
}

TEST(FlcChunks, LineDeltaAndCopyAtTheWidth) {
    Canvas c(5, 3);
    // Line 1: skip 1, two literal bytes, then a fill of 4 from x 4 (cut at 5).
    const Bytes lc = {1, 0, 1, 0, 2, 1, 2, 7, 8, 1, 0xFC, 9};
    Noted n = walk(c, fliw::frame({fliw::chunk(FLI_LC, lc)}));
    EXPECT_EQ(c.picture(), rows(5, {{0, 0, 0, 0, 0}, {0, 7, 8, 0, 9}, {0, 0, 0, 0, 0}}));
    EXPECT_TRUE(has(n, Note::pixels_outside));
    // Lines below the picture end the chunk.
    n = walk(c, fliw::frame({fliw::chunk(FLI_LC, {2, 0, 2, 0, 1, 0, 1, 4, 1, 0, 1, 5})}));
    EXPECT_EQ(*c.at(0, 2), 4);
    EXPECT_TRUE(has(n, Note::pixels_outside));
    // A copy fills rows as far as it goes.
    n = walk(c, fliw::frame({fliw::chunk(FLI_COPY, {1, 2, 3, 4, 5, 6, 7})}));
    EXPECT_EQ(c.picture(), rows(5, {{1, 2, 3, 4, 5}, {6, 7, 8, 0, 9}, {4, 0, 0, 0, 0}}));
    EXPECT_TRUE(has(n, Note::short_copy));
    EXPECT_TRUE(c.guards_intact());
}

TEST(FlcChunks, ColoursOfEightAndSixBits) {
    Canvas c(2, 2);
    walk(c, fliw::frame({fliw::chunk(COLOR_256, fliw::color_payload({{1, 1, {255, 128, 1}}})),
                         fliw::chunk(FLI_COLOR, fliw::color_payload({{3, 1, {63, 32, 1}}}))}));
    EXPECT_EQ(Bytes(c.colors.begin() + 3, c.colors.begin() + 6), (Bytes{255, 128, 1}));
    EXPECT_EQ(Bytes(c.colors.begin() + 9, c.colors.begin() + 12), (Bytes{255, 130, 4}));
    EXPECT_TRUE(c.guards_intact());
}

TEST(FlcChunks, ChunkSizesAreThirtyTwoBits) {
    // A copy of 70,000 bytes: its size field has a high word, which moves the
    // walk on, and the chunk after it is applied.
    Canvas c(350, 200);
    Bytes pixels(70000, 3);
    const Noted n = walk(c, fliw::frame({fliw::chunk(FLI_COPY, pixels),
                                         fliw::chunk(COLOR_256, fliw::color_payload({{0, 1, {9, 9, 9}}}))}));
    EXPECT_EQ(c.picture(), pixels);
    EXPECT_EQ(c.colors[0], 9);
    EXPECT_FALSE(has(n, Note::chunk_size_high));
    EXPECT_TRUE(c.guards_intact());
}

TEST(FlcChunks, ClearsEveryPixelOfWhatWasWritten) {
    struct Case {
        const char* name;
        Bytes before;  // chunks written before the clear
    };
    const Case cases[] = {
        {"byte run", fliw::chunk(FLI_BRUN, fliw::brun_payload(Bytes(35, 7), 7, 5))},
        {"line delta on the last line", fliw::chunk(FLI_LC, {4, 0, 1, 0, 1, 6, 0xFF, 3})},
        {"copy", fliw::chunk(FLI_COPY, Bytes(35, 1))},
        {"word delta with the last pixel",
         fliw::chunk(DELTA_FLC, fliw::delta_flc_raw({fliw::FlcLine{{3}, 4, {}}}))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c(7, 5);  // odd: the player's word clear would leave the last byte
        walk(c, fliw::frame({k.before}));
        EXPECT_NE(c.picture(), Bytes(35, 0));
        // Chunks before and after a clear in one record, and a clear in a
        // later record.
        walk(c, fliw::frame({fliw::chunk(FLI_BLACK, {}), k.before, fliw::chunk(FLI_BLACK, {})}));
        EXPECT_EQ(c.picture(), Bytes(35, 0));
        walk(c, fliw::frame({k.before}));
        walk(c, fliw::frame({fliw::chunk(FLI_BLACK, {})}));
        EXPECT_EQ(c.picture(), Bytes(35, 0));
        EXPECT_TRUE(c.guards_intact());
    }
}

TEST(FlcChunks, StampsAndUnknownTypesArePassedOver) {
    Canvas c(2, 1);
    walk(c, fliw::frame({fliw::chunk(PSTAMP, Bytes(30, 5)), fliw::chunk(14, {1, 2}),
                         fliw::chunk(FLI_COPY, {4, 5}), fliw::chunk(99, Bytes(9, 9))}));
    EXPECT_EQ(c.picture(), (Bytes{4, 5}));
}

}  // namespace
}  // namespace tw
