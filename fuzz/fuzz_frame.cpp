// Arbitrary bytes as one frame record, decoded the way read_frame hands a
// record to decode_frame: in frame_buffer, onto the screen (video memory and
// color_map), shown. The record holds the bytes given, at most 65,058.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fli/decoder.h"
#include "fli/vga_screen.h"
#include "fuzz_common.h"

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
    return 0;
}
