// The tool's pictures against two decoders written elsewhere: FFmpeg (colour
// indices and palette of every record, the ring frame included) and Pillow
// (colour indices of every picture; it does not apply later palette changes
// correctly, so its palette is not compared).
#include <gtest/gtest.h>

#include <cstring>

#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;

struct ToolPictures {
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<std::vector<std::uint8_t>> palettes;  // 6-bit
    int frames = 0;
};

ToolPictures tool_pictures(const std::string& file) {
    ToolPictures t;
    const std::string dir = temp_dir() + "/png";
    const Result r = tool({"frames", "--ring", file, dir});
    EXPECT_EQ(r.status, 0) << r.err;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", n);
        const IndexedPng png = read_png(dir + name);
        if (!png.ok) break;
        t.pixels.push_back(png.pixels);
        std::vector<std::uint8_t> six;
        for (std::uint8_t v : png.palette) six.push_back(static_cast<std::uint8_t>(v >> 2));
        t.palettes.push_back(six);
    }
    return t;
}

// FFmpeg's pal8 output: per frame 64,000 indices and a palette of 256 32-bit
// words (on this byte order B, G, R, A in memory). Every decoded frame is
// passed through as it comes, without frame-rate conversion.
void compare_with_ffmpeg(const std::string& file, std::size_t records) {
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: FFmpeg cross-check skipped";
    const ToolPictures t = tool_pictures(file);
    ASSERT_EQ(t.pixels.size(), records);
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-fps_mode", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", "pal8", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    constexpr std::size_t FRAME = 64000 + 1024;
    // FFmpeg decodes the ring frame too: one frame per record.
    ASSERT_EQ(ff.out.size(), records * FRAME);
    for (std::size_t i = 0; i < records; ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const auto* f = reinterpret_cast<const std::uint8_t*>(ff.out.data()) + i * FRAME;
        ASSERT_EQ(std::memcmp(f, t.pixels[i].data(), 64000), 0) << "colour indices differ";
        for (int c = 0; c < 256; ++c) {
            const std::uint8_t* bgra = f + 64000 + 4 * c;
            const std::uint8_t rgb6[3] = {static_cast<std::uint8_t>(bgra[2] >> 2),
                                          static_cast<std::uint8_t>(bgra[1] >> 2),
                                          static_cast<std::uint8_t>(bgra[0] >> 2)};
            ASSERT_EQ(std::memcmp(rgb6, &t.palettes[i][3 * static_cast<std::size_t>(c)], 3), 0)
                << "colour " << c;
        }
    }
}

// Pillow stops at the last picture: the ring frame is not among its frames.
void compare_with_pillow(const std::string& file, std::size_t pictures) {
    if (!have_pillow())
        GTEST_SKIP() << "Pillow (python3-pil for /usr/bin/python3) not installed: cross-check skipped";
    const ToolPictures t = tool_pictures(file);
    ASSERT_GE(t.pixels.size(), pictures);
    const Result py = pillow_indices(file);
    ASSERT_EQ(py.status, 0) << py.err;
    ASSERT_EQ(py.out.size(), pictures * 64000);
    for (std::size_t i = 0; i < pictures; ++i) {
        EXPECT_EQ(std::memcmp(py.out.data() + i * 64000, t.pixels[i].data(), 64000), 0)
            << "colour indices of picture " << i + 1 << " differ";
    }
}

// Records with every chunk type: colours full and partial, line delta, black,
// byte run, copy, and type 18 for a chunk to pass over (the one skipped type
// that both references pass over too). FLI_BLACK is followed by another chunk:
// Pillow refuses a record that ends right behind an empty one.
Bytes every_chunk_type() {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < 5; ++i) p.push_back(picture(i / 3, i));
    const fliw::Picture black;  // every pixel 0
    std::vector<Bytes> records;
    records.push_back(fliw::frame(
        {fliw::chunk(11, fliw::color_full(p[0].palette)), fliw::chunk(16, fliw::copy_payload(p[0].pixels))}));
    records.push_back(fliw::frame(
        {fliw::chunk(18, Bytes(40, 0xEE)), fliw::chunk(12, fliw::lc_payload(p[0].pixels, p[1].pixels))}));
    records.push_back(fliw::frame({fliw::chunk(13, {}), fliw::chunk(18, Bytes(8, 1))}));
    records.push_back(fliw::frame({fliw::chunk(11, fliw::color_delta(p[1].palette, p[3].palette)),
                                   fliw::chunk(15, fliw::brun_payload(p[3].pixels))}));
    records.push_back(fliw::frame({fliw::chunk(12, fliw::lc_payload(p[3].pixels, p[4].pixels))}));
    records.push_back(fliw::frame({}));  // a picture that changes nothing
    records.push_back(fliw::frame({fliw::chunk(11, fliw::color_delta(p[3].palette, p[0].palette)),
                                   fliw::chunk(15, fliw::brun_payload(p[0].pixels))}));  // the ring frame
    return fliw::file({6, 4}, records);
}

