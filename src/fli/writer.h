// A small FLI writer: records, chunks and payload encoders, and whole
// animations built from a list of pictures. It makes the test fixtures, the
// fuzz seeds and the built-in demo; the player itself never writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace tw::fliw {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int WIDTH = SCREEN_WIDTH;
inline constexpr int HEIGHT = SCREEN_HEIGHT;
inline constexpr int PIXELS = WIDTH * HEIGHT;

// One picture: 64,000 colour indices and 256 colours of 6-bit red, green, blue.
struct Picture {
    Bytes pixels = Bytes(PIXELS, 0);
    Bytes palette = Bytes(768, 0);
};

struct HeaderFields {
    std::int16_t frames = 0;
    std::int16_t speed = 5;
    std::uint16_t magic = 0xAF11;
    std::uint16_t width = 320;
    std::uint16_t height = 200;
    std::uint16_t depth = 8;
    std::uint16_t flags = 0;
    std::uint32_t size = 0;  // 0: the length of the file written
};

void append(Bytes& to, const Bytes& more);
void append_u16(Bytes& to, std::uint16_t v);
void append_u32(Bytes& to, std::uint32_t v);

// A 128-byte file header.
Bytes header(const HeaderFields& fields);
// A chunk: 6-byte header and payload. The size field is the real length
// unless one is given.
Bytes chunk(std::uint16_t type, const Bytes& payload);
Bytes chunk_sized(std::uint16_t type, const Bytes& payload, std::uint32_t size_field);
// A frame record of the given chunks, size and count filled in.
Bytes frame(const std::vector<Bytes>& chunks);
// A frame record with every header field chosen by the caller.
Bytes frame_raw(std::int32_t size_field, std::uint16_t magic, std::int16_t chunk_count, const Bytes& body);
// A whole file: header (frames and size filled in unless fields say so) and records.
Bytes file(HeaderFields fields, const std::vector<Bytes>& records);

// FLI_COLOR payloads.
struct ColorPacket {
    std::uint8_t skip = 0;
    std::uint8_t count = 0;  // 0 stands for 256
    Bytes rgb;               // 3 bytes a colour
};
Bytes color_payload(const std::vector<ColorPacket>& packets);
Bytes color_full(const Bytes& palette);
// Packets for the colours that differ; an empty result when none does.
Bytes color_delta(const Bytes& before, const Bytes& after);

// Pixel payloads.
Bytes brun_payload(const Bytes& picture);
Bytes copy_payload(const Bytes& picture);
// FLI_LC payload turning before into after; an empty result when they match.
Bytes lc_payload(const Bytes& before, const Bytes& after);

struct AnimationOptions {
    std::int16_t speed = 5;
    bool ring = true;      // write the ring frame
    bool pad_even = true;  // pad chunks to an even length, as most writers do
};
// An animation of the pictures in order: the first as colours and a full
// picture (byte-run or copy, whichever is smaller), each next one as the
// changes from the one before (colour delta, line delta, or black or byte run
// when smaller), and the ring frame from the last back to the first.
Bytes animation(const std::vector<Picture>& pictures, const AnimationOptions& options);

bool write_file(const std::string& path, const Bytes& bytes);

}  // namespace tw::fliw
