// tarnwick-tool on FLC files: every command gives the pictures the writer
// meant, at their own size, and says what the file holds.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "flc_fixtures.h"
#include "fli/format.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;
using fliw::Image;

// The name starts with a slash so it can be appended straight to a directory. n counts from 1, and
// %04zu pads to four digits but doesn't cut longer numbers: 12 gives /frame-0012.png.
std::string png_name(std::size_t n) {
    char name[32];
    // Even a 20-digit n fits: 7 characters before it, 4 after it and the final NUL make exactly
    // 32.
    std::snprintf(name, sizeof name, "/frame-%04zu.png", n);
    return name;
}

// Empty on purpose: it only gives the TEST_P below a suite name and GetParam(), so each fixture
// runs and fails as a test of its own.
class FlcFrames : public ::testing::TestWithParam<FlcFixture> {};

// The tool shows the intended picture, also where a reference does not.
TEST_P(FlcFrames, EveryRecordGivesTheIntendedPicture) {
    const FlcFixture& f = GetParam();
    const std::string dir = temp_dir() + "/png";
    // --ring is needed because f.shown ends with the ring frame's picture; without it the last
    // round of the loop would find no file.
    const Result r = tool({"frames", "--ring", write_temp("f.flc", f.file), dir});
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::size_t i = 0; i < f.shown.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const IndexedPng png = read_png(dir + png_name(i + 1));
        ASSERT_TRUE(png.ok);
        const Image& want = f.shown[i];
        // The sizes are asserted first, so a PNG of the wrong shape is reported as that and not as
        // differing pixels.
        ASSERT_EQ(png.width, want.width);
        ASSERT_EQ(png.height, want.height);
        EXPECT_TRUE(png.pixels == want.pixels) << "colour indices differ";
        // FLC palettes are compared byte for byte, without the widening from 6 to 8 bits that the
        // FLI frames test applies.
        EXPECT_TRUE(png.palette == want.palette) << "colours differ";
    }
    // One number past the last record must not exist, which catches a tool that writes more
    // pictures than the file has frame records.
    EXPECT_FALSE(std::filesystem::exists(dir + png_name(f.shown.size() + 1)));
}

// GoogleTest takes only letters, digits and underscores in parameter names, so the rest becomes an
// underscore. The results must stay unique: two fixtures whose names differ only in punctuation
// would clash.
std::string fixture_name(const ::testing::TestParamInfo<FlcFixture>& info) {
    std::string n = info.param.name;
    for (char& c : n) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FlcFrames, ::testing::ValuesIn(flc_fixtures()), fixture_name);

// Five pictures of 37 x 11 with a prefix record, 33 ms each.
std::vector<Image> five() {
    std::vector<Image> p;
    // i / 3 gives scenes 0, 0, 0, 1, 1, so the scene changes at the fourth picture while the step
    // moves on with each one.
    for (int i = 0; i < 5; ++i) p.push_back(flc_scene(37, 11, i / 3, i, false));
    return p;
}

// The arguments switch off one feature at a time: the check cases use prefix = false for a file
// without a note and ring = false for the missing ring frame. The info tests count on the
// defaults.
Bytes five_file(std::uint32_t ms = 33, bool prefix = true, bool ring = true) {
    fliw::FlcOptions o;
    o.speed_ms = ms;
    o.prefix = prefix;
    o.ring = ring;
    return fliw::flc_animation(five(), o);
}

