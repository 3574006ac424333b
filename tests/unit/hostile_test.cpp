// Records built to cost as much as a record can: a chunk whose size has low 16
// bits of 0, which keeps the walk on itself for every remaining count, and
// runs of FLI_BLACK. Each is decoded on the player's own screen (video memory,
// color_map) with the frame shown, so the DAC is written too, and compared
// with a reference decoded in records of one well-formed chunk each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fli/decoder.h"
#include "fli/format.h"
#include "fli/vga_screen.h"
#include "fli/writer.h"
#include "platform/machine.h"
#include "support/fake_machine.h"

namespace tw {
namespace {

using fliw::Bytes;

// Video memory, the DAC and color_map: everything a chunk may change.
struct State {
    Bytes pixels;
    Bytes dac;
    Bytes colors;
    bool operator==(const State&) const = default;
};

State capture() {
    return {Bytes(video_memory, video_memory + VIDEO_MEMORY_SIZE),
            Bytes(fake().dac.rgb, fake().dac.rgb + 768), Bytes(color_map, color_map + 768)};
}

// Where two states first differ, or "same".
std::string difference(const State& got, const State& want) {
    const std::pair<const char*, const Bytes State::*> parts[] = {
        {"pixel", &State::pixels}, {"dac", &State::dac}, {"color_map", &State::colors}};
    for (const auto& [name, part] : parts) {
        const Bytes& a = got.*part;
        const Bytes& b = want.*part;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) {
                return std::string(name) + " " + std::to_string(i) + ": got " + std::to_string(a[i]) +
                       ", want " + std::to_string(b[i]);
            }
        }
    }
    return "same";
}

// A start that no chunk leaves as it found it: every pixel, DAC entry and
// colour-map byte set to a pattern.
void set_start() {
    fake_reset();
    for (std::size_t i = 0; i < VIDEO_MEMORY_SIZE; ++i)
        video_memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t i = 0; i < 768; ++i) {
        fake().dac.rgb[i] = static_cast<std::uint8_t>((i * 5 + 1) & 0x3F);
        color_map[i] = static_cast<std::uint8_t>((i * 11 + 2) & 0x3F);
    }
}

// Decodes a record from a heap block of exactly its size, shown.
void decode(const Bytes& record) {
    std::vector<std::uint8_t> block(record);
    decode_frame(&screen, block.data(), static_cast<std::uint32_t>(block.size()), 1);
}

Bytes record_of(std::int16_t count, const Bytes& body) {
    return fliw::frame_raw(0, FRAME_MAGIC, count, body);
}

Bytes cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) fliw::append(out, part);
    return out;
}

Bytes picture(std::uint8_t seed) {
    Bytes p(fliw::PIXELS);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i / 97 + seed) * 13);
    return p;
}

// FLI_LC: lines 197 to 201, with fills and literals, the last ones running
// into the bytes behind the picture and around to the top of video memory.
Bytes lc_wrapping() {
    Bytes p;
    fliw::append_u16(p, 197);
    fliw::append_u16(p, 5);
    for (int line = 0; line < 5; ++line) {
        p.push_back(3);
        p.insert(p.end(), {10, 0x80, 0x41});                                     // 128 pixels of 0x41
        p.insert(p.end(), {200, 5, 1, 2, 3, 4, 5});                              // 5 literal bytes
        p.insert(p.end(), {255, 0x81, static_cast<std::uint8_t>(0x50 + line)});  // 127 pixels
    }
    return p;
}

// FLI_COLOR: a packet of 256 colours, one starting at 3, one that passes 255.
Bytes color_packets() {
    Bytes all(768);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>((i * 3) & 0x3F);
    Bytes p;
    fliw::append_u16(p, 3);
    p.insert(p.end(), {0, 0});
    fliw::append(p, all);
    // After 256 colours the index is 256: everything further is dropped.
    p.insert(p.end(), {3, 2, 60, 61, 62, 63, 1, 2});
    p.insert(p.end(), {250, 10});
    p.insert(p.end(), 30, 17);
    return p;
}

Bytes color_low_entries() {
    return fliw::color_payload({{0, 2, {9, 8, 7, 6, 5, 4}}, {250, 10, Bytes(30, 44)}});
}

// A chunk that changes something if the walk ever reaches it.
Bytes tail() {
    Bytes t = fliw::chunk(FLI_COLOR, fliw::color_payload({{0, 1, {63, 0, 63}}}));
    fliw::append(t, fliw::chunk(FLI_BLACK, {}));
    return t;
}

