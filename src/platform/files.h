// File services: open by name for reading, read in pieces, seek, close.
// They report by result only and never print.
#pragma once

#include <cstdint>

namespace tw {

inline constexpr std::uint8_t DOS_READ = 0x3F;
inline constexpr std::int32_t TRANSFER_PIECE = 49152;

// Opens a file by its name exactly as given, read-only; never creates one.
// Gives the handle, never 0, or 0 when the file cannot be opened.
std::uint16_t file_open(const char* name, std::uint8_t mode);
// Why the last file_open gave 0: the host's error number, or 0 when unknown.
int file_open_error();
void file_close(std::uint16_t handle);
void file_close_if_open(std::uint16_t handle);
// Reads up to count bytes in pieces of at most 49,152, stopping at a short
// piece or a failure; gives the number of bytes moved. Files are only ever
// read: any function but 3Fh moves nothing.
std::int32_t file_transfer(std::uint16_t handle, void* buffer, std::int32_t count, std::uint8_t function);
// Origin 0 from the start, 1 from the current position, 2 from the end. Gives
// the new position from the start of the file, or -1.
std::int32_t file_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin);
// The open file's length in bytes, or -1 when it cannot be told. The position
// stays where it is.
std::int64_t file_size(std::uint16_t handle);

}  // namespace tw
