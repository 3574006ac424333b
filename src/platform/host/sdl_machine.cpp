// The player's machine: an SDL2 window stands in for VGA mode 13h, SDL key
// events for the BIOS keyboard, POSIX descriptors for DOS files and the
// monotonic clock for the timer (posix_machine_files.cpp, posix_machine.cpp).
//
// The input status port follows mode 13h's refresh timing (retrace_timing.h):
// a read during a retrace reports it at once; outside one it sleeps until the
// next retrace begins, so waiting for the retrace costs no CPU. The window
// (sdl_window.h) shows what video memory and the DAC hold at the start of a
// retrace, and is redrawn only when one of them (or the window itself) changed
// since the last time. Keys reach the BIOS keyboard buffer through the key
// mapping (sdl_keys.h).
#include <time.h>

#include <cerrno>
#include <cstdio>

#include "platform/host/sdl_machine.h"
#include "platform/host/sdl_window.h"
#include "platform/host/signals.h"
#include "platform/key_buffer.h"
#include "platform/machine.h"
#include "platform/retrace_timing.h"
#include "platform/vga_dac.h"

namespace tw {

std::uint8_t video_memory[VIDEO_MEMORY_SIZE] = {};

namespace {

VgaDac dac{};
std::uint8_t video_mode = VIDEO_MODE_TEXT;
SdlWindow display{};
KeyBuffer keyboard{};
std::uint64_t origin_ns = 0;     // start of refresh 0
std::uint64_t last_retrace = 0;  // refresh whose retrace was last handled

void sleep_until(std::uint64_t when_ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(when_ns / NS_PER_SECOND);
    ts.tv_nsec = static_cast<long>(when_ns % NS_PER_SECOND);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) host_end_if_signalled();
}

// The start of a retrace: the window takes what video memory and the DAC hold
// now, if that differs from what it shows.
void begin_retrace(std::uint64_t refresh) {
    last_retrace = refresh;
    sdl_window_pump(display, keyboard);
    if (sdl_window_outdated(display, video_memory, dac)) sdl_window_present(display, video_memory, dac);
}

// Whether the display is in a retrace now; a retrace begun since the last
// look is taken as its start.
bool catch_up_with_retrace() {
    const std::uint64_t lines = lines_since(origin_ns, machine_now_ns());
    const std::uint64_t refresh = refresh_of(lines);
    if (refresh != last_retrace) begin_retrace(refresh);
    return in_retrace(lines);
}

std::uint8_t read_input_status() {
    if (display.window == nullptr) return STATUS_VERTICAL_RETRACE;
    if (catch_up_with_retrace()) return STATUS_VERTICAL_RETRACE;
    const std::uint64_t next = refresh_of(lines_since(origin_ns, machine_now_ns())) + 1;
    sleep_until(refresh_start_ns(origin_ns, next));
    begin_retrace(next);
    return STATUS_VERTICAL_RETRACE;
}

}  // namespace

void sdl_machine_present() {
    if (display.window == nullptr) return;
    sdl_window_present(display, video_memory, dac);
}

void machine_note_animation(const char* name) { sdl_window_name_file(display, name); }

void machine_port_write(std::uint16_t port, std::uint8_t value) {
    if (port == PORT_DAC_WRITE_INDEX) dac_write_index(dac, value);
    if (port == PORT_DAC_DATA) dac_write_data(dac, value);
}

std::uint8_t machine_port_read(std::uint16_t port) {
    return port == PORT_INPUT_STATUS ? read_input_status() : 0xFF;
}

// Mode 13h is the window; every other mode is the terminal the player was
// started from, so setting one closes the window.
void machine_set_video_mode(std::uint8_t mode) {
    if (mode == VIDEO_MODE_13H) {
        const bool was_open = display.window != nullptr;
        if (!sdl_window_open(display)) {
            // The standard-output line of a refused mode follows; this says why.
            std::fprintf(
                stderr,
                "tarnwick: no window: %s. The player needs a graphical session: run it on a desktop, "
                "set DISPLAY, or try it under Xvfb (xvfb-run -a tarnwick FILE.FLI).\n",
                display.failure);
            return;
        }
        if (!was_open) {
            origin_ns = machine_now_ns();
            last_retrace = 0;
        }
        video_mode = mode;
        return;
    }
    sdl_window_close(display);
    video_mode = mode;
}

std::uint8_t machine_get_video_mode() { return video_mode; }

// A closed window stands for Esc, ahead of the keys already waiting.
bool machine_key_waiting() {
    host_end_if_signalled();
    if (display.window != nullptr) {
        sdl_window_pump(display, keyboard);
        catch_up_with_retrace();
    }
    return display.closing || !key_buffer_empty(keyboard);
}

std::uint16_t machine_read_key() {
    if (display.closing) return KEY_ESC;
    return key_buffer_pop(keyboard);
}

}  // namespace tw
