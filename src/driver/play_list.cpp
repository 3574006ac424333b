/*
 * Plays the names in rounds: a file that opens is played and closed, one that doesn't counts as a
 * failure, and the totals decide whether another round starts.
 */
#include "driver/play_list.h"

#include <cstdint>

#include "driver/animation.h"
#include "driver/names.h"
#include "fli/vga_screen.h"
#include "platform/video_keys.h"
#include "playback/playback.h"

namespace tw {

void play_all() {
    if (name_list == nullptr) return;
    // A lone file gets its repeats inside play_animation; with several, one pass lets the round
    // move on.
    const std::int32_t passes = name_list->next == nullptr ? 1000000 : 1;
    FliHeader header{};
    std::uint16_t last_result = 1;
    for (;;) {
        std::int16_t failures = 0;
        std::int16_t visited = 0;
        for (NameNode* node = name_list; node != nullptr; node = node->next) {
            if (open_animation(node->name, &header, &screen, frame_buffer) != 0) {
                last_result = play_animation(node->name, &header, passes);
                if (last_result == PLAY_SHORT_READ) stop_on_record(node->name, RecordStatus::short_read);
                if (last_result == PLAY_DAMAGED) stop_on_record(node->name, RecordStatus::damaged);
                close_animation(&header);
                if (last_result == 0) {
                    ++failures;
                    break;
                }
                ++visited;
            } else {
                ++failures;
                if (poll_key() == KEY_ESC) return;
                ++visited;
            }
        }
        // With three names, three failed opens end the show here, while one failure goes round
        // again.
        if (failures >= visited) return;
        if (failures > 5) return;
        // A result of 0 breaks off the round, but files visited before it can keep the failures
        // below visited.
        if (last_result == 0) return;
    }
}

}  // namespace tw
