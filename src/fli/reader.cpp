#include "fli/reader.h"

#include <cstdio>
#include <cstring>

#include "driver/stop.h"
#include "fli/decoder.h"
#include "platform/files.h"
#include "platform/messages.h"

namespace tw {

HeaderStatus read_header(std::uint16_t handle, FliHeader* header) {
    const auto want = static_cast<std::int32_t>(FLI_HEADER_SIZE);
    if (file_transfer(handle, header->bytes, want, DOS_READ) < want) return HeaderStatus::short_read;
    if (header_magic(*header) != FLI_MAGIC) return HeaderStatus::not_fli;
    return HeaderStatus::ok;
}

RecordStatus test_record_header(const std::uint8_t* header, std::int32_t* size) {
    *size = frame_size(header);
    if (frame_magic(header) != FRAME_MAGIC) return RecordStatus::damaged;
    if (*size > FRAME_SIZE_MAX || *size < FRAME_SIZE_MIN) return RecordStatus::damaged;
    return RecordStatus::ok;
}

RecordStatus fetch_record(std::uint16_t handle, std::uint8_t* buffer, std::int32_t* size) {
    const auto head = static_cast<std::int32_t>(FRAME_HEADER_SIZE);
    *size = 0;
    if (file_transfer(handle, buffer, head, DOS_READ) < head) return RecordStatus::short_read;
    if (test_record_header(buffer, size) != RecordStatus::ok) return RecordStatus::damaged;
    const std::int32_t rest = *size - head;
    if (file_transfer(handle, buffer + head, rest, DOS_READ) < rest) return RecordStatus::short_read;
    return RecordStatus::ok;
}

void format_with_name(char* out, std::size_t capacity, const char* before, const char* name,
                      const char* after) {
    static constexpr char ELLIPSIS[] = "...";
    const std::size_t fixed = std::strlen(before) + std::strlen(after);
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
    if (handle == 0) std::printf("Couldn't find %s\n", name);
    if (handle == 0) echo_message(MessageKind::skipped, "Couldn't find %s", name);
    return handle;
}

void stop_on_short_read(const char* name) {
    char message[MESSAGE_BUFFER_SIZE];
    format_with_name(message, sizeof message, "Couldn't read all of ", name, "\n");
    stop_with_message(message);
}

void stop_on_damaged_frame(const char* name) {
    char message[MESSAGE_BUFFER_SIZE];
    format_with_name(message, sizeof message, " Not a FLI Animation. ", name, " appears to be damaged");
    stop_with_message(message);
}

std::uint16_t read_exactly(const char* name, std::uint16_t handle, void* buffer, std::int32_t count) {
    if (file_transfer(handle, buffer, count, DOS_READ) >= count) return 1;
    stop_on_short_read(name);
}

std::uint16_t read_frame(const char* name, std::uint16_t handle, VideoScreen* s, std::uint8_t* buffer,
                         std::uint16_t show) {
    std::int32_t size = 0;
    switch (fetch_record(handle, buffer, &size)) {
        case RecordStatus::short_read:
            stop_on_short_read(name);
        case RecordStatus::damaged:
            stop_on_damaged_frame(name);
        case RecordStatus::ok:
            break;
    }
    decode_frame(s, buffer, static_cast<std::uint32_t>(size), show);
    return 1;
}

std::uint16_t open_animation(const char* name, FliHeader* header, VideoScreen* s, std::uint8_t* buffer) {
    const std::uint16_t handle = open_or_complain(name);
    if (handle == 0) return 0;
    switch (read_header(handle, header)) {
        case HeaderStatus::short_read:
            stop_on_short_read(name);
        case HeaderStatus::not_fli:
            std::printf("%s doesn't seem to be a FLi file, Sorry\n", name);
            echo_message(MessageKind::skipped, "%s doesn't seem to be a FLi file, Sorry", name);
            file_close(handle);
            return 0;
        case HeaderStatus::ok:
            break;
    }
    set_header_handle(*header, handle);
    if (read_frame(name, handle, s, buffer, 1) == 0) {
        file_close(handle);
        return 0;
    }
    set_header_second_frame_pos(*header, file_seek(handle, 0, 1));
    return 1;
}

void close_animation(FliHeader* header) {
    file_close_if_open(header_handle(*header));
    set_header_handle(*header, 0);
}

}  // namespace tw
