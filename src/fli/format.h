// The FLI records as they lie in a file: raw bytes with little-endian fields
// at fixed offsets, whatever the alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tw {

inline std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int16_t get_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(get_u16(p)); }
inline std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }
inline void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline constexpr std::size_t FLI_HEADER_SIZE = 128;
inline constexpr std::size_t FRAME_HEADER_SIZE = 16;
inline constexpr std::size_t CHUNK_HEADER_SIZE = 6;
inline constexpr std::uint16_t FLI_MAGIC = 0xAF11;
inline constexpr std::uint16_t FRAME_MAGIC = 0xF1FA;
inline constexpr std::int32_t FRAME_SIZE_MIN = 16;
inline constexpr std::int32_t FRAME_SIZE_MAX = 65057;
inline constexpr std::size_t FRAME_BUFFER_SIZE = 65058;

// Chunk types acted on; every other type is skipped.
inline constexpr std::uint16_t FLI_COLOR = 11;
inline constexpr std::uint16_t FLI_LC = 12;
inline constexpr std::uint16_t FLI_BLACK = 13;
inline constexpr std::uint16_t FLI_BRUN = 15;
inline constexpr std::uint16_t FLI_COPY = 16;
// Chunk types that files hold and the player passes over: those of the later
// FLC variant (256-level colours, word-oriented line delta, postage stamp),
// and 14, which lies among the FLI types but means nothing to the player.
inline constexpr std::uint16_t COLOR_256 = 4;
inline constexpr std::uint16_t DELTA_FLC = 7;
inline constexpr std::uint16_t FLI_TYPE_14 = 14;
inline constexpr std::uint16_t PSTAMP = 18;
// Chunk types that later editors put in frame records besides the picture,
// skipped by their size: a cel's placement, and the labels, masks, segments,
// key images, regions, waves, strings, shifts and paths of one editor's
// files; and the types 1 and 10 of the format's early development.
inline constexpr std::uint16_t CEL_DATA = 3;
inline constexpr std::uint16_t DEV_TYPE_1 = 1;
inline constexpr std::uint16_t DEV_TYPE_10 = 10;
inline constexpr std::uint16_t EDITOR_CHUNK_FIRST = 31;  // LABEL
inline constexpr std::uint16_t EDITOR_CHUNK_LAST = 43;   // PATHMAP
// Chunk types of deep-colour FLC files: a byte run whose counts and values are
// whole pixels, a whole-picture copy, and the line delta with whole pixels.
inline constexpr std::uint16_t DTA_BRUN = 25;
inline constexpr std::uint16_t DTA_COPY = 26;
inline constexpr std::uint16_t DTA_LC = 27;

// The header magic of the later FLC variant, which the player refuses, and
// that of its extended format, whose pictures are deep colour.
inline constexpr std::uint16_t FLC_MAGIC = 0xAF12;
inline constexpr std::uint16_t FLC_DEEP_MAGIC = 0xAF44;

// Records of FLC files that are not frames: the editor's settings before the
// first frame, an embedded script, and tables of the FLIC variants that this
// system does not read.
inline constexpr std::uint16_t PREFIX_MAGIC = 0xF100;
inline constexpr std::uint16_t SCRIPT_MAGIC = 0xF1E0;
inline constexpr std::uint16_t SEGMENT_TABLE_MAGIC = 0xF1FB;
inline constexpr std::uint16_t HUFFMAN_TABLE_MAGIC = 0xF1FC;

