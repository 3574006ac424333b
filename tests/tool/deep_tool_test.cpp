// tarnwick-tool on deep-colour FLC files (depth 15, 16 and 24, magics 0xAF12
// and 0xAF44), made by the writer from pictures whose red, green and blue
// the test knows: frames, raw and gif give those pictures, info names the
// pixels, check reads every record and reports damage; FFmpeg as a
// cross-check where it reads the files as they are meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fli/format.h"
#include "fli/writer.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;
using fliw::DeepImage;
using Rgb = std::vector<std::uint8_t>;

// How a fixture's 16-bit words hold their colours.
enum class Layout : std::uint8_t { rgb555, rgb565, bgr24 };

std::uint8_t widen5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t widen6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// Picture n of a fixture: colour components at the layout's own precision
// (5, 6 or 8 bits) from x, y and n: blocks of one colour, so that runs
// repeat, and a band that changes from picture to picture. few: the
// components take only a handful of values (for the GIF's 256 colours).
struct Components {
    unsigned r, g, b;
};
Components components(int x, int y, int n, Layout layout, bool few) {
    const unsigned rmax = layout == Layout::bgr24 ? 255 : 31;
    const unsigned gmax = layout == Layout::bgr24 ? 255 : layout == Layout::rgb565 ? 63 : 31;
    const auto u = [](int v) { return static_cast<unsigned>(v); };
    Components c{u(x / 5 + y) % (rmax + 1), u(y * 3 + n) % (gmax + 1),
                 u(x * 7 + y * 13 + n * 5) % (rmax + 1)};
    if ((x / 3 + n) % 4 == 0) c = Components{rmax, gmax / 2, 1};  // runs of one colour
    if (y % 3 == n % 3) c.b = u(x + n) % (rmax + 1);              // a band that moves
    if (few)
        c = Components{(u(x / 4 + n) % 4) * (rmax / 3), (u(y) % 3) * (gmax / 2), u(x + y + n) % 2 * rmax};
    if (n == 2) c = Components{0, 0, 0};  // a picture all 0: a clear
    return c;
}

struct DeepFixture {
    std::string name;
    int depth;
    std::uint16_t magic;
    Layout layout;  // how the writer stored the pixels (what they mean)
    int width, height;
    std::uint16_t full, delta;
    bool extras = false;
    bool few = false;
    std::string ffmpeg_wrong;  // empty when FFmpeg shows the intended pictures
};

void PrintTo(const DeepFixture& f, std::ostream* os) { *os << f.name; }

constexpr int PICTURES = 4;

// The file's pixels and what they show, picture by picture.
DeepImage deep_picture(const DeepFixture& f, int n) {
    DeepImage im = fliw::blank_deep_image(f.width, f.height, f.depth);
    const std::size_t bpp = f.depth == 24 ? 3 : 2;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const Components c = components(x, y, n, f.layout, f.few);
            std::uint8_t* p = &im.pixels[(static_cast<std::size_t>(y) * f.width + x) * bpp];
            if (f.layout == Layout::bgr24) {
                p[0] = static_cast<std::uint8_t>(c.b);
                p[1] = static_cast<std::uint8_t>(c.g);
                p[2] = static_cast<std::uint8_t>(c.r);
                continue;
            }
            const unsigned word =
                f.layout == Layout::rgb565 ? (c.r << 11) | (c.g << 5) | c.b : (c.r << 10) | (c.g << 5) | c.b;
            p[0] = static_cast<std::uint8_t>(word);
            p[1] = static_cast<std::uint8_t>(word >> 8);
        }
    }
    return im;
}

Rgb shown(const DeepFixture& f, int n) {
    Rgb rgb;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const Components c = components(x, y, n, f.layout, f.few);
            if (f.layout == Layout::bgr24) {
                rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                       static_cast<std::uint8_t>(c.b)});
            } else {
                rgb.insert(rgb.end(), {widen5(c.r), f.layout == Layout::rgb565 ? widen6(c.g) : widen5(c.g),
                                       widen5(c.b)});
            }
        }
    }
    return rgb;
}

