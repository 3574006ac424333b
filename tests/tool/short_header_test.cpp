// FLC files of a game with a 12-byte header (file size, magic, frames,
// width, height), the first frame record at offset 12, colours of 6 bits and
// a fixed pace of 5 ticks of 1/70 s: read as the game shows them.
#include <gtest/gtest.h>

#include "flc_fixtures.h"
#include "fli/format.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;
using fliw::chunk;
using fliw::frame;

constexpr int W = 40;
constexpr int H = 24;

std::uint8_t widen(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// Pictures whose colours are 6-bit values (the 8-bit scene's shifted down).
std::vector<fliw::Image> six_bit_scenes(int n) {
    std::vector<fliw::Image> out;
    for (int i = 0; i < n; ++i) {
        fliw::Image im = flc_scene(W, H, i / 2, i, false);
        for (auto& c : im.palette) c = static_cast<std::uint8_t>(c >> 2);
        out.push_back(im);
    }
    return out;
}

// The records of the pictures, the ring frame last.
std::vector<Bytes> records_of(const std::vector<fliw::Image>& p) {
    std::vector<Bytes> r;
    r.push_back(frame({chunk(COLOR_256, fliw::color_full(p[0].palette)),
                       chunk(FLI_BRUN, fliw::brun_payload(p[0].pixels, W, H))}));
    for (std::size_t i = 1; i <= p.size(); ++i) {
        const fliw::Image& a = p[i - 1];
        const fliw::Image& b = p[i % p.size()];
        std::vector<Bytes> chunks;
        const Bytes colours = fliw::color_delta(a.palette, b.palette);
        if (!colours.empty()) chunks.push_back(chunk(COLOR_256, colours));
        const Bytes delta = fliw::delta_flc_payload(a.pixels, b.pixels, W, H);
        if (!delta.empty()) chunks.push_back(chunk(DELTA_FLC, delta));
        r.push_back(frame(chunks));
    }
    return r;
}

// The same pictures as a standard FLC file of 8-bit colours, as the card
// shows the 6-bit ones.
Bytes standard_of(std::vector<fliw::Image> p) {
    for (auto& im : p) {
        for (auto& c : im.palette) c = widen(c);
    }
    fliw::FlcHeaderFields f;
    f.width = W;
    f.height = H;
    return fliw::flc_file(f, {}, records_of(p));
}

TEST(ShortHeader, InfoAndCheckTellTheVariantAndItsPace) {
    const std::string file =
        write_temp("mc.flc", fliw::short_header_file(W, H, records_of(six_bit_scenes(5))));
    const Result info = tool({"info", file});
    ASSERT_EQ(info.status, 0) << info.err << info.out;
    for (const std::string& piece :
         {std::string("format:    FLC (magic 0xAF12) with a 12-byte header, 6-bit colours\n"),
          std::string("frames:    5 pictures"), std::string("picture:   40 x 24"),
          std::string(
              "speed:     none in the header: 5 ticks of 1/70 s a picture = 14.000 pictures/s (frame rate "
              "14/1)\n"),
          std::string("offsets:   first frame record at 12,"),
          std::string(
              "variant:   a game's 12-byte FLC header: records from offset 12, 6-bit colours (0-63, shown "
              "as the card shows them), 5 ticks of 1/70 s a picture = 14.000 pictures/s\n"),
          std::string("records:   6 read, ring frame present"), std::string("status:    ok")}) {
        EXPECT_NE(info.out.find(piece), std::string::npos) << piece << "\n" << info.out;
    }
    EXPECT_EQ(info.out.find("warning"), std::string::npos) << info.out;
    const Result check = tool({"check", file});
    EXPECT_EQ(check.status, 0);
    EXPECT_NE(check.out.find(": ok (a game's 12-byte FLC header"), std::string::npos) << check.out;
    const Result json = tool({"info", "--json", file});
    EXPECT_NE(json.out.find(
                  "\"variant\":\"short_header\",\"timing\":{\"from\":\"fixed\",\"ms_per_picture\":71.428571"),
              std::string::npos)
        << json.out;
}

// The pictures and their colours are those of the standard file whose
// colours are the 6-bit ones widened.
TEST(ShortHeader, PicturesShowTheSixBitColoursAsTheCardDoes) {
    const std::vector<fliw::Image> p = six_bit_scenes(5);
    const Result ours = tool({"raw", write_temp("mc.flc", fliw::short_header_file(W, H, records_of(p)))});
    const Result want = tool({"raw", write_temp("std.flc", standard_of(p))});
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(ours.out.size(), std::size_t{5} * W * H * 3);
    EXPECT_TRUE(ours.out == want.out);
}

TEST(ShortHeader, GifDelaysAreFiveTicksOfASeventiethOfASecond) {
    const std::string file =
        write_temp("mc.flc", fliw::short_header_file(W, H, records_of(six_bit_scenes(7))));
    const std::string gif = temp_dir() + "/mc.gif";
    ASSERT_EQ(tool({"gif", "-q", file, gif}).status, 0);
    const GifPlay play = play_gif(gif);
    ASSERT_EQ(play.delays.size(), 7U);
    int total = 0;
    for (int d : play.delays) total += d;
    EXPECT_EQ(total, 50);  // 7 x 5/70 s
}

// A file of fewer than 128 bytes is whole with this header.
TEST(ShortHeader, AFileShorterThanALongHeaderIsRead) {
    const Bytes f = fliw::short_header_file(2, 2, {frame({chunk(FLI_BLACK, {})}), frame({})});
    ASSERT_LT(f.size(), 128U);
    const Result check = tool({"check", write_temp("tiny.flc", f)});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(": ok (a game's 12-byte"), std::string::npos) << check.out;
}

// Files that only look like it at a glance, and ones that bend it.
TEST(ShortHeader, HostileFilesGetAClearMessage) {
    const std::vector<Bytes> r = records_of(six_bit_scenes(3));
    struct Case {
        std::string name;
        Bytes file;
        int status;
        std::string says;
    };
    std::vector<Case> cases;
    {
        Bytes f = fliw::short_header_file(W, H, r);
        f.resize(f.size() - 10);
        cases.push_back({"ring_cut", f, 1, "damaged (a game's 12-byte FLC header"});
    }
    cases.push_back({"more_frames_than_records", fliw::short_header_file(W, H, r, 9), 1,
                     "the file ends before record 5"});
    {
        // The first record's size says more than the file holds: not this
        // variant, and too short for an FLC header.
        Bytes f = fliw::short_header_file(W, H, {frame({chunk(FLI_BLACK, {})})});
        put_u32(f.data() + 12, 100000);
        cases.push_back({"first_record_past_end", f, 1, "damaged: file header cut short"});
    }
    {
        Bytes f = fliw::short_header_file(0, H, r);
        cases.push_back({"zero_width", f, 1, "): picture size 0 x 24 is outside 1 x 1 to 8192 x 8192"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result check = tool({"check", write_temp("h.flc", c.file)});
        EXPECT_EQ(check.status, c.status) << check.out;
        EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
    }
}

TEST(ShortHeader, FfmpegShowsTheSamePictures) {
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: cross-check skipped";
    const std::string file =
        write_temp("mc.flc", fliw::short_header_file(W, H, records_of(six_bit_scenes(5))));
    const Result ours = tool({"raw", file});
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-fps_mode", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    ASSERT_GE(ff.out.size(), ours.out.size());
    EXPECT_TRUE(ff.out.compare(0, ours.out.size(), ours.out) == 0);
}

}  // namespace
}  // namespace tw::tooltest