TEST(FlcInfo, SaysTheVariantSizeSpeedAndPrefix) {
    const Bytes file = five_file();
    const std::string path = write_temp("five.flc", file);
    const Result r = tool({"info", path});
    EXPECT_EQ(r.status, 0) << r.err;
    // Offsets 80 and 84 of the header hold the positions of the first and second frame records.
    // Reading them from the file keeps the expected text right if the writer's record sizes
    // change.
    const std::uint32_t first = get_u32(&file[80]);
    // Each piece is searched for on its own, so neither the order of the lines nor further text is
    // checked. The numbers follow from five(): 37 x 11 x 3 = 1221 bytes a picture, and five
    // pictures plus the ring frame make 6 records.
    for (const std::string& piece : {
             std::string("format:    FLC (magic 0xAF12), 8-bit colours"),
             std::string("frames:    5 pictures, then the ring frame"),
             std::string("picture:   37 x 11, depth 8"),
             std::string("speed:     33 ms a picture = 30.303 pictures/s (frame rate 1000/33)"),
             std::string("offsets:   first frame record at " + std::to_string(first) + ", second at " +
                         std::to_string(get_u32(&file[84]))),
             std::string(
                 "note:      a prefix record (0xF100) of 16 bytes at offset 128 (the editor's settings, "
                 "not a picture), skipped"),
             std::string(
                 "raw:       37 x 11 RGB24, 1221 bytes a picture: -video_size 37x11 -framerate 1000/33"),
             std::string("records:   6 read, ring frame present"),
             std::string("COLOR_256 (4)"),
             std::string("damage:    none"),
             std::string("status:    ok"),
         }) {
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    }
    // A prefix record counts as a note, so an otherwise regular file must give no warning at all.
    EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
}

