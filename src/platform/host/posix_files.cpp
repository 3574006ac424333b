#include "platform/host/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstddef>

#include "platform/host/signals.h"

namespace tw {
namespace {

int open_error = 0;
bool whole_files_only = false;
std::bitset<65536> streams;  // handles of files that cannot be read again from the start

std::uint16_t refuse(int fd, int error) {
    if (fd >= 0) ::close(fd);
    open_error = error;
    return 0;
}

}  // namespace

void posix_files_whole_only(bool on) { whole_files_only = on; }

std::uint16_t posix_file_open(const char* name) {
    open_error = 0;
    // Opened without waiting (a FIFO with no writer would block the open
    // itself, where no signal can be taken without a race), then made
    // blocking again so that reads behave as always.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR) {
        host_end_if_signalled();
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) return refuse(-1, errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(fd, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(fd, errno);
    if (S_ISDIR(st.st_mode)) return refuse(fd, EISDIR);  // a directory is not a file to read
#ifndef __EMSCRIPTEN__
    // A FIFO is read once a writer has come, as the blocking open waited for;
    // the wait sleeps and ends on a signal.
    if (S_ISFIFO(st.st_mode)) host_wait_readable(fd);
#endif
    // Handles are 16 bits and 0 means "no file": descriptor 0 (standard input
    // closed) or anything that does not fit is moved or refused.
    if (fd < 3) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int error = errno;
        ::close(fd);
        if (moved < 0) return refuse(-1, error);
        fd = moved;
    }
    if (fd > 0xFFFF) return refuse(fd, EMFILE);
    streams[static_cast<std::size_t>(fd)] =
        whole_files_only && ::lseek(fd, 0, SEEK_CUR) < 0 && errno == ESPIPE;
    return static_cast<std::uint16_t>(fd);
}

int posix_file_open_error() { return open_error; }

void posix_file_close(std::uint16_t handle) {
    streams[handle] = false;
    ::close(handle);
}

// Like a DOS read of a file: moves the whole count unless the file ends or the
// read fails; a read interrupted by a signal is taken up again.
std::int32_t posix_file_read(std::uint16_t handle, void* buffer, std::uint16_t count) {
    if (streams[handle]) return -1;  // read as failing: not a byte can be played from it
    auto* p = static_cast<unsigned char*>(buffer);
    std::int32_t moved = 0;
    while (moved < count) {
        const ssize_t n = ::read(handle, p + moved, static_cast<std::size_t>(count - moved));
        if (n < 0) {
            if (errno == EINTR) {
                host_end_if_signalled();
                continue;
            }
            return moved > 0 ? moved : -1;
        }
        if (n == 0) break;
        moved += static_cast<std::int32_t>(n);
    }
    return moved;
}

std::int64_t posix_file_seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin) {
    int whence = SEEK_SET;
    if (origin == 1) {
        whence = SEEK_CUR;
    } else if (origin == 2) {
        whence = SEEK_END;
    } else if (origin != 0) {
        return -1;
    }
    const off_t pos = ::lseek(handle, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::int64_t posix_file_size(std::uint16_t handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace tw