// A top-level block of sound beside the frame records (files of a game's
// intro): a u32 count N of sample bytes, the type, a 10-byte sub-header (u16 0,
// u16 sample rate, u16 1, u16 10, u16 0) that the count leaves out, then N
// unsigned 8-bit mono samples: N + 16 bytes in all.
inline constexpr std::uint16_t SOUND_MAGIC = 0xAAAA;
inline constexpr std::size_t SOUND_HEADER_SIZE = 16;
inline std::uint32_t sound_samples(const std::uint8_t* block) { return get_u32(block + 0); }
inline std::uint16_t sound_rate(const std::uint8_t* block) { return get_u16(block + 8); }
// Whether the sub-header's fixed words hold 0, 1, 10, 0 as the writers put them.
inline bool sound_header_usual(const std::uint8_t* block) {
    return get_u16(block + 6) == 0 && get_u16(block + 10) == 1 && get_u16(block + 12) == 10 &&
           get_u16(block + 14) == 0;
}

// A game's short FLC header: 12 bytes (u32 file size, u16 FLC_MAGIC, u16
// frames, u16 width, u16 height) and the first frame record right after it.
// Its colour chunks hold 6-bit values, and its pictures have a fixed pace.
inline constexpr std::size_t SHORT_HEADER_SIZE = 12;
inline constexpr std::int64_t SHORT_HEADER_TICKS = 5;  // a picture lasts 5/70 s
inline constexpr std::int64_t SHORT_HEADER_TICK_HZ = 70;

// A game's unit animation: an 8-bit FLC whose header ends in 20 words
// (offsets 88..127). The first is UNIT_TAG; then, at these offsets, the
// number of directions, the pictures a direction, the unit's anchor point,
// two words of UNIT_240 and one direction's duration in milliseconds (the
// pictures a direction times the speed). The word after it varies between
// files and means nothing to a reader.
inline constexpr std::size_t UNIT_WORDS_OFFSET = 88;
inline constexpr std::size_t UNIT_WORDS_SIZE = 40;
inline constexpr std::uint16_t UNIT_TAG = 28;
inline constexpr std::size_t UNIT_DIRECTIONS_AT = 96;
inline constexpr std::size_t UNIT_PICTURES_AT = 98;
inline constexpr std::size_t UNIT_ANCHOR_X_AT = 100;
inline constexpr std::size_t UNIT_ANCHOR_Y_AT = 102;
inline constexpr std::size_t UNIT_240_AT = 104;  // and 106
inline constexpr std::uint16_t UNIT_240 = 240;
inline constexpr std::size_t UNIT_DURATION_AT = 108;
inline constexpr std::uint16_t UNIT_ANCHOR_X = 70;  // where the files seen have the anchor
inline constexpr std::uint16_t UNIT_ANCHOR_Y = 55;

// The 128-byte file header as read. The player keeps two values of its own in
// the reserved bytes once the file is accepted: the open file's handle at 26
// and the file offset of the second frame record at 28.
struct FliHeader {
    std::uint8_t bytes[FLI_HEADER_SIZE];
};
static_assert(sizeof(FliHeader) == 128);

inline std::uint32_t header_size(const FliHeader& h) { return get_u32(h.bytes + 0); }
inline std::uint16_t header_magic(const FliHeader& h) { return get_u16(h.bytes + 4); }
inline std::int16_t header_frames(const FliHeader& h) { return get_i16(h.bytes + 6); }
inline std::uint16_t header_width(const FliHeader& h) { return get_u16(h.bytes + 8); }
inline std::uint16_t header_height(const FliHeader& h) { return get_u16(h.bytes + 10); }
inline std::uint16_t header_depth(const FliHeader& h) { return get_u16(h.bytes + 12); }
inline std::uint16_t header_flags(const FliHeader& h) { return get_u16(h.bytes + 14); }
inline std::int16_t header_speed(const FliHeader& h) { return get_i16(h.bytes + 16); }
inline std::uint16_t header_handle(const FliHeader& h) { return get_u16(h.bytes + 26); }
inline std::int32_t header_second_frame_pos(const FliHeader& h) { return get_i32(h.bytes + 28); }
inline void set_header_handle(FliHeader& h, std::uint16_t handle) { put_u16(h.bytes + 26, handle); }
inline void set_header_second_frame_pos(FliHeader& h, std::int32_t pos) {
    put_u32(h.bytes + 28, static_cast<std::uint32_t>(pos));
}

