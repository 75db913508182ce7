/*
 * Implements Result and Connection on top of libpq. A connection is opened step by step against a
 * deadline, and a failed connect becomes either a client core::Error or a wrapped PgServerError
 * whose fields are read from libpq's verbose text. Statements run plainly, with parameters, or
 * prepared once and cached by their SQL text in prepared_. The interruptible path sends
 * asynchronously, polls the socket and cancels through a Canceller that is shared with
 * cancel-token callbacks and armed only while runInterruptible is running. Result owns one
 * PGresult and clears it on destruction or move assignment.
 */
#include "init/db/pg/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/error.hpp"

namespace lumo::init::db::pg {

using core::Error;

namespace {

// A null connection means PQconnectStartParams could not allocate one. Trailing newlines and
// blanks that libpq appends are trimmed.
std::string trimmedClientMessage(const PGconn* c) {
    std::string m = c ? PQerrorMessage(c) : "out of memory";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

// A field that is absent comes back as null from libpq and becomes "", so PgServerError always
// receives strings.
std::string field(const PGresult* r, int code) {
    const char* v = PQresultErrorField(r, code);
    return v ? v : "";
}

// Turns a failed result into the matching error: a server error keeps its fields.
[[noreturn]] void throwResultError(const PGconn* c, const PGresult* r) {
    // Whether a SQLSTATE is present decides between a server error and a client-side failure such
    // as a lost connection. A null result falls through to the connection's message.
    std::string sqlstate = r ? field(r, PG_DIAG_SQLSTATE) : "";
    if (!sqlstate.empty()) {
        throw core::PgServerError(field(r, PG_DIAG_MESSAGE_PRIMARY), field(r, PG_DIAG_MESSAGE_DETAIL),
                                  field(r, PG_DIAG_CONTEXT), sqlstate, field(r, PG_DIAG_SEVERITY_NONLOCALIZED),
                                  field(r, PG_DIAG_MESSAGE_HINT));
    }
    std::string m = r ? PQresultErrorMessage(r) : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    // When the result holds no message, the connection's message is used instead.
    throw Error(m.empty() ? trimmedClientMessage(c) : m);
}

// The error text of a failed connect. libpq writes a server's error (asked for
// verbosely) as "<severity>:  <SQLSTATE>: <message>" followed by "DETAIL:  ",
// "HINT:  ", "CONTEXT:  " and "LOCATION:  " lines; that one comes back as a server
// error with its fields, anything else (refused, timed out) as the client's text.
[[noreturn]] void throwConnectError(const std::string& text) {
    // For each severity label, every occurrence is tested. An occurrence counts only when five
    // digits or uppercase letters and ": " follow it, and the one furthest into the text wins.
    // Example: "FATAL:  3D000: database \"x\" does not exist" gives severity "FATAL", SQLSTATE
    // "3D000" and the rest of that line as the message.
    static const char* const severities[] = {"FATAL:  ", "PANIC:  ", "ERROR:  "};
    size_t at = std::string::npos;
    std::string severity;
    for (const char* sev : severities) {
        for (size_t pos = text.find(sev); pos != std::string::npos; pos = text.find(sev, pos + 1)) {
            size_t code = pos + std::char_traits<char>::length(sev);
            // code + 7 makes sure the five SQLSTATE characters and the following ": " fit inside
            // the text.
            bool hasState = code + 7 <= text.size() && text.compare(code + 5, 2, ": ") == 0;
            for (size_t i = 0; hasState && i < 5; ++i) {
                char ch = text[code + i];
                hasState = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z');
            }
            if (hasState && (at == std::string::npos || pos > at)) {
                at = pos;
                // Strips the ":  " (three characters) from the label, so "FATAL:  " becomes
                // "FATAL".
                severity = std::string(sev, std::char_traits<char>::length(sev) - 3);
            }
        }
    }
    // No server error found, for example a refused connection or "timeout expired", so the
    // client's text is thrown with a prefix.
    if (at == std::string::npos) throw Error("failed to connect: " + text);
    // Position of the SQLSTATE: the label start plus the severity's length plus the three stripped
    // characters.
    size_t code = at + severity.size() + 3;
    std::string sqlstate = text.substr(code, 5);
    std::string message, detail, hint, context;
    // Skips the SQLSTATE and its ": ", so the first line read is the primary message.
    size_t lineStart = code + 7;
    bool first = true;
    while (lineStart < text.size()) {
        size_t end = text.find('\n', lineStart);
        std::string line = text.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart);
        lineStart = end == std::string::npos ? text.size() : end + 1;
        auto take = [&](const char* label, std::string& into) {
            size_t n = std::char_traits<char>::length(label);
            if (line.compare(0, n, label) != 0) return false;
            into = line.substr(n);
            return true;
        };
        if (first) {
            message = line;
            first = false;
        } else if (!take("DETAIL:  ", detail) && !take("HINT:  ", hint) && !take("CONTEXT:  ", context)) {
            // LOCATION lines carry nothing that PgServerError takes, so they are skipped without
            // ending the error.
            if (line.rfind("LOCATION:  ", 0) == 0) continue;
            break;  // the next host's attempt, or text that is not part of this error
        }
    }
    throw core::wrap("failed to connect", core::PgServerError(message, detail, context, sqlstate, severity, hint));
}

// Waits until the socket is ready for `events` or the deadline passes; false on
// time-out. Interrupted waits go on.
bool waitSocket(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The deadline is checked again on each pass, so repeated EINTR returns cannot wait past
        // it.
        if (left.count() <= 0) return false;
        pollfd pfd{fd, events, 0};
        // poll takes an int of milliseconds, so each wait is capped at one hour and the loop goes
        // on from there.
        int n = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let libpq report the socket's error
    }
}

// An explicit limit wins. Otherwise the first connect_timeout that is a positive whole number is
// used, raised to at least 2 seconds: "1" gives 2s and "10" gives 10s. Values such as "0" or "abc"
// are passed over, which can end in kDefaultConnectTimeout.
std::chrono::milliseconds connectLimit(const ConnPairs& params, std::optional<std::chrono::milliseconds> limit) {
    if (limit) return *limit;
    for (const auto& [k, v] : params) {
        if (k != "connect_timeout") continue;
        char* end = nullptr;
        long secs = std::strtol(v.c_str(), &end, 10);
        // libpq's own rule: 0 or nothing waits without limit; less than 2 means 2.
        if (end != v.c_str() && *end == '\0' && secs > 0) return std::chrono::seconds(std::max(secs, 2L));
    }
    return kDefaultConnectTimeout;
}

// Holds pointers into the strings of params, so params must outlive it. A null parameter becomes a
// null pointer, which libpq sends as SQL NULL.
struct ParamArrays {
    std::vector<const char*> values;
    explicit ParamArrays(const Params& params) {
        values.reserve(params.size());
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    }
};

}  // namespace

