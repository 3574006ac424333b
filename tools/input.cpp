#include "input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "fli/format.h"
#include "fli/reader.h"
#include "fli/records.h"
#include "output.h"
#include "tool.h"

namespace tw::tool {
namespace {

// How far past the first record header that no reader passes (or past the
// last record a reader looks for) a stream is kept: enough that odd bytes
// there are told as in a file, never the endless rest of a stream.
constexpr std::uint64_t TAIL_KEPT = std::uint64_t{1} << 20;
constexpr std::uint64_t NO_OFFSET = ~std::uint64_t{0};

// A stream being copied: the header as it comes in, the bound on the bytes
// kept once it is judged, and the walk over its record headers, which ends
// the copy a little past where every reader stops.
struct Copy {
    int fd = -1;
    std::uint8_t header[FLI_HEADER_SIZE]{};
    std::uint64_t kept = 0;
    std::uint64_t limit = FLI_HEADER_SIZE;  // until the header is judged
    bool judged = false;
    bool done = false;  // nothing more is read: no FLIC header, or past the tail
    // The walk: the offset of the next record header, the frame records
    // still looked for, and where the copy ends once the walk has stopped.
    bool flc = false;
    std::uint64_t record_limit = 0;
    std::uint64_t next = NO_OFFSET;
    std::uint64_t records_left = 0;
    std::uint64_t end = NO_OFFSET;
};

// After the header: where the records start and how many frames are looked
// for, as the scan reads them (src/shared/scan.cpp).
void begin_walk(Copy& c) {
    FliHeader h{};
    std::memcpy(h.bytes, c.header, FLI_HEADER_SIZE);
    const std::uint16_t magic = header_magic(h);
    if (magic != FLI_MAGIC && !is_later_flic(magic)) {
        c.done = true;  // no FLIC header: refused with these bytes, as any file is, at once
        return;
    }
    c.limit = addressable_bytes(c.header);
    if (magic == FLI_MAGIC) {
        const std::int16_t frames = header_frames(h);
        c.next = FLI_HEADER_SIZE;
        c.records_left = frames < 1 ? 1 : static_cast<std::uint64_t>(frames) + 1;
        return;
    }
    const FlcHeaderStatus status = test_flc_header(h);
    if (status != FlcHeaderStatus::ok && status != FlcHeaderStatus::deep) {
        c.done = true;  // refused by its header
        return;
    }
    c.flc = true;
    c.record_limit = flc_record_limit(h);
    const std::uint16_t frames = flc_frames(h);
    c.records_left = frames < 1 ? 1 : static_cast<std::uint64_t>(frames) + 1;
    // An offset inside the header is not followed; one past the end of the
    // stream is never reached, and the copy is then whole.
    const std::uint32_t first = flc_first_frame(h);
    c.next = first < FLI_HEADER_SIZE ? FLI_HEADER_SIZE : first;
}

// Tests the record headers that are now in the copy; false with *why when the
// copy cannot be read back.
bool walk(Copy& c, std::string* why) {
    while (c.end == NO_OFFSET && c.next != NO_OFFSET && c.next + FRAME_HEADER_SIZE <= c.kept) {
        std::uint8_t record[FRAME_HEADER_SIZE];
        if (::pread(c.fd, record, sizeof record, static_cast<off_t>(c.next)) !=
            static_cast<ssize_t>(sizeof record)) {
            *why = std::string("cannot read the copy back: ") + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
        std::uint64_t size = 0;
        bool frame = true;
        bool passed = false;
        if (c.flc) {
            std::uint32_t field = 0;
            const FlcRecordStatus kind = test_flc_record_header(record, c.record_limit, &field);
            passed =
                kind != FlcRecordStatus::damaged && (c.records_left > 0 || kind == FlcRecordStatus::frame);
            frame = kind == FlcRecordStatus::frame;
            size = field;
        } else {
            std::int32_t field = 0;
            passed = test_record_header(record, &field) == RecordStatus::ok;
            size = static_cast<std::uint64_t>(field);
        }
        if (!passed) {
            // Every reader stops at this record: damage, or the end of the
            // records after the last one looked for.
            c.end = std::min(c.next + FRAME_HEADER_SIZE + TAIL_KEPT,
                             std::max(c.limit, c.next + FRAME_HEADER_SIZE));
            break;
        }
        if (frame && c.records_left > 0) --c.records_left;
        c.next += size;
    }
    return true;
}

// Keeps the bytes; false with *why when they pass what the header addresses
// or cannot be kept.
bool keep(Copy& c, const std::uint8_t* data, std::size_t size, const std::string& shown, std::string* why) {
    while (size > 0 && !c.done) {
        std::size_t piece = size;
        if (!c.judged) {
            piece = std::min<std::size_t>(size, static_cast<std::size_t>(FLI_HEADER_SIZE - c.kept));
            std::memcpy(c.header + c.kept, data, piece);
        } else if (c.end != NO_OFFSET && c.kept + piece >= c.end) {
            piece = static_cast<std::size_t>(c.end - c.kept);
            c.done = true;  // the rest is never read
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
            begin_walk(c);
        }
        if (c.judged && !walk(c, why)) {
            *why = "cannot keep " + shown + ": " + *why;
            return false;
        }
    }
    return true;
}

// A file for the copy that is no file in any folder: unnamed in the
// temporary folder ($TMPDIR, else /tmp, else /var/tmp) where the file system
// allows it, else named there and removed at once, and only where no folder
// takes one, in memory. On disk, the copy weighs on no one's memory.
int copy_file(std::string* why) {
    std::vector<std::string> folders;
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') folders.emplace_back(t);
    folders.emplace_back("/tmp");
    folders.emplace_back("/var/tmp");
    int error = 0;
    for (const std::string& folder : folders) {
#ifdef O_TMPFILE
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        error = errno;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) continue;
#endif
        std::string name = folder + "/tarnwick-input-XXXXXX";
        const int named = ::mkostemp(name.data(), O_CLOEXEC);
        if (named >= 0) {
            ::unlink(name.c_str());
            return named;
        }
        error = errno;
    }
    const int fd = ::memfd_create("input", MFD_CLOEXEC);
    if (fd < 0) *why = std::strerror(error != 0 ? error : errno);
    return fd;
}

// Reads what fd holds (after the bytes of first) into a file of its own (the
// copy), judging it as it comes; gives the copy's descriptor, or -1 with
// *why. operand names the stream in a message. With a deadline (CLOCK_MONOTONIC
// nanoseconds, 0 for none) the reading stops then with what has come, and
// *cut says where that leaves a record short.
int copy_stream(int fd, const std::uint8_t* first, std::size_t first_size, const std::string& operand,
                std::int64_t deadline, StreamCopy* cut, std::string* why) {
    const std::string shown = operand == "-" ? std::string("standard input") : printable_name(operand);
    Copy c;
    c.fd = copy_file(why);
    if (c.fd < 0) {
        *why = "cannot keep " + shown + ": " + *why;
        return -1;
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    bool fine = keep(c, first, first_size, shown, why);
    while (fine && !c.done) {
        if (deadline != 0) {
            const std::int64_t left = deadline - monotonic_ns();
            pollfd p{fd, POLLIN, 0};
            const int ready = left <= 0 ? 0 : ::poll(&p, 1, static_cast<int>((left + 999999) / 1000000));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                // What came by the deadline is the copy: the record the walk
                // stands at (or, before the first one, anything after the
                // header) may be cut short by it, not by the stream.
                if (cut != nullptr) {
                    cut->cut = true;
                    cut->cut_at = c.end != NO_OFFSET                                    ? NO_OFFSET
                                  : !c.judged || c.next == NO_OFFSET || c.next > c.kept ? FLI_HEADER_SIZE
                                                                                        : c.next;
                }
                break;
            }
        }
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
    if (c.end != NO_OFFSET && c.kept == c.end) {
        report(operand, "read as far as " + thousands(c.kept) +
                            " bytes, past where its records end; what follows is not read");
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

std::int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string standard_input_copy(std::string* why, std::int64_t deadline, StreamCopy* cut) {
    static std::mutex lock;
    static std::string name;
    static std::string error;
    static StreamCopy made;
    static bool done = false;
    const std::lock_guard held(lock);
    if (!done) {
        done = true;
        // A terminal holds no animation: reading it would wait, without a
        // word, for keys that never make one.
        if (::isatty(STDIN_FILENO) != 0) {
            error = "standard input is a terminal; pipe or redirect an animation into it (- < a.fli)";
        } else {
            const int fd = copy_stream(STDIN_FILENO, nullptr, 0, "-", deadline, &made, &error);
            if (fd >= 0) name = fd_name(fd);
        }
    }
    if (cut != nullptr) *cut = made;
    *why = error;
    return name;
}

std::string input_name(const std::string& operand, std::string* why, std::int64_t deadline, StreamCopy* cut) {
    if (operand == "-") return standard_input_copy(why, deadline, cut);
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
    if (cut != nullptr) *cut = StreamCopy{};
    last = copy_stream(fd, first, static_cast<std::size_t>(n), operand, deadline, cut, why);
    ::close(fd);
    return last >= 0 ? fd_name(last) : std::string();
}

bool open_input(Scan& scan, const std::string& operand, std::int64_t deadline, StreamCopy* cut) {
    std::string why;
    const std::string name = input_name(operand, &why, deadline, cut);
    if (name.empty()) {
        scan_refuse(scan, operand, "cannot open: " + why);
        return false;
    }
    const bool opened = scan_open(scan, name);
    scan.path = operand;
    return opened;
}

}  // namespace tw::tool
