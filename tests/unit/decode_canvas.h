// Fixtures for the decoder tests: a 64 KiB pixel window with guard bytes on
// both sides and a colour map of its own, so that a test sees every byte a
// decoder wrote, also those it must not write; and records held in heap
// blocks of their exact size, so that a read past their end is caught by the
// sanitizer build and, through poison bytes behind the length handed over, by
// the plain build too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fli/decoder.h"
#include "fli/format.h"
#include "fli/vga_screen.h"
#include "fli/writer.h"
#include "platform/machine.h"
#include "support/fake_machine.h"

namespace tw::testing {

using fliw::Bytes;

inline constexpr std::size_t GUARD = 4096;
inline constexpr std::uint8_t BG = 0xEE;  // every pixel, guard and colour byte at the start

struct Canvas {
    Bytes bytes;      // GUARD, the 65,536-byte window, GUARD
    Bytes color_map;  // 768 bytes
    VideoScreen screen;
};

// Fills the canvas with BG and points its screen at it (320 x 200, 320 a row,
// the colours of a shown frame to the DAC as on the player's screen).
// The canvas must not be copied afterwards: the screen points into it.
inline void canvas_init(Canvas& c) {
    c.bytes.assign(GUARD + VIDEO_MEMORY_SIZE + GUARD, BG);
    c.color_map.assign(768, BG);
    c.screen = VideoScreen{0,
                           0,
                           320,
                           200,
                           320,
                           c.bytes.data() + GUARD,
                           c.color_map.data(),
                           VIDEO_MEMORY_SIZE,
                           load_colors_to_dac};
}

inline std::uint8_t* pixels(Canvas& c) { return c.bytes.data() + GUARD; }

inline void expect_bytes(Bytes& window, std::size_t offset, const Bytes& data) {
    if (!data.empty()) std::memcpy(window.data() + GUARD + offset, data.data(), data.size());
}

// Where two images of the canvas first differ, as an offset from the window
// start (negative: in the front guard), or "same".
inline std::string first_difference(const Bytes& got, const Bytes& want) {
    if (got.size() != want.size()) return "sizes differ";
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            return "offset " + std::to_string(static_cast<long>(i) - static_cast<long>(GUARD)) + ": got " +
                   std::to_string(got[i]) + ", want " + std::to_string(want[i]);
        }
    }
    return "same";
}

// A copy of bytes in a heap block of exactly their size.
inline std::unique_ptr<std::uint8_t[]> exact_copy(const Bytes& bytes) {
    auto block = std::make_unique<std::uint8_t[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

// Bytes a reader must never reach: an FLI_BLACK chunk header, then an FLI_LC
// payload, then 0xBD everywhere. Any of them applied leaves a visible mark.
inline Bytes poison(std::size_t n = 64) {
    constexpr std::uint8_t HEAD[] = {6, 0, 0, 0, 13, 0};
    Bytes p(n, 0xBD);
    std::copy_n(HEAD, std::min(n, sizeof HEAD), p.begin());
    return p;
}

// 0..n-1 as bytes, each distinct from BG within 256.
inline Bytes ramp(std::size_t n, std::uint8_t first = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<std::uint8_t>(first + i);
        b[i] = v == BG ? static_cast<std::uint8_t>(BG + 1) : v;
    }
    return b;
}

// Byte strings for hand-built payloads.
inline Bytes le16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes repeat(const Bytes& part, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Decodes the record onto the canvas with `behind` in the same block after it
// but outside the length handed over, which a read past the record would
// apply. Before that, the record alone in a block of its exact size is decoded
// onto a scratch canvas, for the sanitizer build to watch; the fake machine is
// put back as it was after that run.
inline void decode_record(Canvas& c, const Bytes& record, std::uint16_t show,
                          const Bytes& behind = poison()) {
    const auto length = static_cast<std::uint32_t>(record.size());
    {
        const FakeMachine saved = fake();
        fake().on_port_write = nullptr;
        Canvas scratch;
        canvas_init(scratch);
        const auto exact = exact_copy(record);
        decode_frame(&scratch.screen, exact.get(), length, show);
        fake() = saved;
    }
    const auto block = exact_copy(cat({record, behind}));
    decode_frame(&c.screen, block.get(), length, show);
}

// An expected change to the window: bytes at an offset.
struct Write {
    std::size_t offset;
    Bytes bytes;
};
inline Write fill(std::size_t offset, std::size_t n, std::uint8_t value) { return {offset, Bytes(n, value)}; }
inline Write lit(std::size_t offset, Bytes data) { return {offset, std::move(data)}; }

// The canvas as it should be after the writes, applied in order.
inline Bytes expected_after(const Canvas& c, const std::vector<Write>& writes) {
    Bytes want = c.bytes;
    for (const Write& w : writes) expect_bytes(want, w.offset, w.bytes);
    return want;
}

}  // namespace tw::testing
