// The frame decoder: walks the chunks of one frame record held in memory, once,
// and applies each through the decoder its type has in a chunk table: colours
// to the DAC and the colour map, pixels to the canvas. Given a note sink, the
// walk also tells it what it met (fli/notes.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fli/format.h"
#include "fli/notes.h"
#include "fli/payload.h"

namespace tw {

// What a chunk's decoder is handed: the canvas, the chunk's payload (its bytes
// after the 6-byte header, as far as the chunk and the record go), whether the
// frame is shown, and where its notes go.
struct ChunkCall {
    VideoScreen* s;
    Payload payload;
    std::uint16_t show;
    ChunkNotes notes;
};
using ChunkDecoder = void (*)(const ChunkCall& call);

// What a chunk does to the canvas, for the walk's bookkeeping: a clear that
// follows another clear with no pixel chunk between them is passed over.
enum class ChunkEffect : std::uint8_t { colors, pixels, clear };

// One row of a chunk table: a type and its decoder.
struct ChunkKind {
    std::uint16_t type;
    ChunkEffect effect;
    ChunkDecoder decode;
};

// The chunk types a walk acts on (every other type is passed over by its
// size) and how much of a chunk's size field moves the walk on.
struct ChunkTable {
    const ChunkKind* kinds;
    std::size_t count;
    std::uint32_t size_mask;  // 0xFFFF: the low 16 bits
};

// The FLI chunk types as the player acts on them.
extern const ChunkTable FLI_CHUNKS;
// The chunk types of FLC files, onto a canvas of the file's size with 8-bit
// colours in its colour map (tarnwick-tool; never shown): the 32-bit size
// moves the walk on.
extern const ChunkTable FLC_CHUNKS;

// Applies every chunk of the frame record [frame, frame + length) that the
// table knows. length is the number of bytes of the record actually held (16
// or more); nothing outside them is read. With show nonzero the frame is
// displayed: its FLI_COLOR chunks also go to the canvas's colour sink, if it
// has one. The walk never waits and touches nothing but the canvas, so any
// number of walks on canvases of their own run side by side. notes may be
// null.
void walk_frame(const ChunkTable& table, VideoScreen* s, const std::uint8_t* frame, std::uint32_t length,
                std::uint16_t show, const NoteSink* notes);
// FLI_COLOR payload [payload, end) into a 768-byte colour map.
void store_colors(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* map);

// The FLI decoders as chunk decoders, for tables of other variants.
void decode_fli_color(const ChunkCall& call);
void decode_fli_lc(const ChunkCall& call);
void decode_fli_black(const ChunkCall& call);
void decode_fli_brun(const ChunkCall& call);
void decode_fli_copy(const ChunkCall& call);

// The FLC decoders (fli/flc_pixels.h): COLOR_256 (8-bit colours), FLI_COLOR in
// an FLC file (its 6-bit colours widened to 8 bits), DELTA_FLC, and the FLI
// pixel chunks with lines of the picture's width, packets cut at a line's end
// (FLI_BRUN's lines end by the width, not its packet count), every pixel
// cleared by FLI_BLACK.
void decode_color_256(const ChunkCall& call);
void decode_color_64(const ChunkCall& call);
void decode_delta_flc(const ChunkCall& call);
void decode_flc_brun(const ChunkCall& call);
void decode_flc_black(const ChunkCall& call);
void decode_flc_lc(const ChunkCall& call);
void decode_flc_copy(const ChunkCall& call);

}  // namespace tw
