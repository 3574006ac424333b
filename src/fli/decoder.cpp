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
//  - Pixel positions are 16-bit offsets in the 64 KiB video memory window and
//    wrap inside it; a block that would cross its end is split in two.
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

#include "fli/pixels.h"
#include "platform/machine.h"
#include "platform/video_keys.h"

namespace tw {
namespace {

// Walks the packets of an FLI_COLOR payload and hands each colour whose index
// is 255 or less to apply(index, rgb).
template <typename Apply>
inline void walk_colors(const std::uint8_t* p, const std::uint8_t* end, Apply apply) {
    if (end - p < 2) return;
    std::uint16_t packets = get_u16(p);
    p += 2;
    unsigned index = 0;
    for (; packets != 0; --packets) {
        if (end - p < 2) return;
        index += p[0];
        unsigned count = p[1] == 0 ? 256U : p[1];
        p += 2;
        const auto whole = static_cast<unsigned>((end - p) / 3);
        const bool cut = whole < count;
        if (cut) count = whole;
        for (unsigned i = 0; i < count; ++i, ++index, p += 3) {
            if (index <= 255) apply(index, p);
        }
        if (cut) return;
    }
}

}  // namespace

void store_colors(const std::uint8_t* payload, const std::uint8_t* end, std::uint8_t* map) {
    walk_colors(payload, end, [map](unsigned index, const std::uint8_t* rgb) {
        map[3 * index] = rgb[0];
        map[3 * index + 1] = rgb[1];
        map[3 * index + 2] = rgb[2];
    });
}

void load_colors_to_dac(const std::uint8_t* payload, const std::uint8_t* end) {
    walk_colors(payload, end, [](unsigned index, const std::uint8_t* rgb) {
        machine_port_write(PORT_DAC_WRITE_INDEX, static_cast<std::uint8_t>(index));
        machine_port_write(PORT_DAC_DATA, rgb[0]);
        machine_port_write(PORT_DAC_DATA, rgb[1]);
        machine_port_write(PORT_DAC_DATA, rgb[2]);
    });
}

void decode_frame(VideoScreen* s, const std::uint8_t* frame, std::uint32_t length, std::uint16_t show) {
    if (show != 0) wait_retrace();
    if (length < FRAME_HEADER_SIZE) return;
    const std::uint8_t* const record_end = frame + length;
    const std::uint8_t* chunk = frame + FRAME_HEADER_SIZE;
    const std::int16_t count = frame_chunks(frame);
    bool black = false;  // the screen is known to be all colour 0
    for (std::int16_t i = 0; i < count; ++i) {
        if (record_end - chunk < static_cast<std::ptrdiff_t>(CHUNK_HEADER_SIZE)) return;
        const auto step = static_cast<std::uint16_t>(chunk_size(chunk));
        const std::uint8_t* payload = chunk + CHUNK_HEADER_SIZE;
        const std::uint8_t* end = record_end;
        if (step != 0 && record_end - chunk > step) end = chunk + step;
        if (end < payload) end = payload;

        switch (chunk_type(chunk)) {
            case FLI_COLOR:
                if (show != 0) load_colors_to_dac(payload, end);
                store_colors(payload, end, s->color_map);
                break;
            case FLI_LC:
                decode_line_delta(payload, end, s->pixels);
                black = false;
                break;
            case FLI_BLACK:
                if (!black) clear_frame(s);
                black = true;
                break;
            case FLI_BRUN:
                decode_byte_run(payload, end, s->pixels, s->height);
                black = false;
                break;
            case FLI_COPY: {
                black = false;
                const auto have = static_cast<std::uint32_t>(end - payload);
                if (have >= SCREEN_BYTES) {
                    copy_words(payload, s->pixels, SCREEN_BYTES / 2);
                } else {
                    copy_words(payload, s->pixels, static_cast<std::uint16_t>(have / 2));
                    if (have % 2 != 0) s->pixels[have - 1] = payload[have - 1];
                }
                break;
            }
            default:
                break;  // unknown types, 14 included, are passed over by their size
        }
        if (step == 0) return;                   // every further application would write the same again
        if (record_end - chunk <= step) return;  // the next chunk would start past the record
        chunk += step;
    }
}

}  // namespace tw
