#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tool.h"

namespace tw::tool {
namespace {

// Temporary files removed when a signal ends the process. A slot is free (0),
// holds a live temporary file (2) or a staging folder (3), removed with the
// files in it. The slots, the making of a temporary
// file and its rename into place are all under one lock, which the cleanup
// takes and keeps: no file is made or renamed once the cleanup has begun, and
// none it removes is already under its final name. The files made inside a
// staging folder take the lock shared, so that the workers of an export make
// theirs side by side (each creation holds it for one open); everything else
// takes it alone. A waiting writer goes first where the C library allows it:
// the cleanup is not kept waiting by a stream of such files.
constexpr int SLOTS = OUTPUT_SLOTS;
struct Slot {
    int state = 0;
    char path[PATH_MAX]{};
};
Slot slots[SLOTS];
#ifdef PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP
pthread_rwlock_t slots_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
#else
pthread_rwlock_t slots_lock = PTHREAD_RWLOCK_INITIALIZER;
#endif
// The lock, held until the value goes.
using SlotsHeld = std::unique_ptr<pthread_rwlock_t, int (*)(pthread_rwlock_t*)>;
SlotsHeld hold_slots() {
    pthread_rwlock_wrlock(&slots_lock);
    return {&slots_lock, pthread_rwlock_unlock};
}
SlotsHeld share_slots() {
    pthread_rwlock_rdlock(&slots_lock);
    return {&slots_lock, pthread_rwlock_unlock};
}
// The slots that hold staging folders (few: one for each frames export
// under way), so that a file's making looks at those only.
std::vector<int> staging_slots;
mode_t file_mode = 0666;
bool failure_reported = false;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGALRM};

// The one thread that takes the cleanup signals (every other thread has them
// blocked): it removes the temporary files, then ends the process by the
// signal as it would have ended without us.
// Removes the regular files in the folder at path, and the folders of
// regular files in it (one level: a staging folder's shards), then the folder.
void remove_folder_of_files(int at, const char* path, bool with_shards = true) {
    const int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) {
            while (const dirent* e = ::readdir(d)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                struct stat st {};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (S_ISREG(st.st_mode)) {
                    ::unlinkat(fd, e->d_name, 0);
                } else if (with_shards && S_ISDIR(st.st_mode)) {
                    remove_folder_of_files(fd, e->d_name, false);
                }
            }
            ::closedir(d);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(at, path, AT_REMOVEDIR);
}

// The command's deadline (output_deadline): the status it ends with, or
// none armed, or called off; and what it says then.
constexpr int DEADLINE_NONE = -1;
constexpr int DEADLINE_CALLED_OFF = -2;
std::atomic<int> deadline_status{DEADLINE_NONE};
char deadline_message[PATH_MAX * 4 + 256]{};

void clean_up_when_signalled(sigset_t set) {
    int number = 0;
    for (;;) {
        while (::sigwait(&set, &number) != 0) {
        }
        pthread_rwlock_wrlock(&slots_lock);  // kept: the process ends holding it
        if (number != SIGALRM || deadline_status.load() != DEADLINE_CALLED_OFF) break;
        pthread_rwlock_unlock(&slots_lock);  // a deadline called off: nothing ends
    }
    for (const Slot& s : slots) {
        if (s.state == 2) ::unlink(s.path);
    }
    for (const Slot& s : slots) {
        if (s.state == 3) remove_folder_of_files(AT_FDCWD, s.path);
    }
    std::fflush(stdout);
    if (const int status = deadline_status.load(); number == SIGALRM && status >= 0) {
        // The command's own limit: it ends as it says, with its status.
        const std::size_t length = std::strlen(deadline_message);
        if (::write(STDERR_FILENO, deadline_message, length) < 0) {
        }
        ::_exit(status);
    }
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

// "FOLDER/NAME".
std::string path_in(const std::string& folder, const std::string& name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

// ---- Names that tell whose a temporary file is ------------------------------

// "BOOT-NS-PID-START": the first 8 digits of the boot's id, the process
// number space, the process number and its start time in clock ticks since
// boot. Together they name one run of one machine; a number of 0 is unknown.
struct RunId {
    std::string boot;
    unsigned long long ns = 0;
    unsigned long long pid = 0;
    unsigned long long start = 0;
};

std::string first_line(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The start time of process pid (field 22 of /proc/PID/stat), 0 when unknown.
unsigned long long start_time_of(unsigned long long pid) {
    const std::string line = first_line(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    const char* p = line.c_str() + close + 1;
    // Fields 3 (state) to 21 come first.
    for (int field = 3; field < 22 && *p != '\0'; ++field) {
        while (*p == ' ') ++p;
        while (*p != ' ' && *p != '\0') ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

unsigned long long pid_space() {
    char link[64]{};
    if (::readlink("/proc/self/ns/pid", link, sizeof link - 1) <= 0) return 0;
    const char* open = std::strchr(link, '[');
    return open != nullptr ? std::strtoull(open + 1, nullptr, 10) : 0;
}

const RunId& this_run() {
    static const RunId id = [] {
        RunId r;
        for (const char c : first_line("/proc/sys/kernel/random/boot_id")) {
            if (r.boot.size() < 8 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) r.boot += c;
        }
        if (r.boot.size() != 8) r.boot = "00000000";
        r.ns = pid_space();
        r.pid = static_cast<unsigned long long>(::getpid());
        r.start = start_time_of(r.pid);
        return r;
    }();
    return id;
}

constexpr char RUN_MARK[] = ".tarnwick-";

// ".tarnwick-BOOT-NS-PID-START": put before the six characters that make a
// temporary name unique.
std::string run_mark() {
    const RunId& r = this_run();
    return RUN_MARK + r.boot + "-" + std::to_string(r.ns) + "-" + std::to_string(r.pid) + "-" +
           std::to_string(r.start);
}

// Whether name is a temporary one of a run of ours ("...<mark>.XXXXXX") that
// is provably dead: on this boot, in this process number space, and its
// process gone or another one, started at another time, under its number.
bool of_a_dead_run(const std::string& name) {
    const std::size_t at = name.rfind(RUN_MARK);
    if (at == std::string::npos) return false;
    const std::string rest = name.substr(at + sizeof RUN_MARK - 1);
    char boot[9]{};
    unsigned long long ns = 0;
    unsigned long long pid = 0;
    unsigned long long start = 0;
    char tail[8]{};
    int used = 0;
    if (std::sscanf(rest.c_str(), "%8[0-9a-f]-%llu-%llu-%llu.%7[A-Za-z0-9_]%n", boot, &ns, &pid, &start, tail,
                    &used) != 5 ||
        static_cast<std::size_t>(used) != rest.size() || std::strlen(tail) != 6) {
        return false;
    }
    const RunId& me = this_run();
    if (me.boot == "00000000" || boot != me.boot || ns == 0 || ns != me.ns || start == 0) return false;
    if (pid == me.pid) return start != me.start;
    if (pid == 0 || pid > static_cast<unsigned long long>(INT32_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const unsigned long long now = start_time_of(pid);
    return now != 0 && now != start;
}

// Whether the name of the folder a path is in is a staging folder this
// process has open: outputs in it are written under their names directly.
bool in_live_staging(const std::string& folder) {
    if (staging_slots.empty()) return false;
    const std::string parent = folder_of(folder);
    for (const int k : staging_slots) {
        if (folder == slots[k].path || parent == slots[k].path) return true;
    }
    return false;
}

// Whether path, or a link it leads through, is a name of an open descriptor
// of this process (/dev/stdout, /dev/fd/N, /proc/self/fd/N): gives N, or -1.
int descriptor_named(const std::string& path) {
    std::string at = path;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (int hop = 0; hop < 40; ++hop) {
        if (at == "/dev/stdin") return 0;
        if (at == "/dev/stdout") return 1;
        if (at == "/dev/stderr") return 2;
        for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                          std::string("/proc/thread-self/fd/"), own}) {
            if (at.size() > prefix.size() && at.size() - prefix.size() <= 9 &&
                at.compare(0, prefix.size(), prefix) == 0 &&
                at.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
                return std::atoi(at.c_str() + prefix.size());
            }
        }
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) return -1;
        const std::string next(target, static_cast<std::size_t>(n));
        at = next[0] == '/' ? next : path_in(folder_of(at), next);
    }
    return -1;
}

// Whether folder is sticky and everybody may write to it (/tmp).
bool shared_folder(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
           (st.st_mode & S_IWOTH) != 0;
}

// Whether the final name fits the file system (and a path).
bool name_fits(const std::string& path, std::string* why) {
    long most = ::pathconf(folder_of(path).c_str(), _PC_NAME_MAX);
    if (most <= 0) most = NAME_MAX;
    if (path.size() >= PATH_MAX || base_of(path).size() > static_cast<std::size_t>(most)) {
        *why = errno_text(ENAMETOOLONG);
        return false;
    }
    return true;
}

// Whether unnamed temporary files can be given their names at the end: as
// root directly, else through /proc. Never when TARNWICK_NAMED_TEMPORARIES
// is set, so that the named ones of a file system without unnamed files are
// tried on any.
bool unnamed_files_allowed() {
    static const bool allowed = std::getenv("TARNWICK_NAMED_TEMPORARIES") == nullptr &&
                                (::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0);
    return allowed;
}

// A fresh "PREFIX<mark>.XXXXXX" name beside path, not yet taken by anything.
std::string temporary_name(const std::string& path) {
    std::string base = base_of(path);
    if (base.size() > 150) base.resize(150);
    return folder_of(path) + "/." + base + run_mark() + ".XXXXXX";
}

// The list a staging folder holds while it is swapped in: "move NAME" and
// "remove NAME" lines. A run killed during the swap leaves it, and the next
// run finishes the swap from it.
constexpr char SWAP_LIST[] = ".swap";

// A name the swap list may hold: one entry of the folder, no path.
bool plain_entry(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Finishes the swap of a dead run's staging folder (in folder fd) whose list
// is complete: what it moves is moved, what it removes removed.
void finish_swap(int fd, const std::string& staging) {
    std::ifstream list(path_in("/proc/self/fd/" + std::to_string(fd), path_in(staging, SWAP_LIST)));
    std::string line;
    std::vector<std::string> lines;
    bool complete = false;
    while (std::getline(list, line)) {
        if (line == "end") complete = true;
        lines.push_back(line);
    }
    if (!complete) return;
    for (const std::string& l : lines) {
        const std::string name = l.substr(l.find(' ') + 1);
        if (l.rfind("move ", 0) == 0) {
            // "move NAME" or "move SHARD/NAME": NAME goes into the folder.
            const std::size_t slash = name.find('/');
            const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
            if (!plain_entry(base) || (slash != std::string::npos && !plain_entry(name.substr(0, slash))))
                continue;
            ::renameat(fd, path_in(staging, name).c_str(), fd, base.c_str());
        } else if (l.rfind("remove ", 0) == 0 && plain_entry(name)) {
            ::unlinkat(fd, name.c_str(), 0);
        }
    }
}

std::set<std::string> folders_cleaned;
std::mutex folders_cleaned_lock;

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
    if (path == "-" ? ::fstat(STDIN_FILENO, &st) != 0 : ::stat(path.c_str(), &st) != 0) return;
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

bool standard_output_is_input(const Inputs& inputs) {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    for (const FileId& id : inputs.ids) {
        if (id.device == st.st_dev && id.inode == st.st_ino) return true;
    }
    return false;
}

int refuse_standard_output_onto_input(const std::vector<std::string>& names) {
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode)) return -1;
    for (const std::string& name : names) {
        struct stat st {};
        if (name == "-" ? ::fstat(STDIN_FILENO, &st) != 0 : ::stat(name.c_str(), &st) != 0) continue;
        if (st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
            report(name, "is also standard output; send the output somewhere else");
            return EXIT_SOME_BAD;
        }
    }
    return -1;
}

int open_single_output(const std::string& command, const std::string& file, const std::string& out,
                       bool force, const std::string& kind, Output& output) {
    const std::string terminal = "will not write a " + kind + " to a terminal; give a file name or a pipe";
    if (out == "-") {
        if (isatty(STDOUT_FILENO) != 0) return usage_error(command, terminal);
        return refuse_standard_output_onto_input({file});
    }
    Inputs inputs;
    add_input(inputs, file);
    if (is_input(inputs, out)) {
        report(out, "is the animation itself; give another name for the " + kind);
        return EXIT_SOME_BAD;
    }
    std::string why;
    if (!output_open(output, out, force, &why)) {
        report(out, "cannot write: " + why);
        return EXIT_SOME_BAD;
    }
    // A terminal under another name (/dev/tty, /dev/stdout) as well.
    if (isatty(output.fd) != 0) {
        output_abandon(output);
        return usage_error(command, terminal);
    }
    return -1;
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

void output_deadline(unsigned seconds, int status, const std::string& message) {
    {
        const SlotsHeld held = hold_slots();
        std::snprintf(deadline_message, sizeof deadline_message, "%s", message.c_str());
        deadline_status.store(status);
    }
    ::alarm(seconds);
}

void output_deadline_call_off() {
    const SlotsHeld held = hold_slots();
    ::alarm(0);
    deadline_status.store(DEADLINE_CALLED_OFF);
}

Target target_kind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Target::absent;
    if ((S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
        shared_folder(folder_of(path)))
        return Target::plant;
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return Target::regular;  // a dangling link
    if (S_ISREG(st.st_mode)) return Target::regular;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return Target::stream;
    return Target::folder;
}

void remove_dead_temporaries(const std::string& folder) {
    {
        const std::lock_guard held(folders_cleaned_lock);
        if (!folders_cleaned.insert(folder).second) return;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' && of_a_dead_run(e->d_name)) dead.emplace_back(e->d_name);
    }
    for (const std::string& name : dead) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
        if (S_ISREG(st.st_mode)) {
            ::unlinkat(fd, name.c_str(), 0);
        } else if (S_ISDIR(st.st_mode)) {
            finish_swap(fd, name);
            remove_folder_of_files(fd, name.c_str());
        }
    }
    ::closedir(d);
}

bool output_open(Output& out, const std::string& path, bool force, std::string* why) {
    out = Output{};
    out.path = path;
    if (path == "-") {
        // Standard output: written in place, whatever it is.
        out.fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (out.fd < 0) {
            *why = errno_text(errno);
            return false;
        }
        return true;
    }
    const std::string folder = folder_of(path);
    {
        const SlotsHeld held = share_slots();
        if (in_live_staging(folder)) {
            // Inside a folder built apart: the whole folder is the temporary.
            out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, file_mode);
            if (out.fd < 0) {
                *why = errno_text(errno);
                return false;
            }
            return true;
        }
    }
    switch (target_kind(path)) {
        case Target::folder:
            *why = "is a folder, not a file";
            return false;
        case Target::plant:
            if (!force) {
                struct stat st {};
                ::lstat(path.c_str(), &st);
                *why =
                    S_ISLNK(st.st_mode)
                        ? "is a symbolic link in a folder that everybody may write to; give --force (-f) to "
                          "replace the link itself"
                        : "is a named pipe or socket in a folder that everybody may write to; give --force "
                          "(-f) "
                          "to replace it";
                return false;
            }
            break;  // replaced by a file of our own, never followed or opened
        case Target::stream:
        case Target::regular:
            if (const int n = descriptor_named(path); n >= 0) {
                // Standard output under another name: written in place, as "-".
                out.fd = ::fcntl(n, F_DUPFD_CLOEXEC, 3);
                if (out.fd < 0) {
                    *why = errno_text(errno);
                    return false;
                }
                return true;
            }
            if (target_kind(path) == Target::stream) {
                out.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
                if (out.fd < 0) {
                    *why = errno_text(errno);
                    return false;
                }
                return true;
            }
            if (!force) {
                *why = "exists; give --force (-f) to replace it";
                return false;
            }
            break;
        case Target::absent:
            break;
    }
    // Tried now, before any work: a name the file system cannot take.
    if (!name_fits(path, why)) return false;
    remove_dead_temporaries(folder);
    if (unnamed_files_allowed()) {
        out.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, file_mode);
        if (out.fd >= 0) {
            out.unnamed = true;
            return true;
        }
        // Other errors (no folder, no permission) are the folder's own.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *why = errno_text(errno);
            return false;
        }
    }
    const std::string temp = temporary_name(path);
    if (temp.size() >= PATH_MAX) {
        *why = errno_text(ENAMETOOLONG);
        return false;
    }
    const SlotsHeld held = hold_slots();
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
    const bool file = !out.temp_path.empty() || out.unnamed;
    if (to_disk && file && ::fsync(out.fd) != 0) {
        *why = errno_text(errno);
        return false;
    }
    // An unnamed file lives as long as its descriptor: kept for the link.
    if (out.unnamed) return true;
    const int closed = ::close(out.fd);
    out.fd = -1;
    if (closed != 0) {
        *why = errno_text(errno);
        return false;
    }
    return true;
}

namespace {

// Links the unnamed file of fd to path, which must not exist.
int link_unnamed(int fd, const char* path) {
    if (::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

// Gives an unnamed file a fresh temporary name (kept in a slot), for a
// rename that replaces; with slots_lock held.
bool name_unnamed(Output& out, std::string* why) {
    out.slot = take_slot();
    if (out.slot < 0) {
        *why = "too many outputs open at once";
        return false;
    }
    static std::mt19937 random{std::random_device{}()};
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = temporary_name(out.path);
        for (std::size_t i = temp.size() - 6; i < temp.size(); ++i) temp[i] = LETTERS[random() % 62];
        if (temp.size() >= PATH_MAX) break;
        if (link_unnamed(out.fd, temp.c_str()) == 0) {
            Slot& slot = slots[out.slot];
            std::memcpy(slot.path, temp.c_str(), temp.size() + 1);
            slot.state = 2;
            out.temp_path = temp;
            return true;
        }
        if (errno != EEXIST) break;
    }
    *why = errno_text(errno != 0 ? errno : ENAMETOOLONG);
    free_slot(out);
    return false;
}

}  // namespace

bool output_commit(Output& out, bool force, std::string* why) {
    if (out.fd >= 0 && !output_sync(out, true, why)) {
        output_abandon(out);
        return false;
    }
    if (out.temp_path.empty() && !out.unnamed) return true;
    int renamed = 0;
    int error = 0;
    {
        const SlotsHeld held = hold_slots();
        if (out.unnamed && !force) {
            renamed = link_unnamed(out.fd, out.path.c_str());
            error = errno;
        } else {
            if (out.unnamed && !name_unnamed(out, why)) {
                error = -1;
                renamed = -1;
            } else {
                renamed = force ? ::rename(out.temp_path.c_str(), out.path.c_str())
                                : rename_no_replace(out.temp_path.c_str(), out.path.c_str());
                error = errno;
            }
        }
        if (renamed == 0) {
            free_slot(out);
            out.temp_path.clear();
            if (out.fd >= 0) ::close(out.fd);
            out.fd = -1;
            out.unnamed = false;
            return true;
        }
    }
    if (error != -1) {
        *why = error == EEXIST
                   ? "was made by another program meanwhile; kept, give --force (-f) to replace it"
                   : errno_text(error);
    }
    output_abandon(out);
    return false;
}

void output_abandon(Output& out) {
    if (out.fd >= 0) ::close(out.fd);
    out.fd = -1;
    out.unnamed = false;
    if (out.temp_path.empty() && out.slot < 0) return;  // nothing of it in the slots
    const SlotsHeld held = hold_slots();
    if (!out.temp_path.empty()) ::unlink(out.temp_path.c_str());
    out.temp_path.clear();
    free_slot(out);
}

std::string staging_make(const std::string& folder, std::string* why) {
    remove_dead_temporaries(folder);
    const std::string name = folder + "/.frames" + run_mark() + ".XXXXXX";
    if (name.size() >= PATH_MAX) {
        *why = errno_text(ENAMETOOLONG);
        return {};
    }
    const SlotsHeld held = hold_slots();
    const int slot = take_slot();
    if (slot < 0) {
        *why = "too many outputs open at once";
        return {};
    }
    std::memcpy(slots[slot].path, name.c_str(), name.size() + 1);
    if (::mkdtemp(slots[slot].path) == nullptr) {
        *why = errno_text(errno);
        return {};
    }
    slots[slot].state = 3;
    staging_slots.push_back(slot);
    return slots[slot].path;
}

bool staging_make_shard(const std::string& staging, int k, std::string* why) {
    char name[16];
    std::snprintf(name, sizeof name, "/%02d", k);
    const std::string shard = staging + name;
    // Under the lock, as a file in it: none is made once a signal's cleanup
    // has begun to remove the staging folder.
    const SlotsHeld held = share_slots();
    if (::mkdir(shard.c_str(), 0700) == 0) return true;
    *why = errno_text(errno);
    return false;
}

void staging_remove(const std::string& staging) {
    const SlotsHeld held = hold_slots();
    remove_folder_of_files(AT_FDCWD, staging.c_str());
    for (std::size_t i = 0; i < staging_slots.size(); ++i) {
        if (staging == slots[staging_slots[i]].path) {
            slots[staging_slots[i]].state = 0;
            staging_slots.erase(staging_slots.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}

bool staging_swap_in(const std::string& staging, const std::string& folder,
                     const std::vector<std::string>& moved, const std::vector<std::string>& removed,
                     std::string* which, std::string* why) {
    bool done = true;
    {
        // The list of the swap, on disk first: a run killed during it leaves
        // the list, and the next run into the folder finishes the swap.
        std::string list;
        for (const std::string& name : moved) {
            list += "move ";
            list += name;
            list += '\n';
        }
        for (const std::string& name : removed) {
            list += "remove ";
            list += name;
            list += '\n';
        }
        list += "end\n";
        const std::string list_path = path_in(staging, SWAP_LIST);
        const int fd = ::open(list_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool listed = fd >= 0 && write_all(fd, list.data(), list.size()) && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!listed) {
            *which = list_path;
            *why = errno_text(errno);
            return false;
        }
        // Under the lock: a signal's cleanup waits until the folder is whole.
        const SlotsHeld held = hold_slots();
        const int from = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int to = from >= 0 ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (to < 0) {
            *which = from < 0 ? staging : folder;
            *why = errno_text(errno);
            done = false;
        }
        // A new name is linked, which costs the kernel less than a rename
        // from another folder; the staged names go with the staging folder
        // afterwards. A name that is there (the frame replaced) is renamed
        // over, and so is every name where links cannot be made.
        for (std::size_t i = 0; done && i < moved.size(); ++i) {
            const std::string& name = moved[i];
            const char* base = std::strrchr(name.c_str(), '/');
            base = base != nullptr ? base + 1 : name.c_str();
            if (::linkat(from, name.c_str(), to, base, 0) != 0 &&
                ::renameat(from, name.c_str(), to, base) != 0) {
                *which = path_in(folder, base);
                *why = errno_text(errno);
                done = false;
            }
        }
        if (from >= 0) ::close(from);
        if (to >= 0) ::close(to);
        for (std::size_t i = 0; done && i < removed.size(); ++i) {
            const std::string path = path_in(folder, removed[i]);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                *which = path;
                *why = "cannot remove the earlier frame: " + errno_text(errno);
                done = false;
            }
        }
    }
    sync_folder(folder);
    // Done: a later run must not redo the moves over what may have changed.
    ::unlink(path_in(staging, SWAP_LIST).c_str());
    return done;
}

void staging_clear_shard(const std::string& staging, int k) {
    char name[16];
    std::snprintf(name, sizeof name, "/%02d", k);
    const std::string shard = staging + name;
    const int fd = ::open(shard.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* d = ::fdopendir(fd)) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_type == DT_REG || e->d_type == DT_UNKNOWN) ::unlinkat(fd, e->d_name, 0);
        }
        ::closedir(d);
    } else {
        ::close(fd);
    }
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
