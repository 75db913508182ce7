#pragma once
// A server-side prepared statement and the rows of its last execution. Internal to the
// MySQL backend; only its .cpp files know the client library's header.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "init/db/sql/driver.hpp"
#include "xsql/value/bind_value.hpp"
#include "xsql/value/rows.hpp"

struct st_mysql;
struct st_mysql_stmt;
struct st_mysql_res;

namespace lumo::init::db::mysql {

// True for the client errors that mean the connection is gone.
bool connectionLost(unsigned code);

// Throws the last error of a connection as a MysqlError.
[[noreturn]] void throwClientError(st_mysql* mysql);

class Statement : public std::enable_shared_from_this<Statement> {
public:
    // Prepares `sql` on the connection. Throws MysqlError.
    Statement(st_mysql* mysql, std::string sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& sql() const noexcept { return sql_; }
    // True while rows of its last execution are open.
    bool busy() const noexcept { return busy_; }
    size_t parameterCount() const noexcept { return paramCount_; }

    // Executes with `args` (one per placeholder, in order) and keeps the whole result
    // on the client, so other statements may run while it is read.
    void execute(const xsql::BindValues& args);
    int64_t affectedRows() const;
    // The rows of the last execution (none when the statement returns no result set).
    std::unique_ptr<xsql::Rows> rows();
    // The result columns of the last execution.
    std::vector<sql::ColumnDescription> describe() const;
    // Ends reading the last result.
    void freeResult() noexcept;

private:
    [[noreturn]] void fail() const;
    void discardMoreResults() noexcept;

    st_mysql_stmt* stmt_ = nullptr;
    std::string sql_;
    size_t paramCount_ = 0;
    st_mysql_res* meta_ = nullptr;  // result metadata of the last execution, if any
    bool busy_ = false;
};

}  // namespace lumo::init::db::mysql
