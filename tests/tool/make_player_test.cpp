// What make's encoder writes, played by the player's own reader and decoders
// on the fake machine: the file opens, every record reads without a stop,
// and video memory and the colour map hold each intended picture in turn,
// the ring frame giving the first again.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/animation.h"
#include "fli/vga_screen.h"
#include "platform/files.h"
#include "shared/flic_encode.h"
#include "support/fixtures.h"

namespace tw {
namespace {

TEST(MadeFiles, ThePlayerShowsEveryPictureAndLoops) {
    std::mt19937 rng(21);
    std::vector<enc::Picture> pictures;
    enc::Picture p;
    p.pixels.assign(64000, 0);
    for (int i = 0; i < 768; ++i) p.palette[i] = static_cast<std::uint8_t>(i % 64);
    for (int n = 0; n < 12; ++n) {
        // Boxes, noise, a black picture, a palette change, a repeat.
        if (n == 4) std::fill(p.pixels.begin(), p.pixels.end(), 0);
        if (n == 6) {
            for (auto& v : p.pixels) v = static_cast<std::uint8_t>(rng());
        }
        if (n == 8) p.palette[30] = 63;
        if (n != 9) {
            const auto x0 = static_cast<int>(rng() % 300);
            const auto y0 = static_cast<int>(rng() % 180);
            for (int y = y0; y < y0 + 20; ++y) {
                for (int x = x0; x < x0 + 20; ++x)
                    p.pixels[static_cast<std::size_t>(y) * 320 + x] = static_cast<std::uint8_t>(n + 1);
            }
        }
        pictures.push_back(p);
    }
    enc::Settings s;
    s.jobs = 2;
    enc::Encoder e;
    enc::encoder_begin(e, s);
    for (const enc::Picture& q : pictures) enc::encoder_add(e, q);
    const std::string path = test::write_fixture("made.fli", enc::encoder_finish(e));

    test::player_reset();
    const auto expect_picture = [&](std::size_t n) {
        ASSERT_EQ(std::memcmp(screen.pixels, pictures[n].pixels.data(), 64000), 0) << "picture " << n + 1;
        ASSERT_EQ(std::memcmp(color_map, pictures[n].palette.data(), 768), 0)
            << "colours of picture " << n + 1;
    };
    FliHeader header{};
    ASSERT_EQ(open_animation(path.c_str(), &header, &screen, frame_buffer), 1);
    EXPECT_EQ(header_frames(header), 12);
    EXPECT_EQ(header_speed(header), 5);
    expect_picture(0);
    const std::uint16_t handle = header_handle(header);
    // Two passes: records 2 to 12, then the ring frame back to the first.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            const std::int32_t second = header_second_frame_pos(header);
            ASSERT_EQ(file_seek(handle, second, 0), second);
        }
        for (std::size_t n = 1; n < pictures.size(); ++n) {
            ASSERT_EQ(read_frame(path.c_str(), handle, &screen, frame_buffer, 1), 1);
            expect_picture(n);
        }
        ASSERT_EQ(read_frame(path.c_str(), handle, &screen, frame_buffer, 1), 1);
        expect_picture(0);
    }
    close_animation(&header);
}

// Chunks kept from a file re-encoded (a postage stamp, another editor's
// chunks of odd sizes, one alone in a record that changes nothing) and the
// records' delay words: the player passes over them by their size and shows
// every picture, the ring frame's too.
TEST(MadeFiles, ThePlayerPassesOverTheChunksKept) {
    const auto chunk = [](std::uint16_t type, std::size_t payload) {
        enc::Bytes c(6 + payload, static_cast<std::uint8_t>(type * 7));
        const auto size = static_cast<std::uint32_t>(c.size());
        for (int i = 0; i < 4; ++i) c[i] = static_cast<std::uint8_t>(size >> (8 * i));
        c[4] = static_cast<std::uint8_t>(type);
        c[5] = static_cast<std::uint8_t>(type >> 8);
        return c;
    };
    std::vector<enc::Picture> pictures;
    enc::Picture p;
    p.pixels.assign(64000, 0);
    for (int i = 0; i < 768; ++i) p.palette[i] = static_cast<std::uint8_t>((i * 5) % 64);
    for (int n = 0; n < 5; ++n) {
        if (n != 2) {
            for (int y = 10 * n; y < 10 * n + 30; ++y) {
                for (int x = 0; x < 320; x += 3)
                    p.pixels[static_cast<std::size_t>(y) * 320 + x] = static_cast<std::uint8_t>(n + 1);
            }
        }
        p.kept_chunks.clear();
        p.kept_count = 0;
        for (const std::uint16_t type : {std::uint16_t{18}, std::uint16_t{31}, std::uint16_t{0x1234}}) {
            if (n == 2 && type != 31) continue;
            const enc::Bytes c = chunk(type, static_cast<std::size_t>(type % 11 + n));
            p.kept_chunks.insert(p.kept_chunks.end(), c.begin(), c.end());
            ++p.kept_count;
        }
        p.delay = static_cast<std::uint16_t>(n * 10);
        pictures.push_back(p);
    }
    enc::Settings s;
    enc::Encoder e;
    enc::encoder_begin(e, s);
    for (const enc::Picture& q : pictures) enc::encoder_add(e, q);
    EXPECT_EQ(e.counts.kept_left_out, 0);
    const std::string path = test::write_fixture("kept.fli", enc::encoder_finish(e));
    EXPECT_EQ(e.counts.kept, 3 * 4 + 1);

    test::player_reset();
    FliHeader header{};
    ASSERT_EQ(open_animation(path.c_str(), &header, &screen, frame_buffer), 1);
    ASSERT_EQ(std::memcmp(screen.pixels, pictures[0].pixels.data(), 64000), 0);
    const std::uint16_t handle = header_handle(header);
    for (std::size_t n = 1; n <= pictures.size(); ++n) {
        ASSERT_EQ(read_frame(path.c_str(), handle, &screen, frame_buffer, 1), 1) << "record " << n + 1;
        const std::size_t shown = n % pictures.size();
        ASSERT_EQ(std::memcmp(screen.pixels, pictures[shown].pixels.data(), 64000), 0) << "record " << n + 1;
        ASSERT_EQ(std::memcmp(color_map, pictures[shown].palette.data(), 768), 0) << "record " << n + 1;
    }
    close_animation(&header);
}

}  // namespace
}  // namespace tw
