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
        // Only the first is the whole screen; the colours of every picture,
        // the palette change (third) too, stand in the global table.
        EXPECT_EQ(play.areas[0], 64000);
        EXPECT_LT(play.areas[1], 64000 / 4);
        EXPECT_EQ(play.local_maps, 0);
    }
}

// Animations that push the GIF coder onto its other roads: LZW tables that
// fill and are kept or cleared, colours that change under pixels that stay,
// more colours than one table holds, and pictures past those the global table
// is made from. Each GIF, played by giflib, shows exactly the pictures (a
// picture that repeats the one before folded into it), lasts as long as the
// animation, and is the same coded on one core or on several.
struct HardGifCase {
    const char* name;
    std::vector<Picture> pictures;
    bool own_tables = false;  // some frames must carry colour tables of their own
};

Picture noise_picture(std::uint32_t seed) {
    Picture p;
    for (int i = 0; i < 768; ++i)
        p.palette[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 % 64);
    for (std::uint8_t& v : p.pixels) {
        seed = seed * 1664525U + 1013904223U;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    return p;
}

// The colours of one picture, all 256 of them distinct; base picks a set.
void distinct_palette(Picture& p, int base) {
    for (int i = 0; i < 256; ++i) {
        p.palette[static_cast<std::size_t>(3 * i)] = static_cast<std::uint8_t>((i + base) & 63);
        p.palette[static_cast<std::size_t>(3 * i + 1)] =
            static_cast<std::uint8_t>(((i >> 6) + base * 5) & 63);
        p.palette[static_cast<std::size_t>(3 * i + 2)] = static_cast<std::uint8_t>(base & 63);
    }
}

std::vector<HardGifCase> hard_gif_cases() {
    std::vector<HardGifCase> all;
    {
        HardGifCase c{"noise", {}, false};
        c.pictures.push_back(noise_picture(1));
        c.pictures.push_back(noise_picture(2));
        Picture p = c.pictures.back();
        for (int y = 50; y < 90; ++y) {
            for (int x = 0; x < 320; ++x)
                p.pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(x / 3);
        }
        c.pictures.push_back(p);
        c.pictures.push_back(noise_picture(1));
        all.push_back(c);
    }
    {
        // Smooth bands whose colours cycle over the whole screen; entries
        // below 32 stay.
        HardGifCase c{"palette cycling", {}, false};
        for (int k = 0; k < 10; ++k) {
            Picture p;
            for (int i = 0; i < 256; ++i) {
                const int j = i < 32 ? i : 32 + (i - 32 + 3 * k) % 224;
                p.palette[static_cast<std::size_t>(3 * i)] = static_cast<std::uint8_t>(j % 64);
                p.palette[static_cast<std::size_t>(3 * i + 1)] = static_cast<std::uint8_t>(j / 4);
                p.palette[static_cast<std::size_t>(3 * i + 2)] = static_cast<std::uint8_t>(63 - j % 64);
            }
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x) {
                    const int v = (x * x + y * y) / 97 % 256;
                    p.pixels[static_cast<std::size_t>(y * 320 + x)] =
                        static_cast<std::uint8_t>(x < 40 ? v % 32 : v);
                }
            }
            c.pictures.push_back(p);
        }
        all.push_back(c);
    }
    {
        // Two pictures of 256 colours each, none in common, in turn; the
        // second set shows a box moving.
        HardGifCase c{"more colours than a table", {}, true};
        for (int k = 0; k < 6; ++k) {
            Picture p;
            distinct_palette(p, k % 2 == 0 ? 0 : 40);
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x)
                    p.pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(x + y);
            }
            for (int y = 20; y < 60; ++y) {
                for (int x = 10 + 20 * k; x < 50 + 20 * k; ++x)
                    p.pixels[static_cast<std::size_t>(y * 320 + x)] = 7;
            }
            c.pictures.push_back(p);
        }
        all.push_back(c);
    }
    {
        // More pictures than the global table is made from, then colours it
        // does not hold.
        HardGifCase c{"past the global table", {}, true};
        for (int k = 0; k < 560; ++k) {
            Picture p;
            distinct_palette(p, k < 540 ? 0 : 20);
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 320; ++x)
                    p.pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>((x / 4) ^ y);
            }
            const int left = k % 300;
            for (int y = 100; y < 110; ++y) {
                for (int x = left; x < left + 12; ++x)
                    p.pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(k);
            }
            c.pictures.push_back(p);
        }
        all.push_back(c);
    }
    return all;
}

// A GIF or a WAV is never written to a terminal, under whatever name it is
// given, and nothing but the refusal reaches it.
TEST(ToolGif, NeverWritesToATerminal) {
    const std::string in = fixture();
    for (const auto& [command, kind] : {std::pair{"gif", "GIF"}, std::pair{"sound", "WAV"}}) {
        for (const char* name : {"-", "/dev/stdout", "/dev/tty"}) {
            SCOPED_TRACE(std::string(command) + " " + name);
            const Result r = tool_on_a_terminal({command, in, name});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "tarnwick-tool " + std::string(command) + ": will not write a " + kind +
                                 " to a terminal; give a file name or a pipe\r\nTry 'tarnwick-tool " +
                                 command + " --help'.\r\n");
        }
    }
}

TEST(ToolGif, HardAnimationsShowExactlyTheirPicturesOnAnyNumberOfCores) {
    for (const HardGifCase& c : hard_gif_cases()) {
        SCOPED_TRACE(c.name);
        const std::string in = write_temp("hard.fli", fliw::animation(c.pictures, {}));
        const std::string one = temp_dir() + "/one.gif";
        const std::string many = temp_dir() + "/many.gif";
        Result r = tool({"gif", "-j", "1", in, one});
        ASSERT_EQ(r.status, 0) << r.err;
        r = tool({"gif", "-j", "8", in, many});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(one) == read_file(many)) << "the GIF depends on the number of cores";
        const GifPlay play = play_gif(many);
        std::vector<std::vector<std::uint8_t>> want;
        for (const Picture& p : c.pictures) {
            std::vector<std::uint8_t> rgb = shown_rgb(p);
            if (want.empty() || want.back() != rgb) want.push_back(std::move(rgb));
        }
        ASSERT_EQ(play.canvases.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_TRUE(play.canvases[i] == want[i]) << "GIF frame " << i;
        }
        if (c.own_tables) {
            EXPECT_GT(play.local_maps, 0);
        }
        int total = 0;
        for (const int d : play.delays) total += d;
        // Speed 5 ticks: 5 x 16,962 / 1,193,182 s a picture, rounded once.
        const auto n = static_cast<std::int64_t>(c.pictures.size());
        EXPECT_EQ(total, (n * 5 * 16962 * 100 + 1193182 / 2) / 1193182);
    }
}

}  // namespace
}  // namespace tw::tooltest
