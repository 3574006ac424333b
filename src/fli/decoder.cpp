// How damaged or sloppy records are decoded. Everything that is there is
// applied; nothing outside the record's bytes is read and nothing outside video
// memory or the colour map is written:
//  - The walk knows where the record ends. A chunk whose 6-byte header does not
//    fit before that end ends the walk.
//  - A chunk's payload runs from its offset 6 to its size (low 16 bits) or to
//    the end of the record, whichever comes first: a chunk whose size claims
//    more than the record holds is decoded as far as its data goes. The
//    decoders read only inside the payload; a packet whose bytes are not all
//    there ends the chunk, keeping what was applied (the bytes of a cut-off
//    literal run that are present are still copied).
//  - A chunk whose size has low 16 bits of 0 would keep the walk on itself and
//    be applied again for every remaining count. Its payload runs to the end of
//    the record. Every chunk type writes only values taken from its own
//    payload, so applying it again changes nothing: it is applied once and the
//    walk ends there.
//  - Pixel positions wrap inside the canvas's area (on the player's screen:
//    16-bit offsets in the 64 KiB video memory window); a block that would
//    cross its end is split.
//  - Colour indices above 255 are dropped.
//  - An FLI_BLACK that follows another FLI_BLACK with no pixel chunk between
//    them finds the screen black already and is passed over.
// Bounding each chunk by its own size also bounds the work of a record: the
// payloads of successive chunks never overlap, so the payload-driven chunks
// cost at most a few million pixel writes however they are laid out. FLI_BLACK
// reads no payload; passing over repeats of it leaves, at worst, one clear for
// each pixel chunk of the record (about 7,200 in 65,041 bytes when chunk
// headers overlap).
#include "fli/decoder.h"

#include "fli/colors.h"
#include "fli/flc_pixels.h"
#include "fli/pixels.h"