Bytes deep_file(const DeepFixture& f) {
    std::vector<DeepImage> images;
    for (int n = 0; n < PICTURES; ++n) images.push_back(deep_picture(f, n));
    fliw::DeepOptions o;
    o.magic = f.magic;
    o.full = f.full;
    o.delta = f.delta;
    o.extras = f.extras;
    return fliw::deep_animation(images, o);
}

// Whether the tool must be told that 16-bit words under 0xAF12 are RGB555.
bool needs_rgb555(const DeepFixture& f) {
    return f.depth == 16 && f.magic == FLC_MAGIC && f.layout == Layout::rgb555;
}

const std::vector<DeepFixture>& fixtures() {
    // name, depth, magic, layout, size, first chunk, delta chunk, extras, few colours, FFmpeg's departure
    static const std::vector<DeepFixture> all = {
        {"d15_101x7_dta_brun_delta_flc", 15, FLC_MAGIC, Layout::rgb555, 101, 7, DTA_BRUN, DELTA_FLC, false,
         false, ""},
        {"d16_319x5_byte_run_dta_lc", 16, FLC_MAGIC, Layout::rgb565, 319, 5, FLI_BRUN, DTA_LC, false, false,
         "reads depth 16 under magic 0xAF12 as RGB555"},
        {"d16_rgb555_333x3_copy", 16, FLC_MAGIC, Layout::rgb555, 333, 3, FLI_COPY, DELTA_FLC, true, false,
         "reads the lines of an odd-width copy one pixel too far apart"},
        {"d16_af44_333x3_dta_copy", 16, FLC_DEEP_MAGIC, Layout::rgb565, 333, 3, DTA_COPY, DTA_LC, true, false,
         "reads the lines of an odd-width copy one pixel too far apart"},
        {"d15_1x9_copy", 15, FLC_MAGIC, Layout::rgb555, 1, 9, FLI_COPY, DELTA_FLC, false, false,
         "reads the lines of an odd-width copy one pixel too far apart"},
        {"d24_1x1_dta_copy", 24, FLC_DEEP_MAGIC, Layout::bgr24, 1, 1, DTA_COPY, DTA_LC, false, false, ""},
        {"d24_319x4_copy", 24, FLC_MAGIC, Layout::bgr24, 319, 4, FLI_COPY, DELTA_FLC, true, false,
         "reads the lines of an odd-width copy one pixel too far apart"},
        {"d24_101x5_byte_run", 24, FLC_DEEP_MAGIC, Layout::bgr24, 101, 5, FLI_BRUN, DTA_LC, false, false, ""},
        {"d24_800x600_dta_brun", 24, FLC_MAGIC, Layout::bgr24, 800, 600, DTA_BRUN, DELTA_FLC, false, false,
         ""},
        {"d16_few_colours_40x30", 16, FLC_DEEP_MAGIC, Layout::rgb565, 40, 30, DTA_BRUN, DELTA_FLC, false,
         true, ""},
    };
    return all;
}

std::vector<std::string> with_format(const DeepFixture& f, std::vector<std::string> args) {
    if (needs_rgb555(f)) args.insert(args.begin() + 1, "--rgb555");
    return args;
}

std::string fixture_name(const ::testing::TestParamInfo<DeepFixture>& info) { return info.param.name; }

class DeepFiles : public ::testing::TestWithParam<DeepFixture> {};

TEST_P(DeepFiles, FramesAreRgbPngsOfTheIntendedPictures) {
    const DeepFixture& f = GetParam();
    const std::string file = write_temp(f.name + ".flc", deep_file(f));
    for (const bool ring : {false, true}) {
        SCOPED_TRACE(ring ? "--ring" : "no ring");
        const std::string dir = temp_dir() + "/frames";
        std::vector<std::string> args = with_format(f, {"frames", file, dir});
        if (ring) args.insert(args.begin() + 1, "--ring");
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const int count = PICTURES + (ring ? 1 : 0);
        for (int n = 0; n < count; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%04d.png", n + 1);
            const RgbPng png = read_rgb_png(dir + name);
            ASSERT_TRUE(png.ok) << name << " is no RGB PNG of 8 bits a channel";
            EXPECT_EQ(png.width, f.width);
            EXPECT_EQ(png.height, f.height);
            EXPECT_TRUE(png.pixels == shown(f, n % PICTURES)) << name;  // the ring frame: the first picture
        }
        char past[32];
        std::snprintf(past, sizeof past, "/frame-%04d.png", count + 1);
        EXPECT_FALSE(std::filesystem::exists(dir + past));
    }
}

