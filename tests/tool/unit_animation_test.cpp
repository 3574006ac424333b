// Unit animations of a strategy game: an 8-bit FLC whose header's last 40
// bytes name D directions of F pictures, the file holding D x (F + 1)
// records, each direction ending in a ring frame of its own. The tool takes a
// file as such only when the numbers agree with the records; the exports
// show the pictures alone, per direction on request, and make builds the
// file back from the folders of the directions. FFmpeg, which reads these
// files as plain FLC, is the reference for the pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "flc_fixtures.h"
#include "fli/format.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;
using Directions = std::vector<std::vector<fliw::Image>>;

// D directions of F pictures, each picture of its own, the background 255
// around them as in the game's files.
Directions unit_pictures(int d, int f, int w, int h) {
    Directions out;
    for (int k = 0; k < d; ++k) {
        std::vector<fliw::Image> direction;
        for (int j = 0; j < f; ++j) {
            fliw::Image im = flc_scene(w, h, k % 3, k * f + j, false);
            for (int x = 0; x < w; ++x) im.pixels[static_cast<std::size_t>(x)] = 255;
            direction.push_back(im);
        }
        out.push_back(direction);
    }
    return out;
}

// All pictures in order, as width x height x 3 bytes of RGB each.
std::string rgb_of(const Directions& dirs, int only = 0) {
    std::string out;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        if (only != 0 && static_cast<int>(k) + 1 != only) continue;
        for (const fliw::Image& im : dirs[k]) {
            for (const std::uint8_t i : im.pixels) {
                for (int c = 0; c < 3; ++c) out += static_cast<char>(im.palette[3 * std::size_t{i} + c]);
            }
        }
    }
    return out;
}

std::uint16_t word_at(const std::string& file, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[at]) |
                                      (static_cast<std::uint8_t>(file[at + 1]) << 8));
}

struct UnitCase {
    std::string name;
    int directions;
    int pictures;
    int width;
    int height;
    std::uint32_t speed;
    std::string line;  // the variant line info prints
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

class UnitFiles : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitFiles, InfoCheckAndJsonTellTheDirections) {
    const UnitCase& c = GetParam();
    fliw::UnitOptions o;
    o.speed_ms = c.speed;
    o.word_12 = 0x00FF;  // varies between files: no part of the reading
    const Directions dirs = unit_pictures(c.directions, c.pictures, c.width, c.height);
    const std::string file = write_temp(c.name + ".flc", fliw::unit_animation(dirs, o));
    const Result info = tool({"info", file});
    ASSERT_EQ(info.status, 0) << info.err << info.out;
    EXPECT_NE(info.out.find("  variant:   " + c.line + "\n"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("warning"), std::string::npos) << info.out;
    const int records = c.directions * (c.pictures + 1);
    EXPECT_NE(info.out.find("records:   " + std::to_string(records) + " read, ring frame present\n"),
              std::string::npos)
        << info.out;
    const Result check = tool({"check", file});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(": ok (" + c.line + ")"), std::string::npos) << check.out;
    const Result json = tool({"info", "--json", file});
    EXPECT_NE(json.out.find("\"variant\":\"directions\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"directions\":{\"directions\":" + std::to_string(c.directions) +
                            ",\"pictures_per_direction\":" + std::to_string(c.pictures) + ",\"records\":" +
                            std::to_string(records) + ",\"anchor_x\":70,\"anchor_y\":55,\"direction_ms\":" +
                            std::to_string(c.pictures * c.speed) + "}"),
              std::string::npos)
        << json.out;
}

// The exports show the D x F pictures, the ring frame of each direction
// not among them. FFmpeg reads the file as a plain FLC to its end and
// shows each direction's ring frame (the direction's first picture again)
// as one more picture: its every (F + 1)th picture is left out here.
TEST_P(UnitFiles, ExportsShowThePicturesAloneAsFfmpegDoesLessTheRingFrames) {
    const UnitCase& c = GetParam();
    const Directions dirs = unit_pictures(c.directions, c.pictures, c.width, c.height);
    const std::string file = write_temp(c.name + ".flc", fliw::unit_animation(dirs, {}));
    const Result raw = tool({"raw", file});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(raw.out == rgb_of(dirs));
    const std::string dir = temp_dir() + "/frames";
    ASSERT_EQ(tool({"frames", "-q", file, dir}).status, 0);
    EXPECT_EQ(listing(dir).size(), static_cast<std::size_t>(c.directions * c.pictures));
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: FFmpeg cross-check skipped";
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-fps_mode", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    const std::size_t picture = static_cast<std::size_t>(c.width) * c.height * 3;
    ASSERT_EQ(ff.out.size(), picture * static_cast<std::size_t>(c.directions * (c.pictures + 1)));
    std::string pictures;
    for (std::size_t i = 0; i * picture < ff.out.size(); ++i) {
        if ((i + 1) % static_cast<std::size_t>(c.pictures + 1) != 0)
            pictures += ff.out.substr(i * picture, picture);
    }
    EXPECT_TRUE(pictures == raw.out);
}

