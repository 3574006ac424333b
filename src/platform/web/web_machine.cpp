// The player's machine in a web browser, compiled to WebAssembly: a <canvas>
// stands in for VGA mode 13h, the page's key events for the BIOS keyboard, the
// browser's in-memory file system for DOS files and emscripten_get_now() for
// the timer.
//
// The display follows mode 13h's refresh timing (platform/retrace_timing.h).
// A read of the input status port outside a retrace sleeps until the next
// retrace begins through emscripten_sleep, which hands the browser back its
// thread (Asyncify), so that the page stays responsive while the player's
// loops run exactly as on the desktop. At the start of each retrace the canvas
// takes what video memory and the DAC hold, when that differs from what it
// shows: one putImageData for each changed picture.
//
// The page's side of the bargain is in web/tarnwick-page.js: it draws the
// pictures, queues the keys and answers for the screen.
#include <emscripten.h>

#include <cstring>

#include "platform/host/sdl_keys.h"
#include "platform/key_buffer.h"
#include "platform/machine.h"
#include "platform/retrace_timing.h"
#include "platform/vga_dac.h"

namespace tw {

std::uint8_t video_memory[VIDEO_MEMORY_SIZE] = {};

namespace {

constexpr std::size_t PICTURE_PIXELS = 320 * 200;
constexpr std::uint64_t NS_PER_MS = 1000000U;

// ---- What the page provides ------------------------------------------------

// Asks the page for the screen (on 1: the canvas is cleared to black) or gives
// it back (on 0); 1 when the canvas is there to draw on.
EM_JS(int, page_screen, (int on), { return Module["tarnwickScreen"](on); });
// Hands the page one picture: 320 x 200 RGBA pixels at rgba.
EM_JS(void, page_show, (const void* rgba),
      { Module["tarnwickShow"](HEAPU8.subarray(rgba, rgba + 320 * 200 * 4)); });
// The next key the page took, as an SDL scancode in the low 16 bits and SDL
// key modifiers in the high 16 bits; -1 when none is waiting.
EM_JS(int, page_next_key, (), { return Module["tarnwickNextKey"](); });

// ---- The machine's state ---------------------------------------------------

struct Display {
    bool open;                           // mode 13h: the canvas is ours
    std::uint64_t origin_ns;             // start of refresh 0
    std::uint64_t last_retrace;          // refresh whose retrace was last handled
    std::uint8_t shown[PICTURE_PIXELS];  // video memory as last shown
    std::uint32_t shown_generation;      // DAC generation last shown
    bool stale;                          // the canvas needs a picture regardless
    std::uint32_t rgba[PICTURE_PIXELS];  // the picture handed to the page
};

VgaDac dac{};
std::uint8_t video_mode = VIDEO_MODE_TEXT;
Display display{};
KeyBuffer keyboard{};
std::uint64_t last_now_ns = 0;

// Whether video memory and the DAC make an all-black picture as they stand:
// every pixel colour 0, and colour 0 black.
bool picture_is_black() {
    if (dac.rgb[0] != 0 || dac.rgb[1] != 0 || dac.rgb[2] != 0) return false;
    for (std::size_t i = 0; i < PICTURE_PIXELS; ++i) {
        if (video_memory[i] != 0) return false;
    }
    return true;
}

// Keys typed since the last look go into the BIOS buffer in the order typed;
// those that find it full are lost, as on the BIOS.
void take_keys() {
    for (int key = page_next_key(); key >= 0; key = page_next_key()) {
        const auto scancode = static_cast<int>(static_cast<unsigned>(key) & 0xFFFFU);
        const auto modifiers = static_cast<unsigned>(key) >> 16;
        const std::uint16_t code = sdl_bios_key_code(scancode, modifiers);
        if (code != 0) key_buffer_push(keyboard, code);
    }
}

void show() {
    std::uint32_t colors[256];
    for (int i = 0; i < 256; ++i) {
        // RGBA bytes in memory order: red first, opaque.
        colors[i] = static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i])) |
                    static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i + 1])) << 8 |
                    static_cast<std::uint32_t>(widen_6_to_8(dac.rgb[3 * i + 2])) << 16 | 0xFF000000U;
    }
    for (std::size_t i = 0; i < PICTURE_PIXELS; ++i) display.rgba[i] = colors[video_memory[i]];
    page_show(display.rgba);
    std::memcpy(display.shown, video_memory, PICTURE_PIXELS);
    display.shown_generation = dac.generation;
    display.stale = false;
}

