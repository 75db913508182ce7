#pragma once
// The generic SQL layer every data source goes through: one small interface, one
// backend per dialect (libpq, MariaDB Connector/C, Firebird OO API, ODBC, OCI).
//
// Statements arrive with native placeholders already written by our own bind lexer
// ($1, ?, @name, :name); a backend never rewrites SQL. Values travel as xsql::Value
// both ways. Errors are thrown as core::Error (a PostgreSQL server error as
// core::PgServerError) with the client's own message.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xsql/value/bind_value.hpp"
#include "xsql/value/rows.hpp"
#include "xsql/value/value.hpp"

namespace lumo::init::db::sql {

// A result column as the database describes it. The type name is upper case as the
// database names it (INT4, NUMERIC, VARCHAR, TIMESTAMPTZ, NUMBER, UNSIGNED INT …).
struct ColumnDescription {
    std::string name{};
    std::string databaseTypeName{};
    std::optional<int64_t> length{};     // variable-length types
    std::optional<int64_t> precision{};  // exact numbers
    std::optional<int64_t> scale{};
    std::optional<bool> nullable{};
    bool operator==(const ColumnDescription&) const = default;
};

// A named parameter of an anonymous block that the database writes back (Oracle's
// IN OUT binds and the `kvel_result` output).
struct OutParam {
    enum class Type { Text, Integer };
    std::string name;                   // without the colon
    Type type = Type::Text;
    std::optional<std::string> input;   // IN OUT: the value sent; nullopt: OUT only
    size_t maxChars = 32767;
};

// One open connection of one dialect. Used by one task at a time.
class Connection {
public:
    virtual ~Connection() = default;

    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;

    // Runs a query. The rows stay readable until they are closed, also while later
    // statements run on this connection (a backend that must give its cursor up keeps
    // the unread rows, within the data source's maxBufferedResultBytes; past that,
    // reading them fails with an error). A result never ends early without one.
    virtual std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) = 0;
    // Runs a statement that returns no rows; the number of rows it changed.
    virtual int64_t exec(const std::string& sql, const xsql::BindValues& args) = 0;
    // The result columns of a query (its rows are not fetched).
    virtual std::vector<ColumnDescription> describe(const std::string& sql, const xsql::BindValues& args) = 0;
    // Executes a block with IN/OUT parameters and returns their values afterwards, by
    // name. Only dialects that need it implement it.
    virtual std::map<std::string, xsql::Value> executeBlock(const std::string& sql, const xsql::BindValues& args,
                                                            const std::vector<OutParam>& outs);

    // A round trip to the server within `limit`; false when the connection is unusable.
    virtual bool ping(std::chrono::milliseconds limit) = 0;
    // True when the connection cannot be reused (lost, or left in a broken state).
    virtual bool broken() const = 0;
};

// Opens connections of one data source. Per-connection set-up (SQL Server's SET lines,
// Oracle's session settings) belongs to `connect`.
class Driver {
public:
    virtual ~Driver() = default;
    virtual std::unique_ptr<Connection> connect() = 0;
};

}  // namespace lumo::init::db::sql
