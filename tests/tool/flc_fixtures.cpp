/*
 * Each fixture pairs an FLC file built in memory with the picture that a decoder must show after
 * every one of its records. animation() hands whole pictures to the writer's flc_animation(),
 * while the other builders put chosen chunks together through Maker, so that a given chunk type,
 * size or order is sure to occur. In both ways the last record is the ring frame, which brings
 * back the first picture, so shown holds one entry more than pictures counts. flc_fixtures()
 * collects them all and attaches the notes on where FFmpeg or Pillow is known to differ.
 */
#include "flc_fixtures.h"

#include <utility>

#include "fli/format.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;
using fliw::Image;

constexpr const char* FFMPEG_LAST_PIXEL =
    "FFmpeg drops the DELTA_FLC opcode that sets the last pixel of an odd-width line";
constexpr const char* FFMPEG_COPY =
    "FFmpeg skips an FLI_COPY chunk unless it holds exactly height rows rounded up to a multiple of 4 "
    "bytes: unpadded rows of other widths, and chunks padded to an even length, are lost";
constexpr const char* PILLOW_SHORT_LAST =
    "Pillow refuses a record whose last chunk has fewer than 4 payload bytes";

// The top two bits fill the two low ones, so that the full range is reached: 63 gives 252 | 3 =
// 255, 32 gives 128 | 2 = 130 and 1 gives 4. The input must be below 64, or its high bits are lost
// in the cast.
std::uint8_t widen(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// The zero byte is added before the chunk is made, so it counts as payload: 15 bytes of pixels
// become a chunk with 16.
Bytes padded(std::uint16_t type, Bytes payload) {
    if (payload.size() % 2 != 0) payload.push_back(0);
    return fliw::chunk(type, payload);
}

// Builds a file record by record, keeping the picture each one leaves.
struct Maker {
    int width;
    int height;
    std::vector<Bytes> records;
    std::vector<Image> shown;
    // The picture passed as after is the whole screen once the record is applied, not just what
    // its chunks change. Nothing here checks it against the chunks, so the caller must carry over
    // the pixels and palette that the record leaves alone.
    void add(const std::vector<Bytes>& chunks, const Image& after) {
        records.push_back(fliw::frame(chunks));
        shown.push_back(after);
    }
    // What is passed as before goes to flc_file() apart from the records and adds nothing to
    // shown, as no decoder should make a frame of it.
    FlcFixture done(const std::string& name, const std::vector<Bytes>& before = {}) const {
        FlcFixture f;
        f.name = name;
        fliw::FlcHeaderFields fields;
        fields.width = static_cast<std::uint16_t>(width);
        fields.height = static_cast<std::uint16_t>(height);
        fields.speed_ms = 50;
        f.file = fliw::flc_file(fields, before, records);
        f.shown = shown;
        // The ring frame is a record but not a picture, so the last add() must restore the first
        // picture. Seven records, as in every_chunk(), make six pictures.
        f.pictures = static_cast<int>(records.size()) - 1;
        return f;
    }
};

FlcFixture animation(const std::string& name, int w, int h, bool fixed_edge, bool prefix = false) {
    std::vector<Image> pics;
    // The scene number i / 3 runs 0, 0, 0, 1, 1, 1, so the background and the reds change at the
    // fourth picture, while the other steps move the box and now and then shift the greens.
    for (int i = 0; i < 6; ++i) pics.push_back(flc_scene(w, h, i / 3, i, fixed_edge));
    fliw::FlcOptions o;
    o.speed_ms = 40;
    o.prefix = prefix;
    FlcFixture f;
    f.name = name;
    f.file = fliw::flc_animation(pics, o);
    f.shown = pics;
    // flc_animation() gets only the six pictures; the seventh entry here is the ring frame it ends
    // the file with.
    f.shown.push_back(pics.front());
    f.pictures = static_cast<int>(pics.size());
    return f;
}

// Every chunk type: both colour chunks, the word-oriented delta, black, byte
// run, line delta, copy, and stamps to pass over.
FlcFixture every_chunk(int w, int h) {
    Maker m{w, h, {}, {}};
    std::vector<Image> p;
    for (int i = 0; i < 5; ++i) p.push_back(flc_scene(w, h, i / 3, i, false));
    m.add({fliw::chunk(COLOR_256, fliw::color_full(p[0].palette)),
           padded(FLI_COPY, fliw::copy_payload(p[0].pixels, w, h))},
          p[0]);
    // No colour chunk comes with this delta, so the palette on the screen stays that of the first
    // record.
    Image one = p[1];
    one.palette = p[0].palette;
    m.add({fliw::chunk(PSTAMP, Bytes(40, 0xEE)),
           padded(DELTA_FLC, fliw::delta_flc_payload(p[0].pixels, p[1].pixels, w, h))},
          one);
    Image black = fliw::blank_image(w, h);
    black.palette = one.palette;
    // The black chunk has no payload. The stamp after it keeps it from being the last chunk of its
    // record, a case that Pillow refuses and that has a fixture of its own.
    m.add({fliw::chunk(FLI_BLACK, {}), fliw::chunk(PSTAMP, Bytes(8, 1))}, black);
    // 6-bit colours in an FLC file: widened to 8 bits.
    Image three = p[3];
    three.palette = black.palette;
    // Three colours for entries 10 to 12, which are palette bytes 30 to 38. The first, 63, 32, 1,
    // must come out as 255, 130, 4.
    const Bytes six = {63, 32, 1, 0, 10, 20, 5, 6, 7};
    for (std::size_t k = 0; k < six.size(); ++k) three.palette[3 * 10 + k] = widen(six[k]);
    m.add({padded(FLI_COLOR, fliw::color_payload({{10, 3, six}})),
           padded(FLI_BRUN, fliw::brun_payload(p[3].pixels, w, h))},
          three);
    Image four = p[4];
    four.palette = three.palette;
    // The line delta starts from the pixels of p[3], which the byte run before it has put on the
    // screen; another starting picture would leave wrong pixels wherever the delta skips.
    m.add({padded(FLI_LC, fliw::lc_payload(p[3].pixels, p[4].pixels, w, h))}, four);
    // The record has no chunks at all, yet it must still count as a frame, so the picture is
    // entered a second time.
    m.add({}, four);  // a picture that changes nothing
    m.add({padded(COLOR_256, fliw::color_delta(four.palette, p[0].palette)),
           padded(FLI_BRUN, fliw::brun_payload(p[0].pixels, w, h))},
          p[0]);
    return m.done("every chunk type " + std::to_string(w) + "x" + std::to_string(h));
}

// A one-pixel picture by byte runs alone (a copy of one byte is the one
// chunk both references lose, see below).
FlcFixture one_pixel_runs() {
    Maker m{1, 1, {}, {}};
    Image im = fliw::blank_image(1, 1);
    for (std::size_t k = 0; k < 768; ++k) im.palette[k] = static_cast<std::uint8_t>(k * 7);
    for (int i = 0; i < 4; ++i) {
        // The indices go 40, 70, 100, 40. The ring record sets 40 once more, so it repeats the
        // picture before it.
        im.pixels[0] = static_cast<std::uint8_t>(40 + 30 * (i % 3));
        std::vector<Bytes> chunks;
        if (i == 0) chunks.push_back(fliw::chunk(COLOR_256, fliw::color_full(im.palette)));
        chunks.push_back(padded(FLI_BRUN, fliw::brun_payload(im.pixels, 1, 1)));
        m.add(chunks, im);
    }
    im.pixels[0] = 40;
    m.add({padded(FLI_BRUN, fliw::brun_payload(im.pixels, 1, 1))}, im);
    return m.done("1x1 byte runs");
}

// Lines of w pixels as runs of three: more packets a line than the packet
// count byte can say (it holds the count's low 8 bits). FLC lines are decoded
// by the width.
FlcFixture wide_runs(int w) {
    const int h = 2;
    Maker m{w, h, {}, {}};
    Image im = fliw::blank_image(w, h);
    for (std::size_t k = 0; k < 768; ++k) im.palette[k] = static_cast<std::uint8_t>(255 - k);
    Bytes brun;
    for (int y = 0; y < h; ++y) {
        // For 4,096 pixels there are 1,366 packets and the byte holds 86; for 8,192 there are
        // 2,731 and it holds 171. A decoder that trusted the byte would stop early in the line.
        brun.push_back(static_cast<std::uint8_t>(((w + 2) / 3) & 0xFF));
        for (int x = 0; x < w; x += 3) {
            // Neither width divides by three, so the last run is shorter: 1 pixel for 4,096 and 2
            // for 8,192.
            const int n = w - x < 3 ? w - x : 3;
            // Run values stay at 250 or below, which leaves 252 free to mark pixels that surely
            // change in the delta below.
            const auto v = static_cast<std::uint8_t>((x / 3 + y) % 251);
            brun.push_back(static_cast<std::uint8_t>(n));
            brun.push_back(v);
            for (int k = 0; k < n; ++k) im.pixels[static_cast<std::size_t>(y * w + x + k)] = v;
        }
    }
    m.add({fliw::chunk(COLOR_256, fliw::color_full(im.palette)), padded(FLI_BRUN, brun)}, im);
    Image next = im;
    // Adding w puts the changes on the second line, so the first is skipped whole. The gaps, such
    // as 1 to 700, are wider than the 255 columns one skip byte can cover, and w must be above
    // 700.
    for (int x : {0, 1, 700, w / 2, w - 2, w - 1}) next.pixels[static_cast<std::size_t>(w + x)] = 252;
    m.add({padded(DELTA_FLC, fliw::delta_flc_payload(im.pixels, next.pixels, w, h))}, next);
    m.add({padded(DELTA_FLC, fliw::delta_flc_payload(next.pixels, im.pixels, w, h))}, im);
    return m.done(std::to_string(w) + "x2 lines of more than 255 packets");
}

// The palette does not depend on base, so pictures made here can follow one another without a new
// colour chunk. Indices wrap at 256.
Image small(int w, int h, std::uint8_t base) {
    Image im = fliw::blank_image(w, h);
    for (std::size_t k = 0; k < im.pixels.size(); ++k) im.pixels[k] = static_cast<std::uint8_t>(base + k);
    for (std::size_t k = 0; k < 768; ++k) im.palette[k] = static_cast<std::uint8_t>(k * 3);
    return im;
}

// Two pictures of w x h in the chunks given for the first one.
FlcFixture two_pictures(const std::string& name, int w, int h, const std::vector<Bytes>& first_chunks,
                        const Image& first) {
    Maker m{w, h, {}, {}};
    m.add(first_chunks, first);
    // Only the pixels are sent for this record, so first must have the palette that small() gives
    // and first_chunks must have set it.
    Image second = small(w, h, 100);
    m.add({padded(FLI_BRUN, fliw::brun_payload(second.pixels, w, h))}, second);
    m.add({padded(FLI_BRUN, fliw::brun_payload(first.pixels, w, h))}, first);
    return m.done(name);
}

}  // namespace

