/*
 * Takes over display and timer for a show and gives them back; the saved mode and the hook flag
 * tell screen_close what to undo, also when stop_with_message calls it.
 */
#include "driver/session.h"

#include <cstdio>

#include "driver/stop.h"
#include "fli/format.h"
#include "platform/messages.h"
#include "platform/video_keys.h"
#include "playback/clock.h"

namespace tw {

std::uint16_t saved_video_mode = 0;
std::uint8_t timer_hooked = 0;

std::uint16_t screen_open() {
    saved_video_mode = get_video_mode();
    set_video_mode(VIDEO_MODE_13H);
    if (get_video_mode() != VIDEO_MODE_13H) {
        std::puts("Couldn't get a 320x200 256 color VGA screen");
        echo_message(MessageKind::stopped, "Couldn't get a 320x200 256 color VGA screen");
        return 0;
    }
    frame_buffer = static_cast<std::uint8_t*>(alloc_or_stop(FRAME_BUFFER_SIZE));
    hook_timer_interrupt();
    set_fast_timer();
    // Set only after the hook, so a stop in the allocation above restores the mode but leaves the
    // timer alone.
    timer_hooked = 1;
    return 1;
}

void screen_close() {
    set_video_mode(saved_video_mode);
    if (timer_hooked != 0) restore_timer();
}

}  // namespace tw
