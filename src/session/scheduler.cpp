/*
 * Runs app.job_delete_sessions on a background thread once per period until the Scheduler is
 * destroyed. The mutex guards the stop flag, the run count and the token of the job in progress.
 * This lets the destructor wake the waiting loop and cancel a running call before it joins the
 * thread.
 */
#include "session/scheduler.hpp"

#include "core/error.hpp"
#include "core/logger.hpp"

namespace lumo::session {

Scheduler::Scheduler(std::shared_ptr<init::db::pg::Pool> pool, std::chrono::milliseconds period)
    : pool_(std::move(pool)), period_(period), task_([this] { loop(); }) {}

Scheduler::~Scheduler() {
    std::shared_ptr<core::CancelToken> running;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        running = running_;
    }
    cv_.notify_all();
    // A job in progress is cancelled on the server: shutdown must not wait for it.
    if (running) running->cancel();
    task_.join();
}

int Scheduler::runs() const {
    std::lock_guard lock(mu_);
    return runs_;
}

void Scheduler::loop() {
    std::unique_lock lock(mu_);
    // wait_for with a predicate returns true once stopping_ is set, which ends the loop; a timeout
    // with stopping_ still false runs one job without the lock held and then counts it, so runs()
    // also counts failed jobs.
    while (!cv_.wait_for(lock, period_, [this] { return stopping_; })) {
        lock.unlock();
        runJob();
        lock.lock();
        ++runs_;
    }
}

void Scheduler::runJob() {
    auto token = core::CancelToken::make();
    {
        std::lock_guard lock(mu_);
        // Checked again under the lock because the destructor may set stopping_ after the wait
        // ends; the token is published only when the job will run.
        if (stopping_) return;
        running_ = token;
    }
    try {
        auto conn = pool_->acquire();
        // The 60s statement timeout is set on the pooled connection and reset after the call;
        // failures of the call itself are caught inside, so the reset still runs.
        conn->exec("set statement_timeout = '60s'");
        try {
            conn->execPrepared("call app.job_delete_sessions()", {}, token);
        } catch (const core::Error& e) {
            // An error that follows a cancellation comes from shutdown and is not logged.
            if (!token->cancelled()) core::logLine(std::string("session clean-up failed: ") + e.what());
        }
        conn->exec("reset statement_timeout");
    } catch (const core::Error& e) {
        // The next tick tries again.
        if (!token->cancelled()) core::logLine(std::string("session clean-up failed: ") + e.what());
    }
    std::lock_guard lock(mu_);
    running_.reset();
}

std::unique_ptr<Scheduler> InitScheduler(std::shared_ptr<init::db::pg::Pool> pool) {
    return std::make_unique<Scheduler>(std::move(pool));
}

}  // namespace lumo::session
