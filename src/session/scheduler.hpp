#pragma once
// The session clean-up: every 60 seconds (the first time 60 seconds after start-up)
// app.job_delete_sessions() runs on the pool with a 60-second limit. One run at a time;
// errors are ignored and the next tick tries again.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "init/db/pg/pool.hpp"

namespace lumo::session {

class Scheduler {
public:
    explicit Scheduler(std::shared_ptr<init::db::pg::Pool> pool,
                       std::chrono::milliseconds period = std::chrono::seconds(60));
    ~Scheduler();  // stops and joins the task
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    int runs() const;

private:
    void loop();
    void runJob();

    std::shared_ptr<init::db::pg::Pool> pool_;
    std::chrono::milliseconds period_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    int runs_ = 0;
    std::thread task_;
};

// Starts the scheduler with the repository pool.
std::unique_ptr<Scheduler> InitScheduler(std::shared_ptr<init::db::pg::Pool> pool);

}  // namespace lumo::session
