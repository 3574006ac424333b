// FLC fixtures of the writer against the two decoders written elsewhere:
// FFmpeg (colour indices and 8-bit palette after every record, the ring frame
// included) and Pillow (colour indices of every picture; its palettes after
// the first picture are not those of the file, as with FLI). Where a
// reference is known to get a fixture wrong, the fixture says why, and a test
// checks that the reference still disagrees, so that the notes stay true.
#include <gtest/gtest.h>

#include <cstring>

#include "flc_fixtures.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Image;
using Bytes8 = std::vector<std::uint8_t>;

struct Decoded {
    bool ran = false;  // the reference ran and ended well
    std::string err;
    std::vector<Bytes8> frames;
};

int pixel_count(const FlcFixture& f) { return f.shown.front().width * f.shown.front().height; }

// FFmpeg's pal8 output: per frame the indices, then 256 colours as 32-bit
// words (B, G, R, A in memory on this byte order), given back as indices
// followed by 768 bytes of R, G, B.
Decoded ffmpeg_decode(const std::string& path, std::size_t pixels) {
    Decoded d;
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-fps_mode", "passthrough", "-f",
                           "rawvideo", "-pix_fmt", "pal8", "-"});
    d.ran = ff.status == 0;
    d.err = ff.err;
    const std::size_t frame = pixels + 1024;
    for (std::size_t at = 0; at + frame <= ff.out.size(); at += frame) {
        const auto* f = reinterpret_cast<const std::uint8_t*>(ff.out.data()) + at;
        Bytes8 out(f, f + pixels);
        for (std::size_t c = 0; c < 256; ++c) {
            const std::uint8_t* bgra = f + pixels + 4 * c;
            out.push_back(bgra[2]);
            out.push_back(bgra[1]);
            out.push_back(bgra[0]);
        }
        d.frames.push_back(out);
    }
    return d;
}

Decoded pillow_decode(const std::string& path, std::size_t pixels) {
    Decoded d;
    const Result py = pillow_indices(path);
    d.ran = py.status == 0;
    d.err = py.err;
    for (std::size_t at = 0; at + pixels <= py.out.size(); at += pixels) {
        const auto* f = reinterpret_cast<const std::uint8_t*>(py.out.data()) + at;
        d.frames.emplace_back(f, f + pixels);
    }
    return d;
}

// Whether the reference's frames are the intended ones: every record's
// indices, and its palette when with_palette.
std::string mismatch(const FlcFixture& f, const Decoded& d, std::size_t count, bool with_palette) {
    if (!d.ran) return "the reference failed: " + d.err;
    if (d.frames.size() != count) {
        return std::to_string(d.frames.size()) + " frames, " + std::to_string(count) + " expected";
    }
    const std::size_t n = static_cast<std::size_t>(pixel_count(f));
    for (std::size_t i = 0; i < count; ++i) {
        const Image& want = f.shown[i];
        for (std::size_t k = 0; k < n; ++k) {
            if (d.frames[i][k] != want.pixels[k]) {
                return "record " + std::to_string(i + 1) + ": index at x " + std::to_string(k % want.width) +
                       " y " + std::to_string(k / want.width) + " is " + std::to_string(d.frames[i][k]) +
                       ", " + std::to_string(want.pixels[k]) + " intended";
            }
        }
        if (with_palette && std::memcmp(d.frames[i].data() + n, want.palette.data(), 768) != 0) {
            return "record " + std::to_string(i + 1) + ": palette differs";
        }
    }
    return "";
}

class FlcCrossCheck : public ::testing::TestWithParam<FlcFixture> {};

TEST_P(FlcCrossCheck, FfmpegShowsTheIntendedPictures) {
    const FlcFixture& f = GetParam();
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: FFmpeg cross-check skipped";
    const std::string path = write_temp("fixture.flc", f.file);
    const std::string why =
        mismatch(f, ffmpeg_decode(path, static_cast<std::size_t>(pixel_count(f))), f.shown.size(), true);
    if (f.ffmpeg_wrong.empty()) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_NE(why, "") << "FFmpeg now decodes this fixture as intended; drop the note: "
                           << f.ffmpeg_wrong;
    }
}

TEST_P(FlcCrossCheck, PillowShowsTheIntendedIndices) {
    const FlcFixture& f = GetParam();
    if (!have_pillow())
        GTEST_SKIP() << "Pillow (python3-pil for /usr/bin/python3) not installed: cross-check skipped";
    const std::string path = write_temp("fixture.flc", f.file);
    // Pillow stops at the last picture: the ring frame is not among its frames.
    const std::string why = mismatch(f, pillow_decode(path, static_cast<std::size_t>(pixel_count(f))),
                                     static_cast<std::size_t>(f.pictures), false);
    if (f.pillow_wrong.empty()) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_NE(why, "") << "Pillow now decodes this fixture as intended; drop the note: "
                           << f.pillow_wrong;
    }
}

std::string test_name(const ::testing::TestParamInfo<FlcFixture>& info) {
    std::string n = info.param.name;
    for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FlcCrossCheck, ::testing::ValuesIn(flc_fixtures()), test_name);

}  // namespace
}  // namespace tw::tooltest
