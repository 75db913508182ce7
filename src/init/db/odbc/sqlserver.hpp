#pragma once
// SQL Server data sources: ODBC through the FreeTDS driver.
//
// The connection text of a SQL Server data source is a "sqlserver://" URL; it is read
// back into a DSN-less ODBC connection string. Named parameters (`@name` in the
// statement) go through sp_executesql, which declares them by name, and the run-time
// options run as SET lines on every new connection.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "init/db/conn_config.hpp"
#include "init/db/odbc/odbc_driver.hpp"

namespace lumo::init::db::odbc {

// What the "sqlserver://" URL of `mssqlConStr` holds.
struct SqlServerTarget {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    std::string database;
    std::string appName;
    // The other query parameters (the run-time options), in URL order.
    std::vector<std::pair<std::string, std::string>> extra;
};

// Throws core::Error on a text that is not such a URL.
SqlServerTarget parseSqlServerUrl(const std::string& url);

// The ODBC driver name FreeTDS registers itself under.
inline constexpr const char* kFreeTdsDriver = "FreeTDS";

std::string sqlServerConnectionString(const SqlServerTarget& t, const std::string& driver = kFreeTdsDriver);

// A value for an ODBC connection string, in braces when it holds a character that
// would end or split it.
std::string odbcValue(const std::string& v);

// "SET k v;" per run-time option, joined by line feeds; empty without options.
std::string sessionInitStatement(const std::map<std::string, std::string>& runtimeOptions);

// The sp_executesql form of a statement with named parameters:
//   EXEC sp_executesql N'<statement>', N'@a nvarchar(max), @b bigint', @a=?, @b=?
// Each distinct name is declared and bound once (the first value wins). Positional
// values are passed through unchanged; mixing both kinds is refused.
ShapedStatement shapeForSqlServer(const std::string& sql, const xsql::BindValues& args);

std::unique_ptr<sql::Driver> makeSqlServerDriver(const Config& c);

}  // namespace lumo::init::db::odbc
