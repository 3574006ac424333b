/*
 * Pulls an animation through a file handle in sequence: the header first, then one record per
 * call, each call starting at the file position the last one left. A record's size is bounded
 * before it sets the length of the second read, and only a record read whole reaches the decoder,
 * so a failed read leaves the canvas as it was.
 */
#include "fli/reader.h"

#include "fli/vga_screen.h"
#include "platform/files.h"

namespace tw {

HeaderStatus read_header(std::uint16_t handle, FliHeader* header) {
    const auto want = static_cast<std::int32_t>(FLI_HEADER_SIZE);
    if (file_transfer(handle, header->bytes, want, DOS_READ) < want) return HeaderStatus::short_read;
    if (header_magic(*header) != FLI_MAGIC) return HeaderStatus::not_fli;
    return HeaderStatus::ok;
}

RecordStatus fetch_record(std::uint16_t handle, std::uint8_t* buffer, std::int32_t* size) {
    const auto head = static_cast<std::int32_t>(FRAME_HEADER_SIZE);
    *size = 0;
    if (file_transfer(handle, buffer, head, DOS_READ) < head) return RecordStatus::short_read;
    if (test_record_header(buffer, size) != RecordStatus::ok) return RecordStatus::damaged;
    // The size counts the header too: a record of 1,000 bytes has 984 left to read.
    const std::int32_t rest = *size - head;
    if (file_transfer(handle, buffer + head, rest, DOS_READ) < rest) return RecordStatus::short_read;
    return RecordStatus::ok;
}

RecordStatus next_frame(std::uint16_t handle, VideoScreen* s, std::uint8_t* buffer, std::uint16_t show) {
    std::int32_t size = 0;
    const RecordStatus status = fetch_record(handle, buffer, &size);
    if (status == RecordStatus::ok) decode_frame(s, buffer, static_cast<std::uint32_t>(size), show);
    return status;
}

}  // namespace tw
