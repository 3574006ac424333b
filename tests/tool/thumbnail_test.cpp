// tarnwick-tool thumbnail: the size and shape, the picture chosen, and what
// bad input and existing outputs get.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tool_support.h"

namespace tw::tooltest {
namespace {

struct RgbPng {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

RgbPng read_rgb_png(const std::string& path) {
    RgbPng out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return out;
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) return out;
    out.ok = true;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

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
    for (int i = 0; i < content; ++i) pictures.push_back(picture(3, i));
    return fliw::animation(pictures, fliw::AnimationOptions{});
}

fliw::Bytes flc_of_size(int width, int height) {
    std::vector<fliw::Image> images(3, fliw::blank_image(width, height));
    for (std::size_t k = 0; k < images.size(); ++k) {
        for (int i = 0; i < 256; ++i) {
            images[k].palette[3 * i] = static_cast<std::uint8_t>(i);
            images[k].palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
            images[k].palette[3 * i + 2] = static_cast<std::uint8_t>(i * 7);
        }
        for (int y = 0; y < height; ++y) {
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
        std::vector<std::string> size_args;
        int width, height;
    };
    const std::vector<Case> cases = {
        {"an FLI 4:3 at the default size", fading_in(0, 4), {}, 128, 96},
        {"black pictures first give way to the content", fading_in(6, 6), {"-s", "256"}, 256, 192},
        {"a long black start: a picture further in", fading_in(40, 8), {"--size=64"}, 64, 48},
        {"an FLC of its own size, square pixels", flc_of_size(100, 50), {"-s", "100"}, 100, 50},
        {"a tall FLC", flc_of_size(60, 120), {}, 64, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string input = write_temp("in.fli", c.file);
        const std::string output = temp_dir() + "/thumb.png";
        std::vector<std::string> args = {"thumbnail"};
        args.insert(args.end(), c.size_args.begin(), c.size_args.end());
        args.push_back(input);
        args.push_back(output);
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const RgbPng png = read_rgb_png(output);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_GT(distinct_colours(png), 8) << "a plain picture was chosen";
    }
}

TEST(ToolThumbnail, BadInputGivesNoThumbnail) {
    const std::string dir = temp_dir();
    const std::string text = dir + "/text.fli";
    ASSERT_TRUE(fliw::write_file(text, fliw::Bytes(300, 'x')));
    const std::string good = write_temp("good.fli", fading_in(0, 2));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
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
        EXPECT_NE(stat((dir + "/a.png").c_str(), &st), 0) << "a thumbnail was left";
    }
    EXPECT_EQ(read_file(good).size(), fading_in(0, 2).size()) << "the input is untouched";
}

// An existing file is kept without --force; with it, an empty file (the one
// a thumbnail service made and reads back) is filled in place, any other is
// replaced whole.
TEST(ToolThumbnail, ExistingOutputs) {
    const std::string dir = temp_dir();
    const std::string good = write_temp("good.fli", fading_in(0, 2));
    const std::string kept = dir + "/kept.png";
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
    EXPECT_EQ(after.st_ino, before.st_ino) << "the placeholder was replaced, not filled";
    EXPECT_TRUE(read_rgb_png(placeholder).ok);
}

}  // namespace
}  // namespace tw::tooltest