// Later layers paint over earlier ones: background blocks in indices 0 to 31, the box in 200 to
// 249, then the last column. Both sizes must be at least 1.
Image flc_scene(int width, int height, int scene, int step, bool fixed_edge) {
    Image im = fliw::blank_image(width, height);
    for (int c = 0; c < 256; ++c) {
        im.palette[3 * static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c * 3 + scene * 40);
        im.palette[3 * static_cast<std::size_t>(c) + 1] = static_cast<std::uint8_t>(c + (step / 2) * 9);
        im.palette[3 * static_cast<std::size_t>(c) + 2] = static_cast<std::uint8_t>(255 - c);
    }
    auto at = [&](int x, int y) -> std::uint8_t& {
        return im.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) at(x, y) = static_cast<std::uint8_t>((x / 8 + y / 8 + scene) % 32);
    }
    // The box is never wider or higher than the picture, even at 1x1, so the moduli below are at
    // least 1 and the box stays inside. At 320x200 it is 81x51, and step 5 puts it at x = 115 %
    // 240 = 115, y = 85 % 150 = 85.
    const int bw = width / 4 + 1;
    const int bh = height / 4 + 1;
    const int bx = (step * 23) % (width - bw + 1);
    const int by = (step * 17) % (height - bh + 1);
    for (int y = by; y < by + bh; ++y) {
        for (int x = bx; x < bx + bw; ++x) at(x, y) = static_cast<std::uint8_t>(200 + (x + y + step) % 50);
    }
    // This comes after the box, which can reach the last column. With a steady 33 there, no delta
    // has to set the last pixel of a line, which is what FFmpeg loses at odd widths.
    if (fixed_edge) {
        for (int y = 0; y < height; ++y) at(width - 1, y) = 33;
    } else {
        // One pixel moves down the last column by 7 rows a step, so a delta must both set the new
        // one and restore the old.
        at(width - 1, (step * 7) % height) = static_cast<std::uint8_t>(100 + step);
    }
    return im;
}