// Clears the result it holds before taking the other's. Self-assignment changes nothing.
Result& Result::operator=(Result&& o) noexcept {
    if (this != &o) {
        if (res_) PQclear(res_);
        res_ = o.res_;
        o.res_ = nullptr;
    }
    return *this;
}

Result::~Result() {
    if (res_) PQclear(res_);
}

// An empty Result reports 0 rows and columns. The per-cell and per-column accessors below need a
// result and indices that are in range.
int Result::rows() const { return res_ ? PQntuples(res_) : 0; }
int Result::columns() const { return res_ ? PQnfields(res_) : 0; }
std::string_view Result::columnName(int col) const { return PQfname(res_, col); }
unsigned Result::typeOid(int col) const { return PQftype(res_, col); }
int Result::typeModifier(int col) const { return PQfmod(res_, col); }
bool Result::isNull(int row, int col) const { return PQgetisnull(res_, row, col) != 0; }
// Uses the reported length, so zero bytes in the value are kept. The view stays valid only while
// this Result holds the PGresult.
std::string_view Result::text(int row, int col) const {
    return {PQgetvalue(res_, row, col), static_cast<size_t>(PQgetlength(res_, row, col))};
}
std::optional<std::string> Result::optText(int row, int col) const {
    if (isNull(row, col)) return std::nullopt;
    return std::string(text(row, col));
}
// libpq gives an empty tag count for commands without one, which becomes 0. For "INSERT 0 1" it is
// "1".
long long Result::affected() const {
    const char* t = res_ ? PQcmdTuples(res_) : "";
    return (t && *t) ? std::atoll(t) : 0;
}

std::string_view Result::commandStatus() const { return res_ ? PQcmdStatus(res_) : ""; }

