/*
 * Builds FLI and FLC animations in memory, from pictures and palettes up to whole files. Payload
 * encoders turn a picture, or the difference between two, into bytes; chunk wraps these with a
 * size and type, frame_raw wraps chunks as a record, and file, flc_file or short_header_file joins
 * the records behind a header. The animation functions drive this chain: a whole first picture,
 * one delta for each later picture and, if asked for, a ring record leading from the last picture
 * back to the first. Delta encoders return an empty payload when nothing changed, and the record
 * builders then leave the chunk out. No state is kept between calls, and picture sizes are not
 * checked, so buffers must hold the width times height that the caller gives.
 */
#include "fli/writer.h"

#include <algorithm>
#include <cstdio>

namespace tw::fliw {

// The two vectors must be different objects, since inserting a vector's own range into itself is
// undefined.
void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
// Low byte first whatever the host's byte order: 0xF1FA is stored as FA F1. Every multi-byte field
// appended here goes through this function or append_u32.
void append_u16(Bytes& to, std::uint16_t v) {
    to.push_back(static_cast<std::uint8_t>(v));
    to.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append_u32(Bytes& to, std::uint32_t v) {
    append_u16(to, static_cast<std::uint16_t>(v));
    append_u16(to, static_cast<std::uint16_t>(v >> 16));
}

// The fields fill the first 18 bytes and the rest up to 128 is zero. Speed is a 16-bit word at
// offset 16, where flc_header writes 32 bits. The size is written as given; file works it out
// beforehand when it is 0.
Bytes header(const HeaderFields& f) {
    Bytes h;
    append_u32(h, f.size);
    append_u16(h, f.magic);
    append_u16(h, static_cast<std::uint16_t>(f.frames));
    append_u16(h, f.width);
    append_u16(h, f.height);
    append_u16(h, f.depth);
    append_u16(h, f.flags);
    append_u16(h, static_cast<std::uint16_t>(f.speed));
    h.resize(128, 0);
    return h;
}

// The size field is written as given and may disagree with the payload, which makes it possible to
// build damaged chunks; chunk passes the true size.
Bytes chunk_sized(std::uint16_t type, const Bytes& payload, std::uint32_t size_field) {
    Bytes c;
    append_u32(c, size_field);
    append_u16(c, type);
    append(c, payload);
    return c;
}

Bytes chunk(std::uint16_t type, const Bytes& payload) {
    // The size counts the chunk's own header too: 4 bytes of size and 2 of type. An empty payload
    // gives a size of 6.
    return chunk_sized(type, payload, static_cast<std::uint32_t>(payload.size() + 6));
}

// Takes size, magic and chunk count on trust, so that records with wrong fields can be made. The
// size is expected to include the 16-byte record header, as frame and prefix_record pass it.
Bytes frame_raw(std::int32_t size_field, std::uint16_t magic, std::int16_t chunk_count, const Bytes& body) {
    Bytes r;
    append_u32(r, static_cast<std::uint32_t>(size_field));
    append_u16(r, magic);
    append_u16(r, static_cast<std::uint16_t>(chunk_count));
    // Size, magic and count take 8 bytes; the other 8 are zeroed here. One of the words in the
    // header is the delay that with_delay sets later.
    r.resize(16, 0);
    append(r, body);
    return r;
}

// Works on its own copy of the record. One too short to have a frame header comes back unchanged
// instead of being written past its end.
Bytes with_delay(Bytes record, std::uint16_t ms) {
    if (record.size() >= FRAME_HEADER_SIZE) put_u16(record.data() + FRAME_DELAY_OFFSET, ms);
    return record;
}

Bytes frame(const std::vector<Bytes>& chunks) {
    Bytes body;
    for (const auto& c : chunks) append(body, c);
    return frame_raw(static_cast<std::int32_t>(body.size() + 16), 0xF1FA,
                     static_cast<std::int16_t>(chunks.size()), body);
}

Bytes file(HeaderFields fields, const std::vector<Bytes>& records) {
    Bytes body;
    for (const auto& r : records) append(body, r);
    // A size of 0 asks for the real one, header included. Any other value goes into the header
    // untouched, even if it is wrong.
    if (fields.size == 0) fields.size = static_cast<std::uint32_t>(128 + body.size());
    Bytes f = header(fields);
    append(f, body);
    return f;
}

// Layout: a 16-bit packet count, then for each packet a skip byte, a count byte and three bytes a
// colour. The skip counts from the end of the packet before, and a count byte of 0 stands for 256
// colours. The length of rgb is not compared with the count.
Bytes color_payload(const std::vector<ColorPacket>& packets) {
    Bytes p;
    append_u16(p, static_cast<std::uint16_t>(packets.size()));
    for (const auto& k : packets) {
        p.push_back(k.skip);
        p.push_back(k.count);
        append(p, k.rgb);
    }
    return p;
}

Bytes color_full(const Bytes& palette) {
    // One packet with skip 0 and count 0, which means all 256 colours. The palette must hold at
    // least 768 bytes; more are ignored.
    return color_payload({ColorPacket{0, 0, Bytes(palette.begin(), palette.begin() + 768)}});
}

// Finds each stretch of changed colours and sends it as one packet with the new values. If colours
// 10 to 12 and 20 differ, the packets are skip 10, count 3 and skip 7, count 1, because the index
// stands at 13 after the first. Both palettes need 768 bytes.
Bytes color_delta(const Bytes& before, const Bytes& after) {
    std::vector<ColorPacket> packets;
    int last_end = 0;  // index after the previous packet's last colour
    int i = 0;
    while (i < 256) {
        auto same = [&](int k) { return std::equal(&before[3 * k], &before[3 * k] + 3, &after[3 * k]); };
        if (same(i)) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 256 && !same(j)) ++j;
        // Skips are one byte: step over long gaps with empty-ended packets.
        while (i - last_end > 255) {
            // A packet of one unchanged colour moves the index on.
            const int at = last_end + 255;
            packets.push_back(ColorPacket{255, 1, Bytes(&after[3 * at], &after[3 * at] + 3)});
            last_end = at + 1;
        }
        const int n = j - i;
        // A count of 256 does not fit in a byte and is written as 0. That happens only when every
        // colour changed.
        packets.push_back(ColorPacket{static_cast<std::uint8_t>(i - last_end),
                                      static_cast<std::uint8_t>(n == 256 ? 0 : n),
                                      Bytes(&after[3 * i], &after[3 * i] + 3 * n)});
        last_end = j;
        i = j;
    }
    // An empty result, not a payload with zero packets, tells the record builders that no colour
    // chunk is needed.
    if (packets.empty()) return {};
    return color_payload(packets);
}

namespace {

// One line as byte-run packets: runs of three or more as a repeated byte,
// the rest as literal bytes. A line that would need more than 255 packets
// (only wide ones can) is written as literal packets of 128 alone.
void brun_line(const std::uint8_t* line, int width, Bytes& out) {
    // Packets are gathered apart from the output because their number has to be written ahead of
    // them.
    Bytes packets;
    int count = 0;
    int x = 0;
    while (x < width) {
        int run = 1;
        while (x + run < width && run < 127 && line[x + run] == line[x]) ++run;
        // A positive count byte means repeat the next byte, so a run stops at 127, the largest
        // positive signed byte. The bytes 5 5 5 7 8 become 3, 5 and then -2, 7, 8: two packets.
        if (run >= 3) {
            packets.push_back(static_cast<std::uint8_t>(run));
            packets.push_back(line[x]);
            x += run;
            ++count;
            continue;
        }
        int start = x;
        int n = 0;
        while (x < width && n < 128) {
            int r = 1;
            while (x + r < width && r < 3 && line[x + r] == line[x]) ++r;
            // Stops the literal where a run of three begins, so the outer loop can code it as a
            // repeat. At the first byte this cannot trigger, as the search above has just found
            // fewer than three equal bytes; n is therefore at least 1 and the loop moves on.
            if (r >= 3) break;
            ++x;
            ++n;
        }
        // A negative count byte means literal bytes, and -128 is the lowest it can hold, hence the
        // limit of 128. The delta payloads use the opposite signs.
        packets.push_back(static_cast<std::uint8_t>(-n));
        packets.insert(packets.end(), line + start, line + start + n);
        ++count;
    }
    // The packet count has to fit in one byte. Packets of 128 literals keep it there for lines of
    // up to 32,640 bytes, at the price of no compression on this line.
    if (count > 255) {
        packets.clear();
        count = 0;
        for (x = 0; x < width; x += 128, ++count) {
            const int n = width - x < 128 ? width - x : 128;
            packets.push_back(static_cast<std::uint8_t>(-n));
            packets.insert(packets.end(), line + x, line + x + n);
        }
    }
    out.push_back(static_cast<std::uint8_t>(count));
    append(out, packets);
}

}  // namespace

Bytes brun_payload(const Bytes& picture) { return brun_payload(picture, WIDTH, HEIGHT); }

// Each line is coded by itself, so no run crosses from one row to the next. The width is in bytes:
// deep_full_chunk passes pixels times bytes per pixel to code deep pictures bytewise.
Bytes brun_payload(const Bytes& picture, int width, int height) {
    Bytes out;
    for (int y = 0; y < height; ++y)
        brun_line(picture.data() + static_cast<std::ptrdiff_t>(y) * width, width, out);
    return out;
}

Bytes copy_payload(const Bytes& picture) { return Bytes(picture.begin(), picture.begin() + PIXELS); }

// The picture may be longer than width times height, and the rest is dropped; a shorter one would
// be read past its end.
Bytes copy_payload(const Bytes& picture, int width, int height) {
    return Bytes(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(width) * height);
}

Bytes lc_payload(const Bytes& before, const Bytes& after) { return lc_payload(before, after, WIDTH, HEIGHT); }

// First finds the band from the first to the last changed line, then writes its start, its height
// and a packet list for each line in it. An unchanged line inside the band still needs its entry,
// a single 0 count byte, because lines in the payload have no numbers of their own.
Bytes lc_payload(const Bytes& before, const Bytes& after, int width, int height) {
    const auto row = [width](int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width); };
    int first = -1;
    int last = -1;
    for (int y = 0; y < height; ++y) {
        if (!std::equal(&before[row(y)], &before[row(y)] + width, &after[row(y)])) {
            if (first < 0) first = y;
            last = y;
        }
    }
    if (first < 0) return {};
    Bytes out;
    append_u16(out, static_cast<std::uint16_t>(first));
    append_u16(out, static_cast<std::uint16_t>(last - first + 1));
    for (int y = first; y <= last; ++y) {
        const std::uint8_t* b = &before[row(y)];
        const std::uint8_t* a = &after[row(y)];
        Bytes packets;
        int count = 0;
        int pos = 0;  // where the previous packet ended
        int x = 0;
        while (x < width) {
            if (a[x] == b[x]) {
                ++x;
                continue;
            }
            // A changed span, closing over gaps of up to two unchanged pixels.
            int end = x;
            while (end < width) {
                if (a[end] != b[end]) {
                    ++end;
                    continue;
                }
                // Looks past the unchanged pixels at end for the next changed one. With changes at
                // 10 and 13 the gap is two pixels and the span grows over it; with changes at 10
                // and 14 it is three and the span ends at 11. A new packet costs two bytes, skip
                // and size, so copying up to two unchanged pixels is no longer than starting one.
                int gap = end;
                while (gap < width && gap - end < 3 && a[gap] == b[gap]) ++gap;
                if (gap < width && gap - end < 3) {
                    end = gap;
                } else {
                    break;
                }
            }
            // The skip is a single byte. A packet of skip 255 and size 0 carries no pixels and
            // only moves the column on: a change at column 300 after an empty start gives (255, 0)
            // and then a skip of 45.
            while (x - pos > 255) {
                packets.push_back(255);
                packets.push_back(0);
                pos += 255;
                ++count;
            }
            int skip = x - pos;
            while (x < end) {
                int run = 1;
                while (x + run < end && run < 128 && a[x + run] == a[x]) ++run;
                // Here a negative size repeats one byte and a positive one is literal, so repeats
                // may reach 128 and literals 127. Runs below four stay inside the literal.
                if (run >= 4) {
                    packets.push_back(static_cast<std::uint8_t>(skip));
                    packets.push_back(static_cast<std::uint8_t>(-run));
                    packets.push_back(a[x]);
                    x += run;
                } else {
                    int n = 0;
                    int start = x;
                    while (x < end && n < 127) {
                        int r = 1;
                        while (x + r < end && r < 4 && a[x + r] == a[x]) ++r;
                        if (r >= 4) break;
                        ++x;
                        ++n;
                    }
                    packets.push_back(static_cast<std::uint8_t>(skip));
                    packets.push_back(static_cast<std::uint8_t>(n));
                    packets.insert(packets.end(), a + start, a + start + n);
                }
                ++count;
                // Only the first packet of a span carries the skip; the ones after it continue
                // where the one before ended.
                skip = 0;
            }
            pos = x;
        }
        out.push_back(static_cast<std::uint8_t>(count));
        append(out, packets);
    }
    return out;
}

