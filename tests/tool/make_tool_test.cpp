// tarnwick-tool make as a user runs it: PNG files and folders, animated GIFs
// and FLIC files in, FLI and FLC out, every picture read back with frames
// and, where installed, FFmpeg; sizes refused, outputs that never replace an
// input or leave anything behind.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "flc_fixtures.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using Rgb = std::vector<std::uint8_t>;  // 3 bytes a pixel

void write_png(const std::string& path, int w, int h, bool indexed, const std::vector<std::uint8_t>& pixels,
               const std::vector<std::uint8_t>& palette = {}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colors;
    if (indexed) {
        for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
            colors.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
        png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    }
    png_write_info(png, info);
    const std::size_t row = static_cast<std::size_t>(w) * (indexed ? 1 : 3);
    for (int y = 0; y < h; ++y) png_write_row(png, pixels.data() + row * static_cast<std::size_t>(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The RGB of an indexed picture read back.
Rgb to_rgb(const IndexedPng& p) {
    Rgb out;
    for (const std::uint8_t i : p.pixels) {
        for (int k = 0; k < 3; ++k) out.push_back(p.palette[3 * i + k]);
    }
    return out;
}

std::vector<IndexedPng> frames_of(const std::string& file, bool ring = false) {
    const std::string dir = temp_dir() + "/frames";
    std::vector<std::string> args = {"frames"};
    if (ring) args.push_back("--ring");
    args.insert(args.end(), {file, dir});
    const Result r = tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<IndexedPng> out;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", n);
        IndexedPng png = read_png(dir + name);
        if (!png.ok) break;
        out.push_back(std::move(png));
    }
    return out;
}

// Scene n of an RGB animation with few colours: bands and a box.
Rgb scene_rgb(int w, int h, int n) {
    Rgb p(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* d = p.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            const int band = (x + y) / 9 % 5;
            d[0] = static_cast<std::uint8_t>(band * 50);
            d[1] = static_cast<std::uint8_t>(255 - band * 40);
            d[2] = static_cast<std::uint8_t>(band * 13);
            if (x >= n * 7 && x < n * 7 + 20 && y >= 10 && y < 30) d[0] = d[1] = d[2] = 255;
        }
    }
    return p;
}

std::string info_field(const std::string& file, const std::string& key) {
    const Result r = tool({"info", "--json", file});
    const std::size_t at = r.out.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size() + 3;
    return r.out.substr(start, r.out.find_first_of(",}", start) - start);
}

// What two decoders written elsewhere make of a file that make wrote, against
// the tool's own pictures of it (ours, frames --ring): FFmpeg every record's
// indices and colours, the ring frame included, without a complaint; Pillow
// every picture's indices (it stops before the ring frame, and its palettes
// after the first picture are not the file's). A reader not installed is
// passed over.
void expect_readers_agree(const std::string& file, const std::vector<IndexedPng>& ours) {
    SCOPED_TRACE("FFmpeg and Pillow reading " + file);
    ASSERT_FALSE(ours.empty());
    const std::size_t pixels = ours[0].pixels.size();
    static const bool ffmpeg = have_program("ffmpeg");
    static const bool pillow = have_pillow();
    const auto first_difference = [&](const std::uint8_t* got, std::size_t i) {
        const std::uint8_t* want = ours[i].pixels.data();
        const std::size_t k = static_cast<std::size_t>(std::mismatch(want, want + pixels, got).first - want);
        return k == pixels ? std::string()
                           : "record " + std::to_string(i + 1) + ", pixel " + std::to_string(k) + ": " +
                                 std::to_string(got[k]) + ", the tool " + std::to_string(want[k]);
    };
    if (ffmpeg) {
        const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-fps_mode", "passthrough",
                               "-f", "rawvideo", "-pix_fmt", "pal8", "-"});
        EXPECT_EQ(ff.status, 0) << ff.err;
        EXPECT_EQ(ff.err, "") << "FFmpeg complains";
        const std::size_t frame = pixels + 1024;
        EXPECT_EQ(ff.out.size(), ours.size() * frame) << "FFmpeg's records";
        for (std::size_t i = 0; i < ours.size() && (i + 1) * frame <= ff.out.size(); ++i) {
            const auto* f = reinterpret_cast<const std::uint8_t*>(ff.out.data()) + i * frame;
            const std::string wrong = first_difference(f, i);
            EXPECT_EQ(wrong, "") << "FFmpeg";
            if (!wrong.empty()) break;
            for (std::size_t c = 0; c < 256 && 3 * c + 2 < ours[i].palette.size(); ++c) {
                const std::uint8_t* bgra = f + pixels + 4 * c;
                const std::uint8_t* rgb = ours[i].palette.data() + 3 * c;
                ASSERT_TRUE(bgra[2] == rgb[0] && bgra[1] == rgb[1] && bgra[0] == rgb[2])
                    << "FFmpeg: record " << i + 1 << ", colour " << c;
            }
        }
    }
    if (pillow) {
        const Result py = pillow_indices(file);
        EXPECT_EQ(py.status, 0) << py.err;
        const bool ring = info_field(file, "ring_frame") == "true";
        const std::size_t pictures = ours.size() - (ring ? 1 : 0);
        EXPECT_EQ(py.out.size(), pictures * pixels) << "Pillow's pictures";
        for (std::size_t i = 0; i < pictures && (i + 1) * pixels <= py.out.size(); ++i) {
            const std::string wrong =
                first_difference(reinterpret_cast<const std::uint8_t*>(py.out.data()) + i * pixels, i);
            EXPECT_EQ(wrong, "") << "Pillow";
            if (!wrong.empty()) break;
        }
    }
}

// The pictures of a file that make wrote (the ring frame's too with ring),
// read by the tool and checked against FFmpeg and Pillow.
std::vector<IndexedPng> made_frames(const std::string& file, bool ring = false) {
    std::vector<IndexedPng> all = frames_of(file, true);
    expect_readers_agree(file, all);
    if (!ring && !all.empty() && info_field(file, "ring_frame") == "true") all.pop_back();
    return all;
}

// Both files show the same pictures, indices and colours, the ring frame's
// included; the one made read alike by FFmpeg and Pillow.
void expect_same_pictures(const std::string& original, const std::string& made) {
    const std::vector<IndexedPng> a = frames_of(original, true);
    const std::vector<IndexedPng> b = made_frames(made, true);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].pixels, b[i].pixels) << "record " << i + 1;
        EXPECT_EQ(a[i].palette, b[i].palette) << "record " << i + 1;
    }
}

TEST(Make, RgbPngFolderToFlcKeepsEveryColourExactly) {
    const std::string d = temp_dir();
    const std::string dir = d + "/pngs";
    std::filesystem::create_directory(dir);
    std::vector<Rgb> scenes;
    for (int n = 0; n < 5; ++n) {
        scenes.push_back(scene_rgb(101, 37, n));
        write_png(dir + "/shot-" + std::to_string(n) + ".png", 101, 37, false, scenes.back());
    }
    const std::string out = d + "/anim.flc";
    const Result r = tool({"make", "--fps", "10", dir, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<IndexedPng> back = made_frames(out);
    ASSERT_EQ(back.size(), scenes.size());
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        EXPECT_EQ(back[i].width, 101);
        EXPECT_EQ(to_rgb(back[i]), scenes[i]) << "picture " << i + 1;
    }
    EXPECT_EQ(info_field(out, "speed_ms"), "100");
    EXPECT_EQ(tool({"check", out}).status, 0);
}

TEST(Make, IndexedPngsKeepTheirIndicesAndPalettes) {
    const std::string d = temp_dir();
    std::vector<std::string> files;
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<std::uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<std::uint8_t>(i);
        palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
        palette[3 * i + 2] = static_cast<std::uint8_t>(i * 7);
    }
    std::mt19937 rng(3);
    for (int n = 0; n < 4; ++n) {
        std::vector<std::uint8_t> p(320 * 200);
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = static_cast<std::uint8_t>((k / 320 + n * 3) % 40);
        for (int k = 0; k < 50; ++k) p[rng() % p.size()] = static_cast<std::uint8_t>(rng());
        if (n == 2) palette[3 * 17] = 1;  // a palette change
        pixels.push_back(p);
        files.push_back(d + "/p" + std::to_string(n) + ".png");
        write_png(files.back(), 320, 200, true, p, palette);
    }
    std::vector<std::string> args = {"make", "--speed", "4"};
    args.insert(args.end(), files.begin(), files.end());
    const std::string out = d + "/idx.fli";
    args.push_back(out);
    const Result r = tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<IndexedPng> back = made_frames(out, true);
    ASSERT_EQ(back.size(), 5U);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(back[i].pixels, pixels[i % 4]) << "record " << i + 1;
    // 6-bit colours, widened back: index 17's red is 1 in picture 3 only.
    EXPECT_EQ(back[1].palette[3 * 17], 17 >> 2 << 2 | 17 >> 6);
    EXPECT_EQ(back[2].palette[3 * 17], 0);
    EXPECT_EQ(info_field(out, "speed_ticks"), "4");
}

