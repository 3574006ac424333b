// The player's entry: the command line into name_list, the usage banner, and
// the hand-off to the screen and the play list.
#pragma once

namespace tw {

int player_main(int argc, char** argv);

}  // namespace tw
