#include "fli/deep_pixels.h"

#include <bit>
#include <cstring>

#include "fli/byte_run.h"
#include "fli/line_delta.h"
#include "fli/runs.h"

// The wide stores of a repeated pixel are built from its bytes in the order
// memory holds them.
static_assert(std::endian::native == std::endian::little);

namespace tw {
namespace {

using runs::copy_run;

// n pixels of BPP bytes, each the pixel at px, from d on, as a few wide stores
// of the pixel repeated. Stores may overlap where they start on a pixel's
// first byte (or, for 3-byte pixels, wherever the word holds the pattern
// from that position), so that every length is covered without a loop over
// pixels.
template <unsigned BPP>
inline void fill_pixels(std::uint8_t* d, const std::uint8_t* px, std::uint32_t n);

template <>
inline void fill_pixels<2>(std::uint8_t* d, const std::uint8_t* px, std::uint32_t n) {
    std::uint16_t v = 0;
    std::memcpy(&v, px, 2);
    const std::uint64_t w = v * 0x0001000100010001ULL;
    const std::uint32_t bytes = 2 * n;
    if (bytes >= 8) {
        for (std::uint32_t i = 0; i + 8 < bytes; i += 8) runs::store8(d + i, w);
        runs::store8(d + bytes - 8, w);
    } else if (bytes >= 4) {
        runs::store4(d, static_cast<std::uint32_t>(w));
        runs::store4(d + bytes - 4, static_cast<std::uint32_t>(w));
    } else if (bytes == 2) {
        runs::store2(d, v);
    }
}

template <>
inline void fill_pixels<3>(std::uint8_t* d, const std::uint8_t* px, std::uint32_t n) {
    // The pattern as it lies in memory: from a pixel's first byte (w: b0 b1
    // b2 b0 b1 b2 b0 b1) and from its third byte (tail: b2 b0 b1 b2).
    const std::uint64_t p = std::uint64_t{px[0]} | (std::uint64_t{px[1]} << 8) | (std::uint64_t{px[2]} << 16);
    const std::uint64_t w = p | (p << 24) | (p << 48);
    const auto tail = static_cast<std::uint32_t>((p >> 16) | (p << 8));
    const std::uint32_t bytes = 3 * n;
    if (bytes >= 8) {
        // Each store covers two pixels and two bytes more; the last four
        // bytes start on a pixel's third byte.
        std::uint32_t i = 0;
        for (; i + 8 <= bytes; i += 6) runs::store8(d + i, w);
        runs::store4(d + bytes - 4, tail);
    } else if (bytes == 6) {
        runs::store4(d, static_cast<std::uint32_t>(w));
        runs::store4(d + 2, tail);
    } else if (bytes == 3) {
        runs::store2(d, static_cast<std::uint16_t>(p));
        d[2] = px[2];
    }
}

// The canvas seen as lines of width x bpp bytes, for the chunks whose counts
// are bytes; the rows it writes are kept.
template <typename Decode>
inline void on_bytes(VideoScreen& s, unsigned bpp, Decode decode) {
    VideoScreen bytes = s;
    bytes.width = static_cast<std::uint16_t>(s.width * bpp);
    decode(bytes);
    s.unused0 = bytes.unused0;
    s.unused1 = bytes.unused1;
}

// Deep pixels in the byte run and the line delta: counts and skips of whole
// pixels, and lines that end on a pixel's end. The line delta's opcode of an
// odd 8-bit line's last byte carries no whole pixel and is passed over.
template <unsigned N>
struct WholePixels {
    static constexpr std::uint32_t BPP = N;
    static constexpr std::uint32_t UNIT = N;
    static constexpr std::uint32_t GRAIN = N;
    static constexpr std::uint32_t SKIP = N;
    static void fill(std::uint8_t* d, const std::uint8_t* pixel, std::uint32_t n) {
        fill_pixels<N>(d, pixel, n / N);
    }
    static void copy(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) { copy_run(d, s, n); }
    static bool last(std::uint8_t*, std::uint32_t) { return false; }
};

template <unsigned BPP>
void call_byte_run(const ChunkCall& call) {
    byte_run::by_width<WholePixels<BPP>>(*call.s, call.payload, call.notes);
}
template <unsigned BPP>
void call_delta(const ChunkCall& call) {
    deep_delta(*call.s, BPP, call.payload, call.notes);
}
template <unsigned BPP>
void call_bytes_run(const ChunkCall& call) {
    deep_bytes_run(*call.s, BPP, call.payload, call.notes);
}
template <unsigned BPP>
void call_copy(const ChunkCall& call) {
    deep_copy(*call.s, BPP, call.payload, call.notes);
}
template <unsigned BPP>
void call_clear(const ChunkCall& call) {
    deep_clear(*call.s, BPP);
}

template <unsigned BPP>
constexpr ChunkKind DEEP_KINDS[] = {
    {DELTA_FLC, ChunkEffect::pixels, call_delta<BPP>},    {FLI_BLACK, ChunkEffect::clear, call_clear<BPP>},
    {FLI_BRUN, ChunkEffect::pixels, call_bytes_run<BPP>}, {FLI_COPY, ChunkEffect::pixels, call_copy<BPP>},
    {DTA_BRUN, ChunkEffect::pixels, call_byte_run<BPP>},  {DTA_COPY, ChunkEffect::pixels, call_copy<BPP>},
    {DTA_LC, ChunkEffect::pixels, call_delta<BPP>},
};

// 5- and 6-bit values widened to 8 bits, the top bits repeated below.
constexpr std::uint8_t widen5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
constexpr std::uint8_t widen6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

}  // namespace

const ChunkTable DEEP16_CHUNKS = {DEEP_KINDS<2>, sizeof DEEP_KINDS<2> / sizeof DEEP_KINDS<2>[0], 0xFFFFFFFF};
const ChunkTable DEEP24_CHUNKS = {DEEP_KINDS<3>, sizeof DEEP_KINDS<3> / sizeof DEEP_KINDS<3>[0], 0xFFFFFFFF};

void deep_byte_run(VideoScreen& s, unsigned bpp, Payload in, const ChunkNotes& notes) {
    if (bpp == 3) {
        byte_run::by_width<WholePixels<3>>(s, in, notes);
    } else {
        byte_run::by_width<WholePixels<2>>(s, in, notes);
    }
}

DeltaResult decode_deep_delta(const std::uint8_t* p, const std::uint8_t* end, VideoScreen& s, unsigned bpp) {
    return bpp == 3 ? line_delta::walk<WholePixels<3>>(p, end, s)
                    : line_delta::walk<WholePixels<2>>(p, end, s);
}

void deep_delta(VideoScreen& s, unsigned bpp, Payload in, const ChunkNotes& notes) {
    note_delta(decode_deep_delta(in.at, in.end, s, bpp), notes);
}

void deep_bytes_run(VideoScreen& s, unsigned bpp, Payload in, const ChunkNotes& notes) {
    on_bytes(s, bpp, [&](VideoScreen& b) { byte_run_by_width(b, in, notes); });
}

void deep_copy(VideoScreen& s, unsigned bpp, Payload in, const ChunkNotes& notes) {
    on_bytes(s, bpp, [&](VideoScreen& b) { copy_by_width(b, in, notes); });
}

void deep_clear(VideoScreen& s, unsigned bpp) {
    on_bytes(s, bpp, [](VideoScreen& b) { clear_picture(b); });
}

void deep_row_to_rgb(const std::uint8_t* from, std::uint32_t width, DeepFormat format, std::uint8_t* to) {
    switch (format) {
        case DeepFormat::rgb555:
            for (std::uint32_t i = 0; i < width; ++i, from += 2, to += 3) {
                const unsigned v = get_u16(from);
                to[0] = widen5((v >> 10) & 31U);
                to[1] = widen5((v >> 5) & 31U);
                to[2] = widen5(v & 31U);
            }
            break;
        case DeepFormat::rgb565:
            for (std::uint32_t i = 0; i < width; ++i, from += 2, to += 3) {
                const unsigned v = get_u16(from);
                to[0] = widen5(v >> 11);
                to[1] = widen6((v >> 5) & 63U);
                to[2] = widen5(v & 31U);
            }
            break;
        case DeepFormat::bgr24:
            for (std::uint32_t i = 0; i < width; ++i, from += 3, to += 3) {
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
            }
            break;
    }
}

}  // namespace tw
