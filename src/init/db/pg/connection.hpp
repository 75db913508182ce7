#pragma once
// A thin RAII layer over libpq: one connection, its results, and the statements it
// has prepared. Parameters are texts or null and travel with unspecified types, so the
// server infers them from the statement (hstore and arrays included).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cancel.hpp"
#include "init/db/pg/conninfo.hpp"

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace lumo::init::db::pg {

using Param = std::optional<std::string>;
using Params = std::vector<Param>;

class Result {
public:
    Result() = default;
    explicit Result(pg_result* r) : res_(r) {}
    Result(Result&& o) noexcept : res_(o.res_) { o.res_ = nullptr; }
    Result& operator=(Result&& o) noexcept;
    ~Result();

    int rows() const;
    int columns() const;
    std::string_view columnName(int col) const;
    unsigned typeOid(int col) const;
    int typeModifier(int col) const;
    bool isNull(int row, int col) const;
    std::string_view text(int row, int col) const;
    std::optional<std::string> optText(int row, int col) const;
    // Rows changed by an INSERT/UPDATE/DELETE.
    long long affected() const;
    // The command tag ("COMMIT", "ROLLBACK", "INSERT 0 1").
    std::string_view commandStatus() const;

private:
    pg_result* res_ = nullptr;
};

// How long a connect may take when neither the caller nor the parameters
// (connect_timeout) say otherwise.
inline constexpr std::chrono::seconds kDefaultConnectTimeout{30};

class Connection {
public:
    // Connects with libpq keywords/values within `limit` (else connect_timeout of the
    // parameters, else kDefaultConnectTimeout). Throws core::Error with the client's
    // message; an error the server sent while accepting the connection (a missing
    // database, a bad run-time option, a refused login) comes as a wrapped
    // core::PgServerError with its SQLSTATE and fields.
    explicit Connection(const ConnPairs& params, std::optional<std::chrono::milliseconds> limit = std::nullopt);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a statement without preparing it (several statements allowed when no params).
    Result exec(std::string_view sql, const Params& params = {});
    // Runs one statement with the extended protocol, also without parameters (so a
    // text holding several statements is refused, as it would be with parameters).
    Result execParams(std::string_view sql, const Params& params);
    // Runs a statement prepared once on this connection and reused afterwards.
    Result execPrepared(const std::string& sql, const Params& params = {});
    // The same, interruptible: cancelling `cancel` while the statement runs asks the
    // server to cancel it, and the statement ends with the server's cancel error
    // (SQLSTATE 57014). A token cancelled before the start runs nothing and throws
    // that error at once. A null token behaves like the overload above.
    Result execPrepared(const std::string& sql, const Params& params,
                        const std::shared_ptr<core::CancelToken>& cancel);
    // An empty query round trip. With a limit, a server that does not answer in time
    // counts as failed; returns false then or when the connection is broken.
    bool ping(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    bool broken() const;
    // True when the connection is inside a transaction block (or a failed one).
    bool inTransaction() const;

    std::chrono::steady_clock::time_point createdAt() const { return createdAt_; }

    // Asks the server to cancel the statement running now, from any thread. Does
    // nothing unless a statement is running through the interruptible overload.
    void cancelRunning();

private:
    // Shared with the callbacks registered on cancel tokens, so that a callback that
    // fires late finds the statement over and does nothing.
    struct Canceller;
    Result check(pg_result* r);
    Result runInterruptible(const std::shared_ptr<core::CancelToken>& cancel, const std::function<int()>& send);
    void waitForInput(const core::CancelToken& cancel);
    pg_conn* conn_ = nullptr;
    std::shared_ptr<Canceller> canceller_;
    std::unordered_map<std::string, std::string> prepared_;
    std::chrono::steady_clock::time_point createdAt_;
};

}  // namespace lumo::init::db::pg