TEST(Make, QuantisesManyColoursToOnePalette) {
    const std::string d = temp_dir();
    Rgb p(320 * 200 * 3);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            std::uint8_t* d = p.data() + (static_cast<std::size_t>(y) * 320 + x) * 3;
            d[0] = static_cast<std::uint8_t>(x * 255 / 319);
            d[1] = static_cast<std::uint8_t>(y * 255 / 199);
            d[2] = static_cast<std::uint8_t>((x + y) % 256);
        }
    }
    const std::string png = d + "/many.png";
    write_png(png, 320, 200, false, p);
    for (const bool dither : {false, true}) {
        const std::string out = d + (dither ? "/d.fli" : "/q.fli");
        std::vector<std::string> args = {"make", png, out};
        if (dither) args.insert(args.begin() + 1, "--dither");
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<IndexedPng> back = made_frames(out);
        ASSERT_EQ(back.size(), 1U);
        const Rgb got = to_rgb(back[0]);
        double error = 0;
        for (std::size_t i = 0; i < got.size(); ++i) error += std::abs(int{got[i]} - int{p[i]});
        EXPECT_LT(error / static_cast<double>(got.size()), 8.0) << "mean error per channel";
    }
}

TEST(Make, APictureTheSharedPaletteServesBadlyGetsItsOwn) {
    const std::string d = temp_dir();
    // Two gradients of 64,000 colours each, with no colour in common.
    std::vector<Rgb> shots(2, Rgb(320 * 200 * 3));
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            std::uint8_t* a = shots[0].data() + (static_cast<std::size_t>(y) * 320 + x) * 3;
            std::uint8_t* b = shots[1].data() + (static_cast<std::size_t>(y) * 320 + x) * 3;
            a[0] = static_cast<std::uint8_t>(x * 255 / 319);
            a[1] = static_cast<std::uint8_t>(y * 255 / 199);
            a[2] = 0;
            b[0] = 0;
            b[1] = static_cast<std::uint8_t>(255 - y * 255 / 199);
            b[2] = static_cast<std::uint8_t>(x * 255 / 319);
        }
    }
    write_png(d + "/1.png", 320, 200, false, shots[0]);
    write_png(d + "/2.png", 320, 200, false, shots[1]);
    const std::string out = d + "/two.flc";
    const Result r = tool({"make", d + "/1.png", d + "/2.png", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<IndexedPng> back = made_frames(out);
    ASSERT_EQ(back.size(), 2U);
    EXPECT_NE(back[0].palette, back[1].palette);
    for (std::size_t n = 0; n < 2; ++n) {
        const Rgb got = to_rgb(back[n]);
        double error = 0;
        for (std::size_t i = 0; i < got.size(); ++i) error += std::abs(int{got[i]} - int{shots[n][i]});
        EXPECT_LT(error / static_cast<double>(got.size()), 3.0) << "picture " << n + 1;
    }
}

// A picture of at most 256 colours among photos that share a quantised
// palette keeps its colours exactly, in a palette change of its own, as it
// would alone; for FLI the colours are 6-bit ones, which the file holds.
TEST(Make, APictureOfFewColoursAmongPhotosKeepsThemExactly) {
    const std::string d = temp_dir();
    const std::string dir = d + "/photos";
    std::filesystem::create_directory(dir);
    // 6-bit levels as 8-bit values that come back the same.
    const auto level = [](int v) { return static_cast<std::uint8_t>(v << 2 | v >> 4); };
    std::mt19937 random(26);
    for (const char* name : {"1.png", "3.png"}) {
        Rgb noise(320 * 200 * 3);
        for (std::uint8_t& v : noise) v = level(static_cast<int>(random() % 64));
        write_png(dir + "/" + name, 320, 200, false, noise);
    }
    // A gradient of 200 colours across the picture.
    Rgb gradient(320 * 200 * 3);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            const int k = x * 200 / 320;
            std::uint8_t* p = gradient.data() + (static_cast<std::size_t>(y) * 320 + x) * 3;
            p[0] = level(k % 64);
            p[1] = level(k / 64 * 20);
            p[2] = level(63 - k % 64);
        }
    }
    write_png(dir + "/2.png", 320, 200, false, gradient);
    for (const char* out_name : {"/show.flc", "/show.fli"}) {
        SCOPED_TRACE(out_name);
        const std::string out = d + out_name;
        const Result r = tool({"make", dir, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<IndexedPng> back = made_frames(out);
        ASSERT_EQ(back.size(), 3U);
        EXPECT_NE(back[1].palette, back[0].palette) << "a palette of its own";
        EXPECT_TRUE(to_rgb(back[1]) == gradient) << "the gradient exactly";
        if (!have_program("ffmpeg")) continue;
        const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-fps_mode", "passthrough",
                               "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(ff.status, 0) << ff.err;
        ASSERT_GE(ff.out.size(), 2 * gradient.size());
        EXPECT_EQ(std::memcmp(ff.out.data() + gradient.size(), gradient.data(), gradient.size()), 0)
            << "FFmpeg reads the gradient exactly";
    }
}

// A GIF built with giflib: each frame a rectangle with its own colours,
// disposal and transparency.
struct GifFrame {
    int left, top, width, height;
    std::vector<std::uint8_t> indices;
    std::vector<GifColorType> colors;  // local colours; empty: the global ones
    int disposal;
    int transparent;  // -1 none
    int delay;
    bool interlaced = false;  // rows written in the four passes of an interlaced GIF
};

void write_gif(const std::string& path, int w, int h, const std::vector<GifColorType>& global,
               const std::vector<GifFrame>& frames) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(global.size()), global.data());
    ASSERT_EQ(EGifPutScreenDesc(gif, w, h, 8, 0, map), GIF_OK);
    GifFreeMapObject(map);
    for (const GifFrame& f : frames) {
        GraphicsControlBlock gcb{f.disposal, false, f.delay, f.transparent};
        GifByteType extension[4];
        const auto length = static_cast<int>(EGifGCBToExtension(&gcb, extension));
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, length, extension), GIF_OK);
        ColorMapObject* local =
            f.colors.empty() ? nullptr : GifMakeMapObject(static_cast<int>(f.colors.size()), f.colors.data());
        ASSERT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), GIF_OK);
        if (local != nullptr) GifFreeMapObject(local);
        std::vector<GifPixelType> row(static_cast<std::size_t>(f.width));
        std::vector<int> order;
        for (int pass = 0; pass < (f.interlaced ? 4 : 1); ++pass) {
            const int start = f.interlaced ? (pass == 0 ? 0 : 8 >> pass) : 0;
            const int step = f.interlaced ? (pass == 0 ? 8 : 16 >> pass) : 1;
            for (int y = start; y < f.height; y += step) order.push_back(y);
        }
        for (const int y : order) {
            std::memcpy(row.data(), f.indices.data() + static_cast<std::size_t>(y) * f.width, row.size());
            ASSERT_EQ(EGifPutLine(gif, row.data(), f.width), GIF_OK);
        }
        // giflib keeps its own copy of a local colour table, which the next
        // image's description and closing the file do not free.
        if (gif->Image.ColorMap != nullptr) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
    }
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
}

// An interlaced frame's rows come in four passes; each lands on its row.
TEST(Make, InterlacedGifRowsInPlace) {
    const std::string d = temp_dir();
    const std::vector<GifColorType> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const int W = 3, H = 11;
    GifFrame f{0, 0, W, H, {}, {}, DISPOSAL_UNSPECIFIED, -1, 10, true};
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) f.indices.push_back(static_cast<std::uint8_t>((y * 3 + x) % 4));
    }
    const std::string gif = d + "/i.gif";
    write_gif(gif, W, H, global, {f});
    const std::string out = d + "/i.flc";
    const Result r = tool({"make", gif, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<IndexedPng> back = made_frames(out);
    ASSERT_EQ(back.size(), 1U);
    const Rgb rgb = to_rgb(back[0]);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const GifColorType& c = global[f.indices[static_cast<std::size_t>(y) * W + x]];
            const std::uint8_t* got = rgb.data() + (static_cast<std::size_t>(y) * W + x) * 3;
            EXPECT_EQ(got[0], c.Red) << "row " << y << " column " << x;
            EXPECT_EQ(got[1], c.Green) << "row " << y << " column " << x;
            EXPECT_EQ(got[2], c.Blue) << "row " << y << " column " << x;
        }
    }
}

