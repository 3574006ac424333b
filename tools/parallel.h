// Work spread over the cores with results taken in order, so that what a
// command prints or writes is the same on one core as on many.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// With one worker the tasks run on the submitting thread, one after another.
void pool_start(OrderedPool& pool, int workers);
// Queues a task; first finishes the tasks already done, and waits while too
// many are unfinished, so memory stays bounded.
void pool_submit(OrderedPool& pool, std::function<void()> work, std::function<void()> finish);
// Waits for every task, finishes them in order and ends the threads.
void pool_stop(OrderedPool& pool);

// Runs count jobs in worker processes (each has its own decoder state) and
// gives their results to take(index, result) in index order on this process.
// job(index) runs in a worker and gives a result as bytes. With one worker, or
// when processes cannot be made, the jobs run here. The jobs a worker that
// died left without a result are run again, each in a process of its own;
// one that fails alone too gets lost(index, why) as its result, and the
// results after it still follow. Gives false when some job had no result of
// its own, after reporting it.
bool run_in_processes(std::size_t count, int workers, const std::function<std::string(std::size_t)>& job,
                      const std::function<void(std::size_t, const std::string&)>& take,
                      const std::function<std::string(std::size_t, const std::string&)>& lost);

}  // namespace tw::tool