TEST_P(DeepFiles, RawIsTheRgb24PicturesOneAfterAnother) {
    const DeepFixture& f = GetParam();
    const std::string file = write_temp(f.name + ".flc", deep_file(f));
    const Result r = tool(with_format(f, {"raw", file}));
    ASSERT_EQ(r.status, 0) << r.err;
    Rgb want;
    for (int n = 0; n < PICTURES; ++n) {
        const Rgb one = shown(f, n);
        want.insert(want.end(), one.begin(), one.end());
    }
    EXPECT_EQ(r.out.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), r.out.begin(), r.out.end(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

TEST_P(DeepFiles, CheckReadsEveryRecord) {
    const DeepFixture& f = GetParam();
    const std::string file = write_temp(f.name + ".flc", deep_file(f));
    const Result r = tool({"check", file});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(file + ": ok"), std::string::npos) << r.out;
}

// FFmpeg's RGB24 pictures: it decodes the ring frame as one more picture.
TEST_P(DeepFiles, FfmpegCrossCheck) {
    const DeepFixture& f = GetParam();
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: FFmpeg cross-check skipped";
    const std::string file = write_temp(f.name + ".flc", deep_file(f));
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-fps_mode", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    const std::size_t size = std::size_t(f.width) * f.height * 3;
    ASSERT_GE(ff.out.size(), size * PICTURES);
    bool same = true;
    for (int n = 0; n < PICTURES; ++n) {
        const Rgb want = shown(f, n);
        same = same && std::memcmp(ff.out.data() + size * n, want.data(), size) == 0;
    }
    if (f.ffmpeg_wrong.empty()) {
        EXPECT_TRUE(same) << "FFmpeg shows other pictures";
    } else {
        EXPECT_FALSE(same) << "FFmpeg now shows the intended pictures; it no longer " << f.ffmpeg_wrong;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeepFiles, ::testing::ValuesIn(fixtures()), fixture_name);

const DeepFixture& fixture(const std::string& name) {
    for (const DeepFixture& f : fixtures()) {
        if (f.name == name) return f;
    }
    throw std::logic_error("no fixture " + name);
}

struct InfoCase {
    const char* fixture;
    bool rgb555;
    const char* format;
    const char* json_pixels;
};

TEST(DeepInfo, NamesTheDepthAndItsPixels) {
    const InfoCase cases[] = {
        {"d24_319x4_copy", false, "format:    FLC (magic 0xAF12), deep colour, depth 24 (RGB)", "RGB"},
        {"d16_319x5_byte_run_dta_lc", false, "format:    FLC (magic 0xAF12), deep colour, depth 16 (RGB565)",
         "RGB565"},
        {"d16_rgb555_333x3_copy", true, "format:    FLC (magic 0xAF12), deep colour, depth 16 (RGB555)",
         "RGB555"},
        // Under 0xAF44 16-bit words are RGB565, --rgb555 or not.
        {"d16_af44_333x3_dta_copy", true, "format:    FLC (magic 0xAF44), deep colour, depth 16 (RGB565)",
         "RGB565"},
        {"d15_101x7_dta_brun_delta_flc", false,
         "format:    FLC (magic 0xAF12), deep colour, depth 15 (RGB555)", "RGB555"},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const DeepFixture& f = fixture(c.fixture);
        const std::string file = write_temp(f.name + ".flc", deep_file(f));
        std::vector<std::string> args = {"info", file};
        if (c.rgb555) args.insert(args.begin() + 1, "--rgb555");
        const Result text = tool(args);
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find(c.format), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("records:   5 read, ring frame present"), std::string::npos) << text.out;
        args.insert(args.begin() + 1, "--json");
        const Result json = tool(args);
        EXPECT_NE(json.out.find(std::string("\"pixels\":\"") + c.json_pixels + "\""), std::string::npos)
            << json.out;
    }
    const Result names =
        tool({"info", write_temp("names.flc", deep_file(fixture("d16_af44_333x3_dta_copy")))});
    for (const char* piece : {"DTA_COPY (26) 1", "DTA_LC (27)", "PSTAMP (skipped) (18) 1",
                              "COLOR_256 (no palette in deep colour, skipped) (4) 1", "FLI_BLACK (13) 1"}) {
        EXPECT_NE(names.out.find(piece), std::string::npos) << piece << "\n" << names.out;
    }
}

TEST(DeepCheck, DamageIsReportedWithTheRecordAndWhy) {
    const Bytes file = deep_file(fixture("d24_319x4_copy"));
    // The records: frame 1 at 128, then each by its size.
    std::vector<std::size_t> at = {128};
    while (at.back() < file.size()) at.push_back(at.back() + get_u32(&file[at.back()]));
    ASSERT_EQ(at.size(), PICTURES + 2u);
    {
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at[3] + 40));
        const Result r = tool({"check", write_temp("cut.flc", cut)});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("damaged: record 4 (picture 4 of 4) at offset " + std::to_string(at[3]) +
                             ": cut short, 40 of its"),
                  std::string::npos)
            << r.out;
    }
    {
        // The first record's copy claims more than it holds: the picture is
        // read as far as it goes, with a warning.
        Bytes sloppy = file;
        std::size_t chunk = at[0] + 16;  // the copy, the record's last chunk
        while (get_u16(&sloppy[chunk + 4]) != FLI_COPY) chunk += get_u32(&sloppy[chunk]);
        const std::uint32_t record_size = get_u32(&sloppy[at[0]]);
        put_u32(&sloppy[at[0]], record_size - 100);
        put_u32(&sloppy[chunk], get_u32(&sloppy[chunk]) - 100);
        sloppy.erase(sloppy.begin() + static_cast<std::ptrdiff_t>(at[0] + record_size - 100),
                     sloppy.begin() + static_cast<std::ptrdiff_t>(at[0] + record_size));
        put_u32(&sloppy[0], static_cast<std::uint32_t>(sloppy.size()));
        put_u32(&sloppy[84], get_u32(&sloppy[84]) - 100);
        const Result r = tool({"check", write_temp("short.flc", sloppy)});
        EXPECT_NE(r.out.find("copy chunk holds fewer than 3,828 bytes"), std::string::npos) << r.out;
    }
    {
        Bytes wrong = file;
        put_u16(&wrong[12], 32);
        const Result r = tool({"check", write_temp("d32.flc", wrong)});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("refused: pictures of depth 32 (magic 0xAF12)"), std::string::npos) << r.out;
    }
}

