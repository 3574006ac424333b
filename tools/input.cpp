#include "input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "fli/format.h"
#include "fli/reader.h"
#include "output.h"
#include "tool.h"

namespace tw::tool {
namespace {

// A stream being copied: the header as it comes in, and the bound on the
// bytes kept once it is judged.
struct Copy {
    int fd = -1;
    std::uint8_t header[FLI_HEADER_SIZE]{};
    std::uint64_t kept = 0;
    std::uint64_t limit = FLI_HEADER_SIZE;  // until the header is judged
    bool judged = false;
    bool done = false;  // no FLIC header: nothing more is read
};

// Keeps the bytes; false with *why when they pass what the header addresses
// or cannot be kept.
bool keep(Copy& c, const std::uint8_t* data, std::size_t size, const std::string& shown, std::string* why) {
    while (size > 0 && !c.done) {
        std::size_t piece = size;
        if (!c.judged) {
            piece = std::min<std::size_t>(size, static_cast<std::size_t>(FLI_HEADER_SIZE - c.kept));
            std::memcpy(c.header + c.kept, data, piece);
        } else if (c.kept + piece > c.limit) {
            *why =
                shown + " runs past the " + thousands(c.limit) +
                " bytes that an animation of its header can hold (its pictures and ring frame at the largest "
                "record size)";
            return false;
        }
        if (!write_all(c.fd, data, piece)) {
            *why = "cannot keep " + shown + ": " + std::strerror(errno);
            return false;
        }
        c.kept += piece;
        data += piece;
        size -= piece;
        if (!c.judged && c.kept == FLI_HEADER_SIZE) {
            c.judged = true;
            const std::uint16_t magic = get_u16(c.header + 4);
            // No FLIC header: refused with these bytes, as any file is, at once.
            if (magic != FLI_MAGIC && !is_later_flic(magic)) c.done = true;
            c.limit = addressable_bytes(c.header);
        }
    }
    return true;
}

// Reads what fd holds (after the bytes of first) into a fresh anonymous file
// in memory, judging it as it comes; gives the copy's descriptor, or -1 with
// *why. shown names the stream in a message.
int copy_stream(int fd, const std::uint8_t* first, std::size_t first_size, const std::string& shown,
                std::string* why) {
    Copy c;
    c.fd = ::memfd_create("input", MFD_CLOEXEC);
    if (c.fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    bool fine = keep(c, first, first_size, shown, why);
    while (fine && !c.done) {
        // Never much more than the bound is read: one byte past it tells.
        const std::uint64_t room = c.judged ? c.limit + 1 - c.kept : FLI_HEADER_SIZE - c.kept;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(room, buffer.size()));
        const ssize_t n = ::read(fd, buffer.data(), want);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *why = "cannot read " + shown + ": " + std::strerror(errno);
            fine = false;
            break;
        }
        fine = keep(c, buffer.data(), static_cast<std::size_t>(n), shown, why);
    }
    if (!fine) {
        ::close(c.fd);
        return -1;
    }
    return c.fd;
}

std::string fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::uint64_t addressable_bytes(const std::uint8_t* header) {
    FliHeader h{};
    std::memcpy(h.bytes, header, FLI_HEADER_SIZE);
    if (header_magic(h) == FLI_MAGIC) {
        const std::int16_t frames = header_frames(h);
        const std::uint64_t records = static_cast<std::uint64_t>(frames < 1 ? 1 : frames) + 1;
        return FLI_HEADER_SIZE + records * static_cast<std::uint64_t>(FRAME_SIZE_MAX);
    }
    // FLC: offsets and sizes are 32 bits, so nothing lies past 4 GiB and a
    // record's own size.
    const std::uint16_t frames = flc_frames(h);
    const std::uint64_t records = static_cast<std::uint64_t>(frames < 1 ? 1 : frames) + 1;
    const std::uint64_t start = std::max<std::uint64_t>(FLI_HEADER_SIZE, flc_first_frame(h));
    const std::uint64_t most = (std::uint64_t{1} << 32) + flc_record_limit(h);
    return std::min(most, start + records * flc_record_limit(h));
}

std::string standard_input_copy(std::string* why) {
    static std::mutex lock;
    static std::string name;
    static std::string error;
    static bool done = false;
    const std::lock_guard held(lock);
    if (!done) {
        done = true;
        // A terminal holds no animation: reading it would wait, without a
        // word, for keys that never make one.
        if (::isatty(STDIN_FILENO) != 0) {
            error = "standard input is a terminal; pipe or redirect an animation into it (- < a.fli)";
        } else {
            const int fd = copy_stream(STDIN_FILENO, nullptr, 0, "standard input", &error);
            if (fd >= 0) name = fd_name(fd);
        }
    }
    *why = error;
    return name;
}

std::string input_name(const std::string& operand, std::string* why) {
    if (operand == "-") return standard_input_copy(why);
    struct stat st {};
    if (::stat(operand.c_str(), &st) != 0) return operand;  // its open tells why
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        *why = "is a device, not a file";
        return {};
    }
    if (!S_ISFIFO(st.st_mode)) return operand;
    // A named pipe is read if a writer is there; one is never waited for.
    const int fd = ::open(operand.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return operand;  // its open tells why
    std::uint8_t first[1];
    ssize_t n = ::read(fd, first, 1);
    if (n == 0) {
        // The end at once: no writer (a writer that has gone leaves no bytes either).
        ::close(fd);
        *why = "is a named pipe with no writer";
        return {};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (n < 0) n = 0;  // a writer, nothing written yet
    // One pipe's copy at a time on each thread (check's threads read files
    // side by side): the last one is let go.
    thread_local int last = -1;
    if (last >= 0) ::close(last);
    last = copy_stream(fd, first, static_cast<std::size_t>(n), printable_name(operand), why);
    ::close(fd);
    return last >= 0 ? fd_name(last) : std::string();
}

bool open_input(Scan& scan, const std::string& operand) {
    std::string why;
    const std::string name = input_name(operand, &why);
    if (name.empty()) {
        scan_refuse(scan, operand, "cannot open: " + why);
        return false;
    }
    const bool opened = scan_open(scan, name);
    scan.path = operand;
    return opened;
}

}  // namespace tw::tool
