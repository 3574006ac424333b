#include "parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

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

namespace {

// A new thread starts on the core of the thread that made it, and the kernel
// may leave both there, taking turns, for tens of milliseconds (on this
// project's test machine: two threads of 28 ms of work each took 40 ms side
// by side, 56 ms when the process may use two cores). Stepping off that core
// once, then letting the kernel place the thread anywhere again, starts the
// work side by side (33 ms).
void leave_this_core() {
#ifndef __EMSCRIPTEN__  // the browser build has one thread and no cores to choose
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return;
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &allowed)) return;
    cpu_set_t elsewhere = allowed;
    CPU_CLR(here, &elsewhere);
    if (sched_setaffinity(0, sizeof elsewhere, &elsewhere) == 0)
        sched_setaffinity(0, sizeof allowed, &allowed);
#endif
}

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

// The workers of run_in_order, ended however it is left: when take throws,
// no more work is handed out, the work under way is finished and the threads
// are joined before the exception goes on to the caller.
struct JoinOnLeave {
    std::vector<std::thread>& pool;
    std::atomic<std::size_t>& next;
    std::size_t count;
    ~JoinOnLeave() {
        next.store(count);
        for (std::thread& t : pool) {
            if (t.joinable()) t.join();
        }
    }
};

}  // namespace

void run_in_order(std::size_t count, int workers, const std::function<void(std::size_t)>& work,
                  const std::function<void(std::size_t)>& take) {
    const auto in_turn = [&] {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
            take(i);
        }
    };
    const std::size_t threads = workers < 1 ? 1 : std::min(count, static_cast<std::size_t>(workers));
    if (threads <= 1) return in_turn();
    // No lock and no queue: an index taken from a counter, a flag for each
    // result. This thread is one of the workers: between its own pieces of
    // work it takes the results that are done, in order, and it sleeps on a
    // flag only once every index has been handed out. A reporting thread that
    // slept on each next result was woken once a file, and those wake-ups
    // (futex calls, a switch each) cost 30 to 40 ms of kernel time over 3000
    // small files on two cores, a third of what one core takes for them all.
    const std::unique_ptr<std::atomic<int>[]> done(new std::atomic<int>[count]());
    std::atomic<std::size_t> next{0};
    const auto run = [&](std::size_t i) {
        work(i);
        done[i].store(1, std::memory_order_release);
        done[i].notify_one();
    };
    const auto loop = [&] {
        leave_this_core();
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            run(i);
        }
    };
    std::vector<std::thread> pool;
    const JoinOnLeave leave{pool, next, count};
    pool.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(loop);
    } catch (const std::system_error&) {
        // No more threads to be had: the ones made and this one do the work.
    }
    std::size_t taken = 0;
    for (;;) {
        while (taken < count && done[taken].load(std::memory_order_acquire) != 0) take(taken++);
        if (taken == count) break;
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i < count) {
            run(i);
            continue;
        }
        // Nothing left to hand out: wait for the next result in order.
        done[taken].wait(0, std::memory_order_acquire);
    }
    for (std::thread& t : pool) t.join();
}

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

}  // namespace tw::tool