namespace {

Bytes padded_chunk(std::uint16_t type, Bytes payload, bool pad_even) {
    // The pad byte is added before the chunk is sized, so the size field counts it and a reader
    // that steps by that size lands on the next chunk.
    if (pad_even && payload.size() % 2 != 0) payload.push_back(0);
    return chunk(type, payload);
}

// The record that turns before into after.
Bytes delta_record(const Picture& before, const Picture& after, const AnimationOptions& o) {
    std::vector<Bytes> chunks;
    Bytes colors = color_delta(before.palette, after.palette);
    if (!colors.empty()) chunks.push_back(padded_chunk(11, colors, o.pad_even));
    const bool black =
        std::all_of(after.pixels.begin(), after.pixels.end(), [](std::uint8_t v) { return v == 0; });
    // Doubles as the test for a changed picture. When it is empty no picture chunk is written, and
    // if the colours are also the same the record has no chunks at all but still takes up its
    // place as a frame.
    Bytes lc = lc_payload(before.pixels, after.pixels);
    // A picture that turns all zero needs no pixel data, only the empty chunk of type 13. If it
    // was black before as well, lc is empty and this is not reached.
    if (black && !lc.empty()) {
        chunks.push_back(chunk(13, {}));
    } else if (!lc.empty()) {
        Bytes brun = brun_payload(after.pixels);
        // The whole picture run-length coded does not depend on the picture before, and can be
        // shorter than the delta when most of the screen changes. On equal sizes the delta is
        // kept.
        if (brun.size() < lc.size()) {
            chunks.push_back(padded_chunk(15, brun, o.pad_even));
        } else {
            chunks.push_back(padded_chunk(12, lc, o.pad_even));
        }
    }
    return frame(chunks);
}

}  // namespace

