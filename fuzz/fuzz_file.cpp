// Arbitrary bytes as a whole file, read through the reader's lower level and
// decoded record by record the way tarnwick-tool check walks an animation:
// the header, then every record until one is short or damaged, then back to
// the second record once, as each pass of the playback loop starts there.
// The bytes go into a memory file that the headless machine opens by name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fli/decoder.h"
#include "fli/reader.h"
#include "fli/vga_screen.h"
#include "fuzz_common.h"
#include "platform/files.h"

namespace {

// The memory file, made once; its name through /proc opens a fresh
// descriptor with its own position each time.
struct MemoryFile {
    int fd = -1;
    char name[64] = {};
};

MemoryFile& memory_file() {
    static MemoryFile file = [] {
        MemoryFile f;
        f.fd = memfd_create("tarnwick-fuzz", 0);
        if (f.fd < 0) std::abort();
        std::snprintf(f.name, sizeof f.name, "/proc/self/fd/%d", f.fd);
        return f;
    }();
    return file;
}

void fill(const MemoryFile& f, const std::uint8_t* data, std::size_t size) {
    if (ftruncate(f.fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(f.fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
}

// Reads and decodes one record; false when it is short or damaged.
bool next_record(std::uint16_t handle, std::uint8_t* buffer) {
    std::int32_t size = 0;
    tw::fuzz::unpoison(buffer);
    const tw::RecordStatus status = tw::fetch_record(handle, buffer, &size);
    if (status != tw::RecordStatus::ok) return false;
    if (size < tw::FRAME_SIZE_MIN || size > tw::FRAME_SIZE_MAX) std::abort();  // the reader's own test
    tw::fuzz::poison_tail(buffer, static_cast<std::size_t>(size));
    tw::decode_frame(&tw::screen, buffer, static_cast<std::uint32_t>(size), 1);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    const MemoryFile& f = memory_file();
    fill(f, data, size);
    fuzz::reset_state();
    std::uint8_t* buffer = fuzz::player_frame_buffer();

    const std::uint16_t handle = file_open(f.name, 0);
    if (handle == 0) std::abort();
    FliHeader header{};
    if (read_header(handle, &header) == HeaderStatus::ok && next_record(handle, buffer)) {
        const std::int32_t second = file_seek(handle, 0, 1);
        // Records follow until one fails; a file of n bytes holds fewer than
        // n / 16 of them, so this ends.
        while (next_record(handle, buffer)) {
        }
        if (second >= 0 && file_seek(handle, second, 0) == second) next_record(handle, buffer);
    }
    file_close(handle);
    fuzz::unpoison(buffer);
    fuzz::check_dac_matches_color_map();
    return 0;
}