TEST_P(UnitFiles, FramesByDirectionThenMakeGivesTheSameFileBack) {
    const UnitCase& c = GetParam();
    fliw::UnitOptions o;
    o.speed_ms = c.speed;
    const Directions dirs = unit_pictures(c.directions, c.pictures, c.width, c.height);
    const std::string file = write_temp(c.name + ".flc", fliw::unit_animation(dirs, o));
    const std::string dir = temp_dir() + "/unit";
    const Result frames = tool({"frames", "-q", "--directions", file, dir});
    ASSERT_EQ(frames.status, 0) << frames.err;
    ASSERT_EQ(listing(dir).size(), static_cast<std::size_t>(c.directions));
    for (int k = 1; k <= c.directions; ++k) {
        const std::vector<std::string> names = listing(dir + "/" + std::to_string(k));
        ASSERT_EQ(names.size(), static_cast<std::size_t>(c.pictures));
        EXPECT_EQ(names.front(), "frame-0001.png");
        const IndexedPng png = read_png(dir + "/" + std::to_string(k) + "/" + names.back());
        ASSERT_TRUE(png.ok);
        EXPECT_TRUE(png.pixels == dirs[static_cast<std::size_t>(k - 1)].back().pixels);
    }
    const std::string made = temp_dir() + "/made.flc";
    const Result make = tool({"make", "-q", "--directions", "--speed", std::to_string(c.speed), dir, made});
    ASSERT_EQ(make.status, 0) << make.err;
    const std::string back = read_file(made);
    // The header's 40 bytes from the directions and the speed.
    EXPECT_EQ(word_at(back, 6), c.directions * c.pictures);
    EXPECT_EQ(word_at(back, 88), 28);
    EXPECT_EQ(word_at(back, 96), c.directions);
    EXPECT_EQ(word_at(back, 98), c.pictures);
    EXPECT_EQ(word_at(back, 100), 70);
    EXPECT_EQ(word_at(back, 102), 55);
    EXPECT_EQ(word_at(back, 104), 240);
    EXPECT_EQ(word_at(back, 106), 240);
    EXPECT_EQ(word_at(back, 108), c.pictures * c.speed);
    // Record 1: the byte run, then the colours.
    EXPECT_EQ(word_at(back, 128 + 16 + 4), FLI_BRUN);
    const std::size_t second = 128 + 16 + word_at(back, 128 + 16);
    EXPECT_EQ(word_at(back, second + 4), COLOR_256);
    const Result again = tool({"info", made});
    EXPECT_NE(again.out.find("  variant:   " + c.line + "\n"), std::string::npos) << again.out;
    const Result raw = tool({"raw", made});
    EXPECT_TRUE(raw.out == rgb_of(dirs));
    // Each direction starts as a byte run: every direction's first record.
    const Result first_info = tool({"info", "--json", made});
    EXPECT_NE(first_info.out.find(
                  "{\"type\":15,\"name\":\"FLI_BRUN\",\"count\":" + std::to_string(c.directions) + "}"),
              std::string::npos)
        << first_info.out;
    // A unit animation re-encoded stays one, its anchor kept.
    fliw::UnitOptions moved;
    moved.anchor_x = 12;
    moved.anchor_y = 34;
    const std::string other = write_temp("anchor.flc", fliw::unit_animation(dirs, moved));
    const std::string remade = temp_dir() + "/remade.flc";
    ASSERT_EQ(tool({"make", "-q", other, remade}).status, 0);
    const std::string kept = read_file(remade);
    EXPECT_EQ(word_at(kept, 96), c.directions);
    EXPECT_EQ(word_at(kept, 100), 12);
    EXPECT_EQ(word_at(kept, 102), 34);
    EXPECT_TRUE(tool({"raw", remade}).out == rgb_of(dirs));
}

