// SIGINT, SIGTERM and SIGHUP for the player: they end it at any point, also
// inside a call that blocks (an open of a FIFO that has no writer, a read of
// a pipe, the sleep until the next retrace), after the display has been put
// back as at the end of a show.
//
// The handler only notes the signal; the calls that block are not restarted
// after it, and each place that waits or polls asks host_end_if_signalled.
#pragma once

namespace tw {

// Installs the handlers (a signal ignored when the program started, as
// SIGHUP under nohup, stays ignored). restore puts the display back; it runs
// on the main thread, outside the handler.
void host_signals_install(void (*restore)());

// When one of the signals came: calls restore, then ends the process by that
// signal, as it would have ended without a handler. Otherwise nothing.
void host_end_if_signalled();

// Waits until fd can be read (data, or its writer gone), sleeping; a signal
// that came before or during the wait ends the process as
// host_end_if_signalled does. The signals are held while the check is made
// and let in only inside the wait itself, so none can slip between the two.
void host_wait_readable(int fd);

// For the last moments of the process, once the display is back for good: a
// signal that came already ends the process now, and from here on the signals
// end it at once, as without a handler (inside a call that never returns to
// ask, as the message box's, too).
void host_signals_release();

}  // namespace tw
