/*
 * Thin calls onto the machine's file services, with three rules added on top: only mode 0 opens,
 * only the DOS read function moves bytes, and a seek result must fit 32 bits.
 */
#include "platform/files.h"

#include "platform/machine.h"

namespace tw {

std::uint16_t file_open(const char* name, std::uint8_t mode) {
    if (mode != 0) return 0;  // read-only is the only access the player asks for
    return machine_file_open(name);
}

int file_open_error() { return machine_file_open_error(); }

void file_close(std::uint16_t handle) { machine_file_close(handle); }

void file_close_if_open(std::uint16_t handle) {
    if (handle != 0) file_close(handle);
}

std::int32_t file_transfer(std::uint16_t handle, void* buffer, std::int32_t count, std::uint8_t function) {
    std::int32_t total = 0;
    if (function != DOS_READ) return total;
    auto* position = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        // The cap keeps each piece within the 16-bit count of machine_file_read. A request for
        // 100,000 bytes goes as 49,152, 49,152 and 1,696.
        const std::int32_t piece = count > TRANSFER_PIECE ? TRANSFER_PIECE : count;
        const std::int32_t moved = machine_file_read(handle, position, static_cast<std::uint16_t>(piece));
        // A failure keeps what earlier pieces moved, so failing on the first piece gives 0, just
        // as an empty file does.
        if (moved < 0) break;
        total += moved;
        count -= moved;
        if (moved != piece) break;
        position += piece;
    }
    return total;
}

std::int32_t file_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin) {
    const std::int64_t position = machine_file_seek(handle, offset, origin);
    if (position < 0 || position > 0xFFFFFFFFLL) return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(position));
}

std::int64_t file_size(std::uint16_t handle) { return machine_file_size(handle); }

}  // namespace tw
