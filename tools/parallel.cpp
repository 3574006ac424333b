#include "parallel.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "output.h"

namespace tw::tool {

int available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// ---- Threads ----------------------------------------------------------------

namespace {

void worker_loop(OrderedPool& pool) {
    std::unique_lock lock(pool.mutex);
    for (;;) {
        pool.work_ready.wait(lock, [&] { return pool.stopping || !pool.waiting.empty(); });
        if (pool.waiting.empty()) return;  // stopping, and nothing left to do
        const std::shared_ptr<OrderedPool::Task> task = pool.waiting.front();
        pool.waiting.pop_front();
        lock.unlock();
        task->work();
        lock.lock();
        task->done = true;
        pool.work_done.notify_all();
    }
}

// Finishes the tasks at the front that are done; with wait_for set, waits
// until at most that many remain unfinished.
void finish_ready(OrderedPool& pool, std::size_t wait_for) {
    for (;;) {
        std::shared_ptr<OrderedPool::Task> task;
        {
            std::unique_lock lock(pool.mutex);
            if (pool.in_order.empty()) return;
            if (!pool.in_order.front()->done) {
                if (pool.in_order.size() <= wait_for) return;
                pool.work_done.wait(lock, [&] { return pool.in_order.front()->done; });
            }
            task = pool.in_order.front();
            pool.in_order.pop_front();
        }
        task->finish();
    }
}

}  // namespace

void pool_start(OrderedPool& pool, int workers) {
    pool.stopping = false;
    pool.max_unfinished = workers > 1 ? static_cast<std::size_t>(workers) * TASKS_PER_WORKER : 1;
    for (int i = 0; workers > 1 && i < workers; ++i) pool.threads.emplace_back(worker_loop, std::ref(pool));
}

void pool_submit(OrderedPool& pool, std::function<void()> work, std::function<void()> finish) {
    if (pool.threads.empty()) {
        work();
        finish();
        return;
    }
    finish_ready(pool, pool.max_unfinished - 1);
    auto task = std::make_shared<OrderedPool::Task>();
    task->work = std::move(work);
    task->finish = std::move(finish);
    {
        const std::lock_guard lock(pool.mutex);
        pool.waiting.push_back(task);
        pool.in_order.push_back(task);
    }
    pool.work_ready.notify_one();
}

void pool_stop(OrderedPool& pool) {
    finish_ready(pool, 0);
    {
        const std::lock_guard lock(pool.mutex);
        pool.stopping = true;
    }
    pool.work_ready.notify_all();
    for (std::thread& t : pool.threads) t.join();
    pool.threads.clear();
}

// ---- Processes --------------------------------------------------------------

namespace {

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string buffer;  // bytes read, not yet a whole message
};

// A message: the job's index and the result's length, 8 bytes each, then the
// result.
constexpr std::size_t MESSAGE_HEAD = 16;

[[noreturn]] void work_in_child(std::atomic<std::size_t>* next, std::size_t count, int fd,
                                const std::function<std::string(std::size_t)>& job) {
    // A worker left without its parent has no one to report to.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    signals_to_default_in_child();
    for (;;) {
        const std::size_t index = next->fetch_add(1);
        if (index >= count) break;
        const std::string result = job(index);
        std::uint64_t head[2] = {index, result.size()};
        if (!write_all(fd, head, sizeof head) || !write_all(fd, result.data(), result.size())) ::_exit(3);
    }
    ::_exit(0);
}

// How a child process ended, for a message.
std::string ending_of(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended abnormally";
}

// Runs job(index) alone in a process of its own. Gives false, with how the
// process ended in *why, when it gave no whole result.
bool run_alone(std::size_t index, const std::function<std::string(std::size_t)>& job, std::string& result,
               std::string* why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        signals_to_default_in_child();
        const std::string r = job(index);
        ::_exit(write_all(fds[1], r.data(), r.size()) ? 0 : 3);
    }
    ::close(fds[1]);
    if (pid < 0) {
        *why = std::strerror(errno);
        ::close(fds[0]);
        return false;
    }
    result.clear();
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *why = ending_of(status);
    return false;
}

}  // namespace

