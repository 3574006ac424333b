#include "playback/playback.h"

#include "fli/decoder.h"
#include "fli/reader.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "playback/clock.h"

namespace tw {

std::uint16_t play_animation(const char* name, const FliHeader* header, std::int32_t count) {
    const std::int32_t speed = header_speed(*header);
    const std::uint16_t handle = header_handle(*header);
    auto deadline = static_cast<std::int32_t>(read_ticks() + static_cast<std::uint32_t>(speed));
    while (count > 0) {
        --count;
        if (file_seek(handle, header_second_frame_pos(*header), 0) < 0) return 0;
        std::int16_t frames = header_frames(*header);
        if (count == 0) --frames;
        if (frames < 1) {
            // A pass with nothing to show still looks at the keyboard once and
            // lets one retrace go by, so that Esc (or closing the window) ends
            // the show and an endless run of empty passes does not spin.
            const std::uint16_t key = poll_key();
            if (key == KEY_ESC) return 0;
            if (key == KEY_SPACE) return 1;
            wait_retrace();
            continue;
        }
        for (std::int16_t index = 1; index <= frames; ++index) {
            const std::uint16_t key = poll_key();
            if (key == KEY_ESC) return 0;
            if (key == KEY_SPACE) return 1;
            if (read_frame(name, handle, &screen, frame_buffer, 1) == 0) return 0;
            auto now = static_cast<std::int32_t>(read_ticks());
            while (now < deadline) {
                wait_retrace();
                now = static_cast<std::int32_t>(read_ticks());
            }
            deadline = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                                 static_cast<std::uint32_t>(speed));
        }
    }
    return 1;
}

}  // namespace tw