// mu guards armed and handle between the thread running the statement and any thread that calls
// fire.
struct Connection::Canceller {
    std::mutex mu;
    PGcancel* handle = nullptr;
    bool armed = false;  // a statement is running through runInterruptible

    ~Canceller() {
        if (handle) PQfreeCancel(handle);
    }
    void fire() {
        std::lock_guard lock(mu);
        if (!armed || handle == nullptr) return;
        char err[256];
        PQcancel(handle, err, sizeof err);  // a failed request changes nothing: the statement just runs on
    }
    void arm(bool on) {
        std::lock_guard lock(mu);
        armed = on;
    }
};

// libpq expects keyword and value arrays ended by a null entry; the strings stay owned by params.
// An expand_dbname of 0 takes dbname literally.
Connection::Connection(const ConnPairs& params, std::optional<std::chrono::milliseconds> limit)
    : createdAt_(std::chrono::steady_clock::now()) {
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : params) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // Connected step by step rather than with the blocking call, so that a server that
    // never answers cannot hold start-up or a request beyond the limit.
    auto deadline = std::chrono::steady_clock::now() + connectLimit(params, limit);
    conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
    // Frees the half-open connection before throwing, so a failed constructor leaks nothing;
    // throwConnectError then sorts the text into a client or server error.
    auto fail = [&](const std::string& message) {
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        throwConnectError(message);
    };
    if (conn_ == nullptr) fail("out of memory");
    if (PQstatus(conn_) == CONNECTION_BAD) fail(trimmedClientMessage(conn_));
    // Verbose, so that a server's error arrives with its SQLSTATE and fields.
    PQsetErrorVerbosity(conn_, PQERRORS_VERBOSE);
    // libpq's connect protocol starts by waiting for the socket to become writable before the
    // first PQconnectPoll.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) fail(trimmedClientMessage(conn_));
        short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        // "timeout expired" carries no severity label, so it is thrown as "failed to connect:
        // timeout expired".
        if (!waitSocket(PQsocket(conn_), events, deadline)) fail("timeout expired");
        state = PQconnectPoll(conn_);
    }
    // Verbosity goes back to default, so later statement errors use the default message form.
    PQsetErrorVerbosity(conn_, PQERRORS_DEFAULT);
    canceller_ = std::make_shared<Canceller>();
    // The cancel handle is taken once, after the connection is up; fire uses it from any thread.
    canceller_->handle = PQgetCancel(conn_);
}

// Disarms first, so a cancel callback that fires later from another thread finds armed false. The
// handle itself is freed when the last owner of the Canceller drops it.
Connection::~Connection() {
    if (canceller_) canceller_->arm(false);
    if (conn_) PQfinish(conn_);
}

// A null result is treated as a fatal error. Success, row results and an empty query are returned;
// anything else throws, with guard clearing the result.
Result Connection::check(PGresult* r) {
    auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return Result(r);
    Result guard(r);  // frees the result while the error travels
    throwResultError(conn_, r);
}

// With no parameters PQexec runs, which accepts several statements. Otherwise PQexecParams runs,
// with null types so the server infers them and text results.
Result Connection::exec(std::string_view sql, const Params& params) {
    std::string text(sql);
    if (params.empty()) return check(PQexec(conn_, text.c_str()));
    ParamArrays a(params);
    return check(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, a.values.data(), nullptr,
                              nullptr, 0));
}

// Always uses PQexecParams, even with no parameters, so exactly one statement is accepted.
Result Connection::execParams(std::string_view sql, const Params& params) {
    std::string text(sql);
    ParamArrays a(params);
    return check(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, a.values.data(), nullptr,
                              nullptr, 0));
}

// Names run "lumo_1", "lumo_2", … from the cache size; prepared_ only ever gains entries in this
// file. The entry is added only after the prepare succeeds, because check throws otherwise, so a
// failed prepare is tried again on the next call.
Result Connection::execPrepared(const std::string& sql, const Params& params) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        std::string name = "lumo_" + std::to_string(prepared_.size() + 1);
        check(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
        it = prepared_.emplace(sql, std::move(name)).first;
    }
    ParamArrays a(params);
    return check(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(params.size()), a.values.data(), nullptr,
                                nullptr, 0));
}

