// make's picture readers in process, on PNGs and GIFs made in code: every
// cut of a good file ends in a reason, never a crash; and the quantiser's
// threads as each calling thread asks for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "make_input.h"
#include "support/picture_files.h"
#include "tool_support.h"

extern "C" int omp_get_max_threads() __attribute__((weak));

namespace tw::tooltest {
namespace {

using pictures::Bytes;
using pictures::GifColour;
using pictures::GifFrameSpec;
using pictures::PngLayout;

Bytes ramp(std::size_t n, int step) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * static_cast<std::size_t>(step));
    return b;
}

struct Fixture {
    const char* name;
    bool gif;
    Bytes bytes;
    int pictures;  // read from the whole file
};

std::vector<Fixture> fixtures() {
    PngLayout indexed;
    indexed.width = 5;
    indexed.height = 4;
    indexed.indexed = true;
    indexed.pixels = ramp(20, 3);
    indexed.palette = ramp(3 * 64, 5);
    PngLayout rgb;
    rgb.width = 6;
    rgb.height = 3;
    rgb.pixels = ramp(54, 7);
    PngLayout rgba = rgb;
    rgba.channels = 4;
    rgba.interlaced = true;
    rgba.pixels = ramp(72, 11);
    const std::vector<GifColour> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    GifFrameSpec first;
    first.width = 4;
    first.height = 3;
    first.indices = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
    GifFrameSpec second;
    second.left = 1;
    second.top = 1;
    second.width = 3;
    second.height = 2;
    second.indices = {1, 0, 1, 0, 1, 0};
    second.local = {{9, 9, 9}, {200, 100, 50}};
    second.transparent = 0;
    second.disposal = 2;
    second.interlaced = true;
    return {
        {"indexed.png", false, pictures::png_file(indexed), 1},
        {"rgb.png", false, pictures::png_file(rgb), 1},
        {"rgba-interlaced.png", false, pictures::png_file(rgba), 1},
        {"two-frames.gif", true, pictures::gif_file(4, 3, global, {first, second}), 2},
        {"local-only.gif", true, pictures::gif_file(4, 3, {}, {second}), 1},
    };
}

// The pictures of a file as make reads them: a PNG's header first, then
// picture after picture; the reason of the end (empty when it was the end).
int read_all(const std::string& path, bool gif, std::string* why) {
    why->clear();
    if (!gif) {
        tool::SourcePicture header;
        if (!tool::read_png_header(path, header, why)) return 0;
    }
    tool::PictureSource source;
    source.files.push_back({path, gif});
    tool::SourcePicture p;
    int n = 0;
    while (tool::source_next(source, p, why)) ++n;
    return n;
}

TEST(MakeInput, EveryCutOfAPictureEndsInAReason) {
    const std::string d = temp_dir();
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string path = d + "/" + f.name;
        std::string why;
        fliw::write_file(path, fliw::Bytes(f.bytes.begin(), f.bytes.end()));
        ASSERT_EQ(read_all(path, f.gif, &why), f.pictures) << why;
        EXPECT_EQ(why, "");
        for (std::size_t n = 0; n < f.bytes.size(); ++n) {
            SCOPED_TRACE(n);
            fliw::write_file(path, fliw::Bytes(f.bytes.begin(), f.bytes.begin() + static_cast<long>(n)));
            read_all(path, f.gif, &why);
            EXPECT_NE(why, "") << "a cut file read as if whole";
        }
    }
}

// The reasons, as make gives them: a cut GIF (the global colour table, where
// giflib gives no words of its own), a cut PNG, sizes past the limit.
TEST(MakeInput, ReasonsSayWhatIsWrong) {
    const std::string d = temp_dir();
    const std::vector<GifColour> two = {{0, 0, 0}, {255, 255, 255}};
    GifFrameSpec dot;
    const Bytes gif = pictures::gif_file(1, 1, two, {dot});
    PngLayout wide;
    wide.width = 100000;
    wide.height = 1;
    PngLayout tall;
    tall.width = 2;
    tall.height = 8193;
    PngLayout rgb;
    rgb.width = 3;
    rgb.height = 3;
    const Bytes png = pictures::png_file(rgb);
    struct Case {
        const char* name;
        bool gif;
        Bytes bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"screen.gif", true, Bytes(gif.begin(), gif.begin() + 13), "is a GIF cut short"},
        {"colours.gif", true, Bytes(gif.begin(), gif.begin() + 14), "is a GIF cut short"},
        {"frame.gif", true, Bytes(gif.begin(), gif.end() - 2), "is a GIF cut short"},
        {"record.gif", true, Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x99, 0, 0, 0},
         "is not a readable GIF: "},
        {"cut.png", false, Bytes(png.begin(), png.end() - 12), "is not a readable PNG picture: "},
        {"wide.png", false, pictures::png_file(wide),
         "is a PNG of 100000 x 1 pixels; pictures of 1 to 8192 pixels a side are read"},
        {"tall.png", false, pictures::png_file(tall),
         "is a PNG of 2 x 8193 pixels; pictures of 1 to 8192 pixels a side are read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = d + "/" + c.name;
        fliw::write_file(path, fliw::Bytes(c.bytes.begin(), c.bytes.end()));
        std::string why;
        read_all(path, c.gif, &why);
        EXPECT_EQ(why.substr(0, c.reason.size()), c.reason) << why;
    }
    // The largest side read is read.
    PngLayout widest;
    widest.width = 8192;
    widest.height = 1;
    const std::string path = d + "/widest.png";
    const Bytes b = pictures::png_file(widest);
    fliw::write_file(path, fliw::Bytes(b.begin(), b.end()));
    std::string why;
    EXPECT_EQ(read_all(path, false, &why), 1) << why;
}

// The quantiser runs on the threads the calling thread asked for, one on a
// thread that did not ask: make's workers never multiply its threads.
TEST(MakeInput, QuantiserThreadsAreTheCallingThreads) {
    if (omp_get_max_threads == nullptr) GTEST_SKIP() << "libimagequant without OpenMP threads";
    tool::SourcePicture p;
    p.width = 16;
    p.height = 16;
    p.pixels = ramp(16 * 16 * 4, 37);
    for (std::size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
    const auto threads_used = [&p]() {
        tool::ColourPlan plan;
        std::string why;
        EXPECT_TRUE(tool::plan_histogram_add(plan, p, &why)) << why;
        EXPECT_TRUE(tool::plan_quantise(plan, &why)) << why;
        return omp_get_max_threads();
    };
    for (const int threads : {3, 1, 2}) {
        tool::quantise_on_threads(threads);
        EXPECT_EQ(threads_used(), threads);
        int elsewhere = 0;
        std::thread([&] { elsewhere = threads_used(); }).join();
        EXPECT_EQ(elsewhere, 1);
    }
}

}  // namespace
}  // namespace tw::tooltest