namespace tw {
namespace {

// The colours of an FLI_COLOR or COLOR_256 payload into a 768-byte colour
// map, as they stand.
void colors_to_map(Payload in, const ChunkNotes& notes, std::uint8_t* map) {
    walk_colors(in, notes, [map](unsigned index, const std::uint8_t* rgb) {
        map[3 * index] = rgb[0];
        map[3 * index + 1] = rgb[1];
        map[3 * index + 2] = rgb[2];
    });
}

constexpr ChunkNotes NO_NOTES{nullptr, 0};

const ChunkKind FLI_KINDS[] = {
    {FLI_COLOR, ChunkEffect::colors, decode_fli_color}, {FLI_LC, ChunkEffect::pixels, decode_fli_lc},
    {FLI_BLACK, ChunkEffect::clear, decode_fli_black},  {FLI_BRUN, ChunkEffect::pixels, decode_fli_brun},
    {FLI_COPY, ChunkEffect::pixels, decode_fli_copy},
};

// PSTAMP (a thumbnail of the animation) and unknown types are passed over.
const ChunkKind FLC_KINDS[] = {
    {COLOR_256, ChunkEffect::colors, decode_color_256}, {DELTA_FLC, ChunkEffect::pixels, decode_delta_flc},
    {FLI_COLOR, ChunkEffect::colors, decode_color_64},  {FLI_LC, ChunkEffect::pixels, decode_flc_lc},
    {FLI_BLACK, ChunkEffect::clear, decode_flc_black},  {FLI_BRUN, ChunkEffect::pixels, decode_flc_brun},
    {FLI_COPY, ChunkEffect::pixels, decode_flc_copy},
};

const ChunkKind* find_kind(const ChunkTable& table, std::uint16_t type) {
    for (std::size_t i = 0; i < table.count; ++i) {
        if (table.kinds[i].type == type) return &table.kinds[i];
    }
    return nullptr;
}

}  // namespace

const ChunkTable FLI_CHUNKS = {FLI_KINDS, sizeof FLI_KINDS / sizeof FLI_KINDS[0], 0xFFFF};
const ChunkTable FLC_CHUNKS = {FLC_KINDS, sizeof FLC_KINDS / sizeof FLC_KINDS[0], 0xFFFFFFFF};

void store_colors(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* map) {
    colors_to_map(Payload{payload, end}, NO_NOTES, map);
}

// The canvas's colour sink first (on the player's screen: the DAC) when the
// frame is shown, then the colour map, both from the same payload; the notes
// come from the second walk, which every frame makes.
void decode_fli_color(const ChunkCall& call) {
    if (call.show != 0 && call.s->shown_colors != nullptr)
        call.s->shown_colors(call.payload.at, call.payload.end);
    colors_to_map(call.payload, call.notes, call.s->color_map);
}

void decode_color_256(const ChunkCall& call) { colors_to_map(call.payload, call.notes, call.s->color_map); }

void decode_color_64(const ChunkCall& call) {
    std::uint8_t* map = call.s->color_map;
    walk_colors(call.payload, call.notes, [map](unsigned index, const std::uint8_t* rgb) {
        for (unsigned k = 0; k < 3; ++k) {
            const auto v = static_cast<std::uint8_t>(rgb[k] & 0x3F);
            map[3 * index + k] = static_cast<std::uint8_t>((v << 2) | (v >> 4));
        }
    });
}

void decode_delta_flc(const ChunkCall& call) { delta_flc(*call.s, call.payload, call.notes); }
void decode_flc_brun(const ChunkCall& call) { byte_run_by_width(*call.s, call.payload, call.notes); }
void decode_flc_black(const ChunkCall& call) { clear_picture(*call.s); }
void decode_flc_lc(const ChunkCall& call) { line_delta_by_width(*call.s, call.payload, call.notes); }
void decode_flc_copy(const ChunkCall& call) { copy_by_width(*call.s, call.payload, call.notes); }

void walk_frame(const ChunkTable& table, VideoScreen* s, const std::uint8_t* frame, std::uint32_t length,
                std::uint16_t show, const NoteSink* notes) {
    if (length < FRAME_HEADER_SIZE) return;
    const std::uint8_t* const record_end = frame + length;
    const std::uint8_t* chunk = frame + FRAME_HEADER_SIZE;
    const std::int16_t count = frame_chunks(frame);
    bool black = false;  // the canvas is known to be all colour 0
    std::int16_t walked = 0;
    for (; walked < count; ++walked) {
        if (record_end - chunk < static_cast<std::ptrdiff_t>(CHUNK_HEADER_SIZE)) break;
        const std::uint32_t field = chunk_size(chunk);
        const std::uint32_t step = field & table.size_mask;
        const auto left = static_cast<std::uint32_t>(record_end - chunk);
        const std::uint16_t type = chunk_type(chunk);
        const ChunkNotes chunk_notes{notes, static_cast<std::uint32_t>(chunk - frame)};
        if (notes != nullptr) {
            note(chunk_notes, Note::chunk, type);
            if (field > table.size_mask) note(chunk_notes, Note::chunk_size_high);
            if (step == 0) note(chunk_notes, Note::chunk_size_zero);
            if (field > left) note(chunk_notes, Note::chunk_past_record);
        }
        const std::uint8_t* payload = chunk + CHUNK_HEADER_SIZE;
        const std::uint8_t* end = record_end;
        if (step != 0 && left > step) end = chunk + step;
        if (end < payload) end = payload;

        const ChunkKind* kind = find_kind(table, type);
        if (kind != nullptr) {  // unknown types, 14 included, are passed over by their size
            const bool skip = kind->effect == ChunkEffect::clear && black;
            if (!skip) kind->decode(ChunkCall{s, Payload{payload, end}, show, chunk_notes});
            if (kind->effect == ChunkEffect::clear) black = true;
            if (kind->effect == ChunkEffect::pixels) black = false;
        }
        // A size of 0 would apply the chunk again for every remaining count and
        // write the same again; one past the record would start the next chunk
        // outside it.
        if (step == 0 || left <= step) {
            ++walked;
            break;
        }
        chunk += step;
    }
    if (notes != nullptr && walked < count) {
        note(ChunkNotes{notes, static_cast<std::uint32_t>(chunk - frame)}, Note::chunks_missing,
             static_cast<std::uint32_t>(walked));
    }
}

}  // namespace tw
