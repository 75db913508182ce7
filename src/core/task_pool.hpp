#pragma once
// A fixed set of worker threads that runs short tasks handed in from many requests
// (the parallel commits and rollbacks of data-source transactions). The threads start
// with the first task, so a pool that is never used costs nothing; the pool joins
// them when it ends, after the queued tasks have run.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumo::core {

class TaskPool {
public:
    explicit TaskPool(size_t threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `task`; it runs on one of the workers. Tasks must not throw.
    void submit(std::function<void()> task);

private:
    void work();

    const size_t size_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// Counts finished tasks so that the submitting thread can wait for all of them.
class TaskLatch {
public:
    explicit TaskLatch(size_t count) : left_(count) {}
    void countDown() {
        std::lock_guard lock(mu_);
        if (left_ > 0 && --left_ == 0) done_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        done_.wait(lock, [this] { return left_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable done_;
    size_t left_;
};

}  // namespace lumo::core
