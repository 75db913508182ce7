#pragma once
// The MySQL backend of data sources, over MariaDB Connector/C (which speaks the MySQL
// protocol to MySQL and MariaDB servers alike).
//
// Every statement runs as a server-side prepared statement, so values travel typed
// in both directions and one mapping serves every statement: integers, floating point,
// exact decimals (their text), dates and times of day as points in time, byte strings
// for binary columns, texts for the rest. Each connection keeps its most recent
// statements prepared, so a statement run again costs one round trip.
//
// Connections refuse accounts that use native-password authentication: the client
// offers only ed25519, caching_sha2_password and sha256_password.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "init/db/conn_config.hpp"
#include "init/db/sql/driver.hpp"

namespace lumo::init::db::mysql {

// An error of the server or the client library; reads "Error 1146 (42S02): Table …".
class MysqlError : public core::Error {
public:
    MysqlError(unsigned code, std::string sqlstate, const std::string& message)
        : core::Error("Error " + std::to_string(code) + " (" + sqlstate + "): " + message),
          code_(code),
          sqlstate_(std::move(sqlstate)) {}
    LUMO_ERROR_CLONE(MysqlError)

    unsigned code() const noexcept { return code_; }
    const std::string& sqlstate() const noexcept { return sqlstate_; }

private:
    unsigned code_;
    std::string sqlstate_;
};

// How connections of one data source are made.
struct ClientSettings {
    enum class Tls {
        Off,         // plain connections
        Preferred,   // TLS when the server offers it
        Required,    // TLS with the server's certificate verified
        SkipVerify,  // TLS without verifying the certificate
    };

    std::string host;
    unsigned port = 0;  // 0: the client's default port
    std::string user;
    std::string password;
    std::string database;
    std::string charset = "utf8mb4";
    std::optional<std::string> collation;     // of the connection's character set
    std::chrono::seconds connectTimeout{30};  // the option "timeout" changes it
    std::chrono::seconds readTimeout{0};
    std::chrono::seconds writeTimeout{0};
    Tls tls = Tls::Off;
    uint64_t maxAllowedPacket = 0;           // 0: the client's default
    bool allowCleartextPasswords = false;    // only sensible over TLS
    bool clientFoundRows = false;            // changed rows count matched rows
    std::string serverPublicKey;             // file of the server's RSA key
    std::vector<std::pair<std::string, std::string>> connectionAttributes;
    // Server variables set on every new connection with one SET statement.
    std::map<std::string, std::string> sessionVariables;
    // Set on every new connection as max_statement_time (MariaDB) or, where the server
    // has no such variable, max_execution_time (MySQL: SELECT only); 0: not set. A
    // session variable of either name wins.
    std::chrono::seconds statementTimeout{0};
};

// From the client configuration of a data source. Connection options that configure
// the client: charset, collation, timeout, readTimeout, writeTimeout (durations such
// as 5s), tls (true, false, skip-verify, preferred), maxAllowedPacket,
// allowCleartextPasswords, clientFoundRows, serverPubKey, connectionAttributes
// ("name:value,…"), loc (UTC only: date-time values are read as written), and
// allowNativePasswords and checkConnLiveness as long as they stay false. A name of
// lower-case letters, digits, '_' and '.' is a server variable (sql_mode, time_zone …).
// Anything else, or a value a client option cannot take, throws an error naming the
// option, so that a data source never runs with part of its settings left out.
ClientSettings clientSettings(const MysqlConfig& config);

// "SET a=1, b='x'" for the server variables: numbers and the words ON, OFF, TRUE,
// FALSE and DEFAULT as they are, a value written as one quoted SQL text kept as it
// is, any other value quoted. Empty without variables. Throws on a name that is no
// variable name.
std::string setStatement(const std::map<std::string, std::string>& variables);

class Driver : public sql::Driver {
public:
    explicit Driver(ClientSettings settings) : settings_(std::move(settings)) {}
    std::unique_ptr<sql::Connection> connect() override;

private:
    ClientSettings settings_;
};

std::unique_ptr<sql::Driver> makeDriver(const Config& config);

}  // namespace lumo::init::db::mysql
