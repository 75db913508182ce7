#pragma once
// Writes request-trace lines into the repository from one background thread over a
// connection of its own.
//
// A request that traces holds a pool connection for its transaction; if its trace
// lines needed a second one, a few traced requests could take every connection and
// then wait for each other forever. So lines are queued (bounded) and written here, in
// the order they were queued, which keeps each request's lines in order. When the
// queue is full a line is dropped and counted; the count goes to the process log.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "init/db/pg/pool.hpp"

namespace lumo::diag {

class TraceWriter {
public:
    struct Options {
        size_t queueLines = 10000;                                    // lines waiting at most
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
        std::chrono::milliseconds drainLimit{std::chrono::seconds(5)};  // writing what is left when it ends
    };

    // The view number of one request, fetched by the writer with the request's first line.
    struct View {
        int64_t id = 0;
    };

    struct Line {
        std::shared_ptr<View> view;
        std::string time;     // timestamp text
        std::string message;
        std::string elapsed;  // seconds since the request's previous line
        std::optional<std::string> pageNum;
        std::optional<std::string> session;
    };

    TraceWriter(init::db::pg::ConnPairs connParams, Options options);
    ~TraceWriter();  // writes what is queued (at most drainLimit), then stops
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Queues a line; returns its number, or nothing when the queue was full (the line
    // is dropped and counted).
    std::optional<uint64_t> enqueue(Line line);
    // Waits until line `number` has been written (or failed); false on time-out.
    bool waitWritten(uint64_t number, std::chrono::milliseconds limit);
    uint64_t dropped() const;

    // The writer of the repository behind `pool`: the one installed for it, else one
    // made with default options that lives as long as someone holds it.
    static std::shared_ptr<TraceWriter> forPool(const std::shared_ptr<init::db::pg::Pool>& pool);
    // Makes the writer of `pool` with these options; the caller keeps it alive.
    static std::shared_ptr<TraceWriter> install(const std::shared_ptr<init::db::pg::Pool>& pool, Options options);

private:
    void loop();
    void write(Line& line);
    void reportDropped();

    init::db::pg::ConnPairs connParams_;
    Options options_;
    std::unique_ptr<init::db::pg::Connection> conn_;  // the writer thread's only

    mutable std::mutex mu_;
    std::condition_variable queued_;
    std::condition_variable written_;
    std::deque<std::pair<uint64_t, Line>> queue_;
    uint64_t nextNumber_ = 1;
    uint64_t writtenUpTo_ = 0;
    uint64_t dropped_ = 0;
    uint64_t droppedReported_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace lumo::diag