struct Once {
    const char* name;
    std::uint16_t type;
    Bytes payload;
};

// A chunk whose size has low 16 bits of 0 is applied for every remaining
// count, and every application writes the same values from the same payload:
// the result is that of one application, decoded in a record of its own with
// a proper size.
TEST(HostileRecord, AChunkWithSizeLowBitsZeroEndsAsOneApplicationDoes) {
    const std::vector<Once> chunks = {
        {"FLI_BRUN", FLI_BRUN, fliw::brun_payload(picture(1))},
        {"FLI_LC", FLI_LC, lc_wrapping()},
        {"FLI_COLOR 256 and dropped", FLI_COLOR, color_packets()},
        {"FLI_COLOR low entries", FLI_COLOR, color_low_entries()},
        {"FLI_COPY", FLI_COPY, fliw::copy_payload(picture(2))},
        {"FLI_BLACK", FLI_BLACK, {}},
    };
    const std::uint32_t sizes[] = {0, 0x10000, 0xFFFF0000};
    const std::int16_t counts[] = {1, 2, 3, 32767};
    for (const Once& c : chunks) {
        SCOPED_TRACE(c.name);
        set_start();
        const State start = capture();
        decode(fliw::frame({fliw::chunk(c.type, c.payload)}));
        const State once = capture();
        ASSERT_NE(difference(once, start), "same") << "the chunk must change something";
        for (std::uint32_t size : sizes) {
            for (std::int16_t count : counts) {
                SCOPED_TRACE("size " + std::to_string(size) + ", count " + std::to_string(count));
                set_start();
                // The chunks behind it lie inside its payload, which runs to the
                // end of the record; the walk never moves on to them.
                decode(record_of(count, cat({fliw::chunk_sized(c.type, c.payload, size), tail()})));
                EXPECT_EQ(difference(capture(), once), "same");
            }
        }
    }
}

// FLI_BLACK after FLI_BLACK with no pixel chunk between them is passed over,
// since the screen is black already; any pixel chunk between them makes the
// next FLI_BLACK count again. A record of several chunks must end as the same
// chunks do in records of one chunk each, decoded in turn.
TEST(HostileRecord, RunsOfFliBlackEndAsEachChunkInARecordOfItsOwn) {
    const Bytes black = fliw::chunk(FLI_BLACK, {});
    const Bytes lc = fliw::chunk(FLI_LC, lc_wrapping());
    const Bytes brun = fliw::chunk(FLI_BRUN, {1, 3, 9});  // three pixels, then lines left alone
    const Bytes copy = fliw::chunk(FLI_COPY, {7});        // one pixel
    const Bytes copy_empty = fliw::chunk(FLI_COPY, {});   // nothing
    const Bytes color = fliw::chunk(FLI_COLOR, color_low_entries());
    const Bytes skipped = fliw::chunk(14, {1, 2, 3, 4});
    const std::vector<std::pair<const char*, std::vector<Bytes>>> sequences = {
        {"black black", {black, black}},
        {"black color black", {black, color, black}},
        {"black skipped black lc", {black, skipped, black, lc}},
        {"black lc black", {black, lc, black}},
        {"black brun black", {black, brun, black}},
        {"black copy black", {black, copy, black}},
        {"black copy-nothing black", {black, copy_empty, black}},
        {"lc black lc black black brun", {lc, black, lc, black, black, brun}},
        {"black black copy", {black, black, copy}},
    };
    for (const auto& [name, chunks] : sequences) {
        SCOPED_TRACE(name);
        set_start();
        for (const Bytes& c : chunks) decode(fliw::frame({c}));
        const State want = capture();
        set_start();
        decode(fliw::frame(chunks));
        EXPECT_EQ(difference(capture(), want), "same");
    }
}

// The overlapping-header pair of the worst-case timing: an FLI_BLACK of size 2
// whose type bytes are the high word of the size of the one-byte FLI_COPY that
// starts 2 bytes in. Each pair clears the screen and sets pixel 0.
TEST(HostileRecord, OverlappingBlackAndCopyPairsClearAndSetPixelZero) {
    const Bytes pair = {2, 0, 7, 0, 13, 0, 16, 0, 7};
    Bytes body;
    for (int i = 0; i < 100; ++i) fliw::append(body, pair);
    set_start();
    const State start = capture();
    decode(record_of(200, body));
    State want = start;
    std::fill(want.pixels.begin(), want.pixels.begin() + 64000, 0);
    want.pixels[0] = 7;
    EXPECT_EQ(difference(capture(), want), "same");
}

}  // namespace
}  // namespace tw
