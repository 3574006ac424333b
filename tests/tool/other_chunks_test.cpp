// The chunks that later editors and the format's development left in frame
// records: named by info and check, skipped by their size, the picture as
// without them. The compressed FLIC of one editor refused by name, and a
// colour chunk that comes after the picture in the first record applied
// where it stands.
#include <gtest/gtest.h>

#include "flc_fixtures.h"
#include "fli/format.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;
using fliw::chunk;
using fliw::frame;

struct Other {
    std::uint16_t type;
    std::string name;
};

void PrintTo(const Other& o, std::ostream* os) { *os << o.name; }

const std::vector<Other>& others() {
    static const std::vector<Other> list = {
        {1, "development chunk 1"},
        {3, "CEL_DATA"},
        {10, "development chunk 10"},
        {14, "development chunk 14"},
        {18, "PSTAMP"},
        {31, "LABEL"},
        {32, "BMP_MASK"},
        {33, "MLEV_MASK"},
        {34, "SEGMENT"},
        {35, "KEY_IMAGE"},
        {36, "KEY_PAL"},
        {37, "REGION"},
        {38, "WAVE"},
        {39, "USERSTRING"},
        {40, "RGN_MASK"},
        {41, "LABELEX"},
        {42, "SHIFT"},
        {43, "PATHMAP"},
    };
    return list;
}

// Bytes that would be a picture's worth of damage if they were decoded as
// one: a line delta's counts, runs, colours.
Bytes junk(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x40 + i * 37);
    return b;
}

// Two pictures and the ring frame, with the chunk of type other (when not 0)
// in each record, between the colours and the pixels of the first.
Bytes flc_with(std::uint16_t other) {
    const fliw::Image a = flc_scene(37, 11, 0, 0, false);
    const fliw::Image b = flc_scene(37, 11, 0, 1, false);
    const auto maybe = [&](std::vector<Bytes> chunks, std::size_t at) {
        if (other != 0)
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), chunk(other, junk(40)));
        return frame(chunks);
    };
    const Bytes delta_ab = fliw::delta_flc_payload(a.pixels, b.pixels, 37, 11);
    const Bytes delta_ba = fliw::delta_flc_payload(b.pixels, a.pixels, 37, 11);
    fliw::FlcHeaderFields f;
    f.width = 37;
    f.height = 11;
    return fliw::flc_file(f, {},
                          {maybe({chunk(COLOR_256, fliw::color_full(a.palette)),
                                  chunk(FLI_BRUN, fliw::brun_payload(a.pixels, 37, 11))},
                                 1),
                           maybe({chunk(DELTA_FLC, delta_ab)}, 0), maybe({chunk(DELTA_FLC, delta_ba)}, 1)});
}

Bytes fli_with(std::uint16_t other) {
    const fliw::Picture a = picture(0, 0);
    const fliw::Picture b = picture(1, 1);
    const auto maybe = [&](std::vector<Bytes> chunks, std::size_t at) {
        if (other != 0)
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), chunk(other, junk(40)));
        return frame(chunks);
    };
    fliw::HeaderFields f;
    f.frames = 2;
    return fliw::file(
        f,
        {maybe({chunk(FLI_COLOR, fliw::color_full(a.palette)), chunk(FLI_BRUN, fliw::brun_payload(a.pixels))},
               1),
         maybe({chunk(FLI_COLOR, fliw::color_delta(a.palette, b.palette)),
                chunk(FLI_LC, fliw::lc_payload(a.pixels, b.pixels))},
               1),
         maybe({chunk(FLI_COLOR, fliw::color_delta(b.palette, a.palette)),
                chunk(FLI_LC, fliw::lc_payload(b.pixels, a.pixels))},
               0)});
}

class OtherChunks : public ::testing::TestWithParam<Other> {};

TEST_P(OtherChunks, NamedAndSkippedBySize) {
    const Other& o = GetParam();
    for (const bool flc : {false, true}) {
        SCOPED_TRACE(flc ? "FLC" : "FLI");
        const std::string with =
            write_temp(flc ? "w.flc" : "w.fli", flc ? flc_with(o.type) : fli_with(o.type));
        const std::string without = write_temp(flc ? "p.flc" : "p.fli", flc ? flc_with(0) : fli_with(0));
        // The pictures are those of the file without the chunk.
        const Result a = tool({"raw", with});
        const Result b = tool({"raw", without});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(a.out == b.out);
        // info names it with its count.
        const Result info = tool({"info", with});
        ASSERT_EQ(info.status, 0) << info.err;
        const std::string named = o.name + " (skipped) (" + std::to_string(o.type) + ") 3";
        EXPECT_NE(info.out.find(named), std::string::npos) << info.out;
        // check tells it as a note; PSTAMP, the FLC's own thumbnail, is
        // no news in an FLC file.
        const Result check = tool({"check", with});
        EXPECT_EQ(check.status, 0) << check.out;
        if (o.type == PSTAMP) {
            EXPECT_NE(check.out.find(": ok\n"), std::string::npos) << check.out;
        } else {
            EXPECT_NE(
                check.out.find(": ok, note: chunks that are no part of the picture, skipped by their size: " +
                               named),
                std::string::npos)
                << check.out;
        }
        const Result json = tool({"info", "--json", with});
        EXPECT_NE(json.out.find("\"name\":\"" + o.name + " (skipped)\",\"count\":3"), std::string::npos)
            << json.out;
    }
}

