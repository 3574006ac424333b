#include "input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output.h"

namespace tw::tool {

std::string standard_input_copy(std::string* why) {
    static std::string name;
    static std::string error;
    static bool done = false;
    if (done) {
        *why = error;
        return name;
    }
    done = true;
    // An anonymous file in memory: reopened by name it reads from its start,
    // as often as a command needs.
    const int fd = ::memfd_create("standard input", MFD_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        *why = error;
        return name;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !write_all(fd, buffer, static_cast<std::size_t>(n))) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            ::close(fd);
            *why = error;
            return name;
        }
    }
    name = "/proc/self/fd/" + std::to_string(fd);
    return name;
}

std::string input_name(const std::string& operand, std::string* why) {
    if (operand != "-") return operand;
    return standard_input_copy(why);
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
