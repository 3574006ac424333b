// The shared library (src/shared) as a library: linked here without any machine, its
// reads are values of their own, so that reads side by side on threads give
// what each gives alone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flc_fixtures.h"
#include "shared/scan.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

// Every picture a scan shows (pixels row after row, then its 8-bit colours),
// the ring frame's included, and the file's state at the end.
std::vector<std::string> pictures_of(Scan& scan, const std::string& path) {
    std::vector<std::string> out;
    if (scan_open(scan, path)) {
        for (;;) {
            const Step step = scan_next(scan);
            if (step == Step::end || step == Step::failed) break;
            const PictureView v = scan_picture(scan);
            std::string p;
            for (int y = 0; y < v.height; ++y) {
                p.append(reinterpret_cast<const char*>(v.pixels) + static_cast<std::size_t>(y) * v.stride,
                         static_cast<std::size_t>(v.width));
            }
            p.append(reinterpret_cast<const char*>(v.colors), 768);
            out.push_back(p);
            if (step == Step::ring) break;
        }
        scan_close(scan);
    }
    out.push_back(status_word(scan.status) + ": " + scan.damage.problem);
    return out;
}

std::string as_text(const fliw::Bytes& b) { return {b.begin(), b.end()}; }

TEST(Toolkit, AnFliReadShowsTheWritersPicturesWithTheirColoursWidened) {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < 5; ++i) p.push_back(picture(i % 2, i));
    const std::string path = write_temp("five.fli", fliw::animation(p, fliw::AnimationOptions{}));
    Scan scan;
    const std::vector<std::string> shown = pictures_of(scan, path);
    ASSERT_EQ(shown.size(), p.size() + 2) << shown.back();
    for (std::size_t i = 0; i <= p.size(); ++i) {
        const fliw::Picture& want = p[i % p.size()];  // the ring frame shows the first again
        std::string colors;
        for (const std::uint8_t v : want.palette) colors += static_cast<char>((v << 2) | (v >> 4));
        EXPECT_TRUE(shown[i] == as_text(want.pixels) + colors) << "picture " << i;
    }
    EXPECT_EQ(shown.back(), "ok: ");
}

// FLI files and FLC fixtures of every size, read by eight threads at once in
// different orders, each with a scan of its own, against one read at a time.
TEST(Toolkit, ReadsSideBySideOnThreadsShowWhatEachShowsAlone) {
    std::vector<std::string> paths;
    for (int scene = 0; scene < 3; ++scene) {
        std::vector<fliw::Picture> p;
        for (int i = 0; i < 4 + scene; ++i) p.push_back(picture(scene, i * (scene + 1)));
        paths.push_back(write_temp("scene.fli", fliw::animation(p, fliw::AnimationOptions{})));
    }
    for (const FlcFixture& f : flc_fixtures()) paths.push_back(write_temp(f.name + ".flc", f.file));
    const auto digest = [](const std::vector<std::string>& shown) {
        std::vector<std::size_t> d;
        for (const std::string& s : shown) d.push_back(std::hash<std::string_view>{}(s));
        return d;
    };
    std::vector<std::vector<std::size_t>> alone;
    Scan one;
    for (const std::string& path : paths) alone.push_back(digest(pictures_of(one, path)));

    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Scan scan;
            for (std::size_t round = 0; round < 3 * paths.size(); ++round) {
                const std::size_t i = (t * 5 + round) % paths.size();
                if (digest(pictures_of(scan, paths[i])) != alone[i]) ++differing;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(differing.load(), 0);
}

}  // namespace
}  // namespace tw::tooltest
