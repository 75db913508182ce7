#pragma once
// Connection settings → connection texts, one builder per dialect.
//
// Every builder checks the kind of the configured port (number, text, nothing, or
// another JSON kind) against what its database accepts, and refuses the others with
// the dialect's message. Values in key=value texts are always single-quoted with
// quotes and backslashes escaped, so passwords and options may hold any character.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "init/config/config.hpp"

namespace lumo::init::db {

using config::JsonScalar;

// The connection configuration handed to the builders.
struct Config {
    std::string dbType;   // dialect; empty for the repository
    std::string name;     // used in messages only
    std::string host;
    JsonScalar port;
    std::string dbName;
    std::string login;
    std::string password;
    int64_t minCons = 0;
    int64_t maxCons = 0;
    std::map<std::string, std::string> runtimeOptions;
    std::map<std::string, std::string> connOptions;
    int64_t maxBufferedResultBytes = config::kDefaultMaxBufferedResultBytes;
    // The longest a statement may run, for backends that can tell their server
    // (PostgreSQL, MariaDB); 0: the server's own setting. Not from the data source's
    // entry: config.json's app.statementTimeoutSeconds.
    std::chrono::seconds statementTimeout{0};

    static Config fromSettings(const config::DBSettings& s);
    // The repository: no dialect, the name "KVEL", no connection options.
    static Config forRepository(const config::DBSettings& s);
};

// Fixed settings shared by the pools.
inline constexpr const char* kApplicationName = "lumo";
inline constexpr const char* kRepositoryConnLifetime = "10m";
inline constexpr const char* kRepositoryConnIdleTime = "15m";

std::string pgConStr(const Config& c);    // repository
std::string pgConStrDS(const Config& c);  // postgresql data source
std::string fbdConStr(const Config& c);   // firebird
std::string oraConStr(const Config& c);   // oracle URL
std::string mssqlConStr(const Config& c); // sqlserver URL
std::string mysqlConStr(const Config& c); // MySQL client DSN

// The MySQL client configuration that mysqlConStr writes out as text; the driver
// uses it directly.
struct MysqlConfig {
    std::string user;
    std::string password;
    std::string address;            // host, or "host:port"
    std::string database;
    std::string connectionAttributes = "_client_name:lumo";
    bool parseTime = true;
    bool allowNativePasswords = false;
    bool checkConnLiveness = false;
    int64_t maxAllowedPacket = 0;   // 0: ask the server
    std::map<std::string, std::string> params;  // remaining connOptions, sorted
};
MysqlConfig mysqlConfig(const Config& c);
std::string formatMysqlDSN(const MysqlConfig& m);

// Lower-cases the dialect and calls its builder; any other dialect gives "".
std::string getConnectionString(const Config& c);

enum class Driver { Postgres, Oracle, SqlServer, MySql, Firebird };
// Exact, case-sensitive choice; anything else: "unknown db type: <dialect>".
Driver getDriverName(const std::string& dialect);

// Helpers shared with the drivers.
std::string quoteConnValue(const std::string& v);         // 'v' with \ and ' escaped
std::string shortestNumberText(double v);                 // shortest decimal form ("5432")

}  // namespace lumo::init::db
