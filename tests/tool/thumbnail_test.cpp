// tarnwick-tool thumbnail: the size and shape, the picture chosen, and what
// bad input and existing outputs get.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tool_support.h"

namespace tw::tooltest {
namespace {

// The pixels run row by row from the top, three bytes each with no padding. ok turns true last,
// after the whole picture has been decoded, so a cut file leaves width and height at 0.
struct RgbPng {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Uses libpng's simplified reader, which converts whatever the file stores to 8-bit RGB.
// tool_support.cpp defines a stricter function of the same name; calls inside this unnamed
// namespace reach this one.
RgbPng read_rgb_png(const std::string& path) {
    RgbPng out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return out;
    image.format = PNG_FORMAT_RGB;
    // The size depends on the format, so the format has to be set first: 128 x 96 in RGB is 36,864
    // bytes.
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) return out;
    out.ok = true;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

// Packs each pixel into one 24-bit number and lets the set drop repeats. A picture of one colour
// gives 1, an empty one 0.
int distinct_colours(const RgbPng& png) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 2 < png.rgb.size(); i += 3) {
        seen.insert(static_cast<std::uint32_t>(png.rgb[i]) << 16 |
                    static_cast<std::uint32_t>(png.rgb[i + 1]) << 8 | png.rgb[i + 2]);
    }
    return static_cast<int>(seen.size());
}

// `black` black pictures, then `content` pictures of a changing scene.
fliw::Bytes fading_in(int black, int content) {
    std::vector<fliw::Picture> pictures;
    for (int i = 0; i < black; ++i) pictures.push_back(fliw::Picture{});
    // The scene number stays at 3, so these pictures differ in where picture() puts its moving
    // block.
    for (int i = 0; i < content; ++i) pictures.push_back(picture(3, i));
    return fliw::animation(pictures, fliw::AnimationOptions{});
}

// `forming` pictures of a small many-coloured patch on black (a title coming
// in), then `full` pictures of the whole scene.
fliw::Bytes title_forming(int forming, int full) {
    std::vector<fliw::Picture> pictures;
    for (int i = 0; i < forming; ++i) {
        fliw::Picture p;
        for (int c = 0; c < 256; ++c) {
            // FLI palettes hold 6-bit values, hence the masks to 0..63. Colour 200, for instance,
            // becomes red 8, green 50, blue 55.
            p.palette[3 * c] = static_cast<std::uint8_t>(c & 63);
            p.palette[3 * c + 1] = static_cast<std::uint8_t>((c >> 2) & 63);
            p.palette[3 * c + 2] = static_cast<std::uint8_t>(63 - (c & 63));
        }
        // The loop gave colour 0 a blue of 63. Left so, the background would count as lit in
        // lit_share and the title pictures could not be told from full ones.
        std::fill_n(p.palette.begin(), 3, std::uint8_t{0});  // colour 0, the background: black
        // A 100 x 40 patch: about 6 % of the picture, each pixel its own colour.
        for (int y = 80; y < 120; ++y) {
            // The remainder is 0..254 and the 1 added keeps the patch off background colour 0. At
            // x 110, y 80 the sum is 1,810, the remainder 25 and the colour 26.
            for (int x = 110; x < 210; ++x)
                p.pixels[static_cast<std::size_t>(y) * 320 + x] =
                    static_cast<std::uint8_t>(1 + (x * 7 + y * 13) % 255);
        }
        pictures.push_back(p);
    }
    for (int i = 0; i < full; ++i) pictures.push_back(picture(3, i));
    return fliw::animation(pictures, fliw::AnimationOptions{});
}

// The share of a thumbnail's pixels that are not black.
double lit_share(const RgbPng& png) {
    std::size_t lit = 0;
    for (std::size_t i = 0; i + 2 < png.rgb.size(); i += 3)
        lit += (png.rgb[i] | png.rgb[i + 1] | png.rgb[i + 2]) != 0;
    // lit counts pixels while rgb.size() counts bytes, hence the factor 3: 6,144 lit pixels in
    // 36,864 bytes give 0.5. The empty case is caught first to avoid dividing by zero.
    return png.rgb.empty() ? 0.0 : static_cast<double>(lit) * 3 / static_cast<double>(png.rgb.size());
}

// Three pictures of any size, with full 8-bit palette values unlike those of the FLI pictures
// above. Red equals the index, so different indices are different colours when distinct_colours
// counts them.
fliw::Bytes flc_of_size(int width, int height) {
    std::vector<fliw::Image> images(3, fliw::blank_image(width, height));
    for (std::size_t k = 0; k < images.size(); ++k) {
        for (int i = 0; i < 256; ++i) {
            images[k].palette[3 * i] = static_cast<std::uint8_t>(i);
            images[k].palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
            images[k].palette[3 * i + 2] = static_cast<std::uint8_t>(i * 7);
        }
        for (int y = 0; y < height; ++y) {
            // Squares of 5 x 5 pixels whose colours move on by one with each picture. At 100 x 50
            // the indices of the first picture run from 0 to 28, well over the 8 colours the test
            // asks to exceed.
            for (int x = 0; x < width; ++x)
                images[k].pixels[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>((x / 5 + y / 5 + static_cast<int>(k)) & 0xFF);
        }
    }
    return fliw::flc_animation(images, fliw::FlcOptions{});
}

TEST(ToolThumbnail, ShowsTheAnimationInThePlayersShape) {
    struct Case {
        const char* what;
        fliw::Bytes file;
        // Put between the command word and the paths; empty means the tool's default size is under
        // test.
        std::vector<std::string> size_args;
        int width, height;
        double lit_at_least = 0.0;  // how much of the chosen picture is off black
    };
    // The size bounds the longer side. A 320 x 200 FLI with square pixels would come out as 128 x
    // 80, so a height of 96 shows that the 4:3 screen shape was applied. The 60 x 120 FLC is
    // bounded by its height and becomes 64 x 128.
    const std::vector<Case> cases = {
        {"an FLI 4:3 at the default size", fading_in(0, 4), {}, 128, 96},
        {"black pictures first give way to the content", fading_in(6, 6), {"-s", "256"}, 256, 192},
        {"a long black start: a picture further in", fading_in(40, 8), {"--size=64"}, 64, 48},
        {"a many-coloured title forming on black gives way to the full picture",
         title_forming(16, 16),
         {},
         128,
         96,
         0.5},
        {"an FLC of its own size, square pixels", flc_of_size(100, 50), {"-s", "100"}, 100, 50},
        {"a tall FLC", flc_of_size(60, 120), {}, 64, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The FLC cases are written under the .fli name too, so the extension gives the tool no
        // hint of the kind.
        const std::string input = write_temp("in.fli", c.file);
        const std::string output = temp_dir() + "/thumb.png";
        std::vector<std::string> args = {"thumbnail"};
        args.insert(args.end(), c.size_args.begin(), c.size_args.end());
        args.push_back(input);
        args.push_back(output);
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const RgbPng png = read_rgb_png(output);
        // A failed ASSERT leaves the whole test, so the cases after it are not run; the EXPECT
        // checks below let the loop go on.
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        // An all-black picture has one colour, so this fails if the tool settles for the dark
        // start.
        EXPECT_GT(distinct_colours(png), 8) << "a plain picture was chosen";
        // Matters for the title case, as the others ask for 0. The patch covers 4,000 of 64,000
        // pixels, about 0.06, so a forming picture cannot reach 0.5, although its many colours
        // pass the check above.
        EXPECT_GE(lit_share(png), c.lit_at_least) << "a mostly empty picture was chosen";
    }
}

TEST(ToolThumbnail, BadInputGivesNoThumbnail) {
    const std::string dir = temp_dir();
    const std::string text = dir + "/text.fli";
    // 300 bytes are more than the 128-byte header, so the file has to be refused for what it holds
    // and not for being too short for a header.
    ASSERT_TRUE(fliw::write_file(text, fliw::Bytes(300, 'x')));
    const std::string good = write_temp("good.fli", fading_in(0, 2));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    // Status 1 stands for files that cannot be used, 2 for arguments that are wrong in themselves.
    const std::vector<Case> cases = {
        {"no animation", {"thumbnail", text, dir + "/a.png"}, 1},
        {"a missing file", {"thumbnail", dir + "/missing.fli", dir + "/a.png"}, 1},
        {"a size too small", {"thumbnail", "-s", "8", good, dir + "/a.png"}, 2},
        {"a size too large", {"thumbnail", "-s", "4096", good, dir + "/a.png"}, 2},
        {"a size that is no number", {"thumbnail", "-s", "12x", good, dir + "/a.png"}, 2},
        {"the output is the input", {"thumbnail", good, good}, 1},
        {"no output named", {"thumbnail", good}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        struct stat st {};
        // The cases share the name a.png, so a thumbnail left by one would make the later ones
        // fail as well.
        EXPECT_NE(stat((dir + "/a.png").c_str(), &st), 0) << "a thumbnail was left";
    }
    // Covers the case where input and output are the same path, which the check for a.png does not
    // see.
    EXPECT_EQ(read_file(good).size(), fading_in(0, 2).size()) << "the input is untouched";
}

// Damage anywhere in the file, the ring frame included and past the pictures
// sampled, is told with status 1, as every command tells it; the thumbnail of
// the pictures before it is still made.
TEST(ToolThumbnail, DamageAnywhereGivesStatusOne) {
    // Takes its own copy and trims the end. The ring frame is the last record, so cutting one byte
    // damages it and leaves the pictures whole. by must not exceed the size.
    const auto cut = [](fliw::Bytes b, std::size_t by) {
        b.resize(b.size() - by);
        return b;
    };
    // Finds the offset of record n, counted from 1, by adding up the sizes of the records before
    // it. The first starts right after the 128-byte header, and each begins with its size, low
    // byte first; three bytes of it are enough for records under 16 MB.
    const auto record_at = [](const fliw::Bytes& b, int n) {
        std::size_t at = 128;
        for (int i = 1; i < n; ++i) at += b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
        return at;
    };
    fliw::Bytes bad_magic = fading_in(0, 40);
    // Byte 4 of a record is the low byte of its type, after the four size bytes. Clearing it
    // spoils the type but keeps the size.
    bad_magic[record_at(bad_magic, 35) + 4] = 0;
    struct Case {
        const char* what;
        fliw::Bytes file;
        std::string damage;
    };
    // The ring frame is numbered after the pictures: record 5 for 4 pictures, record 41 for 40.
    const std::vector<Case> cases = {
        {"the ring frame one byte short", cut(fading_in(0, 4), 1), "record 5 (the ring frame)"},
        {"the ring frame of 40 pictures one byte short", cut(fading_in(0, 40), 1),
         "record 41 (the ring frame)"},
        {"a picture past those sampled", bad_magic, "record 35 (picture 35 of 40)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = write_temp("damaged.fli", c.file);
        const std::string output = temp_dir() + "/thumb.png";
        const Result r = tool({"thumbnail", input, output});
        EXPECT_EQ(r.status, 1);
        // The path follows the program's name and the record follows the word damaged, so this
        // pins the message from its start.
        EXPECT_NE(r.err.find("tarnwick-tool: " + input + ": damaged: " + c.damage), std::string::npos)
            << r.err;
        EXPECT_TRUE(read_rgb_png(output).ok) << "the pictures before the damage make the thumbnail";
        EXPECT_NE(r.err.find("(a thumbnail of the pictures before it was written)\n"), std::string::npos)
            << r.err;
    }
}

// An existing file is kept without --force; with it, an empty file (the one
// a thumbnail service made and reads back) is filled in place, any other is
// replaced whole.
TEST(ToolThumbnail, ExistingOutputs) {
    const std::string dir = temp_dir();
    const std::string good = write_temp("good.fli", fading_in(0, 2));
    const std::string kept = dir + "/kept.png";
    // Three bytes that are no PNG: they show both that a refusal changes nothing and, later, that
    // --force replaced the content.
    ASSERT_TRUE(fliw::write_file(kept, fliw::Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(tool({"thumbnail", good, kept}).status, 1);
    EXPECT_EQ(read_file(kept), "old");
    EXPECT_EQ(tool({"thumbnail", "--force", good, kept}).status, 0);
    EXPECT_TRUE(read_rgb_png(kept).ok);

    const std::string placeholder = dir + "/placeholder.png";
    ASSERT_TRUE(fliw::write_file(placeholder, fliw::Bytes{}));
    struct stat before {};
    ASSERT_EQ(stat(placeholder.c_str(), &before), 0);
    EXPECT_EQ(tool({"thumbnail", "--force", good, placeholder}).status, 0);
    struct stat after {};
    ASSERT_EQ(stat(placeholder.c_str(), &after), 0);
    // Writing into the file keeps its inode number, while renaming a new file over it would change
    // it. A program holding the placeholder open sees the picture only in the first case.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the placeholder was replaced, not filled";
    EXPECT_TRUE(read_rgb_png(placeholder).ok);
}

// A symbolic link to an empty file is no placeholder: the file it points to
// is never written, and the link is replaced with --force (in a folder of
// the user's, or as a plant in a shared one) or kept without.
TEST(ToolThumbnail, ALinkToAnEmptyFileIsNeverWrittenThrough) {
    const std::string good = write_temp("linked.fli", fading_in(0, 2));
    struct Case {
        const char* what;
        bool shared;  // in a sticky folder that everybody may write to
        bool force;
        int status;
    };
    // Both folders are tried with and without --force; the expected status depends on the flag
    // alone.
    const Case cases[] = {
        {"in the user's folder", false, false, 1},
        {"in the user's folder, forced", false, true, 0},
        {"planted in a shared folder", true, false, 1},
        {"planted in a shared folder, forced", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = temp_dir();
        const std::string victim = dir + "/victim";
        // Left empty on purpose: a tool that looked through the link would find an empty file and
        // take it for a placeholder to fill.
        ASSERT_TRUE(fliw::write_file(victim, fliw::Bytes{}));
        std::string folder = dir;
        if (c.shared) {
            folder += "/shared";
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            // mkdir's mode is narrowed by the umask, chmod's is not, so the open permissions and
            // the sticky bit are set in a second step.
            ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
        }
        const std::string out = folder + "/thumb.png";
        ASSERT_EQ(symlink(victim.c_str(), out.c_str()), 0);
        std::vector<std::string> args = {"thumbnail"};
        if (c.force) args.emplace_back("--force");
        args.insert(args.end(), {good, out});
        const Result r = tool(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(read_file(victim), "") << "written through the link";
        struct stat st {};
        // lstat looks at the link itself. stat would follow it to the victim and report a regular
        // file even with the link still in place.
        ASSERT_EQ(lstat(out.c_str(), &st), 0);
        if (c.force) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_TRUE(read_rgb_png(out).ok);
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
}

}  // namespace
}  // namespace tw::tooltest
