#include "fli/pixels.h"

#include <cstring>
#include <type_traits>

#include "fli/decoder.h"
#include "fli/runs.h"
#include "platform/machine.h"

namespace tw {
namespace {

using runs::copy_run;
using runs::fill_run;

// A block at a position on the canvas. Positions wrap inside the area: a
// block that would cross its end goes on at its start, as 16-bit offsets do
// in the player's 64 KiB window. The canvas's fields come in as values: a
// byte stored through the pixel pointer may alias anything, and would make
// the compiler load them again after every store. The rare blocks that cross
// the end of the area are kept out of the hot loops.
[[gnu::noinline]] void put_fill_wrapped(std::uint8_t* pixels, std::uint32_t area, std::uint32_t pos,
                                        std::uint8_t value, std::uint32_t n) {
    pos %= area;
    while (n != 0) {
        const std::uint32_t piece = n < area - pos ? n : area - pos;
        std::memset(pixels + pos, value, piece);
        n -= piece;
        pos = 0;
    }
}

[[gnu::noinline]] void put_copy_wrapped(std::uint8_t* pixels, std::uint32_t area, std::uint32_t pos,
                                        const std::uint8_t* src, std::uint32_t n) {
    pos %= area;
    while (n != 0) {
        const std::uint32_t piece = n < area - pos ? n : area - pos;
        std::memcpy(pixels + pos, src, piece);
        src += piece;
        n -= piece;
        pos = 0;
    }
}

inline void put_fill(std::uint8_t* pixels, std::uint32_t area, std::uint32_t pos, std::uint8_t value,
                     std::uint32_t n) {
    if (pos + std::uint64_t{n} <= area) {
        fill_run(pixels + pos, value, n);
    } else {
        put_fill_wrapped(pixels, area, pos, value, n);
    }
}

inline void put_copy(std::uint8_t* pixels, std::uint32_t area, std::uint32_t pos, const std::uint8_t* src,
                     std::uint32_t n) {
    if (pos + std::uint64_t{n} <= area) {
        copy_run(pixels + pos, src, n);
    } else {
        put_copy_wrapped(pixels, area, pos, src, n);
    }
}

// The next line's start, inside the area.
inline std::uint32_t next_line(std::uint32_t start, std::uint32_t stride, std::uint32_t area) {
    const std::uint64_t next = std::uint64_t{start} + stride;
    return static_cast<std::uint32_t>(next < area ? next : next % area);
}

// The player's screen shape with another pixel pointer and line count: what
// the decoders' plain forms write into.
VideoScreen vga_canvas(std::uint8_t* pixels, std::uint16_t lines) {
    return VideoScreen{0, 0, SCREEN_WIDTH, lines, SCREEN_WIDTH, pixels, nullptr, VIDEO_MEMORY_SIZE};
}

constexpr ChunkNotes NO_NOTES{nullptr, 0};

// The notes a line-by-line decoder makes once its chunk is done: whether its
// data ran out (cut) and whether a line reached past the picture.
inline void end_of_lines(const ChunkNotes& notes, bool cut, bool outside) {
    if (cut) note(notes, Note::data_past_chunk);
    if (outside) note(notes, Note::pixels_outside);
}

// Whether a canvas has the player's screen shape: 320 bytes a row in the
// 64 KiB window. The decoders are instantiated for it with both as constants,
// which keeps the hot loops as tight as they were when the screen was all
// there was.
inline bool vga_shaped(const VideoScreen& s) {
    return s.bytes_per_row == SCREEN_WIDTH && s.area == VIDEO_MEMORY_SIZE;
}

// A write position: on the player's screen a 16-bit offset, which wraps in
// the 64 KiB window by itself; elsewhere a 32-bit one, taken inside the area
// where a block is written.
template <bool Vga>
using Position = std::conditional_t<Vga, std::uint16_t, std::uint32_t>;

// A line delta's copy of up to 16 bytes as one 16-byte store: its n bytes
// merged with the 16 - n bytes that the canvas has after them (skipped
// pixels, which keep what they had), one mask from a table, so that the
// length takes no branch. The 16 bytes from d and from s must be there.
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
struct CopyMasks {
    alignas(16) std::uint8_t v[17][16];  // v[n]: n bytes of 0xFF, then 0
};
constexpr CopyMasks make_copy_masks() {
    CopyMasks t{};
    for (int n = 0; n <= 16; ++n)
        for (int j = 0; j < 16; ++j) t.v[n][j] = j < n ? 0xFF : 0;
    return t;
}
constexpr CopyMasks COPY_MASKS = make_copy_masks();

inline void put_copy_merged(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    Bytes16 from;
    Bytes16 had;
    Bytes16 mask;
    std::memcpy(&from, s, 16);
    std::memcpy(&had, d, 16);
    std::memcpy(&mask, COPY_MASKS.v[n], 16);
    const Bytes16 merged = (from & mask) | (had & ~mask);
    std::memcpy(d, &merged, 16);
}

// The line-delta loop is bound by its branches, and so by where its code
// falls: it starts on a 64-byte boundary wherever the code before it ends.
#if defined(__x86_64__) || defined(__i386__)
#define TW_LOOP_ALIGNED [[gnu::aligned(64)]]
#else
#define TW_LOOP_ALIGNED
#endif

template <bool Noting, bool Vga>
TW_LOOP_ALIGNED void line_delta_on(const VideoScreen& s, Payload in, const ChunkNotes& notes) {
    static_assert(!(Noting && Vga), "the notes count positions past the window");
    const std::uint8_t* head = payload_take(in, 4);
    if (head == nullptr) return end_of_lines(notes, true, false);
    std::uint8_t* const pixels = s.pixels;
    const std::uint32_t area = Vga ? VIDEO_MEMORY_SIZE : s.area;
    const std::uint32_t stride = Vga ? SCREEN_WIDTH : s.bytes_per_row;
    const std::uint64_t last_end = picture_end(s);  // taken once: stores may alias the canvas's fields
    const std::uint16_t first_line = get_u16(head);
    std::uint16_t lines = get_u16(head + 2);
    std::uint64_t reach_start = std::uint64_t{first_line} * stride;  // not wrapped: for the notes
    auto line_start = static_cast<std::uint32_t>(reach_start % area);
    bool outside = false;
    for (; lines != 0; --lines) {
        const std::uint8_t* count = payload_take(in, 1);
        if (count == nullptr) return end_of_lines(notes, true, outside);
        auto pos = static_cast<Position<Vga>>(line_start);  // where the next packet writes
        for (std::uint8_t packets = *count; packets != 0; --packets) {
            const std::uint8_t* packet = payload_take(in, 2);
            if (packet == nullptr) {
                if (Noting && reach_start + (pos - line_start) > last_end) outside = true;
                return end_of_lines(notes, true, outside);
            }
            pos = static_cast<Position<Vga>>(pos + packet[0]);
            const auto size = static_cast<std::int8_t>(packet[1]);
            if (size >= 0) {
                const std::uint32_t n = packet[1];  // 0 to 127
                const std::uint8_t* data = payload_take(in, n);
                if (data == nullptr) {  // the bytes that are there, then the chunk ends
                    const auto got = static_cast<std::uint32_t>(payload_left(in));
                    put_copy(pixels, area, pos, in.at, got);
                    pos = static_cast<Position<Vga>>(pos + got);
                    if (Noting && reach_start + (pos - line_start) > last_end) outside = true;
                    return end_of_lines(notes, true, outside);
                }
                if (n <= 16 && std::uint32_t{pos} + 16 <= area && payload_left(in) + n >= 16) {
                    put_copy_merged(pixels + pos, data, n);
                } else {
                    put_copy(pixels, area, pos, data, n);
                }
                pos = static_cast<Position<Vga>>(pos + n);
            } else {
                const std::uint8_t* value = payload_take(in, 1);
                if (value == nullptr) {
                    if (Noting && reach_start + (pos - line_start) > last_end) outside = true;
                    return end_of_lines(notes, true, outside);
                }
                const auto n = static_cast<std::uint32_t>(-size);
                put_fill(pixels, area, pos, *value, n);
                pos = static_cast<Position<Vga>>(pos + n);
            }
        }
        if constexpr (Noting) {
            if (reach_start + (pos - line_start) > last_end) outside = true;
            reach_start += stride;
        }
        line_start = next_line(line_start, stride, area);
    }
    end_of_lines(notes, false, outside);
}

// The packets of one byte-run line from the line's start on, written with
// whole 16-byte stores: a packet shorter than 16 bytes is stored as the 16
// bytes from its start, and the bytes this puts past its end are put right by
// the next packet, which starts there; a longer one is stored as 16-byte
// steps of which the last ends where it ends. Before a short store reaches
// past the highest byte stored so far (`reach`), the 16 bytes from there are
// saved, so `save` always holds what the canvas had from the write position
// to the reach, and what the last packet left past the line's end is put
// back from it. So the canvas ends exactly as with plain stores, also for a
// line that covers fewer pixels than its row or more.
//
// A packet takes at most 129 bytes of payload and writes at most 128 bytes,
// so a line of k packets needs k x 129 + 16 bytes of payload (16 are read
// past a short copy) and k x 128 + 32 bytes of canvas and of `save` from its
// start. Unchecked, the caller has made sure of that for the whole line;
// checked, each packet needs 129 bytes of payload left (`stop`) and must start
// no more than `most` bytes into the line (which the caller keeps 160 bytes
// short of the area's end and of `save`'s), and the packets left over are
// for the exact loop. Returns the write position from the line's start and
// leaves *packets at the number of packets not done.
constexpr std::uint32_t WIDE_LINE_PACKETS = 15;  // the most packets of a line checked once
constexpr std::uint32_t SAVE_BYTES = 2048;
constexpr std::uint32_t WIDE_LINE_MOST = SAVE_BYTES - 160;
static_assert(WIDE_LINE_PACKETS * 128 + 32 <= SAVE_BYTES);

// Every byte value repeated over 16 bytes: a fill's 16 bytes are one load
// from here instead of a multiply and two register moves.
struct FillRows {
    alignas(16) std::uint8_t v[256][16];
};
constexpr FillRows make_fill_rows() {
    FillRows t{};
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 16; ++j) t.v[i][j] = static_cast<std::uint8_t>(i);
    return t;
}
constexpr FillRows FILL_ROWS = make_fill_rows();

template <bool Checked>
[[gnu::always_inline]] inline std::uint32_t byte_run_line_wide(std::uint8_t* row, std::uint32_t most,
                                                               Payload& in, std::uint8_t* packets) {
    std::uint8_t save[SAVE_BYTES];
    // save[i] holds what row[i] was.
    const auto saved = [&save, row](const std::uint8_t* q) { return save + (q - row); };
    const std::uint8_t* p = in.at;
    const std::uint8_t* const stop = Checked ? in.end - 129 : nullptr;  // payload_has(in, 129) holds
    const std::uint8_t* const last_start = row + most;
    std::uint8_t* d = row;  // the write position
    std::uint8_t* r = row;  // one past the highest byte stored (the reach)
    std::uint8_t left = *packets;
    for (; left != 0; --left) {
        if constexpr (Checked) {
            if (p > stop || d > last_start) break;
        }
        const std::uint8_t head = p[0];
        if (head < 128) {  // a fill of 0 to 127 bytes
            const std::uint32_t n = head;
            std::uint8_t fill[16];
            std::memcpy(fill, FILL_ROWS.v[p[1]], 16);
            p += 2;
            if (n < 16) {
                std::memcpy(saved(r), r, 16);
                std::memcpy(d, fill, 16);
                r = d + 16;
            } else {
                std::uint8_t* const last = d + n - 16;
                for (std::uint8_t* q = d; q < last; q += 16) std::memcpy(q, fill, 16);
                std::memcpy(last, fill, 16);
                r = d + n;
            }
            d += n;
        } else {  // a copy of 1 to 128 bytes
            const std::uint32_t n = 256U - head;
            const std::uint8_t* const src = p + 1;
            p = src + n;
            if (n < 16) {
                std::memcpy(saved(r), r, 16);
                std::memcpy(d, src, 16);
                r = d + 16;
            } else {
                for (std::uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, src + i, 16);
                std::memcpy(d + n - 16, src + n - 16, 16);
                r = d + n;
            }
            d += n;
        }
    }
    // The bytes from the write position to the reach as they were: the saved
    // ones, then the canvas's own up to 16 bytes on.
    if (r != d) {
        std::memcpy(saved(r), r, 16);
        std::memcpy(d, saved(d), 16);
    }
    in.at = p;
    *packets = left;
    return static_cast<std::uint32_t>(d - row);
}

template <bool Noting, bool Vga>
void byte_run_on(const VideoScreen& s, Payload in, const ChunkNotes& notes) {
    static_assert(!(Noting && Vga), "the notes count positions past the window");
    std::uint8_t* const pixels = s.pixels;
    const std::uint32_t area = Vga ? VIDEO_MEMORY_SIZE : s.area;
    const std::uint32_t stride = Vga ? SCREEN_WIDTH : s.bytes_per_row;
    const std::uint64_t last_end = picture_end(s);  // taken once: stores may alias the canvas's fields
    std::uint64_t reach_start = 0;                  // not wrapped: for the notes
    std::uint32_t line_start = 0;
    bool outside = false;
    for (std::uint16_t lines = s.height; lines != 0; --lines) {
        const std::uint8_t* count = payload_take(in, 1);
        if (count == nullptr) return end_of_lines(notes, true, outside);
        auto pos = static_cast<Position<Vga>>(line_start);  // where the next packet writes
        std::uint8_t packets = *count;
        const std::uint32_t k = packets;
        const std::uint32_t room = area - line_start;  // line_start is inside the area
        if (k <= WIDE_LINE_PACKETS && payload_has(in, k * 129 + 16) && room >= k * 128 + 32) {
            pos = static_cast<Position<Vga>>(line_start +
                                             byte_run_line_wide<false>(pixels + line_start, 0, in, &packets));
        } else if (k != 0 && payload_has(in, 129) && room >= 160) {
            const std::uint32_t most = room - 160 < WIDE_LINE_MOST ? room - 160 : WIDE_LINE_MOST;
            pos = static_cast<Position<Vga>>(
                line_start + byte_run_line_wide<true>(pixels + line_start, most, in, &packets));
        }
        for (; packets != 0; --packets) {
            const std::uint8_t* packet = payload_take(in, 2);  // the size and at least one data byte
            if (packet == nullptr) {
                if (Noting && reach_start + (pos - line_start) > last_end) outside = true;
                return end_of_lines(notes, true, outside);
            }
            const auto size = static_cast<std::int8_t>(packet[0]);
            if (size >= 0) {
                const std::uint32_t n = packet[0];  // 0 to 127
                put_fill(pixels, area, pos, packet[1], n);
                pos = static_cast<Position<Vga>>(pos + n);
            } else {
                const auto n = static_cast<std::uint32_t>(-size);
                in.at = packet + 1;
                const std::uint8_t* data = payload_take(in, n);
                if (data == nullptr) {  // the bytes that are there, then the chunk ends
                    const auto got = static_cast<std::uint32_t>(payload_left(in));
                    put_copy(pixels, area, pos, in.at, got);
                    pos = static_cast<Position<Vga>>(pos + got);
                    if (Noting && reach_start + (pos - line_start) > last_end) outside = true;
                    return end_of_lines(notes, true, outside);
                }
                put_copy(pixels, area, pos, data, n);
                pos = static_cast<Position<Vga>>(pos + n);
            }
        }
        if constexpr (Noting) {
            if (reach_start + (pos - line_start) > last_end) outside = true;
            reach_start += stride;
        }
        line_start = next_line(line_start, stride, area);
    }
    end_of_lines(notes, false, outside);
}

}  // namespace

