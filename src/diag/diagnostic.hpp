#pragma once
// The request trace: lines a developer asks for with the request parameter `debug`,
// written into the repository (debug.write) where the development tools read them.
//
// One object per request. Lines are written outside the request's transaction, so
// they survive a rollback, by the repository's trace writer (its own connection and a
// bounded queue: a traced request never waits for a pool connection); a line that
// cannot be written is reported on standard error and never fails the request.
// Writes are serialised, so a background task may share the object with the request.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "diag/trace_writer.hpp"
#include "init/db/pg/pool.hpp"

namespace lumo::diag {

enum Level : int { CRITICAL = 1, ERROR = 2, WARNING = 4, INFO = 8, DEBUG = 16 };

// The level number of a level name (any letter case); 0 for anything else.
int levelOf(std::string_view name);

class Diagnostic {
public:
    using Clock = std::chrono::system_clock;

    // `traceAllowed` false (a config.json switch) makes SetDebug a no-op: requests
    // cannot make the server write into the repository then.
    Diagnostic(Clock::time_point start, std::shared_ptr<init::db::pg::Pool> pool, bool traceAllowed = true);

    void SetDebug(std::string_view levelName);
    int level() const;

    void Error(std::string_view message) { writeAbove(1, message); }
    void Warning(std::string_view message) { writeAbove(3, message); }
    void Info(std::string_view message) { writeAbove(7, message); }
    void Debug(std::string_view message) { writeAbove(15, message); }
    // True when Debug lines are written; lets callers skip building costly texts.
    bool debugEnabled() const { return level() > 15; }

    void setPageNum(int32_t page);
    void setSession(std::string cookieValue);

    // Waits until every line queued so far has been written (or failed); false when
    // that took longer than `limit`. For tests and tools: requests never wait.
    bool flush(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    void writeAbove(int threshold, std::string_view message);
    void writeMessage(std::string_view message);

    mutable std::mutex mu_;
    std::shared_ptr<init::db::pg::Pool> pool_;
    std::shared_ptr<TraceWriter> writer_;  // taken with the first line
    std::shared_ptr<TraceWriter::View> view_ = std::make_shared<TraceWriter::View>();
    uint64_t lastLine_ = 0;
    bool traceAllowed_;
    int debugLevel_ = 0;
    Clock::time_point lastCall_;
    std::optional<int32_t> pageNum_;
    std::optional<std::string> session_;
};

// What a trace line shows of a value that must not be stored in clear.
inline constexpr const char* kMasked = "******";

}  // namespace lumo::diag
