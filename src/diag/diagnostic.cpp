#include "diag/diagnostic.hpp"

#include <cstdio>
#include <ctime>

#include "core/error.hpp"

namespace lumo::diag {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Timestamp text with microseconds and offset, which the server reads exactly.
std::string timestampText(Diagnostic::Clock::time_point t) {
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

void reportFailure(const std::exception& e) { std::fprintf(stderr, "Failed to write log: %s\n", e.what()); }

}  // namespace

int levelOf(std::string_view name) {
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
    if (debugLevel_ > threshold) writeMessage(message);
}

void Diagnostic::writeMessage(std::string_view message) {
    if (!pool_) return;
    if (viewID_ == 0) {
        try {
            auto r = pool_->exec("select nextval('debug.view_id_seq')");
            viewID_ = std::stoll(std::string(r.text(0, 0)));
        } catch (const std::exception& e) {
            reportFailure(e);
            return;
        }
    }
    auto now = Clock::now();
    double elapsed = std::chrono::duration<double>(now - lastCall_).count();
    lastCall_ = now;
    char elapsedText[64];
    std::snprintf(elapsedText, sizeof elapsedText, "%.9f", elapsed);
    init::db::pg::Params params = {
        std::to_string(viewID_),
        timestampText(now),
        std::string(message),
        std::string(elapsedText),
        pageNum_ ? init::db::pg::Param(std::to_string(*pageNum_)) : std::nullopt,
        session_,
    };
    try {
        pool_->exec("call debug.write($1,$2,$3,$4,$5,$6)", params);
    } catch (const std::exception& e) {
        reportFailure(e);
    }
}

}  // namespace lumo::diag
