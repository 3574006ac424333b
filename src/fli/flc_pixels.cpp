#include "fli/flc_pixels.h"

#include <cstring>

#include "fli/runs.h"

namespace tw {
namespace {

using runs::copy_run;
using runs::fill_run;

// Rows first..end - 1 were written: the span since the last clear grows.
inline void mark_rows(VideoScreen& s, std::uint32_t first, std::uint32_t end) {
    if (first >= end) return;
    if (s.unused0 == s.unused1) {
        s.unused0 = static_cast<std::uint16_t>(first);
        s.unused1 = static_cast<std::uint16_t>(end);
        return;
    }
    if (first < s.unused0) s.unused0 = static_cast<std::uint16_t>(first);
    if (end > s.unused1) s.unused1 = static_cast<std::uint16_t>(end);
}

// n bytes (even) of the pair a, b repeated, from d on.
inline void fill_pairs(std::uint8_t* d, std::uint8_t a, std::uint8_t b, std::uint32_t n) {
    const std::uint64_t w = (std::uint64_t{a} | (std::uint64_t{b} << 8)) * 0x0001000100010001ULL;
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(d + i, &w, 8);
    for (; i < n; i += 2) {
        d[i] = a;
        d[i + 1] = b;
    }
}

}  // namespace

DeltaResult decode_delta_flc(const std::uint8_t* p, const std::uint8_t* end, VideoScreen& s) {
    DeltaResult r;
    std::uint32_t first_row = 0xFFFFFFFFU;  // the rows written
    std::uint32_t end_row = 0;
    const auto stop = [&](DeltaStop why, const std::uint8_t* at) {
        r.stop = why;
        r.at = at;
        if (first_row < end_row) mark_rows(s, first_row, end_row);
        return r;
    };
    if (end - p < 2) return stop(DeltaStop::cut, p);
    std::uint32_t lines = get_u16(p);
    p += 2;
    const std::uint32_t width = s.width;
    const std::uint32_t height = s.height;
    std::uint32_t y = 0;
    for (; lines != 0; --lines, ++y) {
        // Skips and lines each move y on by at least one, so this also
        // bounds a line count or skips that ask for more lines than there are.
        if (y >= height) return stop(DeltaStop::skip_past, p);
        std::uint32_t word = 0;
        for (;;) {
            if (end - p < 2) return stop(DeltaStop::cut, p);
            word = get_u16(p);
            if (word < 0x4000) break;  // the packet count
            if (word >= 0xC000) {
                y += 0x10000U - word;  // a line skip
                if (y >= height) return stop(DeltaStop::skip_past, p);
            } else if (word >= 0x8000) {
                s.pixels[std::size_t{y} * s.bytes_per_row + width - 1] = static_cast<std::uint8_t>(word);
                if (y < first_row) first_row = y;
                if (y + 1 > end_row) end_row = y + 1;
            } else {
                r.opcode = static_cast<std::uint16_t>(word);
                return stop(DeltaStop::bad_opcode, p);
            }
            p += 2;
        }
        p += 2;
        if (word != 0) {
            if (y < first_row) first_row = y;
            if (y + 1 > end_row) end_row = y + 1;
        }
        std::uint8_t* const row = s.pixels + std::size_t{y} * s.bytes_per_row;
        std::uint32_t x = 0;
        for (; word != 0; --word) {
            if (end - p < 2) return stop(DeltaStop::cut, p);
            x += p[0];
            const auto count = static_cast<std::int8_t>(p[1]);
            p += 2;
            if (count >= 0) {
                std::uint32_t n = 2U * static_cast<std::uint32_t>(count);
                const auto have = static_cast<std::uint32_t>(end - p);
                const bool cut = have < n;
                if (cut) n = have;
                if (x + n <= width) {
                    copy_run(row + x, p, n);
                } else {
                    r.clipped = true;
                    if (x < width) copy_run(row + x, p, width - x);
                }
                if (cut) return stop(DeltaStop::cut, end);
                p += n;
                x += n;
            } else {
                if (end - p < 2) return stop(DeltaStop::cut, p);
                const std::uint32_t n = 2U * static_cast<std::uint32_t>(-count);
                if (x + n <= width) {
                    fill_pairs(row + x, p[0], p[1], n);
                } else {
                    r.clipped = true;
                    if (x < width) {
                        const std::uint32_t room = width - x;
                        fill_pairs(row + x, p[0], p[1], room & ~1U);
                        if (room % 2 != 0) row[x + room - 1] = p[0];
                    }
                }
                p += 2;
                x += n;
            }
        }
    }
    if (first_row < end_row) mark_rows(s, first_row, end_row);
    return r;
}

void delta_flc(VideoScreen& s, Payload in, const ChunkNotes& notes) {
    const DeltaResult r = decode_delta_flc(in.at, in.end, s);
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
    // A packet read in place: its size byte and up to 128 data bytes.
    constexpr std::size_t LONGEST = 129;
    const std::uint32_t width = s.width;
    bool clipped = false;
    bool cut = false;
    std::uint32_t y = 0;
    for (; y < s.height && !cut; ++y) {
        if (payload_take(in, 1) == nullptr) {  // the packet count
            cut = true;
            break;
        }
        std::uint8_t* const row = s.pixels + std::size_t{y} * s.bytes_per_row;
        std::uint32_t x = 0;
        while (x < width) {
            const std::uint8_t* p = in.at;
            const auto size = static_cast<std::int8_t>(p < in.end ? p[0] : 0);
            std::uint32_t n = 0;
            const std::uint8_t* data = nullptr;
            if (payload_has(in, LONGEST)) {
                n = static_cast<std::uint32_t>(size >= 0 ? size : -size);
                data = p + 1;
                in.at = p + (size >= 0 ? 2 : 1 + n);
            } else {
                // Near the payload's end: every byte read is counted.
                const std::uint8_t* head = payload_take(in, 2);  // the size and at least one data byte
                if (head == nullptr) {
                    cut = true;
                    break;
                }
                n = static_cast<std::uint32_t>(size >= 0 ? size : -size);
                data = head + 1;
                if (size < 0) {
                    in.at = head + 1;
                    std::size_t got = 0;
                    data = payload_take_up_to(in, n, &got);
                    if (got < n) {
                        cut = true;
                        n = static_cast<std::uint32_t>(got);
                    }
                }
            }
            std::uint32_t put = n;
            if (x + n > width) {
                clipped = true;
                put = width - x;
            }
            if (size >= 0) {
                fill_run(row + x, *data, put);
            } else {
                copy_run(row + x, data, put);
            }
            x += n;
            if (cut) break;
        }
    }
    mark_rows(s, 0, y < s.height ? y + 1 : s.height);
    if (cut) note(notes, Note::data_past_chunk);
    if (clipped) note(notes, Note::pixels_outside);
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
            std::uint32_t n = static_cast<std::uint32_t>(size >= 0 ? size : -size);
            const std::uint8_t* data = nullptr;
            if (size >= 0) {
                std::size_t got = 0;
                data = payload_take_up_to(in, n, &got);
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
                put = x < width ? width - x : 0;
            }
            if (size >= 0) {
                copy_run(row + x, data, put);
            } else {
                fill_run(row + x, *data, put);
            }
            x += n;
            if (cut) break;
        }
    }
    mark_rows(s, first, y < s.height ? y + 1 : s.height);
    if (cut) note(notes, Note::data_past_chunk);
    if (clipped) note(notes, Note::pixels_outside);
}

void copy_by_width(VideoScreen& s, Payload in, const ChunkNotes& notes) {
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
    mark_rows(s, 0, y);
}

void clear_picture(VideoScreen& s) {
    // Only the rows written since the last clear can hold anything but 0.
    for (std::uint32_t y = s.unused0; y < s.unused1; ++y) {
        std::memset(s.pixels + std::size_t{y} * s.bytes_per_row, 0, s.width);
    }
    s.unused0 = 0;
    s.unused1 = 0;
}

}  // namespace tw
