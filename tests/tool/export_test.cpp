// frames, gif and raw give back exactly the pictures the writer was given.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;
using fliw::Picture;

// Six pictures: a moving box, a palette change at the third, a still
// picture (the fifth repeats the fourth), back to the first at the ring.
std::vector<Picture> pictures() {
    std::vector<Picture> p;
    for (int i = 0; i < 6; ++i) p.push_back(picture(i < 2 ? 0 : 1, i == 4 ? 3 : i));
    return p;
}

std::string fixture(std::int16_t speed = 5) {
    fliw::AnimationOptions options;
    options.speed = speed;
    return write_temp("six.fli", fliw::animation(pictures(), options));
}

TEST(ToolFrames, WritesIndexedPngsWithTheDacColours) {
    const std::string dir = temp_dir() + "/out";
    const Result r = tool({"frames", "--ring", fixture(), dir});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Picture> want = pictures();
    for (std::size_t i = 0; i <= want.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04zu.png", i + 1);
        SCOPED_TRACE(name);
        const IndexedPng png = read_png(dir + name);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(png.width, 320);
        EXPECT_EQ(png.height, 200);
        const Picture& p = want[i % want.size()];  // the ring frame shows the first picture again
        EXPECT_EQ(png.pixels, p.pixels);
        ASSERT_EQ(png.palette.size(), 768U);
        for (int k = 0; k < 768; ++k) {
            const std::uint8_t v = p.palette[static_cast<std::size_t>(k)];
            ASSERT_EQ(png.palette[static_cast<std::size_t>(k)],
                      static_cast<std::uint8_t>((v << 2) | (v >> 4)))
                << k;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/frame-0008.png"));
    const std::string plain = temp_dir() + "/plain";
    ASSERT_EQ(tool({"frames", fixture(), plain}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(plain + "/frame-0006.png"));
    EXPECT_FALSE(std::filesystem::exists(plain + "/frame-0007.png"));
}

TEST(ToolFrames, KeepsThePicturesBeforeTheDamage) {
    Bytes file = fliw::animation(pictures(), {});
    std::size_t at = 128;
    for (int i = 1; i < 4; ++i) at += file[at] | (file[at + 1] << 8) | (file[at + 2] << 16);
    file[at + 4] = 0;  // record 4's magic
    const std::string dir = temp_dir() + "/out";
    const Result r = tool({"frames", write_temp("bad.fli", file), dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged: record 4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the 3 pictures before it were written"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir + "/frame-0003.png"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/frame-0004.png"));
}

TEST(ToolRaw, WritesPackedRgbOfEachPicture) {
    const Result r = tool({"raw", fixture()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Picture> want = pictures();
    ASSERT_EQ(r.out.size(), want.size() * 192000);
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::vector<std::uint8_t> rgb = shown_rgb(want[i]);
        EXPECT_EQ(std::memcmp(r.out.data() + i * 192000, rgb.data(), rgb.size()), 0) << "picture " << i + 1;
    }
}

TEST(ToolGif, LoopsForeverShowsEveryPictureAndKeepsTheTime) {
    struct Case {
        std::int16_t speed;
        std::vector<int> delays;  // rounding carried on: the sums match the ticks
    };
    // Speed 3: 4.2647 hundredths a picture; the pictures start at 0, 4.26, 8.53,
    // 12.79, (17.06: the still fifth lengthens the fourth), 21.32 and the loop
    // ends at 25.59, rounded 0, 4, 9, 13, 21, 26.
    for (const Case& c : {Case{3, {4, 5, 4, 8, 5}}, Case{5, {7, 7, 7, 15, 7}}, Case{1, {1, 2, 1, 3, 2}}}) {
        SCOPED_TRACE(c.speed);
        const std::string out = temp_dir() + "/a.gif";
        const Result r = tool({"gif", fixture(c.speed), out});
        ASSERT_EQ(r.status, 0) << r.err;
        const GifPlay play = play_gif(out);
        EXPECT_TRUE(play.loops_forever);
        EXPECT_EQ(play.delays, c.delays);
        const std::vector<Picture> want = pictures();
        const std::vector<std::size_t> shown = {0, 1, 2, 3, 5};  // picture each GIF frame shows
        ASSERT_EQ(play.canvases.size(), shown.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(play.canvases[i], shown_rgb(want[shown[i]])) << "GIF frame " << i;
        }
        // Only the first is the whole screen; the palette change (third) gets its own colours.
        EXPECT_EQ(play.areas[0], 64000);
        EXPECT_LT(play.areas[1], 64000 / 4);
        EXPECT_EQ(play.local_maps, 3);
    }
}

}  // namespace
}  // namespace tw::tooltest