// A PNG among a GIF's pictures has no delay of its own: it is shown for
// 1/10 s, as a browser shows a GIF frame without one, not dropped.
TEST(Make, APngAmongGifPicturesIsShownATenthOfASecond) {
    const std::string d = temp_dir();
    const std::vector<GifColorType> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const int W = 8, H = 4;
    const std::string gif = d + "/two.gif";
    write_gif(gif, W, H, global,
              {{0, 0, W, H, std::vector<std::uint8_t>(W * H, 1), {}, DISPOSE_DO_NOT, -1, 20},
               {0, 0, W, H, std::vector<std::uint8_t>(W * H, 2), {}, DISPOSE_DO_NOT, -1, 20}});
    const std::string png = d + "/blue.png";
    Rgb blue(static_cast<std::size_t>(W) * H * 3, 0);
    for (std::size_t i = 2; i < blue.size(); i += 3) blue[i] = 255;
    write_png(png, W, H, false, blue);
    const std::string out = d + "/mixed.flc";
    const Result r = tool({"make", gif, png, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(info_field(out, "speed_ms"), "100");
    const std::vector<IndexedPng> back = made_frames(out);
    ASSERT_EQ(back.size(), 5U) << "200 ms, 200 ms and 100 ms in records of 100 ms";
    EXPECT_EQ(to_rgb(back[4]), blue);
}

// A GIF keeps time in hundredths of a second, so `gif` writes an FLI of 5
// ticks a picture (71.1 ms) with delays of 7 and 8 hundredths, and a picture
// held for several steps as one frame. Made back into an FLI it is the same
// pictures at 5 ticks, a record a picture, not records of one tick for the
// delays' common divisor; delays that no one speed rounds to (a pause) are
// still kept record by record.
TEST(Make, GifDelaysThatOneSpeedRoundsToGiveThatSpeed) {
    const std::string d = temp_dir();
    std::vector<std::string> args = {"make", "--speed", "5"};
    std::vector<std::uint8_t> palette(768);
    for (int i = 0; i < 64; ++i) palette[3 * i] = static_cast<std::uint8_t>(i * 4);
    const std::vector<std::uint8_t> shown = {0, 1, 1, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 11};
    for (std::size_t n = 0; n < shown.size(); ++n) {
        args.push_back(d + "/p" + std::to_string(100 + n) + ".png");
        write_png(args.back(), 320, 200, true, std::vector<std::uint8_t>(320 * 200, shown[n]), palette);
    }
    const std::string fli = d + "/five.fli";
    args.push_back(fli);
    ASSERT_EQ(tool(args).status, 0);
    made_frames(fli);
    const std::string gif = d + "/five.gif";
    ASSERT_EQ(tool({"gif", fli, gif}).status, 0);
    const std::string back = d + "/back.fli";
    const Result r = tool({"make", gif, back});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(info_field(back, "speed_ticks"), "5");
    EXPECT_EQ(made_frames(back).size(), shown.size()) << "a record a picture";
    EXPECT_TRUE(tool({"raw", back}).out == tool({"raw", fli}).out) << "the same pictures";
    // Into an FLC: that speed in whole milliseconds (5 ticks, 71.08 ms, as
    // 71), a record a picture, not records of 10 ms for the hundredths'
    // common divisor.
    const std::string flc = d + "/back.flc";
    ASSERT_EQ(tool({"make", gif, flc}).status, 0);
    EXPECT_EQ(info_field(flc, "speed_ms"), "71");
    EXPECT_EQ(made_frames(flc).size(), shown.size());

    // 70, 70, 70, 70, 80 ms and a pause of 1 s: starts at the ticks nearest
    // to 0, 70, 140, 210, 280 and 360 ms and an end at 1.36 s, 96 ticks,
    // in records of one tick.
    const std::vector<GifColorType> global = {{0, 0, 0}, {255, 0, 0}};
    std::vector<GifFrame> frames;
    for (const int delay : {7, 7, 7, 7, 8, 100}) {
        frames.push_back({0,
                          0,
                          320,
                          200,
                          std::vector<std::uint8_t>(320 * 200, frames.size() % 2),
                          {},
                          DISPOSE_DO_NOT,
                          -1,
                          delay});
    }
    const std::string paused = d + "/paused.gif";
    write_gif(paused, 320, 200, global, frames);
    const std::string out = d + "/paused.fli";
    const Result p = tool({"make", paused, out});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(info_field(out, "speed_ticks"), "1");
    EXPECT_EQ(made_frames(out).size(), 5U + 5 + 5 + 5 + 6 + 70);
}

// The milliseconds of a record: speed ticks of 16,962 / 1,193,182 s for
// FLI, speed milliseconds for FLC.
double record_ms(const std::string& file, bool fli) {
    const double speed = std::stod(info_field(file, fli ? "speed_ticks" : "speed_ms"));
    return fli ? speed * 16962000.0 / 1193182.0 : speed;
}

// Each GIF picture starts at the record nearest to its start in the GIF, so
// the whole lasts the GIF's time within half a record, and steady delays
// that a writer rounds to hundredths (FFmpeg writes 5 ticks, 71.08 ms, as 7
// and 8) give that step, a record a picture, not records of one tick or of
// 10 ms for their common divisor with each delay rounded on its own.
TEST(Make, GifPicturesStartAtTheNearestRecord) {
    const std::string d = temp_dir();
    // Delays in hundredths as a writer rounds a step of num / den of them:
    // the differences of the rounded starts.
    const auto rounded_steps = [](int num, int den, int count) {
        std::vector<int> out;
        for (int k = 0; k < count; ++k)
            out.push_back(((k + 1) * num * 2 + den) / (2 * den) - (k * num * 2 + den) / (2 * den));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<int> delays;
        int fli_speed;  // ticks
        int flc_speed;  // milliseconds
    };
    const std::vector<Case> cases = {
        {"5 ticks as FFmpeg writes them, 50/7 hundredths", rounded_steps(50, 7, 60), 5, 71},
        {"3 ticks as FFmpeg writes them, 56/13 hundredths", rounded_steps(56, 13, 40), 3, 43},
        {"25 a second: 2.8 ticks, no whole number of them", std::vector<int>(40, 4), 1, 40},
        {"a steady start and a pause", {7, 7, 7, 7, 8, 100}, 1, 10},
        {"held for 1, 2, 1 and 3 steps of 1/10 s", {10, 20, 10, 30}, 7, 100},
    };
    // Picture n (up to 63) is red n / 63, which FLI's 6 bits keep.
    std::vector<GifColorType> global(256);
    for (int i = 0; i < 64; ++i) global[i] = {static_cast<GifByteType>((i * 255 + 31) / 63), 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GifFrame> frames;
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            frames.push_back({0,
                              0,
                              8,
                              4,
                              std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(i + 1)),
                              {},
                              DISPOSE_DO_NOT,
                              -1,
                              c.delays[i]});
        }
        const std::string gif = d + "/steps.gif";
        write_gif(gif, 8, 4, global, frames);
        std::vector<int> start = {0};  // each picture's start in the GIF, in hundredths
        for (const int delay : c.delays) start.push_back(start.back() + delay);
        for (const bool fli : {true, false}) {
            SCOPED_TRACE(fli ? "FLI" : "FLC");
            const std::string out = d + (fli ? "/steps.fli" : "/steps.flc");
            const Result r = tool({"make", "--force", "--fit", gif, out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(info_field(out, fli ? "speed_ticks" : "speed_ms"),
                      std::to_string(fli ? c.fli_speed : c.flc_speed));
            const double ms = record_ms(out, fli);
            // The picture each record shows, by its red (the picture's number).
            const std::string raw = tool({"raw", out}).out;
            const std::size_t size = fli ? 320 * 200 * 3 : 8 * 4 * 3;
            const std::size_t centre = fli ? (100 * 320 + 160) * 3 : (2 * 8 + 4) * 3;
            std::vector<int> shown;
            for (std::size_t at = 0; at + size <= raw.size(); at += size)
                shown.push_back(static_cast<std::uint8_t>(raw[at + centre]));
            const auto whole = static_cast<double>(start.back()) * 10.0;
            EXPECT_LE(std::abs(static_cast<double>(shown.size()) * ms - whole), ms / 2 + 1e-6)
                << shown.size() << " records of " << ms << " ms for " << whole << " ms";
            for (std::size_t i = 0; i < c.delays.size(); ++i) {
                const auto nearest = static_cast<std::size_t>(std::llround(start[i] * 10.0 / ms));
                ASSERT_LT(nearest, shown.size());
                const auto n = static_cast<int>(i + 1);
                EXPECT_EQ(shown[nearest], fli ? n << 2 | n >> 4 : global[n].Red)
                    << "picture " << i + 1 << " at record " << nearest + 1;
                if (nearest > 0) {
                    EXPECT_NE(shown[nearest - 1], shown[nearest]) << "picture " << i + 1;
                }
            }
        }
    }
}

// FFmpeg's GIF of the samples: its delays alternate around the files' speeds,
// which make finds again, the whole within half a record of the GIF's time.
TEST(Make, FfmpegGifsOfTheSamplesKeepTheirSpeedAndLength) {
    if (!samples_present()) GTEST_SKIP() << "samples not present";
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string d = temp_dir();
    struct Sample {
        const char* name;
        int ticks;
        int pictures;  // the GIF's
    };
    for (const Sample& s : {Sample{"a.fli", 5, 385}, Sample{"intro.fli", 3, 52}}) {
        SCOPED_TRACE(s.name);
        const std::string gif = d + "/" + s.name + ".gif";
        const Result ff =
            run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", samples_dir() + "/" + s.name, gif});
        ASSERT_EQ(ff.status, 0) << ff.err;
        const GifPlay play = play_gif(gif);
        ASSERT_EQ(play.delays.size(), static_cast<std::size_t>(s.pictures));
        double whole = 0;
        for (const int delay : play.delays) whole += delay * 10.0;
        for (const bool fli : {true, false}) {
            SCOPED_TRACE(fli ? "FLI" : "FLC");
            const std::string out = d + "/back" + (fli ? ".fli" : ".flc");
            const Result r = tool({"make", "--force", gif, out});
            ASSERT_EQ(r.status, 0) << r.err;
            if (fli) {
                EXPECT_EQ(info_field(out, "speed_ticks"), std::to_string(s.ticks));
            }
            const int records = std::stoi(info_field(out, "frames"));
            EXPECT_GE(records, s.pictures);
            EXPECT_LE(records, s.pictures + 3);
            const double ms = record_ms(out, fli);
            EXPECT_LE(std::abs(records * ms - whole), ms / 2) << records << " records of " << ms << " ms";
        }
    }
}

TEST(Make, GifCompositedAsABrowserShowsIt) {
    const std::string d = temp_dir();
    const std::vector<GifColorType> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const int W = 8, H = 4;
    std::vector<GifFrame> frames;
    // 1: the whole screen red, kept.
    frames.push_back({0, 0, W, H, std::vector<std::uint8_t>(W * H, 1), {}, DISPOSE_DO_NOT, -1, 10});
    // 2: a green 2x2 at (1, 1) with a transparent pixel, then restored to background.
    frames.push_back({1, 1, 2, 2, {2, 0, 2, 2}, {}, DISPOSE_BACKGROUND, 0, 20});
    // 3: local colours, a white 1x1 at (6, 0), then restored to the previous picture.
    frames.push_back({6, 0, 1, 1, {1}, {{9, 9, 9}, {255, 255, 255}}, DISPOSE_PREVIOUS, -1, 10});
    // 4: a blue pixel at (0, 3).
    frames.push_back({0, 3, 1, 1, {3}, {}, DISPOSE_DO_NOT, -1, 30});
    const std::string gif = d + "/t.gif";
    write_gif(gif, W, H, global, frames);

    const auto rgb = [](std::vector<std::array<std::uint8_t, 3>> px) {
        Rgb out;
        for (auto& p : px) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::array<std::uint8_t, 3> R{255, 0, 0}, G{0, 255, 0}, K{0, 0, 0}, Wh{255, 255, 255}, B{0, 0, 255};
    std::vector<std::array<std::uint8_t, 3>> s1(W * H, R);
    auto s2 = s1;
    s2[1 * W + 1] = G;  // (1,1) green, (2,1) transparent: red shows
    s2[2 * W + 1] = G;
    s2[2 * W + 2] = G;
    auto s3 = s1;  // frame 2's area back to background (black)
    s3[1 * W + 1] = s3[1 * W + 2] = s3[2 * W + 1] = s3[2 * W + 2] = K;
    s3[6] = Wh;
    auto s4 = s3;  // frame 3 restored to what was before it
    s4[6] = R;
    s4[3 * W] = B;
    const std::vector<Rgb> want = {rgb(s1), rgb(s2), rgb(s3), rgb(s4)};

    const std::string out = d + "/t.flc";
    const Result r = tool({"make", gif, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // Delays 10, 20, 10, 30 hundredths: 100 ms a record, pictures repeated.
    EXPECT_EQ(info_field(out, "speed_ms"), "100");
    const std::vector<IndexedPng> back = made_frames(out);
    const std::vector<int> repeats = {1, 2, 1, 3};
    ASSERT_EQ(back.size(), 7U);
    std::size_t record = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        for (int k = 0; k < repeats[i]; ++k, ++record) {
            EXPECT_EQ(to_rgb(back[record]), want[i]) << "picture " << i + 1 << ", record " << record + 1;
        }
    }
    // For the player: refused at 8 x 4, made with --fit.
    const Result refused = tool({"make", gif, d + "/t.fli"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("FLI holds 320 x 200 pictures"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("8 x 4"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(d + "/t.fli"));
    const Result fitted = tool({"make", "--fit", gif, d + "/t.fli"});
    ASSERT_EQ(fitted.status, 0) << fitted.err;
    const std::vector<IndexedPng> big = made_frames(d + "/t.fli");
    ASSERT_EQ(big.size(), 7U);
    // 8 x 4 seen 2:1 on the 4:3 screen: 320 x 133, bars of 33 lines above.
    const Rgb top = to_rgb(big[0]);
    EXPECT_EQ(top[(32 * 320 + 5) * 3], 0) << "the bar is black";
    EXPECT_EQ(top[(33 * 320 + 5) * 3], 255) << "red";
}

// --fps gives the nearest whole number of ticks for FLI, one at the fastest
// (70.3 pictures a second), and of milliseconds for FLC.
TEST(Make, FpsTakesTheNearestWholeUnit) {
    const std::string d = temp_dir();
    const std::string png = d + "/one.png";
    write_png(png, 320, 200, false, scene_rgb(320, 200, 0));
    struct Case {
        const char* fps;
        const char* ticks;
        const char* ms;
    };
    for (const Case& c : {Case{"70", "1", "14"}, Case{"47", "1", "21"}, Case{"35", "2", "29"},
                          Case{"14", "5", "71"}, Case{"1", "70", "1000"}}) {
        SCOPED_TRACE(c.fps);
        ASSERT_EQ(tool({"make", "--force", "--fps", c.fps, png, d + "/a.fli"}).status, 0);
        EXPECT_EQ(info_field(d + "/a.fli", "speed_ticks"), c.ticks);
        ASSERT_EQ(tool({"make", "--force", "--fps", c.fps, png, d + "/a.flc"}).status, 0);
        EXPECT_EQ(info_field(d + "/a.flc", "speed_ms"), c.ms);
    }
    EXPECT_EQ(tool({"make", "--force", "--fps", "1000", png, d + "/a.flc"}).status, 0);
    EXPECT_EQ(info_field(d + "/a.flc", "speed_ms"), "1");
}

// A folder of photos of many sizes, fitted for the player: each picture is
// scaled into 320 x 200 on its own, its proportions kept on the 4:3 screen
// the player shows it on (a pixel 5/6 as wide as tall), or in square pixels
// when asked; without --fit, and for FLC, the sizes still have to agree.
TEST(Make, FitTakesPicturesOfManySizes) {
    const std::string d = temp_dir();
    // Where each shot lands, columns x0 to x1 and rows y0 to y1.
    struct Box {
        int x0, x1, y0, y1;
    };
    struct Shot {
        int w, h;
        Box screen;  // for the 4:3 screen
        Box square;  // in square pixels
    };
    const std::vector<Shot> shots = {
        // A 4:3 photo fills the 4:3 screen; in square pixels 267 x 200.
        {4, 3, {0, 319, 0, 199}, {26, 292, 0, 199}},
        // 16 x 10: 320 x 167 seen as 16:10; in square pixels the whole.
        {16, 10, {0, 319, 16, 182}, {0, 319, 0, 199}},
        // A square: 240 x 200 pixels on the screen, 200 x 200 square ones.
        {10, 10, {40, 279, 0, 199}, {60, 259, 0, 199}},
        // 8:1: 320 x 33, or 320 x 40.
        {40, 5, {0, 319, 83, 115}, {0, 319, 80, 119}},
    };
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed PNGs" : "RGB PNGs");
        const std::string dir = d + (indexed ? "/indexed" : "/rgb");
        std::filesystem::create_directory(dir);
        // Every pixel is white.
        for (std::size_t i = 0; i < shots.size(); ++i) {
            const Shot& s = shots[i];
            const auto area = static_cast<std::size_t>(s.w) * s.h;
            if (indexed) {
                write_png(dir + "/p" + std::to_string(i) + ".png", s.w, s.h, true, Rgb(area, 1),
                          {0, 0, 0, 255, 255, 255});
            } else {
                write_png(dir + "/p" + std::to_string(i) + ".png", s.w, s.h, false, Rgb(area * 3, 255));
            }
        }
        const std::string out = dir + "/show.fli";
        const Result refused = tool({"make", dir, out});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("FLI holds 320 x 200 pictures"), std::string::npos) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        const Result as_flc = tool({"make", dir, dir + "/show.flc"});
        EXPECT_EQ(as_flc.status, 1);
        EXPECT_NE(as_flc.err.find("all pictures of an animation have one size"), std::string::npos)
            << as_flc.err;
        for (const bool square : {false, true}) {
            SCOPED_TRACE(square ? "square pixels" : "the 4:3 screen");
            std::vector<std::string> args = {"make", "--force", "--fit", dir, out};
            if (square) args.insert(args.begin() + 3, "--square-pixels");
            const Result fitted = tool(args);
            ASSERT_EQ(fitted.status, 0) << fitted.err;
            const std::vector<IndexedPng> back = made_frames(out);
            ASSERT_EQ(back.size(), shots.size());
            for (std::size_t i = 0; i < shots.size(); ++i) {
                const Box& b = square ? shots[i].square : shots[i].screen;
                SCOPED_TRACE(std::to_string(shots[i].w) + " x " + std::to_string(shots[i].h));
                const Rgb rgb = to_rgb(back[i]);
                // White inside the box, black outside it.
                for (int y = 0; y < 200; ++y) {
                    for (int x = 0; x < 320; ++x) {
                        const bool inside = x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
                        const std::uint8_t v = rgb[(static_cast<std::size_t>(y) * 320 + x) * 3];
                        if (v != (inside ? 255 : 0)) {
                            ADD_FAILURE() << "at " << x << ", " << y << ": " << int{v};
                            y = 200;
                            break;
                        }
                    }
                }
            }
            EXPECT_EQ(tool({"check", out}).status, 0);
        }
    }
    // An FLC file's square pixels re-encoded for the player: the same fit.
    fliw::Image square = fliw::blank_image(10, 10);
    std::fill(square.pixels.begin(), square.pixels.end(), std::uint8_t{1});
    std::fill(square.palette.begin() + 3, square.palette.begin() + 6, std::uint8_t{255});
    const std::string flc = d + "/square.flc";
    ASSERT_TRUE(fliw::write_file(flc, fliw::flc_animation({square}, {})));
    for (const bool square_pixels : {false, true}) {
        SCOPED_TRACE(square_pixels ? "FLC in square pixels" : "FLC for the 4:3 screen");
        std::vector<std::string> args = {"make", "--force", "--fit", flc, d + "/square.fli"};
        if (square_pixels) args.insert(args.begin() + 3, "--square-pixels");
        ASSERT_EQ(tool(args).status, 0);
        const std::vector<IndexedPng> back = made_frames(d + "/square.fli");
        ASSERT_EQ(back.size(), 1U);
        const Rgb rgb = to_rgb(back[0]);
        const int x0 = square_pixels ? 60 : 40;
        for (const int x : {x0 - 1, x0, 319 - x0, 320 - x0})
            EXPECT_EQ(rgb[(100 * 320 + static_cast<std::size_t>(x)) * 3], x < x0 || x > 319 - x0 ? 0 : 255)
                << x;
    }
    const Result alone = tool({"make", "--square-pixels", d + "/rgb", d + "/alone.fli"});
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("--square-pixels goes with --fit"), std::string::npos) << alone.err;
}

TEST(Make, ReencodedSamplesAreTheSamePicturesAndSmaller) {
    const std::string d = temp_dir();
    if (!samples_present()) GTEST_SKIP() << "samples not present";
    // The sample FLC file has no ring frame of its own.
    const std::pair<std::string, std::string> samples[] = {
        {"a.fli", "a.fli"}, {"intro.fli", "intro.fli"}, {"not-fli/hopper.flc-magic.fli", "hopper.flc"}};
    for (const auto& [name, made] : samples) {
        SCOPED_TRACE(name);
        const std::string in = samples_dir() + "/" + name;
        const std::string out = d + "/re-" + made;
        const Result r = tool({"make", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LT(std::filesystem::file_size(out), std::filesystem::file_size(in));
        expect_same_pictures(in, out);
        EXPECT_EQ(info_field(in, "speed_ticks"), info_field(out, "speed_ticks"));
        EXPECT_EQ(info_field(in, "frames"), info_field(out, "frames"));
        EXPECT_EQ(tool({"check", out}).status, 0);
    }
}

// A file without a ring frame is made without one (the same records, and a
// file no larger); one with a ring frame keeps it.
TEST(Make, ReencodingKeepsTheRingFrameOrItsAbsence) {
    const std::string d = temp_dir();
    std::vector<fliw::Picture> pictures;
    for (int n = 0; n < 3; ++n) pictures.push_back(picture(n, n + 1));
    std::vector<fliw::Image> images;
    for (int n = 0; n < 3; ++n) images.push_back(flc_scene(37, 11, 1, n, false));
    for (const bool ring : {false, true}) {
        for (const std::string ext : {".fli", ".flc"}) {
            SCOPED_TRACE(std::string(ring ? "with" : "without") + " a ring frame, " + ext);
            const std::string in = d + "/in" + ext;
            if (ext == ".fli") {
                fliw::AnimationOptions o;
                o.ring = ring;
                ASSERT_TRUE(fliw::write_file(in, fliw::animation(pictures, o)));
            } else {
                fliw::FlcOptions o;
                o.ring = ring;
                ASSERT_TRUE(fliw::write_file(in, fliw::flc_animation(images, o)));
            }
            const std::string out = d + "/out" + ext;
            const Result r = tool({"make", "--force", in, out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(info_field(out, "ring_frame"), ring ? "true" : "false");
            EXPECT_EQ(info_field(out, "records"), ring ? "4" : "3");
            EXPECT_EQ(info_field(in, "frames"), info_field(out, "frames"));
            EXPECT_LE(std::filesystem::file_size(out), std::filesystem::file_size(in));
            expect_same_pictures(in, out);
            // --ring gives the file without one a ring frame back to the
            // first picture, and leaves one that has it as it was.
            ASSERT_EQ(tool({"make", "--force", "--ring", in, out}).status, 0);
            EXPECT_EQ(info_field(out, "ring_frame"), "true");
            EXPECT_EQ(info_field(out, "records"), "4");
            EXPECT_EQ(tool({"check", "--strict", out}).status, 0);
            const std::vector<IndexedPng> given = frames_of(in, true);
            const std::vector<IndexedPng> looped = made_frames(out, true);
            ASSERT_EQ(given.size(), ring ? 4U : 3U);
            ASSERT_EQ(looped.size(), 4U);
            for (std::size_t n = 0; n < 4; ++n) {
                EXPECT_EQ(to_rgb(looped[n]), to_rgb(given[n % given.size()])) << "record " << n + 1;
            }
            // An FLC made into an FLI for the player, which loops only
            // through a ring frame, gets one.
            if (ext == ".flc") {
                ASSERT_EQ(tool({"make", "--force", "--fit", in, d + "/for-the-player.fli"}).status, 0);
                EXPECT_EQ(info_field(d + "/for-the-player.fli", "ring_frame"), "true");
                EXPECT_EQ(tool({"check", "--strict", d + "/for-the-player.fli"}).status, 0);
            }
            // One picture without a ring frame: no second record to point at.
            if (ext == ".flc" && !ring) {
                fliw::FlcOptions o;
                o.ring = false;
                ASSERT_TRUE(fliw::write_file(in, fliw::flc_animation({images[0]}, o)));
                ASSERT_EQ(tool({"make", "--force", in, out}).status, 0);
                EXPECT_EQ(info_field(out, "records"), "1");
                EXPECT_EQ(tool({"check", out}).status, 0);
                const std::vector<IndexedPng> one = made_frames(out);
                ASSERT_EQ(one.size(), 1U);
            }
        }
    }
}

// `frames --ring` writes the ring frame's picture last, the first picture
// again; `make` of that folder leaves it out (its own ring frame shows it)
// and says so, so that the animation made is the one the folder came from,
// not one that shows its first picture twice a loop. --keep-last keeps it;
// a last picture that differs from the first is never left out.
TEST(Make, TheRingPictureOfFramesRingIsLeftOut) {
    const std::string d = temp_dir();
    std::vector<fliw::Picture> pictures;
    for (int n = 0; n < 3; ++n) pictures.push_back(picture(n, n + 1));
    std::vector<fliw::Image> images;
    for (int n = 0; n < 3; ++n) images.push_back(flc_scene(37, 11, 1, n, false));
    for (const std::string ext : {".fli", ".flc"}) {
        SCOPED_TRACE(ext);
        const std::string in = d + "/in" + ext;
        ASSERT_TRUE(ext == ".fli" ? fliw::write_file(in, fliw::animation(pictures, {}))
                                  : fliw::write_file(in, fliw::flc_animation(images, {})));
        const std::string dir = d + "/pictures" + ext;
        ASSERT_EQ(tool({"frames", "--ring", in, dir}).status, 0);
        ASSERT_EQ(listing(dir).size(), 4U);
        const std::string out = d + "/out" + ext;
        const Result r = tool({"make", "--force", dir, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("frame-0004.png: left out: the same picture as the first"), std::string::npos)
            << r.err;
        EXPECT_EQ(info_field(out, "frames"), "3");
        expect_same_pictures(in, out);
        const Result kept = tool({"make", "--force", "--keep-last", dir, out});
        ASSERT_EQ(kept.status, 0) << kept.err;
        EXPECT_EQ(kept.err, "");
        EXPECT_EQ(info_field(out, "frames"), "4");
    }
    // RGB pictures: scenes 0, 1, 2 and 0 again, or 0, 1, 2 and 3.
    for (const int last : {0, 3}) {
        SCOPED_TRACE("last scene " + std::to_string(last));
        const std::string dir = d + "/rgb" + std::to_string(last);
        std::filesystem::create_directory(dir);
        for (int n = 0; n < 4; ++n)
            write_png(dir + "/p" + std::to_string(n) + ".png", 64, 40, false,
                      scene_rgb(64, 40, n < 3 ? n : last));
        const std::string out = d + "/rgb.flc";
        const Result r = tool({"make", "--force", dir, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(info_field(out, "frames"), last == 0 ? "3" : "4");
        if (last == 0) {
            EXPECT_NE(r.err.find("p3.png: left out"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(Make, FliColoursAboveSixBitsKeepTheirLowBitsAsTheCardShowsThem) {
    const std::string d = temp_dir();
    std::vector<fliw::Picture> pictures(3);
    for (int n = 0; n < 3; ++n) {
        pictures[n] = picture(n, n);
        for (int i = 0; i < 768; ++i) pictures[n].palette[i] = static_cast<std::uint8_t>((i * 7 + n) % 256);
    }
    const std::string in = d + "/wide.fli";
    fliw::write_file(in, fliw::animation(pictures, fliw::AnimationOptions{}));
    const std::string out = d + "/made.fli";
    const Result r = tool({"make", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<IndexedPng> a = frames_of(in, true);
    const std::vector<IndexedPng> b = made_frames(out, true);
    ASSERT_EQ(b.size(), 4U);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(a[i].palette, b[i].palette) << "record " << i + 1;
        EXPECT_EQ(a[i].pixels, b[i].pixels) << "record " << i + 1;
        const fliw::Picture& want = pictures[i % 3];
        for (int c = 0; c < 768; ++c) {
            const int v = want.palette[c] & 63;
            ASSERT_EQ(b[i].palette[c], (v << 2) | (v >> 4)) << "record " << i + 1 << " byte " << c;
        }
    }
    // The file made holds the low 6 bits themselves.
    const std::string bytes = read_file(out);
    const std::size_t color = bytes.find(std::string("\x0b\x00", 2), 128);
    ASSERT_NE(color, std::string::npos);
    for (std::size_t i = color + 6; i < color + 6 + 768; ++i)
        EXPECT_LT(static_cast<unsigned char>(bytes[i]), 64U);
}

// FFmpeg reads what make writes as the tool does, FLI and FLC, the ring
// frame included.
TEST(Make, FfmpegDecodesTheSamePictures) {
    const std::string d = temp_dir();
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string dir = d + "/ff";
    std::filesystem::create_directory(dir);
    for (int n = 0; n < 6; ++n) {
        write_png(dir + "/s" + std::to_string(n) + ".png", 320, 200, false, scene_rgb(320, 200, n % 4));
    }
    for (const std::string ext : {".fli", ".flc"}) {
        SCOPED_TRACE(ext);
        const std::string out = d + "/ff" + ext;
        ASSERT_EQ(tool({"make", dir, out}).status, 0);
        const std::vector<IndexedPng> t = made_frames(out, true);
        const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", out, "-fps_mode", "passthrough",
                               "-f", "rawvideo", "-pix_fmt", "pal8", "-"});
        ASSERT_EQ(ff.status, 0) << ff.err;
        constexpr std::size_t FRAME = 64000 + 1024;
        ASSERT_EQ(ff.out.size(), t.size() * FRAME);
        for (std::size_t i = 0; i < t.size(); ++i) {
            const auto* f = reinterpret_cast<const std::uint8_t*>(ff.out.data()) + i * FRAME;
            EXPECT_EQ(std::memcmp(f, t[i].pixels.data(), 64000), 0) << "record " << i + 1;
            for (int c = 0; c < 256; ++c) {
                const std::uint8_t* bgra = f + 64000 + 4 * c;
                // FFmpeg widens 6-bit colours as v << 2 | v >> 4 too.
                EXPECT_EQ(bgra[2], t[i].palette[3 * c]) << "record " << i + 1 << " colour " << c;
            }
        }
    }
}

// A file output takes the records as they come, its header written last; a
// pipe takes the whole file at the end. Both are the same bytes, and a write
// that fails early or late leaves the earlier file as it was.
TEST(Make, WrittenAsTheRecordsComeOrWholeTheSameBytes) {
    const std::string d = temp_dir();
    const std::string in = d + "/long.fli";
    ASSERT_EQ(run({TARNWICK_MKLONG_BIN, in, "900"}).status, 0);
    const std::string out = d + "/made.fli";
    ASSERT_EQ(tool({"make", in, out}).status, 0);
    made_frames(out);
    const std::string made = read_file(out);
    ASSERT_GT(made.size(), std::size_t{2} << 20) << "large enough to be written in pieces";
    // Standard output is written in place, as a stream.
    const Result p = tool({"make", "--format", "fli", in, "/dev/stdout"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_TRUE(p.out == made);
    EXPECT_EQ(tool({"check", out}).status, 0);
    for (const long limit : {long{1} << 20, static_cast<long>(made.size()) - 100}) {
        SCOPED_TRACE(limit);
        RunOptions full;
        full.file_size_limit = limit;
        const Result r = tool({"make", "--force", in, out}, full);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(out) == made);
        EXPECT_EQ(listing(d).size(), 2U) << "nothing left beside the files";
    }
}

// A folder's files that are not PNGs are left out with one line naming
// them, the animation made of the rest.
TEST(Make, AFolderTellsWhatItLeftOut) {
    struct Case {
        std::vector<std::string> others;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"cover.jpg"}, "left out, not named .png: cover.jpg\n"},
        {{"z.txt", "b.jpg", "sub/", ".hidden"}, "left out, not named .png: b.jpg, sub/, z.txt\n"},
        {{"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.jpg", "7.jpg"},
         "left out, not named .png: 1.jpg, 2.jpg, 3.jpg, 4.jpg, 5.jpg (and 2 more)\n"},
    };
    for (const Case& c : cases) {
        const std::string d = temp_dir();
        const std::string dir = d + "/shots";
        std::filesystem::create_directory(dir);
        for (int n = 0; n < 3; ++n) {
            const Rgb p = scene_rgb(32, 20, n);
            write_png(dir + "/" + std::to_string(n) + ".png", 32, 20, false, p);
        }
        for (const std::string& o : c.others) {
            if (o.back() == '/') {
                std::filesystem::create_directory(dir + "/" + o);
            } else {
                fliw::write_file(dir + "/" + o, fliw::Bytes{0xFF, 0xD8, 0xFF});
            }
        }
        SCOPED_TRACE(c.line);
        const Result r = tool({"make", dir, d + "/a.flc"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.line.empty() ? "" : "tarnwick-tool: " + dir + ": " + c.line);
        EXPECT_EQ(frames_of(d + "/a.flc").size(), 3U);
    }
}

// libimagequant's threads (libgomp's) sleep while they wait: make starts
// with them told so, unless the caller chose how they wait. libgomp shows
// what it was told when asked (OMP_DISPLAY_ENV), once a start.
TEST(Make, QuantiserThreadsSleepWhileTheyWait) {
    const std::string d = temp_dir();
    const std::string dir = d + "/many";
    std::filesystem::create_directory(dir);
    for (int n = 0; n < 2; ++n) {
        Rgb p(64 * 40 * 3);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + n * 5 + i / 192);
        write_png(dir + "/" + std::to_string(n) + ".png", 64, 40, false, p);
    }
    struct Case {
        std::vector<std::string> env;
        std::string spin;  // the spin count libgomp last showed
    };
    const std::vector<Case> cases = {
        {{"OMP_DISPLAY_ENV=verbose"}, "'0'"},
        {{"OMP_DISPLAY_ENV=verbose", "OMP_WAIT_POLICY=active"}, "'30000000000'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        argv.insert(argv.end(), {tool_bin(), "make", "-f", "-j", "2", dir, d + "/q.flc"});
        const Result r = run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::size_t at = r.err.rfind("GOMP_SPINCOUNT = ");
        if (at == std::string::npos) GTEST_SKIP() << "libimagequant without libgomp's threads";
        EXPECT_EQ(r.err.substr(at + 17, c.spin.size()), c.spin) << r.err;
    }
}

// The quantiser's threads follow -j; the file is the same whatever their
// number, dithered or not.
TEST(Make, QuantisedTheSameOnAnyNumberOfJobs) {
    const std::string d = temp_dir();
    const std::string dir = d + "/shots";
    std::filesystem::create_directory(dir);
    std::mt19937 random(7);
    for (int n = 0; n < 3; ++n) {
        Rgb p(160 * 100 * 3);
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 160; ++x) {
                std::uint8_t* px = p.data() + (static_cast<std::size_t>(y) * 160 + x) * 3;
                px[0] = static_cast<std::uint8_t>(x * 3 / 2 + n * 20);
                px[1] = static_cast<std::uint8_t>(y * 5 / 2 + random() % 24);
                px[2] = static_cast<std::uint8_t>((x ^ y) + n * 40);
            }
        }
        write_png(dir + "/" + std::to_string(n) + ".png", 160, 100, false, p);
    }
    for (const bool dither : {false, true}) {
        SCOPED_TRACE(dither ? "dithered" : "not dithered");
        std::string first;
        for (const char* jobs : {"1", "3", "8"}) {
            const std::string out = d + (dither ? "/dj" : "/j") + jobs + ".flc";
            std::vector<std::string> args = {"make", "-j", jobs, dir, out};
            if (dither) args.insert(args.begin() + 1, "--dither");
            const Result r = tool(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string made = read_file(out);
            if (first.empty()) first = made;
            EXPECT_TRUE(made == first) << "-j " << jobs;
        }
    }
}

// An OUTPUT of "-" is standard output, written in place with --format: the
// same bytes as the file, through a pipe or into a file that standard output
// is. A terminal is refused, under any name, with nothing written to it; a
// standard output that is an input is refused and the input kept.
TEST(Make, WritesStandardOutputInPlaceButNeverATerminal) {
    const std::string d = temp_dir();
    std::vector<fliw::Picture> p;
    for (int i = 0; i < 6; ++i) p.push_back(picture(1, i));
    const std::string in = write_temp("in.fli", fliw::animation(p, fliw::AnimationOptions{}));
    const std::string original = read_file(in);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool pipe;                // else a file standard output is
        std::string file_output;  // the file make writes of the same, whose bytes are wanted
    };
    const std::string fli = d + "/made.fli";
    const std::string flc = d + "/made.flc";
    ASSERT_EQ(tool({"make", in, fli}).status, 0);
    ASSERT_EQ(tool({"make", in, flc}).status, 0);
    const Case cases[] = {
        {"a pipe, FLI", {"make", "--format", "fli", in, "-"}, true, fli},
        {"a pipe, FLC", {"make", "--format=flc", in, "-"}, true, flc},
        {"a file", {"make", "--format", "fli", in, "-"}, false, fli},
        {"a pipe by its name", {"make", "--format", "flc", in, "/dev/stdout"}, true, flc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.stdout_pipe = c.pipe;
        const std::string into = d + "/stdout.bin";
        if (!c.pipe) {
            fliw::write_file(into, fliw::Bytes{});
            options.stdout_path = into;
        }
        const Result r = tool(c.args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string got = c.pipe ? r.out : read_file(into);
        EXPECT_TRUE(got == read_file(c.file_output)) << got.size() << " bytes";
    }
    struct Terminal {
        const char* what;
        std::vector<std::string> args;
    };
    const Terminal terminals[] = {
        {"-", {"make", "--format", "fli", in, "-"}},
        {"/dev/stdout", {"make", "--format", "fli", in, "/dev/stdout"}},
        {"/dev/tty", {"make", "--format", "fli", in, "/dev/tty"}},
    };
    for (const Terminal& t : terminals) {
        SCOPED_TRACE(t.what);
        const Result r = tool_on_a_terminal(t.args);
        EXPECT_EQ(r.status, 2);
        // The refusal and nothing else: no byte of the animation.
        EXPECT_EQ(
            r.out,
            "tarnwick-tool make: will not write an animation to a terminal; give a file name or a pipe\r\n"
            "Try 'tarnwick-tool make --help'.\r\n");
    }
    RunOptions onto_input;
    onto_input.stdout_path = in;
    const Result r = tool({"make", "--format", "fli", in, "-"}, onto_input);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard output: is one of the inputs"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(in) == original);
}

TEST(Make, RefusesWhatItCannotMakeAndLeavesNothing) {
    const std::string d = temp_dir();
    const std::string text = d + "/notes.txt";
    fliw::write_file(text, fliw::Bytes{'h', 'e', 'l', 'l', 'o'});
    struct Refusal {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::string png = d + "/small.png";
    write_png(png, 10, 10, false, Rgb(300, 7));
    const std::string other = d + "/other.png";
    write_png(other, 11, 10, false, Rgb(330, 7));
    const std::string png_bytes = read_file(png);
    // A deep-colour FLC: pixels that are colours, no palette to keep.
    const std::string deep = d + "/deep.flc";
    fliw::DeepImage deep_image = fliw::blank_deep_image(8, 6, 16);
    deep_image.pixels[0] = 0x1F;
    fliw::write_file(
        deep, fliw::deep_animation({deep_image, fliw::blank_deep_image(8, 6, 16)}, fliw::DeepOptions{}));
    // GIFs whose sizes say more than any picture read: the screen, or one
    // frame on a small screen, with a few bytes of image data. They are
    // refused for their sizes before anything of those sizes is made.
    const auto hostile_gif = [&](const std::string& name, int sw, int sh, int fw, int fh) {
        fliw::Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
        const auto put16 = [&b](int v) {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        put16(sw);
        put16(sh);
        b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two global colours
        b.push_back(0x2C);
        put16(0);
        put16(0);
        put16(fw);
        put16(fh);
        b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
        const std::string path = d + "/" + name;
        fliw::write_file(path, b);
        return path;
    };
    const std::string huge_screen = hostile_gif("screen.gif", 65535, 65535, 65535, 65535);
    const std::string huge_frame = hostile_gif("frame.gif", 8, 8, 65535, 65535);
    // A GIF whose global colour table is cut short: giflib gives no handle
    // and no words of its own.
    const std::string cut_gif = d + "/cut.gif";
    fliw::write_file(cut_gif, fliw::Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0});
    // A valid PNG wider than any picture make reads.
    const std::string wide = d + "/wide.png";
    write_png(wide, 100000, 1, false, Rgb(300000, 9));
    const std::string out = d + "/out.flc";
    const std::vector<Refusal> table = {
        {{"make", cut_gif, out}, 1, "cut.gif: is a GIF cut short"},
        {{"make", wide, out},
         1,
         "is a PNG of 100000 x 1 pixels; pictures of 1 to 8192 pixels a side are read"},
        {{"make", huge_screen, out}, 1, "is a GIF of 65535 x 65535 pixels"},
        {{"make", huge_frame, out}, 1, "is a GIF with a picture of 65535 x 65535 pixels"},
        {{"make", text, out}, 1, "is not an animation or picture"},
        {{"make", png, d + "/x.fli"}, 1, "FLI holds 320 x 200 pictures"},
        {{"make", png, other, out}, 1, "all pictures of an animation have one size"},
        {{"make", png, png}, 2, "cannot tell the format"},
        {{"make", png, "-"}, 2, "cannot tell the format of standard output: give --format"},
        {{"make", "--format", "gif", png, out}, 2, "--format takes fli or flc"},
        {{"make", "--speed", "0", png, out}, 2, "--speed takes"},
        {{"make", "--speed", "99999999999", png, out}, 2, "milliseconds from 1 to 2147483647"},
        {{"make", "--speed", "40000", png, d + "/x.fli"}, 2, "ticks from 1 to 32767"},
        {{"make", "--fps", "71", png, d + "/x.fli"}, 2, "FLI plays: its fastest is one tick a picture"},
        {{"make", "--fps", "100", png, d + "/x.fli"}, 2, "--fps 100 is faster than FLI plays"},
        {{"make", "--fps", "1000", png, d + "/x.fli"}, 2, "70.3 pictures a second"},
        {{"make", "--fps", "1001", png, out}, 2, "--fps takes a whole number from 1 to 1000"},
        {{"make", png}, 2, "needs an INPUT and an OUTPUT"},
        {{"make", "--format", "flc", png, png}, 1, "is one of the inputs"},
        {{"make", deep, out}, 1, "is a deep-colour FLC; make writes 256-colour files"},
    };
    for (const Refusal& r : table) {
        std::string line;
        for (const auto& a : r.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result got = tool(r.args);
        EXPECT_EQ(got.status, r.status) << got.err;
        EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The input named as output is untouched.
    EXPECT_EQ(read_file(png), png_bytes);
    // An existing output is kept without --force, replaced with it.
    fliw::write_file(out, fliw::Bytes{1, 2, 3});
    EXPECT_EQ(tool({"make", png, out}).status, 1);
    EXPECT_EQ(std::filesystem::file_size(out), 3U);
    EXPECT_EQ(tool({"make", "--force", png, out}).status, 0);
    EXPECT_GT(std::filesystem::file_size(out), 128U);
    made_frames(out);
    for (const auto& e : std::filesystem::directory_iterator(d)) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// Pictures that lead the encoder to the shapes a well-known decoder
// misreads, where another shape of the same or nearly the same size exists:
// a record ending in a chunk of fewer than 10 bytes (Pillow refuses it: a
// black picture, first with its palette or later alone, the byte run of a
// picture of a pixel or two), FLI_COPY in an FLC whose width is not a
// multiple of 4 (FFmpeg skips it), DELTA_FLC's last-pixel opcode at an odd
// width (FFmpeg drops it). What make writes is read alike by the tool,
// FFmpeg and Pillow, and keeps the pictures given.
TEST(Make, EveryShapeIsReadAlikeByFfmpegAndPillow) {
    const std::string d = temp_dir();
    std::vector<std::uint8_t> palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i * 29 % 256);
    std::mt19937 rng(11);
    const auto noise = [&](int w, int h) {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
        for (auto& v : p) v = static_cast<std::uint8_t>(rng());
        return p;
    };
    const auto bands = [](int w, int h, int shift) {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = static_cast<std::uint8_t>(1 + (k / 5 + shift) % 9);
        return p;
    };
    // Bands whose last column alone changes on every other line.
    const auto last_column = [&](int w, int h, int n) {
        std::vector<std::uint8_t> p = bands(w, h, 0);
        for (int y = 0; y < h; y += 2)
            p[static_cast<std::size_t>(y) * w + w - 1] = static_cast<std::uint8_t>(20 + n);
        return p;
    };
    struct Shape {
        std::string name;
        int w, h;
        std::string ext;
        bool gif;  // given as a GIF, else as indexed PNGs
        std::vector<std::vector<std::uint8_t>> pictures;
    };
    const auto black = [](int w, int h) {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 0);
    };
    const std::vector<Shape> shapes = {
        {"black first and later",
         320,
         200,
         ".fli",
         false,
         {black(320, 200), bands(320, 200, 0), black(320, 200), bands(320, 200, 1)}},
        {"flc black first and later", 64, 8, ".flc", false, {black(64, 8), bands(64, 8, 0), black(64, 8)}},
        {"1x1", 1, 1, ".flc", false, {{5}, {9}, {9}, {0}, {5}}},
        {"2x1", 2, 1, ".flc", false, {noise(2, 1), noise(2, 1), {0, 0}}},
        {"3x5", 3, 5, ".flc", false, {noise(3, 5), noise(3, 5)}},
        {"7x2", 7, 2, ".flc", false, {noise(7, 2), noise(7, 2), noise(7, 2)}},
        {"250x150 GIF", 250, 150, ".flc", true, {noise(250, 150), noise(250, 150), noise(250, 150)}},
        {"101x37 last column",
         101,
         37,
         ".flc",
         false,
         {last_column(101, 37, 0), last_column(101, 37, 1), last_column(101, 37, 2)}},
        {"320x200 noise", 320, 200, ".flc", false, {noise(320, 200), noise(320, 200)}},
        {"fli noise", 320, 200, ".fli", false, {noise(320, 200), noise(320, 200)}},
    };
    for (const Shape& c : shapes) {
        SCOPED_TRACE(c.name);
        const std::string dir = d + "/" + std::to_string(&c - shapes.data());
        std::filesystem::create_directory(dir);
        std::vector<std::string> args = {"make"};
        if (c.gif) {
            std::vector<GifColorType> global(256);
            for (int i = 0; i < 256; ++i)
                global[i] = GifColorType{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
            std::vector<GifFrame> frames;
            for (const auto& p : c.pictures)
                frames.push_back({0, 0, c.w, c.h, p, {}, DISPOSE_DO_NOT, -1, 10});
            args.push_back(dir + "/in.gif");
            write_gif(args.back(), c.w, c.h, global, frames);
        } else {
            // Some shapes end on their first picture: kept, not taken for a
            // ring frame's picture.
            args.push_back("--keep-last");
            for (std::size_t n = 0; n < c.pictures.size(); ++n) {
                args.push_back(dir + "/p" + std::to_string(n) + ".png");
                write_png(args.back(), c.w, c.h, true, c.pictures[n], palette);
            }
        }
        const std::string out = dir + "/made" + c.ext;
        args.push_back(out);
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<IndexedPng> back = made_frames(out, true);
        ASSERT_EQ(back.size(), c.pictures.size() + 1);
        for (std::size_t n = 0; n < back.size(); ++n) {
            // A GIF's colours are planned anew: the pictures, not the indices.
            const std::vector<std::uint8_t>& want = c.pictures[n % c.pictures.size()];
            if (c.gif) {
                Rgb rgb;
                for (const std::uint8_t i : want) rgb.insert(rgb.end(), &palette[3 * i], &palette[3 * i] + 3);
                EXPECT_TRUE(to_rgb(back[n]) == rgb) << "record " << n + 1;
            } else {
                EXPECT_EQ(back[n].pixels, want) << "record " << n + 1;
            }
        }
    }
}

// A 1 x 1 FLC that FFmpeg and Pillow both read exactly (each record a byte
// run of 10 bytes, then the colours) is re-encoded as one that they still
// read exactly.
TEST(Make, APictureOfOnePixelStaysReadable) {
    const std::string d = temp_dir();
    std::vector<fliw::Bytes> records;
    for (const std::uint8_t v : {3, 7, 7, 0, 200, 3}) {
        fliw::Bytes palette(768);
        for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i * 5 + (v == 200 ? 1 : 0));
        // One line of one literal pixel, and a byte the decoders pass over.
        records.push_back(fliw::frame(
            {fliw::chunk(FLI_BRUN, {1, 0xFF, v, 0}), fliw::chunk(COLOR_256, fliw::color_full(palette))}));
    }
    fliw::FlcHeaderFields h;
    h.width = 1;
    h.height = 1;
    const std::string in = d + "/one.flc";
    ASSERT_TRUE(fliw::write_file(in, fliw::flc_file(h, {}, records)));
    expect_readers_agree(in, frames_of(in, true));
    const std::string out = d + "/made.flc";
    const Result r = tool({"make", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_same_pictures(in, out);
}

// A file whose first palette holds a value above 63 (the card keeps its low
// 6 bits: 64 shows as 0), changed by a later record to 63, and whose ring
// frame leaves the colours alone: after the ring frame the card shows the
// 63. Re-encoded, every record leaves the same picture and colours, the ring
// frame's included, FLI and FLC alike.
TEST(Make, TheRingFrameLeavesTheColoursItsOwnLeft) {
    const std::string d = temp_dir();
    const fliw::Picture a = picture(0, 1);
    const fliw::Picture b = picture(1, 2);
    fliw::Bytes first = a.palette;
    first[3 * 5 + 2] = 64;
    const fliw::Bytes records[] = {
        fliw::frame({fliw::chunk(FLI_COLOR, fliw::color_full(first)),
                     fliw::chunk(FLI_BRUN, fliw::brun_payload(a.pixels))}),
        fliw::frame({fliw::chunk(FLI_COLOR, fliw::color_payload({{5, 1, {0, 0, 63}}})),
                     fliw::chunk(FLI_LC, fliw::lc_payload(a.pixels, b.pixels))}),
        fliw::frame({fliw::chunk(FLI_LC, fliw::lc_payload(b.pixels, a.pixels))}),
    };
    fliw::HeaderFields h;
    h.frames = 2;
    const std::string in = d + "/wide.fli";
    ASSERT_TRUE(fliw::write_file(in, fliw::file(h, {records[0], records[1], records[2]})));
    const std::vector<IndexedPng> original = frames_of(in, true);
    ASSERT_EQ(original.size(), 3U);
    ASSERT_EQ(original[0].palette[3 * 5 + 2], 0) << "64 shows as 0";
    ASSERT_EQ(original[2].palette[3 * 5 + 2], 255) << "the ring frame leaves 63";
    for (const std::string ext : {".fli", ".flc"}) {
        SCOPED_TRACE(ext);
        const std::string out = d + "/made" + ext;
        const Result r = tool({"make", "--force", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_same_pictures(in, out);
    }
}

}  // namespace
}  // namespace tw::tooltest
