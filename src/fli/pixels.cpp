#include "fli/pixels.h"

#include <cstring>

#include "platform/machine.h"

namespace tw {
namespace {

constexpr std::uint32_t WINDOW = VIDEO_MEMORY_SIZE;
constexpr std::uint16_t LINE = SCREEN_WIDTH;

// Packets are short: most runs are a handful of pixels and none is longer
// than 128. Each run is written as a few fixed-size stores that exactly cover
// it (two overlapping ones for up to 16 bytes, 16-byte steps beyond), which the
// compiler turns into plain moves instead of a library call per packet.
inline void store8(std::uint8_t* d, std::uint64_t w) { std::memcpy(d, &w, 8); }
inline void store4(std::uint8_t* d, std::uint32_t w) { std::memcpy(d, &w, 4); }
inline void store2(std::uint8_t* d, std::uint16_t w) { std::memcpy(d, &w, 2); }

inline void fill_run(std::uint8_t* d, std::uint8_t value, std::uint32_t n) {
    if (n > 16) {
        const std::uint64_t w = value * 0x0101010101010101ULL;
        for (std::uint32_t i = 0; i + 16 < n; i += 16) {
            store8(d + i, w);
            store8(d + i + 8, w);
        }
        store8(d + n - 16, w);
        store8(d + n - 8, w);
    } else if (n >= 8) {
        const std::uint64_t w = value * 0x0101010101010101ULL;
        store8(d, w);
        store8(d + n - 8, w);
    } else if (n >= 4) {
        const std::uint32_t w = value * 0x01010101U;
        store4(d, w);
        store4(d + n - 4, w);
    } else if (n >= 2) {
        const auto w = static_cast<std::uint16_t>(value * 0x0101U);
        store2(d, w);
        store2(d + n - 2, w);
    } else if (n == 1) {
        *d = value;
    }
}

inline void copy_run(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    if (n > 16) {
        for (std::uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        store8(d, a);
        store8(d + n - 8, b);
    } else if (n >= 4) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        store4(d, a);
        store4(d + n - 4, b);
    } else if (n >= 2) {
        std::uint16_t a = 0;
        std::uint16_t b = 0;
        std::memcpy(&a, s, 2);
        std::memcpy(&b, s + n - 2, 2);
        store2(d, a);
        store2(d + n - 2, b);
    } else if (n == 1) {
        *d = *s;
    }
}

// One packet's fill or copy at a 16-bit position. A block that would cross
// the end of the window goes on at its start, as 16-bit offsets do.
inline void put_fill(std::uint8_t* pixels, std::uint16_t pos, std::uint8_t value, std::uint32_t n) {
    const std::uint32_t room = WINDOW - pos;
    if (n <= room) {
        fill_run(pixels + pos, value, n);
    } else {
        std::memset(pixels + pos, value, room);
        std::memset(pixels, value, n - room);
    }
}

inline void put_copy(std::uint8_t* pixels, std::uint16_t pos, const std::uint8_t* src, std::uint32_t n) {
    const std::uint32_t room = WINDOW - pos;
    if (n <= room) {
        copy_run(pixels + pos, src, n);
    } else {
        std::memcpy(pixels + pos, src, room);
        std::memcpy(pixels, src + room, n - room);
    }
}

}  // namespace

void decode_line_delta(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* pixels) {
    if (end - p < 4) return;
    const std::uint16_t first_line = get_u16(p);
    std::uint16_t lines = get_u16(p + 2);
    p += 4;
    auto line_start = static_cast<std::uint16_t>(first_line * LINE);
    for (; lines != 0; --lines, line_start = static_cast<std::uint16_t>(line_start + LINE)) {
        if (p >= end) return;
        std::uint8_t packets = *p++;
        std::uint16_t pos = line_start;
        for (; packets != 0; --packets) {
            if (end - p < 2) return;
            pos = static_cast<std::uint16_t>(pos + p[0]);
            const auto size = static_cast<std::int8_t>(p[1]);
            p += 2;
            if (size >= 0) {
                const std::ptrdiff_t have = end - p;
                if (have < size) {
                    put_copy(pixels, pos, p, static_cast<std::uint32_t>(have));
                    return;
                }
                put_copy(pixels, pos, p, static_cast<std::uint32_t>(size));
                p += size;
                pos = static_cast<std::uint16_t>(pos + size);
            } else {
                if (p >= end) return;
                const auto n = static_cast<std::uint32_t>(-size);
                put_fill(pixels, pos, *p++, n);
                pos = static_cast<std::uint16_t>(pos + n);
            }
        }
    }
}

void decode_byte_run(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* pixels,
                     std::uint16_t line_count) {
    std::uint16_t line_start = 0;
    for (; line_count != 0; --line_count, line_start = static_cast<std::uint16_t>(line_start + LINE)) {
        if (p >= end) return;
        std::uint8_t packets = *p++;
        std::uint16_t pos = line_start;
        for (; packets != 0; --packets) {
            if (end - p < 2) {
                return;  // a packet needs its size and at least one data byte
            }
            const auto size = static_cast<std::int8_t>(*p++);
            if (size >= 0) {
                put_fill(pixels, pos, *p++, static_cast<std::uint32_t>(size));
                pos = static_cast<std::uint16_t>(pos + size);
            } else {
                const auto n = static_cast<std::uint32_t>(-size);
                const std::ptrdiff_t have = end - p;
                if (have < static_cast<std::ptrdiff_t>(n)) {
                    put_copy(pixels, pos, p, static_cast<std::uint32_t>(have));
                    return;
                }
                put_copy(pixels, pos, p, n);
                p += n;
                pos = static_cast<std::uint16_t>(pos + n);
            }
        }
    }
}

void fill_words(std::uint16_t value, std::uint8_t* destination, std::uint16_t count) {
    if (static_cast<std::uint8_t>(value) == static_cast<std::uint8_t>(value >> 8)) {
        std::memset(destination, static_cast<std::uint8_t>(value), std::size_t{count} * 2);
        return;
    }
    for (std::uint16_t i = 0; i < count; ++i) put_u16(destination + 2 * std::size_t{i}, value);
}

void copy_words(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t count) {
    // Lowest address first: memmove gives the same result as a forward word
    // copy whenever the two areas do not overlap, which is all the player does.
    std::memmove(destination, source, std::size_t{count} * 2);
}

void clear_words(std::uint8_t* start, std::int32_t byte_count) {
    std::int32_t words = byte_count >> 1;  // arithmetic halving: an odd last byte stays
    while (words > 0) {
        const auto piece = static_cast<std::uint16_t>(words < 32000 ? words : 32000);
        fill_words(0, start, piece);
        start += std::size_t{piece} * 2;
        words -= piece;
    }
}

void clear_frame(const VideoScreen* s) {
    const std::uint32_t bytes = std::uint32_t{s->bytes_per_row} * std::uint32_t{s->height};
    clear_words(s->pixels, static_cast<std::int32_t>(bytes));
}

}  // namespace tw
