#include "playback/playback.h"

#include "fli/reader.h"
#include "fli/vga_screen.h"
#include "platform/files.h"
#include "platform/video_keys.h"
#include "playback/clock.h"

namespace tw {

std::uint16_t play_animation(const char* /*name*/, const FliHeader* header, std::int32_t count) {
    const std::int32_t speed = header_speed(*header);
    const std::uint16_t handle = header_handle(*header);
    auto deadline = static_cast<std::int32_t>(read_ticks() + static_cast<std::uint32_t>(speed));
    while (count > 0) {
        --count;
        if (file_seek(handle, header_second_frame_pos(*header), 0) < 0) return PLAY_END_SHOW;
        std::int16_t frames = header_frames(*header);
        if (count == 0) --frames;
        if (frames < 1) {
            // A pass with nothing to show still looks at the keyboard once and
            // lets one retrace go by, so that Esc (or closing the window) ends
            // the show and an endless run of empty passes does not spin.
            const std::uint16_t key = poll_key();
            if (key == KEY_ESC) return PLAY_END_SHOW;
            if (key == KEY_SPACE) return PLAY_GO_ON;
            wait_retrace();
            continue;
        }
        for (std::int16_t index = 1; index <= frames; ++index) {
            const std::uint16_t key = poll_key();
            if (key == KEY_ESC) return PLAY_END_SHOW;
            if (key == KEY_SPACE) return PLAY_GO_ON;
            switch (next_frame(handle, &screen, frame_buffer, 1)) {
                case RecordStatus::ok:
                    break;
                case RecordStatus::short_read:
                    return PLAY_SHORT_READ;
                case RecordStatus::damaged:
                    return PLAY_DAMAGED;
            }
            auto now = static_cast<std::int32_t>(read_ticks());
            while (now < deadline) {
                wait_retrace();
                now = static_cast<std::int32_t>(read_ticks());
            }
            deadline = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                                 static_cast<std::uint32_t>(speed));
        }
    }
    return PLAY_GO_ON;
}

}  // namespace tw
