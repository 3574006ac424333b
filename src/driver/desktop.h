// The desktop program's show (tarnwick-desktop): the player's show of the
// files named, and again of each set of files the user drops on the window
// (or chooses to open) while it runs, until the window is closed or Esc ends
// a show.
#pragma once

namespace tw {

// Plays the names given (at least one) as the player plays its command line;
// a drop ends the show under way and starts one of the files dropped. Gives
// 0, or 1 when the screen could not be opened.
int desktop_show(int count, const char* const* names);

}  // namespace tw