// The FLC header has the same layout for its first 16 bytes (frames and the
// sizes unsigned); its speed is 32 bits of milliseconds, and it says where
// the first two frame records lie.
inline std::uint16_t flc_frames(const FliHeader& h) { return get_u16(h.bytes + 6); }
inline std::uint32_t flc_speed_ms(const FliHeader& h) { return get_u32(h.bytes + 16); }
inline std::uint32_t flc_first_frame(const FliHeader& h) { return get_u32(h.bytes + 80); }
inline std::uint32_t flc_second_frame(const FliHeader& h) { return get_u32(h.bytes + 84); }
// Header magics of the FLIC variants whose pixels are not 8 bits (15, 16 or
// 24-bit colour); of these, only the deep pictures of 0xAF44 are read. 0xAF30
// and 0xAF31 are one editor's compressed FLIC, whose records are compressed
// as a whole.
inline constexpr std::uint16_t FLIC_COMPRESSED_MAGIC = 0xAF30;
inline constexpr std::uint16_t FLIC_COMPRESSED_MAGIC_2 = 0xAF31;
inline constexpr std::uint16_t FLIC_MAGICS_OTHER_DEPTH[] = {0xAF30, 0xAF31, 0xAF44};
// The one pixel depth read, and the largest picture side of an FLC file.
inline constexpr std::uint16_t FLC_DEPTH = 8;
inline constexpr std::uint32_t FLC_SIDE_MAX = 8192;

// The 16-byte frame header, read in place at the start of a frame record.
inline std::int32_t frame_size(const std::uint8_t* frame) { return get_i32(frame + 0); }
inline std::uint16_t frame_magic(const std::uint8_t* frame) { return get_u16(frame + 4); }
inline std::int16_t frame_chunks(const std::uint8_t* frame) { return get_i16(frame + 6); }
// FLC: the record's own duration in milliseconds where its writer set one,
// 0 for the header's speed (in FLI records a reserved word).
inline constexpr std::size_t FRAME_DELAY_OFFSET = 8;
inline std::uint16_t frame_delay(const std::uint8_t* frame) { return get_u16(frame + FRAME_DELAY_OFFSET); }

// The 6-byte chunk header; only the low 16 bits of its size move the walk on.
inline std::uint32_t chunk_size(const std::uint8_t* chunk) { return get_u32(chunk + 0); }
inline std::uint16_t chunk_type(const std::uint8_t* chunk) { return get_u16(chunk + 4); }

// A picture the decoders write into (the canvas): width x height pixels of
// one byte, bytes_per_row apart, from pixels on. Field order as the player's
// screen record has it: two unused words, width, height, bytes per row, the
// pixels, the colour map; then the area, the number of bytes addressable
// from pixels, inside which every write position wraps. The player's screen
// is mode 13h video memory: 320 x 200, 320 a row, a 65,536-byte area.
// Where the colours of a shown frame go besides the canvas's colour map:
// [payload, end) is an FLI_COLOR payload. The player's screen writes them to
// the DAC; a canvas that is never shown has none.
using ColorSink = void (*)(const std::uint8_t* payload, const std::uint8_t* end);

struct VideoScreen {
    std::uint16_t unused0;
    std::uint16_t unused1;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t bytes_per_row;
    std::uint8_t* pixels;
    std::uint8_t* color_map;           // 768 bytes
    std::uint32_t area;                // at least (height - 1) x bytes_per_row + width
    ColorSink shown_colors = nullptr;  // FLI_COLOR of a shown frame also goes here
};

// The offset one past the picture's last pixel.
inline std::uint64_t picture_end(const VideoScreen& s) {
    if (s.height == 0) return 0;
    return std::uint64_t{s.height - 1U} * s.bytes_per_row + s.width;
}

}  // namespace tw