// Same cache as the plain overload, but the prepare and the execution both go through
// runInterruptible, so either of them can be cancelled.
Result Connection::execPrepared(const std::string& sql, const Params& params,
                                const std::shared_ptr<core::CancelToken>& cancel) {
    if (!cancel) return execPrepared(sql, params);
    if (cancel->cancelled())
        throw core::PgServerError("canceling statement due to user request", "", "", "57014");
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        std::string name = "lumo_" + std::to_string(prepared_.size() + 1);
        // runInterruptible ends in check, so a failed or cancelled prepare throws before the name
        // is cached.
        runInterruptible(cancel, [&] { return PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr); });
        it = prepared_.emplace(sql, std::move(name)).first;
    }
    ParamArrays a(params);
    return runInterruptible(cancel, [&] {
        return PQsendQueryPrepared(conn_, it->second.c_str(), static_cast<int>(params.size()), a.values.data(),
                                   nullptr, nullptr, 0);
    });
}

void Connection::cancelRunning() {
    if (canceller_) canceller_->fire();
}

// Waits for the server's answer. A cancel request that reached the server before the
// statement did is lost, so while the token stays cancelled the request is repeated
// every second until the statement ends.
void Connection::waitForInput(const core::CancelToken& cancel) {
    constexpr int kRepeatMs = 1000;
    while (true) {
        // Returns once input fails or a whole result is ready. Either way, PQgetResult in the
        // caller takes it from there.
        if (PQconsumeInput(conn_) != 1 || !PQisBusy(conn_)) return;
        pollfd pfd{PQsocket(conn_), POLLIN, 0};
        int n = poll(&pfd, 1, kRepeatMs);
        if (n < 0 && errno != EINTR) return;  // PQconsumeInput reports the broken socket
        // Only a one-second wait that ends without input repeats the cancel request, and only
        // while the token stays cancelled.
        if (n == 0 && cancel.cancelled()) canceller_->fire();
    }
}

// Arms before sending, and Disarm turns arming off on every exit, thrown errors included. The
// callback captures the shared Canceller rather than this, so it stays valid even if it runs after
// the Connection is gone. Every result is drained until libpq returns null, which leaves the
// connection ready for its next command. The first error is kept in preference to later results,
// otherwise the last result is kept, and check turns it into the returned Result or the thrown
// error.
Result Connection::runInterruptible(const std::shared_ptr<core::CancelToken>& cancel,
                                    const std::function<int()>& send) {
    struct Disarm {
        Canceller& c;
        ~Disarm() { c.arm(false); }
    };
    canceller_->arm(true);
    Disarm disarm{*canceller_};
    if (send() != 1) throw Error(trimmedClientMessage(conn_));
    auto registration = cancel->onCancel([c = canceller_] { c->fire(); });
    PGresult* keep = nullptr;  // the first error, else the last result
    bool failed = false;
    while (true) {
        waitForInput(*cancel);
        PGresult* r = PQgetResult(conn_);
        if (r == nullptr) break;
        auto status = PQresultStatus(r);
        bool isError = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY;
        if (failed) {
            PQclear(r);
        } else {
            if (keep) PQclear(keep);
            keep = r;
            failed = isError;
        }
        // A broken connection may never deliver the final null result, so the loop stops here.
        if (broken()) break;
    }
    return check(keep);
}

// Without a limit, exec("") blocks until the server answers. With a limit, the empty query is sent
// asynchronously and the socket is polled against the deadline.
bool Connection::ping(std::optional<std::chrono::milliseconds> limit) {
    if (broken()) return false;
    if (!limit) {
        try {
            exec("");
            return true;
        } catch (const Error&) {
            return false;
        }
    }
    if (PQsendQuery(conn_, "") != 1) return false;
    auto deadline = std::chrono::steady_clock::now() + *limit;
    bool ok = true;
    while (true) {
        if (PQconsumeInput(conn_) != 1) return false;
        if (!PQisBusy(conn_)) {
            PGresult* r;
            while ((r = PQgetResult(conn_)) != nullptr) {
                // Only a fatal result counts as failure. Every result is cleared, so the
                // connection is idle again when true is returned.
                if (PQresultStatus(r) == PGRES_FATAL_ERROR) ok = false;
                PQclear(r);
            }
            return ok && !broken();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;  // the caller discards this connection
        pollfd pfd{PQsocket(conn_), POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
}

bool Connection::broken() const { return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK; }

// ACTIVE, a command still in progress, also counts, so the pool does not take such a connection
// back for reuse.
bool Connection::inTransaction() const {
    auto s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

}  // namespace lumo::init::db::pg