std::string other_name(const ::testing::TestParamInfo<Other>& info) {
    return "type_" + std::to_string(info.param.type);
}

INSTANTIATE_TEST_SUITE_P(Types, OtherChunks, ::testing::ValuesIn(others()), other_name);

// Records of the top level that are not frames, between the frames of an FLC
// file: each named, passed over by its size.
TEST(OtherRecords, TopLevelRecordsAreNamedAndPassedOver) {
    const fliw::Image a = flc_scene(37, 11, 0, 0, false);
    fliw::FlcHeaderFields f;
    f.width = 37;
    f.height = 11;
    const Bytes first = frame({chunk(COLOR_256, fliw::color_full(a.palette)),
                               chunk(FLI_BRUN, fliw::brun_payload(a.pixels, 37, 11))});
    struct Kind {
        std::uint16_t magic;
        std::string name;
    };
    for (const Kind& k :
         {Kind{PREFIX_MAGIC, "a prefix record (0xF100)"}, Kind{SCRIPT_MAGIC, "a script record (0xF1E0)"},
          Kind{SEGMENT_TABLE_MAGIC, "a segment table (0xF1FB)"},
          Kind{HUFFMAN_TABLE_MAGIC, "a Huffman table (0xF1FC)"}}) {
        SCOPED_TRACE(k.name);
        const Bytes other = fliw::frame_raw(16 + 24, k.magic, 0, junk(24));
        const std::string with = write_temp("r.flc", fliw::flc_file(f, {}, {first, other, frame({})}));
        const std::string without = write_temp("p.flc", fliw::flc_file(f, {}, {first, frame({})}));
        EXPECT_TRUE(tool({"raw", with}).out == tool({"raw", without}).out);
        const Result check = tool({"check", with});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("is " + k.name + " of 40 bytes, not a frame: skipped"), std::string::npos)
            << check.out;
    }
}

// A colour chunk after the picture's chunk in the first record is applied
// where it stands: the picture shows those colours (a reader that takes the
// colours only from a record's first chunk shows it in grey or black).
TEST(ColourChunk, AfterThePictureInTheFirstRecordIsApplied) {
    for (const bool flc : {false, true}) {
        SCOPED_TRACE(flc ? "FLC" : "FLI");
        Bytes late;
        Bytes usual;
        if (flc) {
            const fliw::Image a = flc_scene(37, 11, 0, 0, false);
            fliw::FlcHeaderFields f;
            f.width = 37;
            f.height = 11;
            const Bytes colours = chunk(COLOR_256, fliw::color_full(a.palette));
            const Bytes pixels = chunk(FLI_BRUN, fliw::brun_payload(a.pixels, 37, 11));
            late = fliw::flc_file(f, {}, {frame({pixels, colours}), frame({})});
            usual = fliw::flc_file(f, {}, {frame({colours, pixels}), frame({})});
        } else {
            const fliw::Picture a = picture(0, 0);
            fliw::HeaderFields f;
            f.frames = 1;
            const Bytes colours = chunk(FLI_COLOR, fliw::color_full(a.palette));
            const Bytes pixels = chunk(FLI_BRUN, fliw::brun_payload(a.pixels));
            late = fliw::file(f, {frame({pixels, colours}), frame({})});
            usual = fliw::file(f, {frame({colours, pixels}), frame({})});
        }
        const std::string late_file = write_temp(flc ? "l.flc" : "l.fli", late);
        const Result ours = tool({"raw", late_file});
        const Result want = tool({"raw", write_temp(flc ? "u.flc" : "u.fli", usual)});
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_TRUE(ours.out == want.out);
        if (!have_program("ffmpeg")) continue;
        // FFmpeg applies it where it stands too.
        const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", late_file, "-frames:v", "1", "-f",
                               "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(ff.status, 0) << ff.err;
        EXPECT_TRUE(ff.out == ours.out);
    }
}

}  // namespace
}  // namespace tw::tooltest