// The writer's own animations: odd chunk lengths (no padding) and a
// palette change half-way.
Bytes writer_animation() {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < 8; ++i) p.push_back(picture(i / 4, i));
    fliw::AnimationOptions options;
    options.pad_even = false;
    return fliw::animation(p, options);
}

struct Source {
    const char* name;
    std::size_t pictures;
    bool sample;
};

std::string source_path(const Source& s) {
    if (s.sample) return samples_dir() + "/" + s.name;
    return write_temp(s.name,
                      std::string(s.name) == "every-chunk.fli" ? every_chunk_type() : writer_animation());
}

const Source SOURCES[] = {
    {"every-chunk.fli", 6, false}, {"writer.fli", 8, false}, {"a.fli", 384, true}, {"intro.fli", 51, true}};

class CrossCheck : public ::testing::TestWithParam<Source> {};

TEST_P(CrossCheck, IndicesAndPaletteMatchFfmpeg) {
    const Source& s = GetParam();
    if (s.sample && !samples_present()) GTEST_SKIP() << "samples not found at " << samples_dir();
    compare_with_ffmpeg(source_path(s), s.pictures + 1);
}

TEST_P(CrossCheck, IndicesMatchPillow) {
    const Source& s = GetParam();
    if (s.sample && !samples_present()) GTEST_SKIP() << "samples not found at " << samples_dir();
    compare_with_pillow(source_path(s), s.pictures);
}

// The pictures the GIF shows, as two decoders written elsewhere put them
// together (each frame drawn over the last, transparent pixels keeping what
// was there): exactly the pictures of `frames`, a picture that repeats the one
// before folded into it; and the GIF is smaller than FFmpeg's of the same file.
void compare_gif(const std::string& file, std::size_t pictures) {
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: GIF cross-check skipped";
    const ToolPictures t = tool_pictures(file);
    ASSERT_GE(t.pixels.size(), pictures);
    std::string want;
    std::string last;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < pictures; ++i) {
        std::string rgb;
        for (const std::uint8_t index : t.pixels[i]) {
            for (int k = 0; k < 3; ++k) {
                const std::uint8_t v = t.palettes[i][3 * index + k];
                rgb.push_back(static_cast<char>((v << 2) | (v >> 4)));
            }
        }
        if (i > 0 && rgb == last) continue;
        want += rgb;
        last = rgb;
        ++shown;
    }
    const std::string ours = temp_dir() + "/ours.gif";
    const Result r = tool({"gif", file, ours});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", ours, "-fps_mode", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_EQ(ff.out.size(), shown * 192000U);
    EXPECT_TRUE(ff.out == want) << "FFmpeg decodes other pictures";
    if (have_pillow()) {
        const char* script =
            "import sys\n"
            "from PIL import Image, ImageSequence\n"
            "with Image.open(sys.argv[1]) as im:\n"
            "    for frame in ImageSequence.Iterator(im):\n"
            "        sys.stdout.buffer.write(frame.convert('RGB').tobytes())\n";
        const Result py = run({"/usr/bin/python3", "-c", script, ours});
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_TRUE(py.out == want) << "Pillow decodes other pictures";
    }
    const std::string theirs = temp_dir() + "/theirs.gif";
    ASSERT_EQ(run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, theirs}).status, 0);
    EXPECT_LT(read_file(ours).size(), read_file(theirs).size());
}

TEST_P(CrossCheck, GifShowsThePicturesAndIsSmallerThanFfmpegs) {
    const Source& s = GetParam();
    if (s.sample && !samples_present()) GTEST_SKIP() << "samples not found at " << samples_dir();
    compare_gif(source_path(s), s.pictures);
}

INSTANTIATE_TEST_SUITE_P(Sources, CrossCheck, ::testing::ValuesIn(SOURCES),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

}  // namespace
}  // namespace tw::tooltest
