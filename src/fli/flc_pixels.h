// The pixel chunks of FLC files, onto a canvas of any size (a VideoScreen
// whose area is its picture). Each clips its packets at the end of their
// line. On an FLC canvas the two leading words of the record, which nothing
// else reads, hold the rows written since the last clear ([unused0,
// unused1), empty on a new canvas, which is all 0), so that a clear costs no
// more than what was written: a record of many clears stays cheap on a large
// picture.
//
// DELTA_FLC is the word-oriented line delta. Per line, opcode words come first: a line skip (top bits 11, a
// negative count), the last pixel of an odd-width line (top bits 10, the
// pixel in the low byte), and the packet count (top bits 00), which ends
// them. Each packet is a column skip byte and a signed word count: above 0,
// that many 2-byte words follow and are copied; below 0, one word follows and
// is written -count times.
#pragma once

#include <cstdint>

#include "fli/format.h"
#include "fli/notes.h"
#include "fli/payload.h"

namespace tw {

enum class DeltaStop : std::uint8_t {
    done,        // every line of the count decoded
    cut,         // the payload ends inside an opcode or packet: what was there is applied
    skip_past,   // line skips or the line count go past the picture's last line
    bad_opcode,  // an opcode word with top bits 01, which means nothing
};

struct DeltaResult {
    DeltaStop stop = DeltaStop::done;
    bool clipped = false;              // a packet reached past its line's end: cut at the line's end
    const std::uint8_t* at = nullptr;  // where it stopped (not done)
    std::uint16_t opcode = 0;          // bad_opcode: the word
};

// Applies the payload [p, end) to the canvas s (its width, height, bytes per
// row and pixels). Reads only inside the payload and writes only inside the
// picture, checking once per opcode or packet.
DeltaResult decode_delta_flc(const std::uint8_t* p, const std::uint8_t* end, VideoScreen& s);
// The same with what it met told to the notes.
void delta_flc(VideoScreen& s, Payload in, const ChunkNotes& notes);
// What a line delta met, told to the notes.
void note_delta(const DeltaResult& r, const ChunkNotes& notes);

// FLI_BRUN in an FLC file: a line ends when its packets have covered the
// picture's width. Its packet count byte is a leftover of FLI that lines of
// more than 255 packets overflow, so it is read and not used. A packet that
// reaches past the line's end is cut there.
void byte_run_by_width(VideoScreen& s, Payload in, const ChunkNotes& notes);

// FLI_LC in an FLC file: the same packets, each line a row of the canvas,
// packets cut at the line's end; a line below the picture ends the chunk.
void line_delta_by_width(VideoScreen& s, Payload in, const ChunkNotes& notes);

// FLI_COPY in an FLC file: width x height bytes as far as the payload goes.
void copy_by_width(VideoScreen& s, Payload in, const ChunkNotes& notes);

// FLI_BLACK in an FLC file: every pixel of the picture to 0, an odd last one
// included (the player's word clear leaves an odd last byte alone).
void clear_picture(VideoScreen& s);

}  // namespace tw
