/*
 * Keeps the trace state of one request and turns each message that passes the level check into a
 * numbered line on the repository's shared trace writer. Every public method takes mu_, and
 * writeMessage runs only inside writeAbove's lock, so lastCall_, lastLine_ and the writer change
 * together for each line. flush copies the writer and the last line number under the lock and then
 * waits outside it.
 */
#include "diag/diagnostic.hpp"

#include <cstdio>
#include <ctime>


namespace lumo::diag {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Timestamp text with microseconds and offset, which the server reads exactly.
std::string timestampText(Diagnostic::Clock::time_point t) {
    // The time is split into whole seconds for gmtime_r and a microsecond remainder: 1,500,000
    // microseconds give second 1 and the fraction ".500000". The offset is written as +00 because
    // the time is broken down in UTC.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(micros / 1000000);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
    char out[96];
    std::snprintf(out, sizeof out, "%s.%06lld+00", buf, static_cast<long long>(micros % 1000000));
    return out;
}

}  // namespace

int levelOf(std::string_view name) {
    // Upper-casing lets "info" and "Info" match. An unknown name gives 0, which SetDebug stores,
    // and that stops every kind of line.
    std::string u = upper(name);
    if (u == "CRITICAL") return CRITICAL;
    if (u == "ERROR") return ERROR;
    if (u == "WARNING") return WARNING;
    if (u == "INFO") return INFO;
    if (u == "DEBUG") return DEBUG;
    return 0;
}

Diagnostic::Diagnostic(Clock::time_point start, std::shared_ptr<init::db::pg::Pool> pool, bool traceAllowed)
    : pool_(std::move(pool)), traceAllowed_(traceAllowed), lastCall_(start) {}

void Diagnostic::SetDebug(std::string_view levelName) {
    std::lock_guard lock(mu_);
    if (!traceAllowed_) return;
    debugLevel_ = levelOf(levelName);
}

int Diagnostic::level() const {
    std::lock_guard lock(mu_);
    return debugLevel_;
}

void Diagnostic::setPageNum(int32_t page) {
    std::lock_guard lock(mu_);
    pageNum_ = page;
}

void Diagnostic::setSession(std::string cookieValue) {
    std::lock_guard lock(mu_);
    session_ = std::move(cookieValue);
}

void Diagnostic::writeAbove(int threshold, std::string_view message) {
    std::lock_guard lock(mu_);
    // A line is written when the level exceeds the threshold. With INFO (8), Error, Warning and
    // Info lines pass (8 > 1, 3, 7), and Debug lines do not (8 > 15 fails).
    if (debugLevel_ > threshold) writeMessage(message);
}

void Diagnostic::writeMessage(std::string_view message) {
    if (!pool_) return;
    if (!writer_) writer_ = TraceWriter::forPool(pool_);
    auto now = Clock::now();
    // The first line's elapsed time is counted from the start time given to the constructor.
    double elapsed = std::chrono::duration<double>(now - lastCall_).count();
    lastCall_ = now;
    char elapsedText[64];
    std::snprintf(elapsedText, sizeof elapsedText, "%.9f", elapsed);
    TraceWriter::Line line{
        view_,
        timestampText(now),
        std::string(message),
        std::string(elapsedText),
        pageNum_ ? std::optional<std::string>(std::to_string(*pageNum_)) : std::nullopt,
        session_,
    };
    if (auto n = writer_->enqueue(std::move(line))) lastLine_ = *n;
}

bool Diagnostic::flush(std::chrono::milliseconds limit) const {
    std::shared_ptr<TraceWriter> writer;
    uint64_t last;
    {
        std::lock_guard lock(mu_);
        writer = writer_;
        last = lastLine_;
    }
    return !writer || writer->waitWritten(last, limit);
}

}  // namespace lumo::diag
