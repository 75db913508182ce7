/*
 * Workers are created inside submit under the mutex that also guards the queue and stop flag. Each
 * worker takes tasks until stopping is set and the queue is empty, and the destructor sets that
 * flag and joins them.
 */
#include "core/task_pool.hpp"

namespace lumo::core {

TaskPool::TaskPool(size_t threads) : size_(threads == 0 ? 1 : threads) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    ready_.notify_all();
    // Workers return only once the queue is empty, so tasks queued before destruction still run
    // before join returns.
    for (auto& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(task));
        // Threads start as tasks arrive, up to the pool's size.
        if (threads_.size() < size_) threads_.emplace_back([this] { work(); });
    }
    ready_.notify_one();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // The task runs outside the lock so submit and other workers are not blocked; an exception
        // escaping it would leave the thread function and call std::terminate.
        task();
    }
}

}  // namespace lumo::core
