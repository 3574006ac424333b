#include "demo/demo.h"

namespace tw {

fliw::Bytes make_demo() {
    std::vector<fliw::Picture> pictures(70);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        auto& p = pictures[i];
        for (int c = 0; c < 256; ++c) {
            p.palette[3 * c] = static_cast<std::uint8_t>((c + i) % 64);
            p.palette[3 * c + 1] = static_cast<std::uint8_t>(c / 4);
            p.palette[3 * c + 2] = static_cast<std::uint8_t>(63 - c / 4);
        }
        for (int y = 0; y < fliw::HEIGHT; ++y) {
            for (int x = 0; x < fliw::WIDTH; ++x) {
                p.pixels[y * fliw::WIDTH + x] = static_cast<std::uint8_t>((x + y) / 2);
            }
        }
        const int bx = static_cast<int>(10 + i * 4);
        for (int y = 80; y < 120; ++y) {
            for (int x = bx; x < bx + 40; ++x) p.pixels[y * fliw::WIDTH + x] = 255;
        }
    }
    fliw::AnimationOptions options;
    options.speed = 4;
    return fliw::animation(pictures, options);
}

}  // namespace tw
