/*
 * Adapts a pg::Connection to the data-source sql::Connection interface. Every statement goes
 * through run, which turns each bound value into a text parameter and executes it with libpq
 * parameters. query wraps the result in a Rows cursor that converts each cell from the server's
 * text by its column type oid, and exec reports the affected row count. describe executes the
 * statement itself and reads column names, type names and sizes from the result metadata. Type
 * names outside the built-in table are looked up in pg_catalog once per connection and cached.
 * makeDriver fixes the libpq parameters once, and each connect opens a new pg::Connection from
 * them.
 */
#include "init/db/pgds/connection.hpp"

#include <cctype>

#include "core/error.hpp"
#include "init/db/pg/pool.hpp"
#include "init/db/pgds/types.hpp"
#include "init/db/pgds/values.hpp"

namespace lumo::init::db::pgds {

namespace {

// Parameters keep the order of the bind values, so the first value fills $1. paramText gives no
// text for a null value.
pg::Params toParams(const xsql::BindValues& args) {
    pg::Params params;
    params.reserve(args.size());
    for (const auto& a : args) params.push_back(paramText(a.value));
    return params;
}

// The rows of one result, converted column by column as they are read.
class Rows : public xsql::Rows {
public:
    // The type oid of every column is read once here, so values() does not ask the result again
    // for each row.
    explicit Rows(pg::Result result) : result_(std::move(result)) {
        const int n = result_.columns();
        oids_.reserve(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) oids_.push_back(result_.typeOid(c));
    }

    std::vector<std::string> columns() const override {
        std::vector<std::string> names;
        names.reserve(oids_.size());
        for (int c = 0; c < static_cast<int>(oids_.size()); ++c) names.emplace_back(result_.columnName(c));
        return names;
    }

    // row_ starts at -1, so the first call moves to row 0. With 2 rows the calls give true, true,
    // then false (1 + 1 >= 2). An empty result gives false at once.
    bool next() override {
        if (closed_ || row_ + 1 >= result_.rows()) return false;
        ++row_;
        return true;
    }

    // A NULL cell becomes a default-constructed Value. Calling this before the first next() or
    // after close() throws.
    std::vector<xsql::Value> values() override {
        if (closed_ || row_ < 0) throw core::Error("sql: no current row");
        std::vector<xsql::Value> out;
        out.reserve(oids_.size());
        for (int c = 0; c < static_cast<int>(oids_.size()); ++c) {
            if (result_.isNull(row_, c)) {
                out.emplace_back();
            } else {
                out.push_back(valueFromText(oids_[static_cast<size_t>(c)], result_.text(row_, c)));
            }
        }
        return out;
    }

    // Replacing result_ frees the rows it held. After this, next() returns false and values()
    // throws.
    void close() noexcept override {
        closed_ = true;
        result_ = pg::Result();
    }

private:
    pg::Result result_;
    std::vector<unsigned> oids_;
    int row_ = -1;
    bool closed_ = false;
};

}  // namespace

Connection::Connection(std::unique_ptr<pg::Connection> conn) : conn_(std::move(conn)) {}

void Connection::begin() { conn_->exec("begin"); }

void Connection::commit() {
    // The server answers COMMIT of a failed transaction with a rollback; that must not
    // pass as success.
    if (conn_->exec("commit").commandStatus() == "ROLLBACK") {
        throw core::Error("commit unexpectedly resulted in rollback");
    }
}

void Connection::rollback() { conn_->exec("rollback"); }

pg::Result Connection::run(const std::string& sql, const xsql::BindValues& args) {
    // Always the extended protocol: a statement is exactly one statement, with or
    // without parameters.
    return conn_->execParams(sql, toParams(args));
}

std::unique_ptr<xsql::Rows> Connection::query(const std::string& sql, const xsql::BindValues& args) {
    return std::make_unique<Rows>(run(sql, args));
}

int64_t Connection::exec(const std::string& sql, const xsql::BindValues& args) { return run(sql, args).affected(); }

// Looks in the built-in table first, then the per-connection cache, and only then asks the server.
// The oid's decimal text is both the query parameter and the fallback name. If no row comes back,
// a name such as "16384" is returned and cached, so the query is not repeated for that oid.
std::string Connection::typeName(unsigned typeOid) {
    if (auto builtin = builtinTypeName(typeOid); !builtin.empty()) return std::string(builtin);
    if (auto known = typeNames_.find(typeOid); known != typeNames_.end()) return known->second;
    std::string name = std::to_string(typeOid);
    auto r = conn_->exec("select upper(typname) from pg_catalog.pg_type where oid = $1", {name});
    if (r.rows() == 1) name = std::string(r.text(0, 0));
    typeNames_.emplace(typeOid, name);
    return name;
}

// The statement is fully executed to obtain its metadata. Length, precision and scale come from
// typeSize, so only varchar, bpchar and numeric columns get them.
std::vector<sql::ColumnDescription> Connection::describe(const std::string& sql, const xsql::BindValues& args) {
    pg::Result r = run(sql, args);
    std::vector<sql::ColumnDescription> out;
    out.reserve(static_cast<size_t>(r.columns()));
    for (int c = 0; c < r.columns(); ++c) {
        sql::ColumnDescription d;
        d.name = std::string(r.columnName(c));
        d.databaseTypeName = typeName(r.typeOid(c));
        TypeSize size = typeSize(r.typeOid(c), r.typeModifier(c));
        d.length = size.length;
        d.precision = size.precision;
        d.scale = size.scale;
        out.push_back(std::move(d));
    }
    return out;
}

bool Connection::ping(std::chrono::milliseconds limit) { return conn_->ping(limit); }

bool Connection::broken() const { return conn_->broken(); }

// Nothing is pooled here: every call opens a fresh server connection with the same parameters.
std::unique_ptr<sql::Connection> Driver::connect() {
    return std::make_unique<Connection>(std::make_unique<pg::Connection>(params_));
}

// Keys are compared in lower case, so an option spelled "Statement_Timeout" also counts as the
// caller's own.
std::unique_ptr<sql::Driver> makeDriver(const Config& config) {
    // A statement_timeout among the run-time options wins over the server-wide limit.
    Config withLimit = config;
    bool own = false;
    for (const auto& [k, v] : config.runtimeOptions) {
        std::string lower = k;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        own = own || lower == "statement_timeout";
    }
    // A count of 30 adds statement_timeout=30s. A zero or negative count adds nothing.
    if (!own && config.statementTimeout.count() > 0)
        withLimit.runtimeOptions["statement_timeout"] = std::to_string(config.statementTimeout.count()) + "s";
    // The data-source text has no pool keys; the pool parser still serves to split the
    // libpq keywords from the run-time options.
    return std::make_unique<Driver>(pg::parsePoolConfig(pgConStrDS(withLimit)).connParams);
}

}  // namespace lumo::init::db::pgds
