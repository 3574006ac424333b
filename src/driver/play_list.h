// The play-list loop: cycles over name_list until Esc or too many failures.
#pragma once

namespace tw {

void play_all();

}  // namespace tw
