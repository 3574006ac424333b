/*
 * Decodes the 8-bit pixel chunks of FLC files into a VideoScreen, a row at a time, with what falls
 * outside the picture dropped. The word delta and the byte run hand a small pixel type to a shared
 * template walk, while the other decoders have their loops here. Writers record the rows they
 * touched in unused0 and unused1, and clear_picture zeroes those rows alone, so a row written but
 * not recorded would outlive the next clear. Damaged data stops or trims a decoder, which keeps
 * what it has written and reports through the notes.
 */
#include "fli/flc_pixels.h"

#include <cstring>

#include "fli/byte_run.h"
#include "fli/line_delta.h"
#include "fli/runs.h"

namespace tw {
namespace {

using runs::copy_run;
using runs::fill_run;

using runs::mark_rows;

// 8-bit pixels in the byte run: one byte each.
struct BytePixels {
    static constexpr std::uint32_t BPP = 1;
    static void fill(std::uint8_t* d, const std::uint8_t* pixel, std::uint32_t n) { fill_run(d, *pixel, n); }
};

// 8-bit pixels in the line delta: counts of 2-byte words, skips of bytes, and
// the last pixel of an odd-width line by its opcode.
struct WordPixels {
    static constexpr std::uint32_t UNIT = 2;
    static constexpr std::uint32_t GRAIN = 1;
    static constexpr std::uint32_t SKIP = 1;
    // n bytes of the pair at unit repeated; an odd n ends on its first byte.
    static void fill(std::uint8_t* d, const std::uint8_t* unit, std::uint32_t n) {
        const std::uint8_t a = unit[0];
        const std::uint8_t b = unit[1];
        // The multiplication repeats the pair four times: 0x12 and 0x34 give 0x3412341234123412,
        // stored little-endian as 12 34 12 34 and so on.
        const std::uint64_t w = (std::uint64_t{a} | (std::uint64_t{b} << 8)) * 0x0001000100010001ULL;
        std::uint32_t i = 0;
        for (; i + 8 <= n; i += 8) std::memcpy(d + i, &w, 8);
        for (; i + 2 <= n; i += 2) {
            d[i] = a;
            d[i + 1] = b;
        }
        // An odd n comes from a cut at the line's end: on a width of 5, three words (6 bytes)
        // become n = 5, written a b a b a.
        if (i < n) d[i] = a;
    }
    static void copy(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) { copy_run(d, s, n); }
    static bool last(std::uint8_t* pixel, std::uint32_t word) {
        *pixel = static_cast<std::uint8_t>(word);
        // True makes the walk count this row as written, even if no packet follows.
        return true;
    }
};

}  // namespace

DeltaResult decode_delta_flc(const std::uint8_t* p, const std::uint8_t* end, VideoScreen& s) {
    return line_delta::walk<WordPixels>(p, end, s);
}

void delta_flc(VideoScreen& s, Payload in, const ChunkNotes& notes) {
    note_delta(decode_delta_flc(in.at, in.end, s), notes);
}

void note_delta(const DeltaResult& r, const ChunkNotes& notes) {
    // Tested apart from the stop, since a clipped packet does not end the walk and both can be
    // noted.
    if (r.clipped) note(notes, Note::pixels_outside);
    switch (r.stop) {
        case DeltaStop::done:
            break;
        case DeltaStop::cut:
            note(notes, Note::data_past_chunk);
            break;
        case DeltaStop::skip_past:
            note(notes, Note::lines_past_picture);
            break;
        case DeltaStop::bad_opcode:
            note(notes, Note::undefined_opcode, r.opcode);
            break;
    }
}

void byte_run_by_width(VideoScreen& s, Payload in, const ChunkNotes& notes) {
    byte_run::by_width<BytePixels>(s, in, notes);
}

void line_delta_by_width(VideoScreen& s, Payload in, const ChunkNotes& notes) {
    const std::uint8_t* head = payload_take(in, 4);
    if (head == nullptr) {
        note(notes, Note::data_past_chunk);
        return;
    }
    const std::uint32_t width = s.width;
    const std::uint32_t first = get_u16(head);
    std::uint32_t y = first;
    bool clipped = false;
    bool cut = false;
    for (std::uint32_t lines = get_u16(head + 2); lines != 0 && !cut; --lines, ++y) {
        if (y >= s.height) {
            clipped = true;  // lines below the picture
            break;
        }
        const std::uint8_t* count = payload_take(in, 1);
        if (count == nullptr) {
            cut = true;
            break;
        }
        std::uint8_t* const row = s.pixels + std::size_t{y} * s.bytes_per_row;
        std::uint32_t x = 0;
        for (std::uint32_t packets = *count; packets != 0; --packets) {
            const std::uint8_t* packet = payload_take(in, 2);
            if (packet == nullptr) {
                cut = true;
                break;
            }
            x += packet[0];
            const auto size = static_cast<std::int8_t>(packet[1]);
            // The negation is done in int, so a size of -128 gives 128.
            std::uint32_t n = static_cast<std::uint32_t>(size >= 0 ? size : -size);
            const std::uint8_t* data = nullptr;
            if (size >= 0) {
                std::size_t got = 0;
                data = payload_take_up_to(in, n, &got);
                // A short copy still writes the bytes that are there; the loops end after that.
                if (got < n) {
                    cut = true;
                    n = static_cast<std::uint32_t>(got);
                }
            } else {
                data = payload_take(in, 1);
                if (data == nullptr) {
                    cut = true;
                    break;
                }
            }
            std::uint32_t put = n;
            if (x + n > width) {
                clipped = true;
                // With width 320, x = 310 and n = 20, 10 pixels are put; from x = 320 on, none.
                put = x < width ? width - x : 0;
            }
            if (size >= 0) {
                copy_run(row + x, data, put);
            } else {
                fill_run(row + x, *data, put);
            }
            // Moves by the full n, not by put, so that later packets of a clipped line stay
            // outside it.
            x += n;
            if (cut) break;
        }
    }
    // Capped at the height because clear_picture does not check the rows against it. The range may
    // take in a row too many, which only costs a needless clear: 3 lines from row 10 leave y at 13
    // and mark 10 to 13.
    mark_rows(s, first, y < s.height ? y + 1 : s.height);
    if (cut) note(notes, Note::data_past_chunk);
    if (clipped) note(notes, Note::pixels_outside);
}

void copy_by_width(VideoScreen& s, Payload in, const ChunkNotes& notes) {
    // Widened first, as two 16-bit sides multiplied in int could overflow.
    const std::uint64_t bytes = std::uint64_t{s.width} * s.height;
    const std::size_t have = payload_left(in);
    if (have < bytes) note(notes, Note::short_copy);
    const std::uint8_t* from = in.at;
    std::size_t left = have < bytes ? have : static_cast<std::size_t>(bytes);
    std::uint32_t y = 0;
    for (; y < s.height && left != 0; ++y) {
        const std::size_t n = left < s.width ? left : s.width;
        std::memcpy(s.pixels + std::size_t{y} * s.bytes_per_row, from, n);
        from += n;
        left -= n;
    }
    // A partly filled last row counts too: 10 bytes at width 4 fill rows of 4, 4 and 2, and y ends
    // at 3.
    mark_rows(s, 0, y);
}

void clear_picture(VideoScreen& s) {
    // Only the rows written since the last clear can hold anything but 0.
    for (std::uint32_t y = s.unused0; y < s.unused1; ++y) {
        std::memset(s.pixels + std::size_t{y} * s.bytes_per_row, 0, s.width);
    }
    // Equal bounds mean no rows, so a second clear in a row writes nothing.
    s.unused0 = 0;
    s.unused1 = 0;
}

}  // namespace tw
