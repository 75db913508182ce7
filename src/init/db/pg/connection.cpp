#include "init/db/pg/connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <cstdlib>

#include "core/error.hpp"

namespace lumo::init::db::pg {

using core::Error;

namespace {

std::string trimmedClientMessage(const PGconn* c) {
    std::string m = c ? PQerrorMessage(c) : "out of memory";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

std::string field(const PGresult* r, int code) {
    const char* v = PQresultErrorField(r, code);
    return v ? v : "";
}

// Turns a failed result into the matching error: a server error keeps its fields.
[[noreturn]] void throwResultError(const PGconn* c, const PGresult* r) {
    std::string sqlstate = r ? field(r, PG_DIAG_SQLSTATE) : "";
    if (!sqlstate.empty()) {
        throw core::PgServerError(field(r, PG_DIAG_MESSAGE_PRIMARY), field(r, PG_DIAG_MESSAGE_DETAIL),
                                  field(r, PG_DIAG_CONTEXT), sqlstate, field(r, PG_DIAG_SEVERITY_NONLOCALIZED),
                                  field(r, PG_DIAG_MESSAGE_HINT));
    }
    std::string m = r ? PQresultErrorMessage(r) : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    throw Error(m.empty() ? trimmedClientMessage(c) : m);
}

struct ParamArrays {
    std::vector<const char*> values;
    explicit ParamArrays(const Params& params) {
        values.reserve(params.size());
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    }
};

}  // namespace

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

int Result::rows() const { return res_ ? PQntuples(res_) : 0; }
int Result::columns() const { return res_ ? PQnfields(res_) : 0; }
std::string_view Result::columnName(int col) const { return PQfname(res_, col); }
unsigned Result::typeOid(int col) const { return PQftype(res_, col); }
int Result::typeModifier(int col) const { return PQfmod(res_, col); }
bool Result::isNull(int row, int col) const { return PQgetisnull(res_, row, col) != 0; }
std::string_view Result::text(int row, int col) const {
    return {PQgetvalue(res_, row, col), static_cast<size_t>(PQgetlength(res_, row, col))};
}
std::optional<std::string> Result::optText(int row, int col) const {
    if (isNull(row, col)) return std::nullopt;
    return std::string(text(row, col));
}
long long Result::affected() const {
    const char* t = res_ ? PQcmdTuples(res_) : "";
    return (t && *t) ? std::atoll(t) : 0;
}

std::string_view Result::commandStatus() const { return res_ ? PQcmdStatus(res_) : ""; }

Connection::Connection(const ConnPairs& params) : createdAt_(std::chrono::steady_clock::now()) {
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : params) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
        std::string m = trimmedClientMessage(conn_);
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        throw Error("failed to connect: " + m);
    }
}

Connection::~Connection() {
    if (conn_) PQfinish(conn_);
}

Result Connection::check(PGresult* r) {
    auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return Result(r);
    Result guard(r);  // frees the result while the error travels
    throwResultError(conn_, r);
}

Result Connection::exec(std::string_view sql, const Params& params) {
    std::string text(sql);
    if (params.empty()) return check(PQexec(conn_, text.c_str()));
    ParamArrays a(params);
    return check(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, a.values.data(), nullptr,
                              nullptr, 0));
}

Result Connection::execParams(std::string_view sql, const Params& params) {
    std::string text(sql);
    ParamArrays a(params);
    return check(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, a.values.data(), nullptr,
                              nullptr, 0));
}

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
                if (PQresultStatus(r) == PGRES_FATAL_ERROR) ok = false;
                PQclear(r);
            }
            return ok && !broken();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;  // the caller discards this connection
        pollfd pfd{PQsocket(conn_), POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) < 0) return false;
    }
}

bool Connection::broken() const { return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK; }

bool Connection::inTransaction() const {
    auto s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

}  // namespace lumo::init::db::pg
