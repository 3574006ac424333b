// The FLC side of the writer: headers with their frame offsets, prefix
// records, and payload encoders at any width that decode back to what they
// were given. The decoding here is a plain pixel-by-pixel model written from
// the format, bounds-checked at every step, so that a writer fault cannot hide
// behind the same fault in the project's own decoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fli/format.h"
#include "fli/writer.h"

namespace tw {
namespace {

using fliw::Bytes;
using fliw::Image;

// A picture being decoded by the model; ok turns false at the first byte the
// model would read past its payload or write outside the picture.
struct Model {
    int width = 0;
    int height = 0;
    Bytes pixels;
    Bytes palette = Bytes(768, 0);
    bool ok = true;
    void put(long x, long y, std::uint8_t v) {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            ok = false;
            return;
        }
        pixels[static_cast<std::size_t>(y * width + x)] = v;
    }
};

// A cursor over the bytes from at up to, but not including, end. It holds a reference, so the
// bytes must outlive it. Once ok is false it stays false, and further reads past the end give 0,
// which lets the loops below run out without a test after each read.
struct Reader {
    const Bytes& bytes;
    std::size_t at = 0;
    std::size_t end;
    bool ok = true;
    std::uint8_t u8() {
        if (at >= end) {
            ok = false;
            return 0;
        }
        return bytes[at++];
    }
    std::uint16_t u16() {
        // The low byte is read in a statement of its own because C++ does not fix the order in
        // which the two sides of | are evaluated. The bytes FD FF give 0xFFFD.
        const std::uint8_t lo = u8();
        return static_cast<std::uint16_t>(lo | (u8() << 8));
    }
};

// Decodes both colour chunks. The shift widens 6-bit values to the 8-bit palette: with a shift of
// 2, 63 becomes 252; with 0 the values are stored as they come.
void model_colors(Model& m, Reader& r, int shift) {
    unsigned index = 0;
    for (unsigned packets = r.u16(); packets > 0 && r.ok; --packets) {
        // The skip counts from where the packet before it ended, not from 0. After a packet that
        // set entries 2 to 4 the index is 5, so a skip of 4 leads to entry 9.
        index += r.u8();
        unsigned count = r.u8();
        if (count == 0) count = 256;
        for (unsigned i = 0; i < count && r.ok; ++i, ++index) {
            for (int k = 0; k < 3; ++k) {
                const std::uint8_t v = r.u8();
                // Colours past entry 255 are still read, so that the reader stays in step with the
                // packets, but they are not stored.
                if (index < 256)
                    m.palette[3 * index + static_cast<unsigned>(k)] = static_cast<std::uint8_t>(v << shift);
            }
        }
    }
}

// Byte run decoded by the picture's width, as FLC readers do.
void model_brun(Model& m, Reader& r) {
    for (int y = 0; y < m.height && r.ok; ++y) {
        // One byte cannot hold the count of a line with more than 255 packets, so the line ends
        // when x reaches the width instead.
        r.u8();  // the packet count
        // A packet of size 0 does not move x but still uses up two bytes, so a payload full of
        // them ends the loop through r.ok. A run that passes the right edge is caught by put.
        for (long x = 0; x < m.width && r.ok;) {
            const auto size = static_cast<std::int8_t>(r.u8());
            // Here a positive size repeats one value and a negative one copies bytes. Both line
            // delta decoders below use the signs the other way round.
            if (size >= 0) {
                const std::uint8_t v = r.u8();
                for (int i = 0; i < size; ++i) m.put(x++, y, v);
            } else {
                for (int i = 0; i < -size; ++i) m.put(x++, y, r.u8());
            }
        }
    }
}

void model_lc(Model& m, Reader& r) {
    // The payload names its first changed line and the number of lines from there on. Lines in
    // between cannot be skipped, so an unchanged one has a packet count of 0.
    long y = r.u16();
    for (unsigned lines = r.u16(); lines > 0 && r.ok; --lines, ++y) {
        long x = 0;
        for (unsigned packets = r.u8(); packets > 0 && r.ok; --packets) {
            // The skip is relative to the end of the packet before, so a gap of more than 255
            // columns takes more than one packet.
            x += r.u8();
            const auto size = static_cast<std::int8_t>(r.u8());
            if (size >= 0) {
                for (int i = 0; i < size; ++i) m.put(x++, y, r.u8());
            } else {
                const std::uint8_t v = r.u8();
                for (int i = 0; i < -size; ++i) m.put(x++, y, v);
            }
        }
    }
}

// The line count covers only lines that are coded; skipped lines move y without using up a count.
// Before the packets of a line come any number of opcode words, told apart by their top two bits,
// and the first word with both bits clear is the packet count.
void model_delta_flc(Model& m, Reader& r) {
    long y = 0;
    for (unsigned lines = r.u16(); lines > 0 && r.ok; --lines, ++y) {
        std::uint16_t word = r.u16();
        while (r.ok && (word & 0xC000) != 0) {
            if ((word & 0xC000) == 0xC000) {
                // 0xFFFD gives 0x10000 - 0xFFFD = 3 lines. The longest skip one word can hold is
                // 0xC000, which gives 16,384, so longer gaps need several words in a row.
                y += 0x10000 - word;  // a line skip, stored as a negative count
            } else if ((word & 0xC000) == 0x8000) {
                // Packets write pixels in pairs, so the last column of an odd width is set by this
                // opcode. The value is the low byte of the word: 0x807F sets 0x7F.
                m.put(m.width - 1, y, static_cast<std::uint8_t>(word));
            } else {
                m.ok = false;  // 01 is no opcode
                return;
            }
            word = r.u16();
        }
        long x = 0;
        for (unsigned packets = word; packets > 0 && r.ok; --packets) {
            x += r.u8();
            const auto count = static_cast<std::int8_t>(r.u8());
            // The count is in pairs of pixels: 2 copies four bytes, and -3 writes the pair a, b
            // three times, which is six pixels from two bytes.
            if (count >= 0) {
                for (int i = 0; i < 2 * count; ++i) m.put(x++, y, r.u8());
            } else {
                const std::uint8_t a = r.u8();
                const std::uint8_t b = r.u8();
                for (int i = 0; i < -count; ++i) {
                    m.put(x++, y, a);
                    m.put(x++, y, b);
                }
            }
        }
    }
}

// Applies one frame record; every chunk must be read to exactly its end.
void model_record(Model& m, const Bytes& file, std::size_t at) {
    // The fatal assertions need a function that returns void, and they leave only this function. A
    // caller's loop goes on after a failure here, with the model as far as it had been decoded.
    const std::size_t size = get_u32(&file[at]);
    ASSERT_EQ(get_u16(&file[at + 4]), FRAME_MAGIC);
    const unsigned chunks = get_u16(&file[at + 6]);
    std::size_t c = at + 16;
    for (unsigned i = 0; i < chunks; ++i) {
        ASSERT_LE(c + 6, at + size);
        // A chunk's size includes its own header of six bytes, four for the size and two for the
        // type, so the payload runs from c + 6 to here.
        const std::size_t chunk_end = c + get_u32(&file[c]);
        ASSERT_LE(chunk_end, at + size);
        Reader r{file, c + 6, chunk_end};
        switch (get_u16(&file[c + 4])) {
            case COLOR_256:
                model_colors(m, r, 0);
                break;
            case FLI_COLOR:
                model_colors(m, r, 2);
                break;
            case FLI_LC:
                model_lc(m, r);
                break;
            case FLI_BLACK:
                std::fill(m.pixels.begin(), m.pixels.end(), std::uint8_t{0});
                break;
            case FLI_BRUN:
                model_brun(m, r);
                break;
            case FLI_COPY:
                // The loop does not stop at a short payload: it stores zeros for the missing
                // bytes, and the test of r.ok below reports it.
                for (std::size_t k = 0; k < m.pixels.size(); ++k) m.pixels[k] = r.u8();
                break;
            case DELTA_FLC:
                model_delta_flc(m, r);
                break;
            default:
                // A chunk of another type is passed over whole, so that the test for bytes left
                // over holds for it too.
                r.at = chunk_end;
                break;
        }
        ASSERT_TRUE(r.ok) << "chunk at " << c << " reads past its end";
        ASSERT_TRUE(m.ok) << "chunk at " << c << " writes outside the picture";
        // One byte may remain, which leaves room for a pad byte behind a payload of odd length.
        // The subtraction is unsigned, so a size under 6, which puts the reader beyond chunk_end,
        // wraps to a huge number and fails as well.
        ASSERT_LE(chunk_end - r.at, 1U) << "chunk at " << c << " has bytes left over";
        c = chunk_end;
    }
    EXPECT_EQ(c, at + size);
}

// Pixels and palette are copied, so a delta can be applied to the model while the picture it
// started from stays as it was for later comparisons.
Model model_of(const Image& im) {
    Model m;
    m.width = im.width;
    m.height = im.height;
    m.pixels = im.pixels;
    m.palette = im.palette;
    return m;
}

// The generator's output is fixed by the standard, so a seed gives the same picture on any
// platform. Few colours make equal neighbours common and leave values free: with 8 colours the
// pixels are 0 to 7, so setting one to 200 is sure to be a change.
Image noise(int w, int h, unsigned seed, unsigned colours) {
    std::mt19937 rng(seed);
    Image im = fliw::blank_image(w, h);
    for (auto& v : im.pixels) v = static_cast<std::uint8_t>(rng() % colours);
    for (auto& v : im.palette) v = static_cast<std::uint8_t>(rng());
    return im;
}

Image with(Image im, std::initializer_list<std::pair<std::pair<int, int>, std::uint8_t>> changes) {
    for (const auto& [xy, v] : changes) {
        im.pixels[static_cast<std::size_t>(xy.second) * static_cast<std::size_t>(im.width) +
                  static_cast<std::size_t>(xy.first)] = v;
    }
    return im;
}

Image filled(Image im, int y0, int y1, std::uint8_t v) {
    for (int y = y0; y < y1; ++y) {
        for (int x = 0; x < im.width; ++x) im.pixels[static_cast<std::size_t>(y * im.width + x)] = v;
    }
    return im;
}

// Applies a DELTA_FLC payload to before in the model.
Model delta_applied(const Image& before, const Bytes& payload) {
    Model m = model_of(before);
    Reader r{payload, 0, payload.size()};
    model_delta_flc(m, r);
    // These checks are non-fatal because the function returns a value. Writes outside the picture
    // are only recorded in ok of the returned model, for the caller to look at.
    EXPECT_TRUE(r.ok) << "reads past its end";
    EXPECT_EQ(r.at, payload.size()) << "bytes left over";
    return m;
}

TEST(FlcWriter, HeaderFieldsAndFrameOffsets) {
    const Bytes first = fliw::frame({fliw::chunk(FLI_BLACK, {})});
    const Bytes second = fliw::frame({});
    const Bytes prefix = fliw::prefix_record({fliw::chunk(3, Bytes(10, 1))});
    fliw::FlcHeaderFields fields;
    // The width needs both bytes of its field and the speed, 123456, needs more than 16 bits, so a
    // field written too narrow would show.
    fields.width = 641;
    fields.height = 3;
    fields.speed_ms = 123456;
    const Bytes file = fliw::flc_file(fields, {prefix}, {first, second, second});
    ASSERT_GE(file.size(), 128U);
    EXPECT_EQ(get_u32(&file[0]), file.size());
    EXPECT_EQ(get_u16(&file[4]), 0xAF12);
    EXPECT_EQ(get_u16(&file[6]), 2);  // three records: two pictures and the ring frame
    EXPECT_EQ(get_u16(&file[8]), 641);
    EXPECT_EQ(get_u16(&file[10]), 3);
    EXPECT_EQ(get_u16(&file[12]), 8);
    EXPECT_EQ(get_u32(&file[16]), 123456U);
    EXPECT_EQ(get_u32(&file[80]), 128 + prefix.size());
    EXPECT_EQ(get_u32(&file[84]), 128 + prefix.size() + first.size());
    EXPECT_EQ(get_u16(&file[128 + 4]), 0xF100);
    EXPECT_EQ(get_u32(&file[128]), prefix.size());
    EXPECT_EQ(get_u16(&file[128 + prefix.size() + 4]), FRAME_MAGIC);

    // Records that are not frames count neither as pictures nor as the
    // second frame.
    const Bytes between = fliw::flc_file({}, {}, {first, prefix, second});
    // Two of the three records are frames, and the last of these is the ring frame, which leaves
    // one picture.
    EXPECT_EQ(get_u16(&between[6]), 1);
    EXPECT_EQ(get_u32(&between[84]), 128 + first.size() + prefix.size());

    // Every field can be set to what a test needs, wrong values included.
    fields.frames = 9;
    fields.size = 5;
    fields.first_frame = 1000;
    fields.second_frame = 2000;
    fields.magic = 0xAF44;
    fields.depth = 24;
    const Bytes odd = fliw::flc_file(fields, {}, {first});
    EXPECT_EQ(get_u16(&odd[6]), 9);
    EXPECT_EQ(get_u32(&odd[0]), 5U);
    EXPECT_EQ(get_u32(&odd[80]), 1000U);
    EXPECT_EQ(get_u32(&odd[84]), 2000U);
    EXPECT_EQ(get_u16(&odd[4]), 0xAF44);
    EXPECT_EQ(get_u16(&odd[12]), 24);
}

TEST(FlcWriter, RawDeltaLinesAreWrittenAsGiven) {
    // The line count 40 and the packet count 7 do not fit the two lines and the empty packet list,
    // and must be written all the same. The -1 in the second line leaves out the last-pixel word.
    const Bytes p = fliw::delta_flc_raw(
        {fliw::FlcLine{
             {3, 16384}, 0x7F, {fliw::FlcPacket{5, 2, {1, 2, 3, 4}}, fliw::FlcPacket{0, -3, {9, 8}}}},
         fliw::FlcLine{{}, -1, {}, 7}},
        40);
    const Bytes want = {40,   0,                                            // line count as given
                        0xFD, 0xFF, 0x00, 0xC0,                             // skip 3 lines, skip 16,384 lines
                        0x7F, 0x80,                                         // last pixel 0x7F
                        2,    0,    5,    2,    1, 2, 3, 4, 0, 0xFD, 9, 8,  // two packets
                        7,    0};                                           // a count word as given
    EXPECT_EQ(p, want);
}

TEST(FlcWriter, DeltaPayloadsTurnBeforeIntoAfter) {
    struct Case {
        const char* name;
        Image before;
        Image after;
    };
    const Image n320 = noise(320, 200, 1, 8);
    const Image n319 = noise(319, 200, 2, 8);
    const Image n101 = noise(101, 37, 3, 4);
    const Image n1 = noise(1, 1, 4, 256);
    const Image n2 = noise(2, 5, 5, 256);
    const Image n640 = noise(640, 480, 6, 16);
    const Image tall = noise(3, 17000, 7, 2);
    const Case cases[] = {
        {"one pixel in the middle", n320, with(n320, {{{160, 100}, 200}})},
        {"top left and bottom right", n320, with(n320, {{{0, 0}, 200}, {{319, 199}, 201}})},
        {"only the last pixel of an odd width", n319, with(n319, {{{318, 5}, 200}})},
        {"last pixel and packets on odd widths", n319, with(n319, {{{318, 199}, 200}, {{0, 199}, 9}})},
        {"odd width, everything", n101, noise(101, 37, 8, 256)},
        {"one by one", n1, with(n1, {{{0, 0}, static_cast<std::uint8_t>(n1.pixels[0] + 1)}})},
        {"two wide", n2, with(n2, {{{1, 4}, 1}, {{0, 0}, 2}})},
        {"columns far apart", n640, with(n640, {{{0, 3}, 200}, {{300, 3}, 200}, {{639, 3}, 201}})},
        {"whole lines of one value (long repeats)", n640, filled(n640, 100, 110, 77)},
        {"everything at 640 x 480", n640, noise(640, 480, 9, 256)},
        {"line skips longer than one opcode word", tall, with(tall, {{{1, 16999}, 5}, {{2, 0}, 5}})},
        {"the bottom line after a long skip", n319, with(n319, {{{100, 199}, 250}})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes payload =
            fliw::delta_flc_payload(k.before.pixels, k.after.pixels, k.after.width, k.after.height);
        ASSERT_FALSE(payload.empty());
        const Model m = delta_applied(k.before, payload);
        EXPECT_TRUE(m.ok);
        EXPECT_TRUE(m.pixels == k.after.pixels) << "the decoded picture differs";
        // Equal pictures must give an empty payload, which is how the writer says that there is
        // nothing to store.
        EXPECT_TRUE(
            fliw::delta_flc_payload(k.after.pixels, k.after.pixels, k.after.width, k.after.height).empty());
    }
}

TEST(FlcWriter, DeltaUsesEveryOpcodeAndPacketKind) {
    // A picture whose changes need line skips, the odd-width last pixel,
    // copies and repeats: each appears in the payload.
    Image before = noise(101, 20, 10, 4);
    Image after = filled(before, 10, 11, 5);  // repeats
    after = with(after, {{{100, 3}, 99}, {{3, 15}, 1}, {{4, 15}, 2}, {{5, 15}, 3}, {{7, 15}, 4}});
    const Bytes p = fliw::delta_flc_payload(before.pixels, after.pixels, 101, 20);
    bool skip = false, last = false, copy = false, repeat = false;
    Reader r{p, 0, p.size()};
    // The payload is walked by hand because the model keeps no record of which opcodes it met.
    // Past the end the reader gives 0, whose top bits are clear, so the inner loop also ends on a
    // short payload.
    for (unsigned lines = r.u16(); lines > 0 && r.ok; --lines) {
        std::uint16_t w = r.u16();
        while ((w & 0xC000) != 0) {
            skip = skip || (w & 0xC000) == 0xC000;
            last = last || (w & 0xC000) == 0x8000;
            w = r.u16();
        }
        for (unsigned k = 0; k < w; ++k) {
            r.u8();
            const auto c = static_cast<std::int8_t>(r.u8());
            copy = copy || c > 0;
            repeat = repeat || c < 0;
            // A copy is followed by two bytes for each count, a repeat by a single pair whatever
            // its count.
            r.at += c > 0 ? 2 * static_cast<std::size_t>(c) : 2;
        }
    }
    EXPECT_TRUE(skip && last && copy && repeat);
    EXPECT_TRUE(delta_applied(before, p).pixels == after.pixels);
}

TEST(FlcWriter, ByteRunAndLineDeltaAtAnyWidth) {
    // A packet covers at most 128 pixels, so a line of 8192 needs at least 64 of them, still
    // within the one-byte packet count that is checked below.
    const Image pictures[] = {noise(1, 1, 11, 256),   noise(319, 200, 12, 3),  noise(101, 37, 13, 256),
                              noise(640, 480, 14, 2), noise(8192, 2, 15, 256), fliw::blank_image(7, 3)};
    for (const Image& im : pictures) {
        SCOPED_TRACE(std::to_string(im.width) + " x " + std::to_string(im.height));
        const Bytes brun = fliw::brun_payload(im.pixels, im.width, im.height);
        // The packet counts are right, so counting packets gives the same
        // lines as counting pixels.
        std::size_t at = 0;
        for (int y = 0; y < im.height; ++y) {
            int covered = 0;
            for (int k = brun[at++]; k > 0; --k) {
                const auto size = static_cast<std::int8_t>(brun[at++]);
                covered += size >= 0 ? size : -size;
                at += size >= 0 ? 1 : static_cast<std::size_t>(-size);
            }
            ASSERT_EQ(covered, im.width) << "line " << y;
        }
        ASSERT_EQ(at, brun.size());
        Model m = model_of(fliw::blank_image(im.width, im.height));
        Reader r{brun, 0, brun.size()};
        model_brun(m, r);
        EXPECT_TRUE(m.ok && r.ok);
        EXPECT_TRUE(m.pixels == im.pixels);

        // A line delta holds only what differs from this picture, so the model must start from the
        // same one and not from a blank.
        const Image before = noise(im.width, im.height, 16, 256);
        const Bytes lc = fliw::lc_payload(before.pixels, im.pixels, im.width, im.height);
        Model l = model_of(before);
        Reader rl{lc, 0, lc.size()};
        model_lc(l, rl);
        EXPECT_TRUE(l.ok && rl.ok);
        EXPECT_TRUE(l.pixels == im.pixels);
        EXPECT_EQ(fliw::copy_payload(im.pixels, im.width, im.height), im.pixels);
    }
}

TEST(FlcWriter, AnAnimationHoldsItsPicturesAndRingsBack) {
    for (const auto& [w, h] :
         {std::pair{320, 200}, std::pair{319, 200}, std::pair{101, 37}, std::pair{1, 1}}) {
        for (bool prefix : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + (prefix ? " with prefix" : ""));
            std::vector<Image> pics;
            pics.push_back(noise(w, h, 20, 4));
            // Only the bottom right pixel changes, and 77 is outside the values 0 to 3 of the
            // first picture, so the change is real at any size.
            pics.push_back(with(pics[0], {{{w - 1, h - 1}, 77}}));
            pics.push_back(fliw::blank_image(w, h));
            // With the palette carried over, the third picture differs from the second in its
            // pixels alone; the fourth changes both.
            pics[2].palette = pics[1].palette;
            pics.push_back(noise(w, h, 21, 256));
            fliw::FlcOptions o;
            o.speed_ms = 40;
            o.prefix = prefix;
            const Bytes file = fliw::flc_animation(pics, o);
            EXPECT_EQ(get_u16(&file[4]), 0xAF12);
            EXPECT_EQ(get_u16(&file[6]), pics.size());
            EXPECT_EQ(get_u16(&file[8]), w);
            EXPECT_EQ(get_u16(&file[10]), h);
            EXPECT_EQ(get_u32(&file[16]), 40U);
            std::size_t at = get_u32(&file[80]);
            EXPECT_EQ(at == 128, !prefix);
            Model m = model_of(fliw::blank_image(w, h));
            // The loop runs once more than there are pictures. The fifth record is the ring frame,
            // and 4 % 4 = 0 compares it with the first picture. One model is kept throughout,
            // since a record may hold only the changes from the one before.
            for (std::size_t r = 0; r <= pics.size(); ++r) {
                SCOPED_TRACE("record " + std::to_string(r + 1));
                if (r == 1) {
                    EXPECT_EQ(at, get_u32(&file[84]));
                }
                model_record(m, file, at);
                const Image& want = pics[r % pics.size()];
                EXPECT_TRUE(m.pixels == want.pixels);
                EXPECT_TRUE(m.palette == want.palette);
                at += get_u32(&file[at]);
            }
            EXPECT_EQ(at, file.size());
        }
    }
}

}  // namespace
}  // namespace tw