// GoogleTest finds this by argument lookup and prints the name when it shows a parameter, rather
// than a dump of the object.
void PrintTo(const FlcFixture& f, std::ostream* os) { *os << f.name; }

// An empty note means that the reference must match, and a filled one that it must not. The names
// become test names with other characters turned into underscores, so they must still differ after
// that.
std::vector<FlcFixture> flc_fixtures() {
    std::vector<FlcFixture> all;
    all.push_back(animation("320x200", 320, 200, false));
    all.push_back(animation("640x480", 640, 480, false));
    all.push_back(animation("319x200 steady last column", 319, 200, true));
    all.push_back(animation("101x37 steady last column", 101, 37, true));
    FlcFixture f = animation("319x200", 319, 200, false);
    f.ffmpeg_wrong = FFMPEG_LAST_PIXEL;
    all.push_back(f);
    f = animation("101x37", 101, 37, false);
    f.ffmpeg_wrong = FFMPEG_LAST_PIXEL;
    all.push_back(f);
    all.push_back(one_pixel_runs());
    f = animation("1x1", 1, 1, false);
    f.ffmpeg_wrong = std::string(FFMPEG_COPY) + "; " + FFMPEG_LAST_PIXEL;
    f.pillow_wrong = PILLOW_SHORT_LAST;
    all.push_back(f);
    all.push_back(every_chunk(320, 200));
    // A width of 101 is odd and no multiple of 4, so both FFmpeg notes apply here, while the
    // 320-pixel version above needs neither.
    f = every_chunk(101, 37);
    f.ffmpeg_wrong = std::string(FFMPEG_COPY) + "; " + FFMPEG_LAST_PIXEL;
    all.push_back(f);
    all.push_back(wide_runs(4096));
    f = wide_runs(8192);
    f.ffmpeg_wrong = "FFmpeg refuses pictures wider than 4,096 pixels";
    all.push_back(f);

    // The copy has 12 bytes, already even, where FFmpeg wants 2 rows of 8, or 16.
    const Image six = small(6, 2, 1);
    f = two_pictures(
        "copy of 6-pixel rows", 6, 2,
        {fliw::chunk(COLOR_256, fliw::color_full(six.palette)), fliw::chunk(FLI_COPY, six.pixels)}, six);
    f.ffmpeg_wrong = FFMPEG_COPY;
    all.push_back(f);
    // Here 15 bytes are padded to 16, while rows rounded up to 8 would make 24.
    const Image five = small(5, 3, 1);
    f = two_pictures("copy padded to an even length", 5, 3,
                     {fliw::chunk(COLOR_256, fliw::color_full(five.palette)), padded(FLI_COPY, five.pixels)},
                     five);
    f.ffmpeg_wrong = FFMPEG_COPY;
    all.push_back(f);
    const Image four = small(4, 2, 1);
    // The unknown chunk carries 8 bytes, enough to rule out Pillow's objection to a short last
    // chunk, so its refusal comes from the type alone.
    f = two_pictures("unknown chunk type", 4, 2,
                     {fliw::chunk(COLOR_256, fliw::color_full(four.palette)),
                      padded(FLI_BRUN, fliw::brun_payload(four.pixels, 4, 2)), fliw::chunk(30, Bytes(8, 1))},
                     four);
    f.pillow_wrong = "Pillow refuses a chunk type it does not know instead of passing over it";
    all.push_back(f);
    {
        Maker m{4, 2, {}, {}};
        m.add({fliw::chunk(COLOR_256, fliw::color_full(four.palette)),
               padded(FLI_BRUN, fliw::brun_payload(four.pixels, 4, 2))},
              four);
        Image black = fliw::blank_image(4, 2);
        black.palette = four.palette;
        m.add({fliw::chunk(FLI_BLACK, {})}, black);
        m.add({padded(FLI_BRUN, fliw::brun_payload(four.pixels, 4, 2))}, four);
        f = m.done("black chunk last in its record");
        f.pillow_wrong = PILLOW_SHORT_LAST;
        all.push_back(f);
    }
    f = animation("prefix record", 64, 40, false, true);
    f.pillow_wrong = "Pillow refuses a file with a prefix record (0xF100) before its first frame";
    all.push_back(f);
    {
        Maker m{4, 2, {}, {}};
        m.add({fliw::chunk(COLOR_256, fliw::color_full(four.palette)),
               padded(FLI_BRUN, fliw::brun_payload(four.pixels, 4, 2))},
              four);
        const Image other = small(4, 2, 50);
        m.add({padded(FLI_BRUN, fliw::brun_payload(other.pixels, 4, 2))}, other);
        m.add({padded(FLI_BRUN, fliw::brun_payload(four.pixels, 4, 2))}, four);
        // The 50 filler bytes stand ahead of the first record, so a decoder must follow the
        // first-frame offset in the header to find it.
        f = m.done("first frame after a gap", {Bytes(50, 0x55)});
        f.ffmpeg_wrong =
            "FFmpeg reads the first record at offset 128 whatever the header's first-frame offset says";
        f.pillow_wrong = "Pillow reads the first record at offset 128 whatever the first-frame offset says";
        all.push_back(f);
    }
    return all;
}

}  // namespace tw::tooltest
