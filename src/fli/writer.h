// A small FLI and FLC writer: records, chunks and payload encoders, and whole
// animations built from a list of pictures. It makes the test fixtures, the
// fuzz seeds and the built-in demo; the player itself never writes a file.
//
// FLI files are 320 x 200 with 6-bit colours; FLC files have any size,
// 8-bit colours, a speed in milliseconds and a word-oriented delta chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fli/format.h"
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
// The record with its delay field (offset 8) set to ms: in FLC files the
// record's own duration in milliseconds, 0 for the header's speed.
Bytes with_delay(Bytes record, std::uint16_t ms);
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

// Pixel payloads of a 320 x 200 picture.
Bytes brun_payload(const Bytes& picture);
Bytes copy_payload(const Bytes& picture);
// FLI_LC payload turning before into after; an empty result when they match.
Bytes lc_payload(const Bytes& before, const Bytes& after);

// The same payloads for a picture of any size, width x height indices a row
// after row. Byte-run lines keep their packet count below 256 whatever the
// width (a line that would need more is written as literal packets alone), so
// that a decoder may follow the count or the width and get the same picture.
Bytes brun_payload(const Bytes& picture, int width, int height);
Bytes copy_payload(const Bytes& picture, int width, int height);
Bytes lc_payload(const Bytes& before, const Bytes& after, int width, int height);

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

// ---- FLC ----

// A picture of any size: width x height colour indices and 256 colours of
// 8-bit red, green, blue.
struct Image {
    int width = 320;
    int height = 200;
    Bytes pixels = Bytes(static_cast<std::size_t>(320 * 200), 0);
    Bytes palette = Bytes(768, 0);
};
Image blank_image(int width, int height);

struct FlcHeaderFields {
    std::uint16_t magic = FLC_MAGIC;
    std::int32_t frames = -1;  // below 0: the frame records given, less the ring frame
    std::uint16_t width = 320;
    std::uint16_t height = 200;
    std::uint16_t depth = 8;
    std::uint16_t flags = 3;      // the file was closed properly after writing
    std::uint32_t speed_ms = 70;  // milliseconds from one picture to the next
    std::uint16_t aspect_x = 1;   // pixel aspect ratio
    std::uint16_t aspect_y = 1;
    std::uint32_t size = 0;          // 0: the length of the file written
    std::uint32_t first_frame = 0;   // 0: where the first frame record is written
    std::uint32_t second_frame = 0;  // 0: where the second frame record is (the first's when there is none)
};

// A 128-byte FLC file header.
Bytes flc_header(const FlcHeaderFields& fields);
// A prefix record (0xF100): a frame-record-like header and its chunks, which
// are settings of the editor that wrote the file, not a picture.
Bytes prefix_record(const std::vector<Bytes>& chunks);
// A whole FLC file: the header, then the bytes of before (prefix records or
// anything else placed between the header and the first frame record), then
// the records (frame records, and others where a test wants them). Frames,
// size and the two frame offsets are filled in from the frame records
// unless the fields say otherwise.
Bytes flc_file(FlcHeaderFields fields, const std::vector<Bytes>& before, const std::vector<Bytes>& records);

// COLOR_256 payloads have the FLI_COLOR packet layout with 8-bit components:
// color_payload, color_full and color_delta make them from 8-bit palettes.

// DELTA_FLC, spelled out: per line the opcode words before its packet count,
// then the packets.
struct FlcPacket {
    std::uint8_t skip = 0;  // pixels to move right first
    std::int8_t count = 0;  // above 0: count words follow and are copied; below 0: one word, -count times
    Bytes data;             // 2 x count bytes, or 2 bytes
};
struct FlcLine {
    std::vector<std::uint16_t> skips;  // lines to skip first, each written as one opcode word (1..16384)
    int last = -1;                     // 0..255: the last pixel of an odd-width line
    std::vector<FlcPacket> packets;
    int count_word = -1;  // 0..16383: the packet count word written instead of the real count
};
// A DELTA_FLC payload of these lines, the line count word first (the number
// of lines unless one is given).
Bytes delta_flc_raw(const std::vector<FlcLine>& lines, int line_count = -1);
// DELTA_FLC turning before into after, width x height; an empty result when
// they match. Unchanged lines become line skips, the last pixel of an odd
// width its own opcode, runs of equal words repeat packets, the rest copies.
Bytes delta_flc_payload(const Bytes& before, const Bytes& after, int width, int height);

