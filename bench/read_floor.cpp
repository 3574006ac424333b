// The floor under check -j: the files of a list read whole, as check reads
// them (open, fstat, reads of up to 128 KiB into a page-aligned window kept
// from file to file, close), and each byte read once after its copy, on the
// threads check -j uses (tools/parallel.h). No decoding, no report.
//   tarnwick-read-floor LIST JOBS
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "parallel.h"

namespace {

constexpr std::size_t WINDOW = std::size_t{1} << 17;

std::vector<std::string> names;
std::atomic<std::uint64_t> bytes{0};
std::atomic<std::uint64_t> mixed{0};

// A window for each thread, kept from file to file.
struct Window {
    std::uint8_t* bytes = static_cast<std::uint8_t*>(::operator new (WINDOW, std::align_val_t{4096}));
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() { ::operator delete (bytes, std::align_val_t{4096}); }
};

void read_whole(std::size_t i) {
    thread_local Window window;
    const int fd = ::open(names[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    std::uint64_t got = 0;
    std::uint64_t mix = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        for (;;) {
            const ssize_t n = ::read(fd, window.bytes, WINDOW);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // One pass over what came, eight bytes at a time, as a decoder
            // that looks at every byte once would.
            std::uint64_t word = 0;
            for (ssize_t k = 0; k + 8 <= n; k += 8) {
                std::uint64_t w;
                std::memcpy(&w, window.bytes + k, 8);
                word ^= w;
            }
            mix += word;
            got += static_cast<std::uint64_t>(n);
        }
    }
    ::close(fd);
    bytes.fetch_add(got, std::memory_order_relaxed);
    mixed.fetch_add(mix, std::memory_order_relaxed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwick-read-floor LIST JOBS\n");
        return 2;
    }
    FILE* list = std::fopen(argv[1], "r");
    if (list == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        std::string name(line);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    std::fclose(list);
    const int jobs = std::atoi(argv[2]) < 1 ? 1 : std::atoi(argv[2]);
    tw::tool::run_in_order(names.size(), jobs, read_whole, [](std::size_t) {});
    std::printf("%llu bytes (%llu)\n", static_cast<unsigned long long>(bytes.load()),
                static_cast<unsigned long long>(mixed.load() & 1));
    return 0;
}