Bytes animation(const std::vector<Picture>& pictures, const AnimationOptions& o) {
    std::vector<Bytes> records;
    if (pictures.empty()) return file(HeaderFields{0, o.speed}, records);
    const Picture& first = pictures.front();
    Bytes brun = brun_payload(first.pixels);
    // The first picture has nothing to differ from, so it is stored whole: run-length coded when
    // that saves bytes, else as a plain copy.
    Bytes full = brun.size() < static_cast<std::size_t>(PIXELS) ? padded_chunk(15, brun, o.pad_even)
                                                                : chunk(16, copy_payload(first.pixels));
    records.push_back(frame({padded_chunk(11, color_full(first.palette), o.pad_even), full}));
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        records.push_back(delta_record(pictures[i - 1], pictures[i], o));
    }
    // The ring record turns the last picture back into the first, so that playback can loop
    // without the full first record. With a single picture it compares the picture with itself and
    // has no chunks.
    if (o.ring) records.push_back(delta_record(pictures.back(), first, o));
    HeaderFields fields;
    // The header's count leaves out the ring record: three pictures with a ring give four records
    // and a count of 3.
    fields.frames = static_cast<std::int16_t>(pictures.size());
    fields.speed = o.speed;
    return file(fields, records);
}

// ---- FLC ----