struct FlcOptions {
    std::uint32_t speed_ms = 70;
    bool ring = true;      // write the ring frame
    bool pad_even = true;  // pad chunks to an even length
    bool prefix = false;   // a prefix record before the first frame
    // Each picture's record's delay field (picture 1's first; missing ones
    // 0), and the ring frame's.
    std::vector<std::uint16_t> delays;
    std::uint16_t ring_delay = 0;
};
// An FLC animation of the pictures in order (all of one size): the first as
// COLOR_256 and a byte run or copy, each next one as a colour delta and a
// DELTA_FLC (or black or byte run when smaller), and the ring frame.
Bytes flc_animation(const std::vector<Image>& images, const FlcOptions& options);

// A game's unit animation: directions of pictures (all of one size, as many
// a direction), each direction a byte run with its colours after it (the
// whole palette in record 1), its deltas, then a ring frame of its own back
// to its first picture; the header's last 40 bytes name them (offsets 88 to
// 127, UNIT_WORDS_OFFSET in fli/format.h). The numbers may be given apart
// from the pictures, for files whose header disagrees with its records.
struct UnitOptions {
    std::uint32_t speed_ms = 70;
    std::uint16_t anchor_x = UNIT_ANCHOR_X;
    std::uint16_t anchor_y = UNIT_ANCHOR_Y;
    std::uint16_t word_12 = 0;     // the word at offset 110, which varies between files
    std::int32_t directions = -1;  // below 0: the directions given
    std::int32_t pictures = -1;    // below 0: the pictures of the first direction
    std::int32_t frames = -1;      // the header's frame count; below 0: all the pictures
};
Bytes unit_animation(const std::vector<std::vector<Image>>& directions, const UnitOptions& options);

// ---- deep-colour FLC ----

// A picture of width x height pixels, row after row: 2 bytes a pixel for
// depth 15 and 16 (little-endian words), 3 for depth 24 (blue, green, red).
struct DeepImage {
    int width = 320;
    int height = 200;
    int depth = 16;
    Bytes pixels = Bytes(static_cast<std::size_t>(320 * 200 * 2), 0);
};
int deep_bytes_per_pixel(int depth);
DeepImage blank_deep_image(int width, int height, int depth);

// DTA_BRUN of a deep picture: per line a packet count byte, then packets of a
// signed size: above 0, one pixel repeated; below 0, that many pixels copied.
// The byte run and the copy of a deep picture are brun_payload and
// copy_payload on lines of width x bytes-a-pixel bytes.
Bytes dta_brun_payload(const DeepImage& image);
// DELTA_FLC (and DTA_LC) with whole pixels: column skips in pixels, copies of
// count pixels, repeats of one pixel; empty when the pictures match. The
// FlcPacket data of delta_flc_raw is then count pixels or one.
Bytes deep_delta_payload(const DeepImage& before, const DeepImage& after);

struct DeepOptions {
    std::uint16_t magic = FLC_MAGIC;  // or FLC_DEEP_MAGIC
    std::uint32_t speed_ms = 70;
    bool ring = true;
    bool pad_even = true;
    // The chunk of the first picture: DTA_BRUN, FLI_BRUN, FLI_COPY or DTA_COPY.
    std::uint16_t full = DTA_BRUN;
    // The chunk of the changes: DELTA_FLC or DTA_LC.
    std::uint16_t delta = DELTA_FLC;
    // A postage stamp and a palette in the first frame, which a deep picture
    // does not use.
    bool extras = false;
};
// A deep FLC animation of the pictures (all of one size and depth): the first
// as the full chunk, each next one as the delta chunk (or FLI_BLACK when it is
// all 0, or nothing when it is the same), and the ring frame.
Bytes deep_animation(const std::vector<DeepImage>& images, const DeepOptions& options);

// A game's FLC file with a 12-byte header (file size, FLC_MAGIC, frames,
// width, height) and the records right after it; frames below 0: the frame
// records given, less the ring frame. Its COLOR_256 chunks are to hold 6-bit
// values (color_full of a palette of 0..63).
Bytes short_header_file(std::uint16_t width, std::uint16_t height, const std::vector<Bytes>& records,
                        std::int32_t frames = -1);

// ---- sound blocks ----

// A sound block (SOUND_MAGIC): the count of the samples (or size_field when
// given), the type, the sub-header with the rate, then the samples.
Bytes sound_block(std::uint16_t rate, const Bytes& samples);
Bytes sound_block_sized(std::uint16_t rate, const Bytes& samples, std::uint32_t size_field);
// The FLI or FLC file animation (as the writer makes it: records one after
// another from its first frame) with blocks[i] put before frame record i and
// the blocks past the records at the end, the header's size and, for FLC, its
// two frame offsets set again (the first at the first block, as the records
// start there).
Bytes with_sound(const Bytes& animation, const std::vector<Bytes>& blocks);

bool write_file(const std::string& path, const Bytes& bytes);

}  // namespace tw::fliw
