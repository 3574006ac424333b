#include "driver/animation.h"

#include <cstdio>
#include <cstring>

#include "driver/stop.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/messages.h"
#include "platform/shown_names.h"

namespace tw {
namespace {

// The name as a message shows it, control characters escaped (a name could
// otherwise drive the terminal the message goes to).
const char* shown(const char* name) {
    // One buffer serves every call, so a result lasts only until the next one and a message can't
    // show two names at once.
    static char text[4096 * ESCAPE_GROWTH + 1];
    escape_name(name, text, sizeof text);
    return text;
}

// The later FLIC variants a converter reads: 8-bit FLC and its deep-colour
// form.
constexpr std::uint16_t FLC_DEEP_COLOR_MAGIC = 0xAF44;
bool is_flc_magic(std::uint16_t magic) { return magic == FLC_MAGIC || magic == FLC_DEEP_COLOR_MAGIC; }
bool is_deep_flc(const FliHeader& h) {
    return header_magic(h) == FLC_DEEP_COLOR_MAGIC || header_depth(h) != FLC_DEPTH;
}

// Whether the name ends in ".fli", in any case.
bool named_fli(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length < 4) return false;
    const char* end = name + length - 4;
    return end[0] == '.' && (end[1] | 0x20) == 'f' && (end[2] | 0x20) == 'l' && (end[3] | 0x20) == 'i';
}

// The shown name as one word of a shell command: as it is when it holds
// nothing a shell reads otherwise, else in single quotes (cut at the length
// of a message, which the hint it goes into has at most).
const char* shell_word(const char* text) {
    static char word[MESSAGE_ECHO_SIZE];
    bool plain = *text != '\0';
    for (const char* c = text; *c != '\0' && plain; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        plain = u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                std::strchr("_./+-=:,@%", *c) != nullptr;
    }
    if (plain) return text;
    std::size_t used = 0;
    word[used++] = '\'';
    for (const char* c = text; *c != '\0' && used + 6 < sizeof word; ++c) {
        if (*c == '\'') {
            std::memcpy(word + used, "'\\''", 4);  // close, a quoted quote, open again
            used += 4;
        } else {
            word[used++] = *c;
        }
    }
    word[used++] = '\'';
    word[used] = '\0';
    return word;
}

// For a box: how to learn where a damaged file is damaged.
void hint_check(const char* name) {
    char hint[MESSAGE_ECHO_SIZE];
    format_with_name(hint, sizeof hint, "tarnwick-tool check ", shell_word(shown(name)),
                     " tells where it is damaged.");
    echo_message(MessageKind::hint, "%s", hint);
}

// For a box: what an FLC file is and what converts it.
void hint_flc(const char* name, const FliHeader& header) {
    if (named_fli(name)) {
        echo_message(
            MessageKind::hint,
            "%s holds an FLC animation, though its name ends in .fli; the player plays only FLI files.",
            shown(name));
    }
    if (is_deep_flc(header)) {
        echo_message(MessageKind::hint,
                     "tarnwick-tool and the web page convert FLC files: tarnwick-tool gif FILE.flc OUT.gif "
                     "makes a GIF; tarnwick-tool frames FILE.flc DIR, then tarnwick-tool make --fit DIR "
                     "OUT.fli, an FLI the player plays.");
    } else {
        echo_message(MessageKind::hint,
                     "tarnwick-tool and the web page convert FLC files: tarnwick-tool make --fit FILE.flc "
                     "OUT.fli makes an FLI the player plays, tarnwick-tool gif FILE.flc OUT.gif a GIF.");
    }
}

}  // namespace

void format_with_name(char* out, std::size_t capacity, const char* before, const char* name,
                      const char* after) {
    static constexpr char ELLIPSIS[] = "...";
    const std::size_t fixed = std::strlen(before) + std::strlen(after);
    // One byte is kept for the terminator. For the short-read stop, 200 - 1 - 22 leaves 177 bytes;
    // a longer name becomes "..." and at most its last 174.
    std::size_t room = capacity > fixed ? capacity - 1 - fixed : 0;
    const std::size_t length = std::strlen(name);
    const char* shown = name;
    const char* lead = "";
    if (length > room) {
        lead = ELLIPSIS;
        room = room > 3 ? room - 3 : 0;
        shown = name + (length - room);
        // Start on a character, not inside a UTF-8 sequence.
        while (*shown != '\0' && (static_cast<unsigned char>(*shown) & 0xC0) == 0x80) ++shown;
    }
    std::snprintf(out, capacity, "%s%s%s%s", before, lead, shown, after);
}

std::uint16_t open_or_complain(const char* name) {
    const std::uint16_t handle = file_open(name, 0);
    if (handle == 0) std::printf("Couldn't find %s\n", shown(name));
    if (handle == 0) echo_message(MessageKind::skipped, "Couldn't find %s", shown(name));
    return handle;
}

void stop_on_short_read(const char* name) {
    hint_check(name);
    char message[MESSAGE_BUFFER_SIZE];
    format_with_name(message, sizeof message, "Couldn't read all of ", shown(name), "\n");
    stop_with_message(message);
}

void stop_on_damaged_frame(const char* name) {
    hint_check(name);
    char message[MESSAGE_BUFFER_SIZE];
    format_with_name(message, sizeof message, " Not a FLI Animation. ", shown(name),
                     " appears to be damaged");
    stop_with_message(message);
}

// Must not be given RecordStatus::ok: whatever isn't a short read is reported as damage.
void stop_on_record(const char* name, RecordStatus status) {
    if (status == RecordStatus::short_read) stop_on_short_read(name);
    stop_on_damaged_frame(name);
}

std::uint16_t read_frame(const char* name, std::uint16_t handle, VideoScreen* s, std::uint8_t* buffer,
                         std::uint16_t show) {
    const RecordStatus status = next_frame(handle, s, buffer, show);
    if (status != RecordStatus::ok) stop_on_record(name, status);
    return 1;
}

std::uint16_t open_animation(const char* name, FliHeader* header, VideoScreen* s, std::uint8_t* buffer) {
    const std::uint16_t handle = open_or_complain(name);
    if (handle == 0) return 0;
    switch (read_header(handle, header)) {
        case HeaderStatus::short_read:
            stop_on_short_read(name);
        case HeaderStatus::not_fli:
            std::printf("%s doesn't seem to be a FLi file, Sorry\n", shown(name));
            echo_message(MessageKind::skipped, "%s doesn't seem to be a FLi file, Sorry", shown(name));
            if (is_flc_magic(header_magic(*header))) hint_flc(name, *header);
            file_close(handle);
            return 0;
        case HeaderStatus::ok:
            break;
    }
    set_header_handle(*header, handle);
    machine_note_animation(name);
    if (read_frame(name, handle, s, buffer, 1) == 0) {
        file_close(handle);
        return 0;
    }
    set_header_second_frame_pos(*header, file_seek(handle, 0, 1));
    return 1;
}

void close_animation(FliHeader* header) {
    file_close_if_open(header_handle(*header));
    // Clearing the handle keeps a second call from closing a number that may by then belong to
    // another file.
    set_header_handle(*header, 0);
}

}  // namespace tw
