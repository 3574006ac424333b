// Arbitrary bytes as a short animation for make's encoder: the first bytes
// choose the format, the picture size (FLC: 1 to 64 a side; FLI: 320 x 200)
// and the number of pictures; the rest draw each picture over the one
// before (runs, pairs, single pixels, copies of the input, palette entries).
// The file written is read back record by record with the decoders the tool
// reads with, and every record must give its picture exactly, the ring
// frame the first; an FLI record must fit the player's buffer, and no record
// may take a shape that a well-known decoder misreads (a last chunk under 10
// bytes but in the ring frame, FLI_COPY in an FLC whose width is not a
// multiple of 4).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fli/canvas.h"
#include "fli/decoder.h"
#include "fli/format.h"
#include "shared/flic_encode.h"

namespace {

struct Input {
    const std::uint8_t* at;
    const std::uint8_t* end;
    std::uint8_t byte() { return at < end ? *at++ : 0; }
    bool done() const { return at >= end; }
};

void draw(Input& in, tw::enc::Picture& p, int w, int h, bool flc) {
    const int ops = 1 + in.byte() % 8;
    const auto area = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (int k = 0; k < ops && !in.done(); ++k) {
        const std::uint8_t op = in.byte();
        const std::size_t at = (std::size_t{in.byte()} << 8 | in.byte()) * 131 % area;
        const std::size_t len =
            std::min<std::size_t>(area - at, std::size_t{in.byte()} * (op & 0x10 ? 9 : 1) + 1);
        switch (op % 5) {
            case 0:
                std::memset(p.pixels.data() + at, in.byte(), len);
                break;
            case 1: {
                const std::uint8_t a = in.byte();
                const std::uint8_t b = in.byte();
                for (std::size_t i = 0; i < len; ++i) p.pixels[at + i] = i % 2 == 0 ? a : b;
                break;
            }
            case 2:
                p.pixels[at] = in.byte();
                break;
            case 3:
                for (std::size_t i = 0; i < len; ++i) p.pixels[at + i] = in.byte();
                break;
            default: {
                const std::uint8_t index = in.byte();
                for (int c = 0; c < 3; ++c) {
                    const std::uint8_t v = in.byte();
                    p.palette[3 * index + c] = flc ? v : static_cast<std::uint8_t>(v & 0x3F);
                }
                break;
            }
        }
    }
}

// Whether the record ends in a chunk of 10 bytes at least (or has none, or
// is the ring frame, which Pillow does not read) and holds no FLI_COPY where
// FFmpeg skips it.
bool readable_shape(const std::vector<std::uint8_t>& record, bool flc, int w, bool ring) {
    const unsigned count = tw::get_u16(record.data() + 6);
    std::size_t at = 16;
    std::size_t last = 10;
    for (unsigned c = 0; c < count; ++c) {
        if (at + 6 > record.size()) return false;
        last = tw::get_u32(record.data() + at);
        if (last < 6 || at + last > record.size()) return false;
        if (flc && w % 4 != 0 && tw::get_u16(record.data() + at + 4) == tw::FLI_COPY) return false;
        at += last;
    }
    return last >= 10 || ring;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    Input in{data, data + size};
    const std::uint8_t mode = in.byte();
    const bool flc = (mode & 1) != 0;
    const int w = flc ? 1 + in.byte() % 64 : 320;
    const int h = flc ? 1 + in.byte() % 64 : 200;
    const int count = 1 + (mode >> 1) % 6;
    enc::Settings s;
    s.format = flc ? enc::Format::flc : enc::Format::fli;
    s.width = w;
    s.height = h;
    s.jobs = 1;
    std::vector<enc::Picture> pictures;
    enc::Picture p;
    p.pixels.assign(static_cast<std::size_t>(w) * h, 0);
    for (int n = 0; n < count; ++n) {
        draw(in, p, w, h, flc);
        pictures.push_back(p);
    }
    enc::Encoder e;
    enc::encoder_begin(e, s);
    for (const enc::Picture& q : pictures) enc::encoder_add(e, q);
    const enc::Bytes file = enc::encoder_finish(e);

    Canvas canvas;
    if (flc) {
        if (!canvas_flc(canvas, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h))) return 0;
    } else {
        canvas_fli(canvas);
    }
    // The first record is drawn over whatever the screen held.
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0x5A);
    canvas.s.unused1 = static_cast<std::uint16_t>(h);
    const std::vector<std::uint8_t>& pixels = canvas.pixels;
    const std::vector<std::uint8_t>& colors = canvas.colors;
    std::size_t at = 128;
    for (std::size_t r = 0; r <= pictures.size(); ++r) {
        if (at + 16 > file.size()) std::abort();
        const auto length = static_cast<std::size_t>(frame_size(file.data() + at));
        if (at + length > file.size()) std::abort();
        if (!flc && length > static_cast<std::size_t>(FRAME_SIZE_MAX)) std::abort();
        // Each record in a block of its exact size: a read past it is caught.
        std::vector<std::uint8_t> record(file.begin() + static_cast<std::ptrdiff_t>(at),
                                         file.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (!readable_shape(record, flc, w, r == pictures.size())) std::abort();
        walk_frame(flc ? FLC_CHUNKS : FLI_CHUNKS, &canvas.s, record.data(),
                   static_cast<std::uint32_t>(length), 0, nullptr);
        const enc::Picture& want = r < pictures.size() ? pictures[r] : pictures[0];
        if (std::memcmp(pixels.data(), want.pixels.data(), want.pixels.size()) != 0) std::abort();
        if (std::memcmp(colors.data(), want.palette.data(), 768) != 0) std::abort();
        at += length;
    }
    if (at != file.size()) std::abort();
    return 0;
}
