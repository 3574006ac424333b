// What the frame walk met, for a caller who asks (tarnwick-tool): each chunk
// it walked, and each oddity of a record with the offset, from the record's
// first byte, of the chunk it was found in. The player passes no sink and the
// decoders then do no work for it.
#pragma once

#include <cstdint>

namespace tw {

enum class Note : std::uint8_t {
    chunk,               // a chunk was walked; value: its type
    chunk_size_high,     // its size field is above what the walk uses of it (65,535 for FLI)
    chunk_size_zero,     // the part of its size the walk uses is 0: the walk ends with it
    chunk_past_record,   // its size field reaches past the end of the record
    chunks_missing,      // the walk ended before the chunk count; value: the chunks walked
    data_past_chunk,     // a packet's bytes run past the chunk: what is there was applied
    pixels_outside,      // a line's packets reach past the picture's last pixel
    short_copy,          // a whole-picture copy holds fewer bytes than the picture
    colors_past_255,     // colours past index 255, dropped
    lines_past_picture,  // a line delta's skips or lines go past the last line: the chunk ends
    undefined_opcode,    // an opcode word that means nothing; value: the word. The chunk ends
};

struct NoteSink {
    void (*note)(void* context, Note what, std::uint32_t offset, std::uint32_t value);
    void* context;
};

// Where a decoder's notes go: the sink, or none, and its chunk's offset.
struct ChunkNotes {
    const NoteSink* sink;
    std::uint32_t offset;
};

inline void note(const ChunkNotes& notes, Note what, std::uint32_t value = 0) {
    if (notes.sink != nullptr) notes.sink->note(notes.sink->context, what, notes.offset, value);
}

}  // namespace tw
