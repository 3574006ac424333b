// The packets of an FLI_COLOR or COLOR_256 payload, walked for the colour
// decoders (fli/decoder.cpp) and the player's DAC writer (fli/vga_screen.cpp),
// inside the fli layer only.
#pragma once

#include "fli/format.h"
#include "fli/notes.h"
#include "fli/payload.h"

namespace tw {

// Walks the packets of an FLI_COLOR payload and hands each colour whose index
// is 255 or less to apply(index, rgb).
template <typename Apply>
void walk_colors(Payload in, const ChunkNotes& notes, Apply apply) {
    const std::uint8_t* head = payload_take(in, 2);
    if (head == nullptr) {
        note(notes, Note::data_past_chunk);
        return;
    }
    bool past_255 = false;
    unsigned index = 0;
    for (std::uint16_t packets = get_u16(head); packets != 0; --packets) {
        const std::uint8_t* packet = payload_take(in, 2);
        if (packet == nullptr) {
            note(notes, Note::data_past_chunk);
            break;
        }
        index += packet[0];
        const unsigned count = packet[1] == 0 ? 256U : packet[1];
        std::size_t got = 0;
        const std::uint8_t* rgb = payload_take_up_to(in, std::size_t{count} * 3, &got);
        const auto whole = static_cast<unsigned>(got / 3);
        for (unsigned i = 0; i < whole; ++i, ++index, rgb += 3) {
            if (index <= 255) apply(index, rgb);
        }
        if (whole < count) {
            note(notes, Note::data_past_chunk);
            break;
        }
        if (index > 256) past_255 = true;
    }
    if (past_255) note(notes, Note::colors_past_255);
}

}  // namespace tw
