// DOS-style file handles on POSIX descriptors, shared by every machine.
#pragma once

#include <cstdint>

namespace tw {

// With on, a file that cannot be read again from its start (a pipe, a FIFO,
// a terminal) opens, but every read of it fails: a player that goes back to
// the second frame for every pass cannot read all of it.
void posix_files_whole_only(bool on);

// Gives 0 when the file cannot be opened, the reason in posix_file_open_error
// (EISDIR for a directory, which is no file to read).
std::uint16_t posix_file_open(const char* name);
int posix_file_open_error();
void posix_file_close(std::uint16_t handle);
std::int32_t posix_file_read(std::uint16_t handle, void* buffer, std::uint16_t count);
std::int64_t posix_file_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin);
std::int64_t posix_file_size(std::uint16_t handle);

}  // namespace tw