TEST_P(UnitFiles, GifShowsOneDirectionOrAllWithoutTheirRingFrames) {
    const UnitCase& c = GetParam();
    const Directions dirs = unit_pictures(c.directions, c.pictures, c.width, c.height);
    const std::string file = write_temp(c.name + ".flc", fliw::unit_animation(dirs, {}));
    for (const int k : {0, c.directions}) {
        const std::string gif = temp_dir() + "/d.gif";
        std::vector<std::string> args{"gif", "-q", "-f"};
        if (k != 0) {
            args.push_back("--direction");
            args.push_back(std::to_string(k));
        }
        args.push_back(file);
        args.push_back(gif);
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const GifPlay play = play_gif(gif);
        std::string shown;
        for (const auto& canvas : play.canvases) shown.append(canvas.begin(), canvas.end());
        // A picture that repeats the one before lengthens that frame: the
        // pictures here all differ.
        EXPECT_TRUE(shown == rgb_of(dirs, k)) << k;
    }
    const Result beyond = tool(
        {"gif", "-q", "-f", "--direction", std::to_string(c.directions + 1), file, temp_dir() + "/x.gif"});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("directions, not"), std::string::npos) << beyond.err;
}

// Records' own delays, followed on request, are the pictures' alone: a
// direction's ring frame is no picture, and its delay times none.
TEST_P(UnitFiles, DelaysAreThePicturesNotTheirRingFrames) {
    const UnitCase& c = GetParam();
    const Directions dirs = unit_pictures(c.directions, c.pictures, c.width, c.height);
    Bytes bytes = fliw::unit_animation(dirs, {});
    // Picture n lasts 10 x (n + 1) ms; each ring frame says 7,770 ms.
    std::vector<int> want;  // the GIF's delays, in hundredths
    std::size_t at = get_u32(bytes.data() + 80);
    for (int record = 1; at + 16 <= bytes.size(); ++record) {
        const bool ring = record % (c.pictures + 1) == 0;
        const int n = record - record / (c.pictures + 1);
        put_u16(bytes.data() + at + 8, static_cast<std::uint16_t>(ring ? 7770 : 10 * (n + 1)));
        if (!ring) want.push_back(n + 1);
        at += get_u32(bytes.data() + at);
    }
    ASSERT_EQ(want.size(), static_cast<std::size_t>(c.directions * c.pictures));
    const std::string file = write_temp(c.name + "-delays.flc", bytes);
    const std::string gif = temp_dir() + "/d.gif";
    const Result r = tool({"gif", "-q", "-f", "--delays", file, gif});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(play_gif(gif).delays, want);
}

INSTANTIATE_TEST_SUITE_P(
    Units, UnitFiles,
    ::testing::Values(
        UnitCase{"one_direction", 1, 4, 30, 20, 100,
                 "a unit animation: 1 direction x 4 pictures, each direction followed by a ring frame of its "
                 "own (5 records), anchor at 70,55, one direction lasts 400 ms"},
        // As the game's units are: 100 x 100, 8 directions of 15, 128 records.
        UnitCase{
            "eight_directions", 8, 15, 100, 100, 66,
            "a unit animation: 8 directions x 15 pictures, each direction followed by a ring frame of its "
            "own (128 records), anchor at 70,55, one direction lasts 990 ms"}),
    [](const ::testing::TestParamInfo<UnitCase>& i) { return i.param.name; });

