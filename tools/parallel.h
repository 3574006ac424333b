// Work spread over the cores with results taken in order, so that what a
// command prints or writes is the same on one core as on many.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::tool {

// The number of cores this process may run on.
int available_cores();

// Tasks a pool of several workers holds unfinished, per worker.
constexpr int TASKS_PER_WORKER = 3;

// Threads that run the work of tasks in any order, while the finish of each
// task runs on the thread that submits them, strictly in submission order.
struct OrderedPool {
    struct Task {
        std::function<void()> work;
        std::function<void()> finish;
        bool done = false;
    };
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    std::deque<std::shared_ptr<Task>> waiting;   // not started yet
    std::deque<std::shared_ptr<Task>> in_order;  // not finished yet, in submission order
    std::vector<std::thread> threads;
    std::size_t max_unfinished = 1;
    bool stopping = false;
};

// Runs work(i) for every i below count on up to workers threads, this one
// among them, each taking the next index when it is free, and take(i) on this
// thread in index order, each once work(i) is done (between this thread's own
// pieces of work). With one worker, both run here one after the other. work
// must not throw; when take throws, the work stops (what is under way is
// finished, the threads are ended) and the exception goes on.
void run_in_order(std::size_t count, int workers, const std::function<void(std::size_t)>& work,
                  const std::function<void(std::size_t)>& take);

// With one worker the tasks run on the submitting thread, one after another.
void pool_start(OrderedPool& pool, int workers);
// Queues a task; first finishes the tasks already done, and waits while too
// many are unfinished, so memory stays bounded.
void pool_submit(OrderedPool& pool, std::function<void()> work, std::function<void()> finish);
// Waits for every task, finishes them in order and ends the threads.
void pool_stop(OrderedPool& pool);

}  // namespace tw::tool