TEST(FlcInfo, JsonNamesTheVariantAndItsFields) {
    if (!have_program("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 not installed: JSON not validated";
    // 40 ms makes the rate exactly 25, so the script can compare pictures_per_second for equality;
    // 33 ms would give a fraction.
    const std::string path = write_temp("five.flc", five_file(40));
    const Result r = tool({"info", "--json", path});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string json_path = write_temp("out.json", Bytes(r.out.begin(), r.out.end()));
    // The output is read as one JSON object a line, and one file must give one line. Most asserts
    // carry the object as their message, which reaches the test log through py.err. The first
    // frame offset of 144 is the 128-byte header plus the 16-byte prefix record.
    const std::string script =
        "import json,sys\n"
        "objs=[json.loads(l) for l in open(sys.argv[1])]\n"
        "assert len(objs)==1, objs\n"
        "o=objs[0]\n"
        "assert o['status']=='ok' and o['format']=='FLC' and o['magic']==0xAF12, o\n"
        "assert o['width']==37 and o['height']==11 and o['depth']==8, o\n"
        "assert o['speed_ms']==40 and o['frame_rate']=='25/1' and o['pictures_per_second']==25, o\n"
        "assert o['frames']==5 and o['records']==6 and o['ring_frame'] is True, o\n"
        "assert o['prefix']=={'offset':128,'size':16}, o['prefix']\n"
        "assert o['first_frame_offset']==144, o\n"
        "assert {c['type'] for c in o['chunks']} >= {4}, o['chunks']\n"
        "assert o['warnings']==[] and len(o['notes'])==1, o\n";
    const Result py = run({"/usr/bin/python3", "-c", script, json_path});
    EXPECT_EQ(py.status, 0) << py.err << r.out;
}

// A file of one picture of w x h and the ring frame, with the header fields
// given.
Bytes tiny(const fliw::FlcHeaderFields& fields, const std::vector<Bytes>& first_chunks) {
    // The second frame has no chunks and so changes nothing; it only stands where the ring frame
    // belongs.
    return fliw::flc_file(fields, {}, {fliw::frame(first_chunks), fliw::frame({})});
}

// Fields other than the size keep the writer's defaults. The sizes are stored in 16 bits, so 65535
// is the largest that arrives unchanged.
fliw::FlcHeaderFields sized(int w, int h) {
    fliw::FlcHeaderFields f;
    f.width = static_cast<std::uint16_t>(w);
    f.height = static_cast<std::uint16_t>(h);
    return f;
}

// One picture, then a record that is not a frame, then the ring frame.
Bytes not_a_frame_between() {
    fliw::FlcHeaderFields f = sized(8, 4);
    // The header counts one picture although three records follow, so the last one is the ring
    // frame and the middle one must not be taken for it.
    f.frames = 1;
    return fliw::flc_file(f, {},
                          {fliw::frame({fliw::chunk(FLI_BLACK, {})}),
                           fliw::prefix_record({fliw::chunk(3, Bytes(4, 0))}), fliw::frame({})});
}

// Refused and damaged files both end with status 1, so only the verdict tells them apart.
struct CheckCase {
    const char* name;
    Bytes file;
    int status;
    // Matched as the start of the text, so it may stop early. A closing newline pins the end of
    // the line: "ok\n" fails as soon as a note or warning follows.
    std::string verdict;  // what the line says after "FILE: "
};

std::vector<CheckCase> check_cases() {
    std::vector<CheckCase> c;
    // Made without the prefix record, whose note would spoil the bare "ok". It also puts record 1
    // directly at offset 128, which the cut case relies on.
    const Bytes good = five_file(33, false);
    c.push_back({"good", good, 0, "ok\n"});
    c.push_back(
        {"prefix_is_a_note", five_file(), 0, "ok, note: a prefix record (0xF100) of 16 bytes at offset 128"});
    fliw::FlcHeaderFields deep = sized(8, 4);
    deep.depth = 32;
    c.push_back({"depth_32", tiny(deep, {}), 1,
                 "refused: pictures of depth 32 (magic 0xAF12); FLI, 8-bit FLC and FLC of depth 15, 16 or 24 "
                 "(magic 0xAF12 or 0xAF44) are read"});
    // Depths 15 and 16 are readable under other magics, so the first two files are refused for
    // their magic alone. 0xAF44 is itself a readable magic, so there the depth of 8 is the reason.
    for (const auto& [magic, depth] : {std::pair{0xAF30, 15}, std::pair{0xAF31, 16}, std::pair{0xAF44, 8}}) {
        fliw::FlcHeaderFields v = sized(8, 4);
        v.magic = static_cast<std::uint16_t>(magic);
        v.depth = static_cast<std::uint16_t>(depth);
        // 0xAF30 and 0xAF31 are named for what they are, whatever their depth.
        c.push_back({"variant", tiny(v, {}), 1,
                     magic == 0xAF44 ? std::string("refused: pictures of depth 8 (magic 0xAF44)")
                                     : std::string("refused: EGI's compressed FLIC (magic 0x") +
                                           (magic == 0xAF30 ? "AF30" : "AF31") +
                                           "), whose records are compressed whole, is not read"});
    }
    c.push_back({"zero_width", tiny(sized(0, 200), {}), 1,
                 "refused: picture size 0 x 200 is outside 1 x 1 to 8192 x 8192"});
    c.push_back({"huge", tiny(sized(65535, 65535), {fliw::chunk(FLI_BLACK, {})}), 1,
                 "refused: picture size 65535 x 65535 is outside 1 x 1 to 8192 x 8192"});
    // One row past the limit, paired with the next case, which sits exactly on it and must pass.
    c.push_back({"8193_high", tiny(sized(1, 8193), {}), 1, "refused: picture size 1 x 8193"});
    c.push_back({"largest", tiny(sized(8192, 8192), {fliw::chunk(FLI_BLACK, {})}), 0, "ok\n"});
    c.push_back({"no_ring", five_file(33, false, false), 0, "ok, warning: no ring frame"});
    // 400 bytes keep the 128-byte header and 272 bytes of record 1, so the cut falls inside that
    // record. The file must stay longer than 400 bytes for this range to be valid.
    const Bytes cut(good.begin(), good.begin() + 400);
    c.push_back({"cut", cut, 1, "damaged: record 1 (picture 1 of 5) at offset 128: cut short"});
    // The line skip of 9 leads below a picture 4 lines high; the tool must warn and still end with
    // status 0.
    const Bytes skip_past =
        tiny(sized(8, 4),
             {fliw::chunk(DELTA_FLC,
                          fliw::delta_flc_raw({fliw::FlcLine{{9}, -1, {fliw::FlcPacket{0, 1, {1, 2}}}}}))});
    c.push_back({"skip_past", skip_past, 0, "ok, warning: record 1: DELTA_FLC skips past the 4 lines"});
    // The bytes are little-endian words: 1 line, then 0x4005, then 0. The two top bits of 0x4005
    // are 01, which DELTA_FLC leaves undefined, and the last word is a packet count of zero, so
    // the line ends cleanly.
    const Bytes opcode = tiny(sized(8, 4), {fliw::chunk(DELTA_FLC, {1, 0, 5, 0x40, 0, 0})});
    c.push_back({"undefined_opcode", opcode, 0, "ok, warning: record 1: DELTA_FLC opcode 0x4005"});
    const Bytes spill =
        tiny(sized(8, 4), {fliw::chunk(DELTA_FLC, fliw::delta_flc_raw({fliw::FlcLine{
                                                      {}, -1, {fliw::FlcPacket{6, 2, {1, 2, 3, 4}}}}}))});
    c.push_back(
        {"past_line_end", spill, 0, "ok, warning: record 1: pixel data reaches past the 8 x 4 picture"});
    // The offset is 128 + 16 + 6 = 150, behind a frame record with one empty chunk. The 26 bytes
    // are a 16-byte record header, a 6-byte chunk header and 4 bytes of data.
    c.push_back(
        {"record_not_a_frame", not_a_frame_between(), 0,
         "ok, note: record at offset 150 is a prefix record (0xF100) of 26 bytes, not a frame: skipped\n"});
    return c;
}

TEST(FlcCheck, ClassifiesEachFile) {
    for (const CheckCase& c : check_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp(std::string(c.name) + ".flc", c.file);
        const Result r = tool({"check", path});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // With the path in front, the verdict must belong to this file's own line.
        EXPECT_NE(r.out.find(path + ": " + c.verdict), std::string::npos) << r.out;
    }
}

TEST(FlcCheck, RecordsThatAreNotFramesAreNotes) {
    const Result r = tool({"info", write_temp("m.flc", not_a_frame_between())});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t at = 128 + 16 + 6;  // behind the first frame record
    EXPECT_NE(r.out.find("note:      record at offset " + std::to_string(at) +
                         " is a prefix record (0xF100) of 26 bytes, not a frame: skipped"),
              std::string::npos)
        << r.out;
    // The skipped record isn't counted: the picture and the ring frame make 2.
    EXPECT_NE(r.out.find("records:   2 read, ring frame present"), std::string::npos) << r.out;
}

TEST(FlcRaw, WritesRgbOfThePictureSize) {
    const Result r = tool({"raw", write_temp("five.flc", five_file())});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Image> want = five();
    const std::size_t n = 37 * 11;
    // The file has a ring frame, but raw leaves it out: 5 pictures of 1221 bytes, 6105 in all.
    // Asserting the size first also keeps the pointer below inside the output.
    ASSERT_EQ(r.out.size(), want.size() * n * 3);
    for (std::size_t i = 0; i < want.size(); ++i) {
        for (std::size_t k = 0; k < n; ++k) {
            // Pictures follow each other without headers or padding, so pixel k of picture i
            // starts at byte (i * n + k) * 3; the second picture starts at 1221.
            const std::uint8_t* rgb = reinterpret_cast<const std::uint8_t*>(r.out.data()) + (i * n + k) * 3;
            const std::uint8_t* p = &want[i].palette[3 * want[i].pixels[k]];
            ASSERT_TRUE(rgb[0] == p[0] && rgb[1] == p[1] && rgb[2] == p[2])
                << "picture " << i + 1 << " pixel " << k;
        }
    }
}

// The delays of a GIF and its size.
struct GifTiming {
    int width = 0;
    int height = 0;
    std::vector<int> delays;
};

// A file that can't be opened or read gives zero sizes and no delays, which fail the caller's
// comparisons, so no separate error is passed on.
GifTiming gif_timing(const std::string& path) {
    GifTiming t;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return t;
    if (DGifSlurp(gif) == GIF_OK) {
        t.width = gif->SWidth;
        t.height = gif->SHeight;
        for (int i = 0; i < gif->ImageCount; ++i) {
            // A frame without a graphics control block is recorded with a delay of 0, so delays
            // keeps one entry for each image.
            GraphicsControlBlock gcb{};
            DGifSavedExtensionToGCB(gif, i, &gcb);
            t.delays.push_back(gcb.DelayTime);
        }
    }
    DGifCloseFile(gif, &error);
    return t;
}

TEST(FlcGif, DelaysCarryTheMillisecondsOnSoTheTotalIsExact) {
    // 1005 ms tests the rounding of halves: the times 0, 100.5, 201, 301.5, 402 and 502.5
    // hundredths round up to 0, 101, 201, 302, 402 and 503. Rounding each delay alone would give
    // five times 101, or 505.
    struct Case {
        std::uint32_t ms;
        std::vector<int> delays;  // hundredths: the picture starts rounded, then differenced
    };
    // 33 ms: pictures start at 0, 3.3, 6.6, 9.9, 13.2 and the loop ends at
    // 16.5 hundredths: rounded 0, 3, 7, 10, 13, 17.
    for (const Case& c :
         {Case{33, {3, 4, 3, 3, 4}}, Case{40, {4, 4, 4, 4, 4}}, Case{1005, {101, 100, 101, 100, 101}}}) {
        SCOPED_TRACE(c.ms);
        const std::string out = temp_dir() + "/a.gif";
        const Result r = tool({"gif", write_temp("five.flc", five_file(c.ms)), out});
        ASSERT_EQ(r.status, 0) << r.err;
        const GifTiming t = gif_timing(out);
        EXPECT_EQ(t.width, 37);
        EXPECT_EQ(t.height, 11);
        // Comparing the whole list also checks the number of GIF frames: five, with none for the
        // ring frame.
        EXPECT_EQ(t.delays, c.delays);
    }
}

TEST(FlcSamples, TheRealFlcSampleMatchesFfmpegAndPillow) {
    if (!samples_present()) GTEST_SKIP() << "samples not found at " << samples_dir();
    const std::string file = samples_dir() + "/not-fli/hopper.flc-magic.fli";
    const Result check = tool({"check", file});
    // The missing byte costs no picture data, so the file still passes with status 0; info reports
    // the shortage as a warning.
    EXPECT_EQ(check.status, 0) << check.out;
    // One picture and no ring frame; and the file lacks the last byte of its
    // record, which is padding: every chunk is there.
    EXPECT_NE(check.out.find(file + ": ok, warning: no ring frame"), std::string::npos) << check.out;
    const Result info = tool({"info", file});
    EXPECT_NE(info.out.find("warning:   record 1 (picture 1 of 1) at offset 128: the file ends 1 bytes "
                            "before the end its size says; all its chunks are there"),
              std::string::npos)
        << info.out;
    const std::string dir = temp_dir() + "/png";
    ASSERT_EQ(tool({"frames", file, dir}).status, 0);
    const IndexedPng png = read_png(dir + png_name(1));
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.width, 128);
    ASSERT_EQ(png.height, 128);
    // FFmpeg gives no picture at all: the file ends one byte into the
    // padding of its only record, which FFmpeg then does not decode.
    if (have_program("ffmpeg")) {
        // Only the empty output is checked. Should FFmpeg start to give a picture, this fails as a
        // reminder to compare it.
        const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-fps_mode", "passthrough",
                               "-f", "rawvideo", "-pix_fmt", "pal8", "-"});
        EXPECT_TRUE(ff.out.empty()) << "FFmpeg now decodes the sample: compare it";
    }
    if (have_pillow()) {
        // For a palette image tobytes() gives one index a pixel, so this compares the indices but
        // not the colours.
        const Result py = run({"/usr/bin/python3", "-c",
                               "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
                               "sys.stdout.buffer.write(im.tobytes())\n",
                               file});
        ASSERT_EQ(py.status, 0) << py.err;
        // The size is asserted before memcmp, which would otherwise read past the end of a short
        // output.
        ASSERT_EQ(py.out.size(), 128U * 128U);
        EXPECT_EQ(std::memcmp(py.out.data(), png.pixels.data(), 128 * 128), 0)
            << "indices differ from Pillow's";
    }
}

}  // namespace
}  // namespace tw::tooltest