// make --directions takes a folder of folders 1..D of as many PNGs each, and
// nothing else: what does not fit is refused with its reason, no file made.
TEST(UnitMake, FoldersThatAreNoDirectionsAreRefused) {
    const Directions dirs = unit_pictures(3, 2, 8, 6);
    const std::string file = write_temp("u.flc", fliw::unit_animation(dirs, {}));
    struct Case {
        std::string name;
        std::function<void(const std::string&)> spoil;
        std::string why;
    };
    namespace fs = std::filesystem;
    const std::vector<Case> cases = {
        {"unequal", [](const std::string& d) { fs::remove(d + "/2/frame-0002.png"); },
         "direction 2 holds 1 PNGs, direction 1 2: every direction has as many"},
        {"gap", [](const std::string& d) { fs::rename(d + "/2", d + "/4"); },
         "has no direction folder 2 among its 3"},
        {"stray", [](const std::string& d) { fs::create_directory(d + "/extra"); },
         "holds extra/, not a direction folder named 1, 2, ..."},
        {"pngs_beside", [](const std::string& d) { fs::copy_file(d + "/1/frame-0001.png", d + "/a.png"); },
         "holds PNG files beside its direction folders"},
        {"zero", [](const std::string& d) { fs::rename(d + "/3", d + "/03"); },
         "holds 03/, not a direction folder named 1, 2, ..."},
    };
    for (const Case& c : cases) {
        const std::string dir = temp_dir() + "/" + c.name;
        ASSERT_EQ(tool({"frames", "-q", "--directions", file, dir}).status, 0);
        c.spoil(dir);
        const std::string out = temp_dir() + "/out.flc";
        const Result r = tool({"make", "-q", "--directions", dir, out});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
    const std::string dir = temp_dir() + "/fine";
    ASSERT_EQ(tool({"frames", "-q", "--directions", file, dir}).status, 0);
    // One direction's folder given for the whole: said so, not PNGs "beside"
    // folders that are not there.
    const Result one = tool({"make", "-q", "--directions", dir + "/1", temp_dir() + "/one.flc"});
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("holds PNG files and no direction folders"), std::string::npos) << one.err;
    EXPECT_FALSE(fs::exists(temp_dir() + "/one.flc"));
    EXPECT_EQ(tool({"make", "-q", "--directions", dir, temp_dir() + "/u.fli"}).status, 2);
    EXPECT_EQ(tool({"make", "-q", "--directions", file, temp_dir() + "/u.flc"}).status, 2);
}

// Numbers that disagree with the records: a plain FLC, told nothing odd
// but what a plain FLC of those records gets.
struct Disagreeing {
    std::string name;
    fliw::UnitOptions options;
    bool extra_record = false;
    std::string status = "ok";  // what a plain FLC of these records is
};

void PrintTo(const Disagreeing& c, std::ostream* os) { *os << c.name; }

class DisagreeingUnits : public ::testing::TestWithParam<Disagreeing> {};

