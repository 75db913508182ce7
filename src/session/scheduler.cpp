#include "session/scheduler.hpp"

#include "core/error.hpp"

namespace lumo::session {

Scheduler::Scheduler(std::shared_ptr<init::db::pg::Pool> pool, std::chrono::milliseconds period)
    : pool_(std::move(pool)), period_(period), task_([this] { loop(); }) {}

Scheduler::~Scheduler() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    task_.join();
}

int Scheduler::runs() const {
    std::lock_guard lock(mu_);
    return runs_;
}

void Scheduler::loop() {
    std::unique_lock lock(mu_);
    while (!cv_.wait_for(lock, period_, [this] { return stopping_; })) {
        lock.unlock();
        runJob();
        lock.lock();
        ++runs_;
    }
}

void Scheduler::runJob() {
    try {
        auto conn = pool_->acquire();
        conn->exec("set statement_timeout = '60s'");
        try {
            conn->exec("call app.job_delete_sessions()");
        } catch (const core::Error&) {
            // Ignored: the next tick tries again.
        }
        conn->exec("reset statement_timeout");
    } catch (const core::Error&) {
        // The repository is unreachable now; the next tick tries again.
    }
}

std::unique_ptr<Scheduler> InitScheduler(std::shared_ptr<init::db::pg::Pool> pool) {
    return std::make_unique<Scheduler>(std::move(pool));
}

}  // namespace lumo::session