Image blank_image(int width, int height) {
    Image im;
    im.width = width;
    im.height = height;
    im.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    return im;
}

// Offsets are fixed by the resize calls: the fields up to speed end at 20, the aspect words stand
// at 38 and the two frame offsets at 80 and 84. with_sound reads and rewrites those last two by
// number, so the layouts must stay in step. A negative frame count is written as 0.
Bytes flc_header(const FlcHeaderFields& f) {
    Bytes h;
    append_u32(h, f.size);
    append_u16(h, f.magic);
    append_u16(h, static_cast<std::uint16_t>(f.frames < 0 ? 0 : f.frames));
    append_u16(h, f.width);
    append_u16(h, f.height);
    append_u16(h, f.depth);
    append_u16(h, f.flags);
    append_u32(h, f.speed_ms);
    h.resize(38, 0);  // reserved, dates and serial numbers of the editor
    append_u16(h, f.aspect_x);
    append_u16(h, f.aspect_y);
    h.resize(80, 0);
    append_u32(h, f.first_frame);
    append_u32(h, f.second_frame);
    h.resize(128, 0);
    return h;
}

// Built like a frame record but under another magic, so flc_file does not count it as a frame and
// a reader can pass over it by its size.
Bytes prefix_record(const std::vector<Bytes>& chunks) {
    Bytes body;
    for (const auto& c : chunks) append(body, c);
    return frame_raw(static_cast<std::int32_t>(body.size() + 16), PREFIX_MAGIC,
                     static_cast<std::int16_t>(chunks.size()), body);
}

// Header fields left at their unset values (0, or a negative frame count) are filled in from the
// records; others are kept as given, so a header that contradicts its file can be built.
Bytes flc_file(FlcHeaderFields fields, const std::vector<Bytes>& before, const std::vector<Bytes>& records) {
    Bytes body;
    for (const auto& b : before) append(body, b);
    const auto first = static_cast<std::uint32_t>(128 + body.size());
    // Frames and the second frame's offset count frame records alone.
    std::int32_t frames = 0;
    std::uint32_t second = first;
    for (const auto& r : records) {
        const bool is_frame = r.size() >= 6 && r[4] == (FRAME_MAGIC & 0xFF) && r[5] == (FRAME_MAGIC >> 8);
        // The offset is taken before the record is appended, so it points at the record's own
        // first byte. With fewer than two frame records it stays equal to the first offset.
        if (is_frame && ++frames == 2) second = static_cast<std::uint32_t>(128 + body.size());
        append(body, r);
    }
    // Assumes that the last frame record is a ring and leaves it out: four frame records give 3.
    // Callers without a ring set the count themselves, as flc_animation does.
    if (fields.frames < 0) fields.frames = frames > 0 ? frames - 1 : 0;
    if (fields.size == 0) fields.size = static_cast<std::uint32_t>(128 + body.size());
    if (fields.first_frame == 0) fields.first_frame = first;
    if (fields.second_frame == 0) fields.second_frame = second;
    Bytes f = flc_header(fields);
    append(f, body);
    return f;
}

// Writes the lines as they are, without checks. Ahead of its packets each line has opcode words
// told apart by their top two bits: 11 for a line skip (3 lines is 0xFFFD), 10 for the last pixel
// of an odd width, 00 for the packet count. The count word comes last since the packets follow it.
// A line_count below 0 means the number of entries in lines; skipped lines are not part of it.
Bytes delta_flc_raw(const std::vector<FlcLine>& lines, int line_count) {
    Bytes out;
    append_u16(out, static_cast<std::uint16_t>(line_count < 0 ? static_cast<int>(lines.size()) : line_count));
    for (const FlcLine& line : lines) {
        for (std::uint16_t n : line.skips) append_u16(out, static_cast<std::uint16_t>(-static_cast<int>(n)));
        if (line.last >= 0) append_u16(out, static_cast<std::uint16_t>(0x8000 | line.last));
        append_u16(out, static_cast<std::uint16_t>(
                            line.count_word >= 0 ? line.count_word : static_cast<int>(line.packets.size())));
        for (const FlcPacket& k : line.packets) {
            out.push_back(k.skip);
            out.push_back(static_cast<std::uint8_t>(k.count));
            append(out, k.data);
        }
    }
    return out;
}