TEST_P(DisagreeingUnits, AreReadAsPlainFlc) {
    const Disagreeing& c = GetParam();
    const Directions dirs = unit_pictures(2, 3, 16, 10);
    Bytes f = fliw::unit_animation(dirs, c.options);
    if (c.extra_record) {
        const Bytes one = fliw::frame({});
        f.insert(f.end(), one.begin(), one.end());
        f[0] = static_cast<std::uint8_t>(f.size() & 0xFF);
        f[1] = static_cast<std::uint8_t>(f.size() >> 8);
    }
    const std::string file = write_temp(c.name + ".flc", f);
    const Result info = tool({"info", file});
    EXPECT_EQ(info.out.find("variant:"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("status:    " + c.status + "\n"), std::string::npos) << info.out;
    EXPECT_NE(tool({"info", "--json", file}).out.find("\"variant\":\"plain\""), std::string::npos);
    const Result frames = tool({"frames", "-q", "--directions", file, temp_dir() + "/no"});
    EXPECT_EQ(frames.status, 1);
    EXPECT_NE(frames.err.find("is not a unit animation"), std::string::npos) << frames.err;
}

fliw::UnitOptions with(std::int32_t directions, std::int32_t pictures, std::int32_t frames) {
    fliw::UnitOptions o;
    o.directions = directions;
    o.pictures = pictures;
    o.frames = frames;
    return o;
}

INSTANTIATE_TEST_SUITE_P(Units, DisagreeingUnits,
                         ::testing::Values(Disagreeing{"more_directions", with(3, 3, 9), false, "damaged"},
                                           Disagreeing{"fewer_pictures", with(2, 2, 4)},
                                           Disagreeing{"frames_not_d_by_f", with(2, 3, 5)},
                                           Disagreeing{"most_directions", with(65535, 1, 65535), false,
                                                       "damaged"},
                                           Disagreeing{"a_record_more", with(-1, -1, -1), true}),
                         [](const ::testing::TestParamInfo<Disagreeing>& i) { return i.param.name; });

// --transparent: the palette index is transparent in the PNGs (tRNS),
// as Pillow reads them.
TEST(UnitTransparency, PngsMakeTheIndexTransparent) {
    const Directions dirs = unit_pictures(1, 2, 16, 10);
    const std::string file = write_temp("t.flc", fliw::unit_animation(dirs, {}));
    const std::string dir = temp_dir() + "/t";
    ASSERT_EQ(tool({"frames", "-q", "--transparent", "255", file, dir}).status, 0);
    const std::string png = read_file(dir + "/frame-0001.png");
    const std::size_t at = png.find("tRNS");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(static_cast<std::uint8_t>(png[at - 1]), 0);  // 256 entries: length 0x100
    EXPECT_EQ(static_cast<std::uint8_t>(png[at - 2]), 1);
    EXPECT_EQ(tool({"frames", "-q", "--transparent", "256", file, dir}).status, 2);
    if (!have_pillow()) GTEST_SKIP() << "Pillow not installed";
    const Result py = run({"/usr/bin/python3", "-c",
                           "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                           "print(im.info.get('transparency'), im.convert('RGBA').getpixel((0, 0))[3], "
                           "im.convert('RGBA').getpixel((0, 1))[3])",
                           dir + "/frame-0001.png"});
    ASSERT_EQ(py.status, 0) << py.err;
    ASSERT_NE(dirs[0][0].pixels[16], 255);  // row 1 is the scene, row 0 the background
    EXPECT_EQ(py.out, "255 0 255\n");
}

// In a GIF the index is transparent in every frame as a viewer shows it,
// however the pictures change: a pixel that turns to it turns clear (each
// frame over a cleared screen). Pillow and FFmpeg play the GIF; their RGBA
// frames are the pictures with the index clear.
TEST(UnitTransparency, GifShowsTheIndexClearInEveryFrame) {
    if (!have_pillow()) GTEST_SKIP() << "Pillow not installed";
    Directions dirs = unit_pictures(2, 3, 16, 10);
    // Pixels that go from a colour to the background and back, and a
    // picture all background.
    for (std::size_t i = 20; i < 60; ++i) dirs[0][1].pixels[i] = 255;
    std::fill(dirs[1][1].pixels.begin(), dirs[1][1].pixels.end(), 255);
    const std::string file = write_temp("t.flc", fliw::unit_animation(dirs, {}));
    const std::string gif = temp_dir() + "/t.gif";
    const Result r = tool({"gif", "-q", "--transparent", "255", file, gif});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result py = run({"/usr/bin/python3", "-c",
                           "import sys\n"
                           "from PIL import Image\n"
                           "im = Image.open(sys.argv[1])\n"
                           "for k in range(im.n_frames):\n"
                           "    im.seek(k)\n"
                           "    sys.stdout.buffer.write(im.convert('RGBA').tobytes())\n",
                           gif});
    ASSERT_EQ(py.status, 0) << py.err;
    std::string want;
    for (const auto& direction : dirs) {
        for (const fliw::Image& im : direction) {
            for (const std::uint8_t i : im.pixels) {
                for (int c = 0; c < 3; ++c)
                    want += static_cast<char>(i == 255 ? 0 : im.palette[3 * std::size_t{i} + c]);
                want += static_cast<char>(i == 255 ? 0 : 255);
            }
        }
    }
    // Clear pixels compare by their alpha alone.
    const auto expect_shown = [&](const std::string& shown, const char* who) {
        ASSERT_EQ(shown.size(), want.size()) << who;
        std::size_t wrong = 0;
        std::size_t first_wrong = 0;
        for (std::size_t p = 0; p < want.size(); p += 4) {
            const bool clear = want[p + 3] == 0;
            if (clear ? shown[p + 3] != 0 : shown.compare(p, 4, want, p, 4) != 0) {
                if (wrong++ == 0) first_wrong = p / 4;
            }
        }
        EXPECT_EQ(wrong, 0U) << who << ": first at picture " << first_wrong / 160 << ", pixel "
                             << first_wrong % 160;
    };
    expect_shown(py.out, "Pillow");
    if (have_program("ffmpeg")) {
        const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", gif, "-fps_mode", "passthrough",
                               "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
        ASSERT_EQ(ff.status, 0) << ff.err;
        expect_shown(ff.out, "FFmpeg");
    }
    EXPECT_EQ(tool({"gif", "-q", "-f", "--transparent", "x", file, gif}).status, 2);
}

}  // namespace
}  // namespace tw::tooltest
