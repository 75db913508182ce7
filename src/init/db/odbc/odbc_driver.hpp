#pragma once
// A generic ODBC backend (unixODBC), the base of SQL Server data sources.
//
// All text crosses the ODBC boundary as UTF-16 through the wide calls. Parameters are
// bound with their own C types (texts as wide characters, integers, doubles, booleans,
// bytes; other kinds as text for the server to convert). Columns are read typed by
// their SQL type: integers, floats, exact decimals as text, dates and timestamps,
// binary data as bytes, everything else as text.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "init/config/config.hpp"
#include "init/db/sql/driver.hpp"

namespace lumo::init::db::odbc {

// A statement as it is sent: the text and its `?` parameters in order.
struct ShapedStatement {
    std::string sql;
    std::vector<xsql::Value> params;
    bool operator==(const ShapedStatement&) const = default;
};

// Turns a statement and its bind values into what ODBC executes. ODBC itself knows only
// positional `?` markers; a dialect with named parameters supplies its own shaping.
using StatementShaper = std::function<ShapedStatement(const std::string& sql, const xsql::BindValues& args)>;

// The default shaping: positional values as they are; named values are refused.
ShapedStatement positionalOnly(const std::string& sql, const xsql::BindValues& args);

struct OdbcSettings {
    std::string connectionString;          // DSN-less "DRIVER={…};SERVER=…;…"
    std::vector<std::string> initStatements;  // run on every new connection, in order
    StatementShaper shaper = positionalOnly;
    std::string name = "odbc";             // prefix of connection error messages
    // Unread rows kept when a later statement displaces a result.
    int64_t maxBufferedResultBytes = config::kDefaultMaxBufferedResultBytes;
    // The longest a statement may run (the query timeout of every statement); 0: none.
    std::chrono::seconds statementTimeout{0};
};

std::unique_ptr<sql::Driver> makeOdbcDriver(OdbcSettings settings);

}  // namespace lumo::init::db::odbc
