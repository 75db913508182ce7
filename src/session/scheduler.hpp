#pragma once
// The session clean-up: every 60 seconds (the first time 60 seconds after start-up)
// app.job_delete_sessions() runs on the pool with a 60-second limit. One run at a time;
// a failure goes to the process log and the next tick tries again. Ending the
// scheduler cancels a run in progress.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/cancel.hpp"
#include "init/db/pg/pool.hpp"

namespace lumo::session {

class Scheduler {
public:
    explicit Scheduler(std::shared_ptr<init::db::pg::Pool> pool,
                       std::chrono::milliseconds period = std::chrono::seconds(60));
    ~Scheduler();  // cancels a run in progress, stops and joins the task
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
    std::shared_ptr<core::CancelToken> running_;  // of the run in progress
    int runs_ = 0;
    std::thread task_;
};

// Starts the scheduler with the repository pool.
std::unique_ptr<Scheduler> InitScheduler(std::shared_ptr<init::db::pg::Pool> pool);

}  // namespace lumo::session
