// The memory file that whole-file fuzz targets read: made once, filled anew
// with each input; its name through /proc opens a fresh descriptor with its
// own position each time.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tw::fuzz {

struct MemoryFile {
    int fd = -1;
    char name[64] = {};
};

inline MemoryFile& memory_file() {
    static MemoryFile file = [] {
        MemoryFile f;
        f.fd = memfd_create("tarnwick-fuzz", 0);
        if (f.fd < 0) std::abort();
        std::snprintf(f.name, sizeof f.name, "/proc/self/fd/%d", f.fd);
        return f;
    }();
    return file;
}

inline void fill(const MemoryFile& f, const std::uint8_t* data, std::size_t size) {
    if (ftruncate(f.fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(f.fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace tw::fuzz
