// Arbitrary bytes as one frame record, decoded the way read_frame hands a
// record to decode_frame: in frame_buffer, onto the screen (video memory and
// color_map), shown. The record holds the bytes given, at most 65,058. Then
// the same record once more through the walk with a note sink, as
// tarnwick-tool decodes it: the notes must point inside the record, and the
// picture and the colours must come out exactly as without them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fli/decoder.h"
#include "fli/vga_screen.h"
#include "fuzz_common.h"

namespace {

struct Seen {
    std::uint32_t held;
};

void take_note(void* context, tw::Note /*what*/, std::uint32_t offset, std::uint32_t /*value*/) {
    if (offset > static_cast<const Seen*>(context)->held) __builtin_trap();
}

std::uint8_t first_pixels[tw::VIDEO_MEMORY_SIZE];
std::uint8_t first_colors[sizeof tw::color_map];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    std::uint8_t* buffer = fuzz::player_frame_buffer();
    const std::size_t held = size < FRAME_BUFFER_SIZE ? size : FRAME_BUFFER_SIZE;
    fuzz::reset_state();
    fuzz::unpoison(buffer);
    if (held != 0) std::memcpy(buffer, data, held);
    fuzz::poison_tail(buffer, held);
    decode_frame(&screen, buffer, static_cast<std::uint32_t>(held), 1);
    fuzz::unpoison(buffer);
    fuzz::check_dac_matches_color_map();

    std::memcpy(first_pixels, video_memory, sizeof first_pixels);
    std::memcpy(first_colors, color_map, sizeof first_colors);
    fuzz::reset_state();
    Seen seen{static_cast<std::uint32_t>(held)};
    const NoteSink sink{take_note, &seen};
    fuzz::poison_tail(buffer, held);
    walk_frame(FLI_CHUNKS, &screen, buffer, static_cast<std::uint32_t>(held), 1, &sink);
    fuzz::unpoison(buffer);
    if (std::memcmp(first_pixels, video_memory, sizeof first_pixels) != 0) __builtin_trap();
    if (std::memcmp(first_colors, color_map, sizeof first_colors) != 0) __builtin_trap();
    return 0;
}