bool run_in_processes(std::size_t count, int workers, const std::function<std::string(std::size_t)>& job,
                      const std::function<void(std::size_t, const std::string&)>& take,
                      const std::function<std::string(std::size_t, const std::string&)>& lost) {
    if (workers > static_cast<int>(count)) workers = static_cast<int>(count);
    void* shared = workers > 1 ? ::mmap(nullptr, sizeof(std::atomic<std::size_t>), PROT_READ | PROT_WRITE,
                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0)
                               : MAP_FAILED;
    if (shared == MAP_FAILED) {
        for (std::size_t i = 0; i < count; ++i) take(i, job(i));
        return true;
    }
    auto* next = new (shared) std::atomic<std::size_t>(0);
    std::fflush(nullptr);  // nothing buffered here is written twice by a child
    std::vector<Worker> pool;
    for (int w = 0; w < workers; ++w) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) break;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            for (const Worker& other : pool) ::close(other.fd);
            work_in_child(next, count, fds[1], job);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            break;
        }
        pool.push_back({pid, fds[0], {}});
    }
    std::map<std::size_t, std::string> early;  // results ahead of their turn
    std::size_t due = 0;
    bool died = false;
    // With no worker at all (no process could be made) the jobs run here.
    if (pool.empty()) {
        for (std::size_t i = 0; i < count; ++i) take(i, job(i));
        ::munmap(shared, sizeof(std::atomic<std::size_t>));
        return true;
    }
    std::size_t open = pool.size();
    std::vector<pollfd> fds;
    while (open > 0) {
        fds.clear();
        for (const Worker& w : pool) {
            if (w.fd >= 0) fds.push_back({w.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (Worker& w : pool) {
            if (w.fd < 0) continue;
            bool readable = false;
            for (const pollfd& p : fds) {
                if (p.fd == w.fd && p.revents != 0) readable = true;
            }
            if (!readable) continue;
            char chunk[1 << 16];
            const ssize_t n = ::read(w.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(w.fd);
                w.fd = -1;
                --open;
                continue;
            }
            w.buffer.append(chunk, static_cast<std::size_t>(n));
            for (;;) {
                if (w.buffer.size() < MESSAGE_HEAD) break;
                std::uint64_t head[2];
                std::memcpy(head, w.buffer.data(), sizeof head);
                if (w.buffer.size() < MESSAGE_HEAD + head[1]) break;
                early.emplace(head[0], w.buffer.substr(MESSAGE_HEAD, head[1]));
                w.buffer.erase(0, MESSAGE_HEAD + head[1]);
            }
            for (auto it = early.find(due); it != early.end(); it = early.find(due)) {
                take(due, it->second);
                early.erase(it);
                ++due;
            }
        }
    }
    std::string ended;  // how the first worker that died ended
    for (Worker& w : pool) {
        if (w.fd >= 0) ::close(w.fd);
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (!died) ended = ending_of(status);
            died = true;
        }
    }
    ::munmap(shared, sizeof(std::atomic<std::size_t>));
    // What a dead worker left undone is run again, one job a process, so that
    // a job that kills its process takes no other with it; the results keep
    // their order.
    std::size_t again = 0;
    std::size_t failed = 0;
    for (; due < count; ++due) {
        const auto it = early.find(due);
        if (it != early.end()) {
            take(due, it->second);
            early.erase(it);
            continue;
        }
        ++again;
        std::string result;
        std::string why;
        if (!run_alone(due, job, result, &why)) {
            ++failed;
            result = lost(due, why);
        }
        take(due, result);
    }
    if (died || again > 0) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "tarnwick-tool: a worker process %s before its work was done; %zu of %zu files were"
                     " checked again one by one, %zu of them could not be\n",
                     ended.empty() ? "ended" : ended.c_str(), again, count, failed);
    }
    return failed == 0;
}

}  // namespace tw::tool
