// The machine the player runs on: video memory, the VGA ports, the BIOS video
// mode and keyboard, DOS-style files and a monotonic clock.
//
// Everything above this header is portable logic. Three implementations stand
// behind it: the SDL2/POSIX machine of the real player (platform/host), a
// headless one for tarnwick-tool and the fuzzers, and a scripted fake for the
// tests. Each program links exactly one of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// Mode 13h: 320 x 200 pixels, one byte each, row after row from the top.
inline constexpr std::uint16_t SCREEN_WIDTH = 320;
inline constexpr std::uint16_t SCREEN_HEIGHT = 200;
inline constexpr std::uint32_t SCREEN_BYTES = std::uint32_t{SCREEN_WIDTH} * SCREEN_HEIGHT;  // 64,000

// Mode 13h video memory: a 64 KiB window, the picture in its first 64,000
// bytes and 1,536 bytes that are not shown behind it.
inline constexpr std::size_t VIDEO_MEMORY_SIZE = 65536;
extern std::uint8_t video_memory[VIDEO_MEMORY_SIZE];

// VGA ports the player uses.
inline constexpr std::uint16_t PORT_DAC_WRITE_INDEX = 0x3C8;
inline constexpr std::uint16_t PORT_DAC_DATA = 0x3C9;
inline constexpr std::uint16_t PORT_INPUT_STATUS = 0x3DA;
inline constexpr std::uint8_t STATUS_VERTICAL_RETRACE = 0x08;

void machine_port_write(std::uint16_t port, std::uint8_t value);
// A read of the input status port outside a retrace may block until the next
// retrace begins (the real machine sleeps there instead of spinning).
std::uint8_t machine_port_read(std::uint16_t port);

// BIOS video mode (INT 10h functions 00h and 0Fh).
inline constexpr std::uint8_t VIDEO_MODE_TEXT = 0x03;
inline constexpr std::uint8_t VIDEO_MODE_13H = 0x13;
void machine_set_video_mode(std::uint8_t mode);
std::uint8_t machine_get_video_mode();

// BIOS keyboard (INT 16h functions 01h and 00h): whether a key is waiting, and
// taking the next key out of the buffer. machine_read_key is only called after
// machine_key_waiting said yes; with nothing waiting it gives 0. Key codes are
// the BIOS's: scan code in the high byte, character code in the low byte.
inline constexpr std::uint16_t KEY_ESC = 0x011B;
inline constexpr std::uint16_t KEY_SPACE = 0x3920;
bool machine_key_waiting();
std::uint16_t machine_read_key();

// DOS-style files. Handles are never 0 for an open file. A read moves up to
// count bytes and gives the number moved (short only at the end of the file),
// or -1 when the read fails. A seek gives the new position from the start of
// the file, or -1. The size is the file's length in bytes, or -1 when the
// machine cannot tell.
std::uint16_t machine_file_open(const char* name);
// Why the last open failed, as the host's error number (errno on POSIX), or 0
// when the machine cannot tell.
int machine_file_open_error();
void machine_file_close(std::uint16_t handle);
std::int32_t machine_file_read(std::uint16_t handle, void* buffer, std::uint16_t count);
std::int64_t machine_file_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin);
std::int64_t machine_file_size(std::uint16_t handle);

// The system timer's input clock and the divisor of the player's fast tick:
// about 70.344 ticks a second (1/70.344 s, about 14.216 ms, a tick).
inline constexpr std::uint32_t TIMER_INPUT_HZ = 1193182;
inline constexpr std::uint32_t FAST_TIMER_DIVISOR = 0x4242;  // 16,962

// Monotonic time in nanoseconds; never goes backwards, never touches the
// host's own clock.
std::uint64_t machine_now_ns();

// A line the player has just printed for its user, without the newline: the
// usage banner, a file skipped, or the message that ends the show. A machine
// on a desktop may show it there too (the SDL2 machine does, in a message box
// once the display is back, when TARNWICK_MESSAGE_BOX or the desktop program
// asks it to); the others ignore it. A hint is no printed line but advice a
// box may add below them (what converts a file the player refuses, what tells
// where a damaged file is damaged). What is printed and the exit status never
// depend on it.
enum class MessageKind : std::uint8_t { usage, skipped, stopped, hint };
void machine_note_message(MessageKind kind, const char* text);

// The animation named (as it was given) has opened and starts playing: a
// machine with a window names it in the title.
void machine_note_animation(const char* name);

}  // namespace tw