namespace {

// The packets of one line of the word-oriented delta: pairs of pixels from
// x = 0 on (the last pixel of an odd width is left to its opcode).
std::vector<FlcPacket> delta_flc_line(const std::uint8_t* b, const std::uint8_t* a, int width) {
    const int pairs = width / 2;
    auto word_same = [&](int k) { return a[2 * k] == b[2 * k] && a[2 * k + 1] == b[2 * k + 1]; };
    auto word_eq = [&](int i, int j) { return a[2 * i] == a[2 * j] && a[2 * i + 1] == a[2 * j + 1]; };
    std::vector<FlcPacket> packets;
    int pos = 0;  // pixel where the previous packet ended
    int k = 0;
    while (k < pairs) {
        if (word_same(k)) {
            ++k;
            continue;
        }
        // A changed span, closing over gaps of one unchanged word.
        int end = k;
        while (end < pairs) {
            if (!word_same(end)) {
                // An unchanged word is taken in only when the word after it changed. Copying it
                // costs two bytes, as much as the skip and count of a new packet.
                ++end;
            } else if (end + 1 < pairs && !word_same(end + 1)) {
                end += 2;
            } else {
                break;
            }
        }
        // Column skips are one byte: step over long gaps with a packet that
        // copies one unchanged word.
        while (2 * k - pos > 255) {
            const int at = pos + 254;
            packets.push_back(FlcPacket{254, 1, Bytes{a[at], a[at + 1]}});
            pos = at + 2;
        }
        auto skip = static_cast<std::uint8_t>(2 * k - pos);
        while (k < end) {
            int run = 1;
            while (k + run < end && run < 128 && word_eq(k + run, k)) ++run;
            if (run >= 2) {
                // Counts are in words, negative for a repeat: -3 with one word of data covers six
                // pixels. Signed bytes again limit repeats to 128 and literals to 127.
                packets.push_back(
                    FlcPacket{skip, static_cast<std::int8_t>(-run), Bytes{a[2 * k], a[2 * k + 1]}});
                k += run;
            } else {
                const int start = k;
                int n = 0;
                while (k < end && n < 127) {
                    if (k + 1 < end && word_eq(k + 1, k)) break;
                    ++k;
                    ++n;
                }
                if (n == 0) {  // a run of two starts here after all
                    continue;
                }
                packets.push_back(
                    FlcPacket{skip, static_cast<std::int8_t>(n), Bytes(a + 2 * start, a + 2 * (start + n))});
            }
            skip = 0;
        }
        pos = 2 * end;
    }
    return packets;
}

}  // namespace

// Unchanged lines are counted up and written as skips in front of the next changed line; those
// after the last changed line need nothing and are dropped. Both pictures must have the given
// size.
Bytes delta_flc_payload(const Bytes& before, const Bytes& after, int width, int height) {
    std::vector<FlcLine> lines;
    int skipped = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* b = before.data() + static_cast<std::ptrdiff_t>(y) * width;
        const std::uint8_t* a = after.data() + static_cast<std::ptrdiff_t>(y) * width;
        if (std::equal(b, b + width, a)) {
            ++skipped;
            continue;
        }
        FlcLine line;
        // One skip word covers at most 16,384 lines: -16384 is 0xC000, the last value with both
        // top bits set, and one line more would read as another opcode. 20,000 lines become skips
        // of 16,384 and 3,616.
        for (; skipped > 0; skipped -= skipped > 16384 ? 16384 : skipped) {
            line.skips.push_back(static_cast<std::uint16_t>(skipped > 16384 ? 16384 : skipped));
        }
        // Packets hold pairs, so the right-hand pixel of an odd width has its own opcode, written
        // only if the pixel changed. If it is the sole change, the line has this opcode and a
        // packet count of 0.
        if (width % 2 != 0 && a[width - 1] != b[width - 1]) line.last = a[width - 1];
        line.packets = delta_flc_line(b, a, width);
        lines.push_back(std::move(line));
    }
    if (lines.empty()) return {};
    return delta_flc_raw(lines);
}

namespace {

// Also true for an empty vector; the record builders ask only after a delta has shown that there
// are changed pixels.
bool all_zero(const Bytes& pixels) {
    return std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t v) { return v == 0; });
}

// Makes the same choices as delta_record, with the FLC colour and word delta chunks. Both pictures
// are read with the size of after, so all images of an animation must share one size.
Bytes flc_delta_record(const Image& before, const Image& after, const FlcOptions& o) {
    std::vector<Bytes> chunks;
    Bytes colors = color_delta(before.palette, after.palette);
    if (!colors.empty()) chunks.push_back(padded_chunk(COLOR_256, colors, o.pad_even));
    Bytes delta = delta_flc_payload(before.pixels, after.pixels, after.width, after.height);
    if (!delta.empty() && all_zero(after.pixels)) {
        chunks.push_back(chunk(13, {}));
    } else if (!delta.empty()) {
        Bytes brun = brun_payload(after.pixels, after.width, after.height);
        if (brun.size() < delta.size()) {
            chunks.push_back(padded_chunk(15, brun, o.pad_even));
        } else {
            chunks.push_back(padded_chunk(DELTA_FLC, delta, o.pad_even));
        }
    }
    return frame(chunks);
}

}  // namespace

Bytes flc_animation(const std::vector<Image>& images, const FlcOptions& o) {
    FlcHeaderFields fields;
    fields.speed_ms = o.speed_ms;
    std::vector<Bytes> before;
    if (o.prefix) before.push_back(prefix_record({}));
    std::vector<Bytes> records;
    if (images.empty()) return flc_file(fields, before, records);
    const Image& first = images.front();
    fields.width = static_cast<std::uint16_t>(first.width);
    fields.height = static_cast<std::uint16_t>(first.height);
    const Bytes brun = brun_payload(first.pixels, first.width, first.height);
    const Bytes full =
        brun.size() < first.pixels.size()
            ? padded_chunk(15, brun, o.pad_even)
            : padded_chunk(16, copy_payload(first.pixels, first.width, first.height), o.pad_even);
    // Pictures beyond the end of the delays list get a delay of 0. The ring record has its own
    // delay in the options, since it stands for no picture of its own.
    const auto delay = [&](std::size_t i) -> std::uint16_t { return i < o.delays.size() ? o.delays[i] : 0; };
    records.push_back(
        with_delay(frame({padded_chunk(COLOR_256, color_full(first.palette), o.pad_even), full}), delay(0)));
    for (std::size_t i = 1; i < images.size(); ++i)
        records.push_back(with_delay(flc_delta_record(images[i - 1], images[i], o), delay(i)));
    if (o.ring) records.push_back(with_delay(flc_delta_record(images.back(), first, o), o.ring_delay));
    fields.frames = static_cast<std::int32_t>(images.size());
    return flc_file(fields, before, records);
}

