/*
 * Runs one writer thread per repository pool, which takes trace lines off a bounded, numbered
 * queue and writes them in queue order over its own connection. enqueue and waitWritten meet that
 * thread through mu_ and two condition variables: queued_ wakes the thread, and written_ wakes
 * waiters once writtenUpTo_ reaches their number. A process-wide registry holds a weak reference
 * per pool, so forPool hands out the same writer while anyone keeps it alive. Once stopping_ is
 * set, the thread drains until drainLimit and drops the rest.
 */
#include "diag/trace_writer.hpp"

#include <cstdio>
#include <map>

#include "core/error.hpp"
#include "core/logger.hpp"

namespace lumo::diag {

namespace {

using init::db::pg::Pool;

void reportFailure(const std::exception& e) { std::fprintf(stderr, "Failed to write log: %s\n", e.what()); }

struct Registry {
    std::mutex mu;
    // Keyed by the pool's control block, which a later pool can never share.
    std::map<std::weak_ptr<Pool>, std::weak_ptr<TraceWriter>, std::owner_less<>> writers;

    void prune() {
        for (auto it = writers.begin(); it != writers.end();) {
            // Stale entries are removed only when a writer is about to be registered, once either
            // the pool or the writer is gone.
            it = (it->first.expired() || it->second.expired()) ? writers.erase(it) : std::next(it);
        }
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

TraceWriter::TraceWriter(init::db::pg::ConnPairs connParams, Options options)
    : connParams_(std::move(connParams)), options_(options) {
    // A queue limit of 0 would drop every line, so at least one line may wait.
    if (options_.queueLines == 0) options_.queueLines = 1;
    thread_ = std::thread([this] { loop(); });
}

TraceWriter::~TraceWriter() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

std::optional<uint64_t> TraceWriter::enqueue(Line line) {
    std::lock_guard lock(mu_);
    // With queueLines 2 and two lines waiting, a third call raises dropped_ to 1 and returns
    // nothing. Once the destructor has begun, each line is dropped.
    if (stopping_ || queue_.size() >= options_.queueLines) {
        ++dropped_;
        return std::nullopt;
    }
    // Numbers start at 1, so 0 stands for no line: waitWritten(0) returns at once because
    // writtenUpTo_ starts at 0.
    uint64_t n = nextNumber_++;
    queue_.emplace_back(n, std::move(line));
    queued_.notify_one();
    return n;
}

bool TraceWriter::waitWritten(uint64_t number, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // Lines finish in number order, so writtenUpTo_ reaching `number` covers that line and each
    // earlier one.
    return written_.wait_for(lock, limit, [&] { return writtenUpTo_ >= number; });
}

uint64_t TraceWriter::dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

void TraceWriter::reportDropped() {
    uint64_t now;
    {
        std::lock_guard lock(mu_);
        if (dropped_ == droppedReported_) return;
        // Only the count since the last report is logged: with 7 dropped and 3 reported, the log
        // says 4. The logging happens outside the lock.
        now = dropped_ - droppedReported_;
        droppedReported_ = dropped_;
    }
    core::logLine("request trace: " + std::to_string(now) + " lines dropped because the trace queue was full");
}

void TraceWriter::loop() {
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    std::unique_lock lock(mu_);
    while (true) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_ && !drainUntil) drainUntil = std::chrono::steady_clock::now() + options_.drainLimit;
        bool late = drainUntil && std::chrono::steady_clock::now() >= *drainUntil;
        // The queue is empty here only when stopping. The remaining lines are counted as dropped,
        // and each number handed out is marked written so that no waiter stays blocked.
        if (queue_.empty() || late) {
            dropped_ += queue_.size();
            queue_.clear();
            writtenUpTo_ = nextNumber_ - 1;
            written_.notify_all();
            if (stopping_) break;
            continue;
        }
        auto [number, line] = std::move(queue_.front());
        queue_.pop_front();
        bool drained = queue_.empty();
        // The lock is released for the database call so that enqueue never waits on it.
        lock.unlock();
        write(line);
        // Reported once the queue has room again, so that a burst gives one log line.
        if (drained) reportDropped();
        lock.lock();
        writtenUpTo_ = number;
        written_.notify_all();
    }
    lock.unlock();
    reportDropped();
    conn_.reset();
}

void TraceWriter::write(Line& line) {
    try {
        if (conn_ && conn_->broken()) conn_.reset();
        if (!conn_) conn_ = std::make_unique<init::db::pg::Connection>(connParams_, options_.connectTimeout);
        // All lines of one request share one View, so the sequence is read once per request and
        // later lines reuse the number.
        if (line.view->id == 0) {
            auto r = conn_->execPrepared("select nextval('debug.view_id_seq')");
            line.view->id = std::stoll(std::string(r.text(0, 0)));
        }
    } catch (const std::exception& e) {
        reportFailure(e);  // the view number stays 0: the request's next line tries again
        return;
    }
    init::db::pg::Params params = {
        std::to_string(line.view->id), line.time, line.message, line.elapsed, line.pageNum, line.session,
    };
    try {
        conn_->execPrepared("call debug.write($1,$2,$3,$4,$5,$6)", params);
    } catch (const std::exception& e) {
        reportFailure(e);
    }
}

std::shared_ptr<TraceWriter> TraceWriter::forPool(const std::shared_ptr<Pool>& pool) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto found = r.writers.find(std::weak_ptr<Pool>(pool));
    if (found != r.writers.end()) {
        if (auto w = found->second.lock()) return w;
    }
    r.prune();
    Options options;
    options.connectTimeout = pool->config().connectTimeout;
    auto w = std::make_shared<TraceWriter>(pool->config().connParams, options);
    r.writers[std::weak_ptr<Pool>(pool)] = w;
    return w;
}

std::shared_ptr<TraceWriter> TraceWriter::install(const std::shared_ptr<Pool>& pool, Options options) {
    auto w = std::make_shared<TraceWriter>(pool->config().connParams, options);
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.prune();
    r.writers[std::weak_ptr<Pool>(pool)] = w;
    return w;
}

}  // namespace lumo::diag