std::uint32_t packed(const Rgb& rgb, std::size_t i) {
    return std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
}

// Every colour the GIF shows over the whole animation, each once.
std::vector<std::uint32_t> colours_shown(const GifPlay& play) {
    std::vector<std::uint32_t> colours;
    for (const Rgb& canvas : play.canvases) {
        for (std::size_t i = 0; i + 2 < canvas.size(); i += 3) colours.push_back(packed(canvas, i));
    }
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    return colours;
}

// Few colours are kept exactly. Many are quantised to one table of at most
// 256 colours for the whole animation, and each picture's indices mean the
// colours the quantiser mapped them to: without dithering each pixel shows
// the table's colour nearest its own, so the pictures' squared error against
// the source is that of mapping every pixel to the nearest of the colours
// shown (within a margin: the quantiser measures nearness perceptually, not
// as RGB distance); dithered, it stays near that. A table written other than
// the one the indices were mapped onto shows errors many times that.
TEST(DeepGif, FewColoursAreKeptExactlyAndManyAreQuantised) {
    for (const char* name :
         {"d16_few_colours_40x30", "d24_319x4_copy", "d16_319x5_byte_run_dta_lc", "d24_101x5_byte_run"}) {
        SCOPED_TRACE(name);
        const DeepFixture& f = fixture(name);
        const std::string file = write_temp(f.name + ".flc", deep_file(f));
        for (const bool dither : {false, true}) {
            SCOPED_TRACE(dither ? "dithered" : "not dithered");
            const std::string gif = temp_dir() + "/out.gif";
            std::vector<std::string> args = with_format(f, {"gif", file, gif});
            if (dither) args.insert(args.begin() + 1, "--dither");
            const Result r = tool(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const GifPlay play = play_gif(gif);
            ASSERT_EQ(play.canvases.size(), std::size_t{PICTURES});
            EXPECT_TRUE(play.loops_forever);
            for (int d : play.delays) EXPECT_EQ(d, 7);  // 70 ms
            const std::vector<std::uint32_t> table = colours_shown(play);
            EXPECT_LE(table.size(), 256U);
            double shown_error = 0;
            double nearest_error = 0;
            for (int n = 0; n < PICTURES; ++n) {
                const Rgb want = shown(f, n);
                const Rgb& got = play.canvases[static_cast<std::size_t>(n)];
                ASSERT_EQ(got.size(), want.size());
                if (f.few) {
                    EXPECT_TRUE(got == want) << "picture " << n + 1;
                    continue;
                }
                double error = 0;  // near the picture on average
                for (std::size_t i = 0; i < got.size(); ++i) error += std::abs(int(got[i]) - int(want[i]));
                EXPECT_LT(error / static_cast<double>(got.size()), 24.0) << "picture " << n + 1;
                for (std::size_t i = 0; i + 2 < got.size(); i += 3) {
                    const auto squared = [&](std::uint32_t c) {
                        const int dr = int(c >> 16) - want[i];
                        const int dg = int(c >> 8 & 255) - want[i + 1];
                        const int db = int(c & 255) - want[i + 2];
                        return dr * dr + dg * dg + db * db;
                    };
                    int best = squared(table[0]);
                    for (const std::uint32_t c : table) best = std::min(best, squared(c));
                    nearest_error += best;
                    shown_error += squared(packed(got, i));
                }
            }
            EXPECT_LE(shown_error, nearest_error * (dither ? 1.5 : 1.15))
                << shown_error << " against " << nearest_error;
        }
    }
}

// A deep picture of one colour gives a thumbnail of that colour, widened.
TEST(DeepThumbnail, ShowsTheDeepColours) {
    struct ThumbCase {
        int depth;
        std::uint16_t magic;
        Bytes pixel;  // as the file holds it
        Rgb rgb;      // what it shows
    };
    const ThumbCase cases[] = {
        {16, FLC_DEEP_MAGIC, {0x10, 0xF8}, {255, 0, 132}},  // RGB565 31, 0, 16
        {15, FLC_MAGIC, {0x1F, 0x40}, {132, 0, 255}},       // RGB555 16, 0, 31
        {24, FLC_MAGIC, {9, 99, 199}, {199, 99, 9}},        // blue, green, red
    };
    for (const ThumbCase& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth));
        DeepImage im = fliw::blank_deep_image(64, 32, c.depth);
        for (std::size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = c.pixel[i % c.pixel.size()];
        fliw::DeepOptions o;
        o.magic = c.magic;
        const std::string file = write_temp("thumb.flc", fliw::deep_animation({im, im}, o));
        const std::string png = temp_dir() + "/thumb.png";
        const Result r = tool({"thumbnail", "--size=16", file, png});
        ASSERT_EQ(r.status, 0) << r.err;
        const RgbPng t = read_rgb_png(png);
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.width, 16);
        EXPECT_EQ(t.height, 8);
        for (std::size_t i = 0; i < t.pixels.size(); i += 3) {
            ASSERT_EQ(Rgb(t.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                          t.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3)),
                      c.rgb)
                << "pixel " << i / 3;
        }
    }
}

}  // namespace
}  // namespace tw::tooltest