// Puts the directions one after another in a single FLC, each as a whole picture, its deltas and
// its own ring, so each can be looped by itself. Empty directions give no records.
Bytes unit_animation(const std::vector<std::vector<Image>>& directions, const UnitOptions& o) {
    FlcOptions flc;
    flc.speed_ms = o.speed_ms;
    FlcHeaderFields fields;
    fields.speed_ms = o.speed_ms;
    std::vector<Bytes> records;
    const Image* screen = nullptr;
    std::size_t pictures = 0;
    for (const std::vector<Image>& direction : directions) {
        if (direction.empty()) continue;
        const Image& first = direction.front();
        fields.width = static_cast<std::uint16_t>(first.width);
        fields.height = static_cast<std::uint16_t>(first.height);
        // The direction starts with a whole picture, its colours after it.
        std::vector<Bytes> chunks{
            padded_chunk(15, brun_payload(first.pixels, first.width, first.height), true)};
        // The ring frame of the direction before restored that direction's first palette, so this
        // is what the new palette is compared with. Only the first direction written sends all 256
        // colours.
        const Bytes colors =
            screen == nullptr ? color_full(first.palette) : color_delta(screen->palette, first.palette);
        if (!colors.empty()) chunks.push_back(padded_chunk(COLOR_256, colors, true));
        records.push_back(frame(chunks));
        for (std::size_t i = 1; i < direction.size(); ++i)
            records.push_back(flc_delta_record(direction[i - 1], direction[i], flc));
        records.push_back(flc_delta_record(direction.back(), first, flc));  // its own ring frame
        // Points into the caller's images, which outlive the loop; no copy is made.
        screen = &first;
        pictures += direction.size();
    }
    // Counts pictures without the ring records: 8 directions of 10 pictures make 88 frame records
    // and a count of 80.
    fields.frames = o.frames >= 0 ? o.frames : static_cast<std::int32_t>(pictures);
    Bytes file = flc_file(fields, {}, records);
    // Taken from the first direction alone, so the picture count and the total time below describe
    // the file only when all directions are equally long.
    const std::uint16_t each = directions.empty() ? 0 : static_cast<std::uint16_t>(directions.front().size());
    // Twelve words are listed and the other eight are zero. They are stored into the finished file
    // in place, so neither its size nor the frame offsets move. The time is the pictures of one
    // direction times speed_ms, cut to 16 bits: 10 at 66 give 660.
    const std::uint16_t words[20] = {UNIT_TAG,
                                     0,
                                     0,
                                     0,
                                     o.directions >= 0 ? static_cast<std::uint16_t>(o.directions)
                                                       : static_cast<std::uint16_t>(directions.size()),
                                     o.pictures >= 0 ? static_cast<std::uint16_t>(o.pictures) : each,
                                     o.anchor_x,
                                     o.anchor_y,
                                     UNIT_240,
                                     UNIT_240,
                                     static_cast<std::uint16_t>(each * o.speed_ms),
                                     o.word_12};
    for (std::size_t i = 0; i < 20; ++i) {
        file[UNIT_WORDS_OFFSET + 2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        file[UNIT_WORDS_OFFSET + 2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return file;
}

// ---- deep-colour FLC ----

int deep_bytes_per_pixel(int depth) { return depth == 24 ? 3 : 2; }

DeepImage blank_deep_image(int width, int height, int depth) {
    DeepImage im;
    im.width = width;
    im.height = height;
    im.depth = depth;
    im.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                         static_cast<std::size_t>(deep_bytes_per_pixel(depth)),
                     0);
    return im;
}

namespace {

// A view of one line of an image, valid only while that image's pixel buffer is. Columns are whole
// pixels and bpp is the step in bytes, so pixel(x + 1) is also the end of pixel x.
struct PixelRow {
    const std::uint8_t* at;
    int bpp;
    const std::uint8_t* pixel(int x) const { return at + static_cast<std::ptrdiff_t>(x) * bpp; }
    bool same(int i, int j) const { return std::equal(pixel(i), pixel(i) + bpp, pixel(j)); }
};

// One line of DTA_BRUN packets: repeats of two or more equal pixels, the rest
// literal runs.
std::vector<Bytes> dta_brun_line(const PixelRow& row, int width, bool literal_only) {
    std::vector<Bytes> packets;
    int x = 0;
    while (x < width) {
        int run = 1;
        while (!literal_only && x + run < width && run < 127 && row.same(x + run, x)) ++run;
        if (run >= 2) {
            Bytes p{static_cast<std::uint8_t>(run)};
            p.insert(p.end(), row.pixel(x), row.pixel(x + 1));
            packets.push_back(std::move(p));
            x += run;
            continue;
        }
        int n = 1;
        // A literal ends before a pixel that equals its right-hand neighbour, where a repeat can
        // start. The last pixel of the line has no neighbour and is always taken.
        while (x + n < width && n < 128 &&
               (literal_only || x + n + 1 >= width || !row.same(x + n, x + n + 1)))
            ++n;
        Bytes p{static_cast<std::uint8_t>(-n)};
        p.insert(p.end(), row.pixel(x), row.pixel(x + n));
        packets.push_back(std::move(p));
        x += n;
    }
    return packets;
}

}  // namespace

Bytes dta_brun_payload(const DeepImage& image) {
    const int bpp = deep_bytes_per_pixel(image.depth);
    Bytes out;
    for (int y = 0; y < image.height; ++y) {
        const PixelRow row{image.pixels.data() + static_cast<std::ptrdiff_t>(y) * image.width * bpp, bpp};
        std::vector<Bytes> packets = dta_brun_line(row, image.width, false);
        // The count byte holds at most 255, so a line with more packets is coded again without
        // repeats, in literals of up to 128 pixels.
        if (packets.size() > 255) packets = dta_brun_line(row, image.width, true);
        out.push_back(static_cast<std::uint8_t>(packets.size()));
        for (const Bytes& p : packets) append(out, p);
    }
    return out;
}

namespace {

// The packets of one line of the whole-pixel delta.
std::vector<FlcPacket> deep_delta_line(const PixelRow& b, const PixelRow& a, int width) {
    const int bpp = a.bpp;
    auto unchanged = [&](int x) { return std::equal(a.pixel(x), a.pixel(x) + bpp, b.pixel(x)); };
    std::vector<FlcPacket> packets;
    int pos = 0;  // pixel where the previous packet ended
    int x = 0;
    while (x < width) {
        if (unchanged(x)) {
            ++x;
            continue;
        }
        int end = x;
        while (end < width && !unchanged(end)) ++end;
        // Column skips are one byte: step over long gaps with a packet that
        // copies one unchanged pixel.
        while (x - pos > 255) {
            // The pixel at pos + 254 lies before x, in the unchanged gap. For x at 300 and pos at
            // 0 it is pixel 254, pos becomes 255 and the skip left is 45.
            const int at = pos + 254;
            packets.push_back(FlcPacket{254, 1, Bytes(a.pixel(at), a.pixel(at + 1))});
            pos = at + 1;
        }
        auto skip = static_cast<std::uint8_t>(x - pos);
        while (x < end) {
            int run = 1;
            while (x + run < end && run < 128 && a.same(x + run, x)) ++run;
            if (run >= 2) {
                packets.push_back(
                    FlcPacket{skip, static_cast<std::int8_t>(-run), Bytes(a.pixel(x), a.pixel(x + 1))});
                x += run;
            } else {
                int n = 1;
                while (x + n < end && n < 127 && !(x + n + 1 < end && a.same(x + n, x + n + 1))) ++n;
                packets.push_back(
                    FlcPacket{skip, static_cast<std::int8_t>(n), Bytes(a.pixel(x), a.pixel(x + n))});
                x += n;
            }
            skip = 0;
        }
        pos = end;
    }
    return packets;
}

}  // namespace

// Uses the line skips and limits of delta_flc_payload and the same writer, delta_flc_raw;
// line.last stays unset. Both images must have the size and depth of after.
Bytes deep_delta_payload(const DeepImage& before, const DeepImage& after) {
    const int bpp = deep_bytes_per_pixel(after.depth);
    const std::ptrdiff_t row_bytes = static_cast<std::ptrdiff_t>(after.width) * bpp;
    std::vector<FlcLine> lines;
    int skipped = 0;
    for (int y = 0; y < after.height; ++y) {
        const PixelRow b{before.pixels.data() + y * row_bytes, bpp};
        const PixelRow a{after.pixels.data() + y * row_bytes, bpp};
        if (std::equal(b.at, b.at + row_bytes, a.at)) {
            ++skipped;
            continue;
        }
        FlcLine line;
        for (; skipped > 0; skipped -= skipped > 16384 ? 16384 : skipped) {
            line.skips.push_back(static_cast<std::uint16_t>(skipped > 16384 ? 16384 : skipped));
        }
        line.packets = deep_delta_line(b, a, after.width);
        lines.push_back(std::move(line));
    }
    if (lines.empty()) return {};
    return delta_flc_raw(lines);
}

namespace {

Bytes deep_full_chunk(const DeepImage& image, const DeepOptions& o) {
    const int bpp = deep_bytes_per_pixel(image.depth);
    switch (o.full) {
        case FLI_BRUN:
            // This coding and the plain copy know only bytes, so the width is passed in bytes: a
            // line of 100 pixels at depth 24 is coded as 300.
            return padded_chunk(FLI_BRUN, brun_payload(image.pixels, image.width * bpp, image.height),
                                o.pad_even);
        case FLI_COPY:
        case DTA_COPY:
            return padded_chunk(o.full, copy_payload(image.pixels, image.width * bpp, image.height),
                                o.pad_even);
        // Any value of full that is not listed above also ends here, with the pixelwise coding.
        default:
            return padded_chunk(DTA_BRUN, dta_brun_payload(image), o.pad_even);
    }
}

Bytes deep_delta_record(const DeepImage& before, const DeepImage& after, const DeepOptions& o) {
    std::vector<Bytes> chunks;
    const Bytes delta = deep_delta_payload(before, after);
    if (!delta.empty() && all_zero(after.pixels)) {
        chunks.push_back(chunk(FLI_BLACK, {}));
    } else if (!delta.empty()) {
        // Both chunk types carry the same payload; any choice other than DTA_LC gives DELTA_FLC.
        // Unlike the 8-bit records, this one does not weigh the delta against a whole picture.
        chunks.push_back(padded_chunk(o.delta == DTA_LC ? DTA_LC : DELTA_FLC, delta, o.pad_even));
    }
    return frame(chunks);
}

}  // namespace

Bytes deep_animation(const std::vector<DeepImage>& images, const DeepOptions& o) {
    FlcHeaderFields fields;
    fields.magic = o.magic;
    fields.speed_ms = o.speed_ms;
    std::vector<Bytes> records;
    if (images.empty()) return flc_file(fields, {}, records);
    const DeepImage& first = images.front();
    fields.width = static_cast<std::uint16_t>(first.width);
    fields.height = static_cast<std::uint16_t>(first.height);
    fields.depth = static_cast<std::uint16_t>(first.depth);
    std::vector<Bytes> chunks;
    if (o.extras) {
        // A stamp whose payload a deep reader never looks at, and a palette.
        chunks.push_back(padded_chunk(PSTAMP, Bytes{100, 0, 63, 0, 15, 0, 9, 0, 0, 0, 0, 0}, o.pad_even));
        chunks.push_back(padded_chunk(COLOR_256, color_full(Bytes(768, 0x55)), o.pad_even));
    }
    chunks.push_back(deep_full_chunk(first, o));
    records.push_back(frame(chunks));
    for (std::size_t i = 1; i < images.size(); ++i)
        records.push_back(deep_delta_record(images[i - 1], images[i], o));
    if (o.ring) records.push_back(deep_delta_record(images.back(), first, o));
    fields.frames = static_cast<std::int32_t>(images.size());
    return flc_file(fields, {}, records);
}

// The header has only size, magic, frame count, width and height, 12 bytes in all, and the records
// follow at once. SHORT_HEADER_SIZE must match those 12 bytes for the size field to be right. A
// negative frames value counts the frame records less one for the ring.
Bytes short_header_file(std::uint16_t width, std::uint16_t height, const std::vector<Bytes>& records,
                        std::int32_t frames) {
    Bytes body;
    std::int32_t frame_records = 0;
    for (const auto& r : records) {
        if (r.size() >= 6 && frame_magic(r.data()) == FRAME_MAGIC) ++frame_records;
        append(body, r);
    }
    if (frames < 0) frames = frame_records > 0 ? frame_records - 1 : 0;
    Bytes f;
    append_u32(f, static_cast<std::uint32_t>(SHORT_HEADER_SIZE + body.size()));
    append_u16(f, FLC_MAGIC);
    append_u16(f, static_cast<std::uint16_t>(frames));
    append_u16(f, width);
    append_u16(f, height);
    append(f, body);
    return f;
}

// The block header takes 16 bytes. Its size field is written as given, and sound_block passes the
// length of the samples alone, whereas a frame's size field includes its header.
Bytes sound_block_sized(std::uint16_t rate, const Bytes& samples, std::uint32_t size_field) {
    Bytes b;
    append_u32(b, size_field);
    append_u16(b, SOUND_MAGIC);
    append_u16(b, 0);
    append_u16(b, rate);
    append_u16(b, 1);
    append_u16(b, 10);
    append_u16(b, 0);
    append(b, samples);
    return b;
}

Bytes sound_block(std::uint16_t rate, const Bytes& samples) {
    return sound_block_sized(rate, samples, static_cast<std::uint32_t>(samples.size()));
}

// Copies the animation record by record and puts one sound block ahead of each record until the
// blocks run out. The input needs a complete header, and for an FLC a first frame offset that lies
// within the data, since that is where the walk starts; whatever stands before it, such as a
// prefix, is copied unchanged.
Bytes with_sound(const Bytes& animation, const std::vector<Bytes>& blocks) {
    const bool flc = get_u16(animation.data() + 4) != FLI_MAGIC;
    std::size_t at = flc ? get_u32(animation.data() + 80) : FLI_HEADER_SIZE;
    Bytes out(animation.begin(), animation.begin() + static_cast<std::ptrdiff_t>(at));
    std::size_t next = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t frames = 0;
    while (at + FRAME_HEADER_SIZE <= animation.size()) {
        if (next < blocks.size()) {
            // With blocks given, the first offset points at the sound block ahead of the first
            // record, so a reader starting there meets the sound before the picture.
            if (first == 0) first = static_cast<std::uint32_t>(out.size());
            append(out, blocks[next++]);
        }
        const std::uint32_t size = get_u32(animation.data() + at);
        // Compared with the bytes that remain, so a huge size cannot overflow the sum. Such a
        // record ends the walk, and it and the bytes after it are not copied. A size below the
        // header would not step past the record.
        if (size < FRAME_HEADER_SIZE || size > animation.size() - at) break;
        if (frame_magic(animation.data() + at) == FRAME_MAGIC) {
            if (first == 0) first = static_cast<std::uint32_t>(out.size());
            if (++frames == 2) second = static_cast<std::uint32_t>(out.size());
        }
        out.insert(out.end(), animation.begin() + static_cast<std::ptrdiff_t>(at),
                   animation.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    while (next < blocks.size()) append(out, blocks[next++]);
    // The inserted blocks made the file longer and moved the frames, so the total size and, in an
    // FLC, both frame offsets are written anew. With fewer than two frames the second offset
    // repeats the first.
    put_u32(out.data(), static_cast<std::uint32_t>(out.size()));
    if (flc) {
        put_u32(out.data() + 80, first);
        put_u32(out.data() + 84, second != 0 ? second : first);
    }
    return out;
}

// Replaces a file that already exists. False means that opening, writing or closing failed; after
// a failed write a partial file may remain.
bool write_file(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // An empty vector may hold no buffer at all, which fwrite must not be given.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the test so that the file is closed even after a failed write. Its
    // result counts too, because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace tw::fliw