// The start of a retrace: the canvas takes what video memory and the DAC hold
// now, if that differs from what it shows.
void begin_retrace(std::uint64_t refresh) {
    display.last_retrace = refresh;
    take_keys();
    if (display.stale || display.shown_generation != dac.generation ||
        std::memcmp(display.shown, video_memory, PICTURE_PIXELS) != 0) {
        show();
    }
}

// Whether the display is in a retrace now; a retrace begun since the last
// look is taken as its start.
bool catch_up_with_retrace() {
    const std::uint64_t lines = lines_since(display.origin_ns, machine_now_ns());
    const std::uint64_t refresh = refresh_of(lines);
    if (refresh != display.last_retrace) begin_retrace(refresh);
    return in_retrace(lines);
}

// Gives the browser its thread back until the monotonic clock reaches when_ns.
// A timer may fire a little early or late; early is slept off, late is late.
void sleep_until(std::uint64_t when_ns) {
    for (std::uint64_t now = machine_now_ns(); now < when_ns; now = machine_now_ns()) {
        emscripten_sleep(static_cast<unsigned>((when_ns - now + NS_PER_MS - 1) / NS_PER_MS));
    }
}

std::uint8_t read_input_status() {
    if (!display.open) return STATUS_VERTICAL_RETRACE;
    if (catch_up_with_retrace()) return STATUS_VERTICAL_RETRACE;
    const std::uint64_t next = refresh_of(lines_since(display.origin_ns, machine_now_ns())) + 1;
    sleep_until(refresh_start_ns(display.origin_ns, next));
    begin_retrace(next);
    return STATUS_VERTICAL_RETRACE;
}

}  // namespace

void machine_port_write(std::uint16_t port, std::uint8_t value) {
    if (port == PORT_DAC_WRITE_INDEX) dac_write_index(dac, value);
    if (port == PORT_DAC_DATA) dac_write_data(dac, value);
}

std::uint8_t machine_port_read(std::uint16_t port) {
    return port == PORT_INPUT_STATUS ? read_input_status() : 0xFF;
}

// Mode 13h is the canvas; every other mode gives it back to the page.
void machine_set_video_mode(std::uint8_t mode) {
    if (mode == VIDEO_MODE_13H) {
        if (!display.open && page_screen(1) == 0) return;
        if (!display.open) {
            // The canvas shows black now: a picture is due once there is
            // anything else to see, so that every one handed over is news.
            display.open = true;
            display.origin_ns = machine_now_ns();
            display.last_retrace = 0;
            std::memcpy(display.shown, video_memory, PICTURE_PIXELS);
            display.shown_generation = dac.generation;
            display.stale = !picture_is_black();
        }
        video_mode = mode;
        return;
    }
    if (display.open) page_screen(0);
    display.open = false;
    video_mode = mode;
}

std::uint8_t machine_get_video_mode() { return video_mode; }

bool machine_key_waiting() {
    take_keys();
    if (display.open) catch_up_with_retrace();
    return !key_buffer_empty(keyboard);
}

std::uint16_t machine_read_key() { return key_buffer_pop(keyboard); }

// The page shows what the player prints; it needs no box besides.
void machine_note_message(MessageKind /*kind*/, const char* /*text*/) {}

// The page names the file and takes drops itself.
void machine_note_animation(const char* /*name*/) {}

// performance.now() in nanoseconds, held back should it ever step backwards.
std::uint64_t machine_now_ns() {
    const auto now = static_cast<std::uint64_t>(emscripten_get_now() * 1e6);
    if (now > last_now_ns) last_now_ns = now;
    return last_now_ns;
}

}  // namespace tw
