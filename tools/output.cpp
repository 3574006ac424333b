#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace tw::tool {
namespace {

// Temporary files removed when a signal ends the process. A slot is free (0)
// or holds a live temporary file (2). The slots, the making of a temporary
// file and its rename into place are all under one lock, which the cleanup
// takes and keeps: no file is made or renamed once the cleanup has begun, and
// none it removes is already under its final name.
constexpr int SLOTS = OUTPUT_SLOTS;
struct Slot {
    int state = 0;
    char path[PATH_MAX]{};
};
Slot slots[SLOTS];
std::mutex slots_lock;
mode_t file_mode = 0666;
bool failure_reported = false;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The one thread that takes the cleanup signals (every other thread has them
// blocked): it removes the temporary files, then ends the process by the
// signal as it would have ended without us.
void clean_up_when_signalled(sigset_t set) {
    int number = 0;
    while (::sigwait(&set, &number) != 0) {
    }
    slots_lock.lock();  // kept: the process ends holding it
    for (const Slot& s : slots) {
        if (s.state == 2) ::unlink(s.path);
    }
    std::fflush(stdout);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    ::signal(number, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(number);
    ::_exit(128 + number);  // not reached: the signal ends the process
}

// These two with slots_lock held.
int take_slot() {
    for (int i = 0; i < SLOTS; ++i) {
        if (slots[i].state == 0) return i;
    }
    return -1;
}

void free_slot(Output& out) {
    if (out.slot >= 0) slots[out.slot].state = 0;
    out.slot = -1;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errno_text(int error) { return std::strerror(error); }

// Renames without replacing: fails with EEXIST when the name is taken.
int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    // A file system without the flag: a hard link fails on an existing name.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

}  // namespace

void add_input(Inputs& inputs, const std::string& path) {
    struct stat st {};
    if (path == "-" || ::stat(path.c_str(), &st) != 0) return;
    inputs.ids.push_back({st.st_dev, st.st_ino});
}

bool is_input(const Inputs& inputs, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    for (const FileId& id : inputs.ids) {
        if (id.device == st.st_dev && id.inode == st.st_ino) return true;
    }
    return false;
}

void clean_up_on_signals() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    file_mode = 0666 & ~mask;
    sigset_t set;
    sigemptyset(&set);
    for (const int s : CLEANUP_SIGNALS) {
        struct sigaction old {};
        ::sigaction(s, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup stays ignored
        sigaddset(&set, s);
    }
    // Blocked here before any other thread exists, so every thread made
    // later has them blocked too and only the cleanup thread takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(clean_up_when_signalled, set).detach();
}

Target target_kind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Target::absent;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return Target::regular;  // a dangling link
    if (S_ISREG(st.st_mode)) return Target::regular;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return Target::stream;
    return Target::folder;
}

bool output_open(Output& out, const std::string& path, bool force, std::string* why) {
    out = Output{};
    out.path = path;
    switch (target_kind(path)) {
        case Target::folder:
            *why = "is a folder, not a file";
            return false;
        case Target::stream:
            out.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (out.fd < 0) {
                *why = errno_text(errno);
                return false;
            }
            return true;
        case Target::regular:
            if (!force) {
                *why = "exists; give --force (-f) to replace it";
                return false;
            }
            break;
        case Target::absent:
            break;
    }
    // ".NAME.XXXXXX" beside the final name; a long name is shortened so that
    // the temporary one still fits the folder.
    std::string base = base_of(path);
    if (base.size() > 200) base.resize(200);
    std::string temp = folder_of(path) + "/." + base + ".XXXXXX";
    if (temp.size() >= PATH_MAX) {
        *why = errno_text(ENAMETOOLONG);
        return false;
    }
    const std::lock_guard held(slots_lock);
    out.slot = take_slot();
    if (out.slot < 0) {
        *why = "too many outputs open at once";
        return false;
    }
    Slot& slot = slots[out.slot];
    std::memcpy(slot.path, temp.c_str(), temp.size() + 1);
    out.fd = ::mkostemp(slot.path, O_CLOEXEC);
    if (out.fd < 0) {
        *why = errno_text(errno);
        out.slot = -1;
        return false;
    }
    out.temp_path = slot.path;
    slot.state = 2;
    ::fchmod(out.fd, file_mode);
    return true;
}

bool output_sync(Output& out, bool to_disk, std::string* why) {
    if (out.fd < 0) {
        *why = "not open";
        return false;
    }
    if (to_disk && !out.temp_path.empty() && ::fsync(out.fd) != 0) {
        *why = errno_text(errno);
        return false;
    }
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (closed != 0) {
        *why = errno_text(errno);
        return false;
    }
    return true;
}

bool output_commit(Output& out, bool force, std::string* why) {
    if (out.fd >= 0 && !output_sync(out, true, why)) {
        output_abandon(out);
        return false;
    }
    if (out.temp_path.empty()) return true;
    int renamed = 0;
    int error = 0;
    {
        const std::lock_guard held(slots_lock);
        renamed = force ? ::rename(out.temp_path.c_str(), out.path.c_str())
                        : rename_no_replace(out.temp_path.c_str(), out.path.c_str());
        error = errno;
        if (renamed == 0) {
            free_slot(out);
            out.temp_path.clear();
            return true;
        }
    }
    *why = error == EEXIST ? "was made by another program meanwhile; kept, give --force (-f) to replace it"
                           : errno_text(error);
    output_abandon(out);
    return false;
}

void output_abandon(Output& out) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    const std::lock_guard held(slots_lock);
    if (!out.temp_path.empty()) ::unlink(out.temp_path.c_str());
    out.temp_path.clear();
    free_slot(out);
}

bool sync_files_in(const std::string& folder, std::string* why) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno_text(errno);
        return false;
    }
    const bool synced = ::syncfs(fd) == 0;
    if (!synced) *why = errno_text(errno);
    ::close(fd);
    return synced;
}

void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void standard_output_failure_reported() { failure_reported = true; }

int finish_standard_output(int status) {
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = failed ? errno : 0;
    // A standard output that was closed from the start and never written to
    // is no failure; anything else that makes the close fail is.
    if (std::fclose(stdout) != 0 && !failed && errno != EBADF) {
        failed = true;
        error = errno;
    }
    if (!failed) return status;
    if (!failure_reported) {
        std::fprintf(stderr, "tarnwick-tool: standard output: cannot write: %s\n",
                     error != 0 ? std::strerror(error) : "write error");
    }
    return status == 0 ? 1 : status;
}

}  // namespace tw::tool