void line_delta(const VideoScreen& s, Payload in, const ChunkNotes& notes) {
    if (notes.sink != nullptr) {
        line_delta_on<true, false>(s, in, notes);
    } else if (vga_shaped(s)) {
        line_delta_on<false, true>(s, in, notes);
    } else {
        line_delta_on<false, false>(s, in, notes);
    }
}

void byte_run(const VideoScreen& s, Payload in, const ChunkNotes& notes) {
    if (notes.sink != nullptr) {
        byte_run_on<true, false>(s, in, notes);
    } else if (vga_shaped(s)) {
        byte_run_on<false, true>(s, in, notes);
    } else {
        byte_run_on<false, false>(s, in, notes);
    }
}

void decode_fli_lc(const ChunkCall& call) { line_delta(*call.s, call.payload, call.notes); }
void decode_fli_brun(const ChunkCall& call) { byte_run(*call.s, call.payload, call.notes); }
void decode_fli_copy(const ChunkCall& call) { copy_picture(*call.s, call.payload, call.notes); }
void decode_fli_black(const ChunkCall& call) { clear_frame(call.s); }

void copy_picture(const VideoScreen& s, Payload in, const ChunkNotes& notes) {
    const std::uint64_t bytes = std::uint64_t{s.width} * s.height;
    const std::size_t have = payload_left(in);
    if (have < bytes) note(notes, Note::short_copy);
    if (s.bytes_per_row == s.width) {
        const auto n = static_cast<std::uint32_t>(have < bytes ? have : bytes);
        std::memcpy(s.pixels, in.at, n);
        return;
    }
    const std::uint8_t* from = in.at;
    std::size_t left = have;
    for (std::uint32_t y = 0, start = 0; y < s.height && left != 0; ++y, start += s.bytes_per_row) {
        const std::size_t n = left < s.width ? left : s.width;
        std::memcpy(s.pixels + start, from, n);
        from += n;
        left -= n;
    }
}

void decode_line_delta(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* pixels) {
    line_delta(vga_canvas(pixels, SCREEN_HEIGHT), Payload{payload, end}, NO_NOTES);
}

void decode_byte_run(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* pixels,
                     std::uint16_t line_count) {
    byte_run(vga_canvas(pixels, line_count), Payload{payload, end}, NO_NOTES);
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
