#pragma once
// Oracle data sources over OCI, with the client library opened at connect time.
//
// Statements keep their `:name` references; values are bound by name (each distinct
// name once) or, for positional values, by position. Anonymous blocks with IN OUT
// parameters go through `executeBlock`. Columns come back typed: NUMBER as exact
// decimal text, BINARY_FLOAT/DOUBLE as floats, DATE and TIMESTAMP values with their
// zone, CLOB/BLOB read in full, RAW as bytes, everything else as text.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "init/db/conn_config.hpp"
#include "init/db/oracle/oci_library.hpp"
#include "init/db/sql/driver.hpp"

namespace lumo::init::db::oracle {

struct OracleSettings {
    std::string user;
    std::string password;
    std::string connectString;  // EZConnect: host:port/service
    // Run on every new session, in order, before it is handed out.
    std::vector<std::string> sessionStatements;
    unsigned prefetchRows = 0;  // rows fetched ahead per round trip; 0: the client's default
    std::string clientLibrary = kOracleClientLibrary;
    // Unread rows kept when a later statement displaces a result.
    int64_t maxBufferedResultBytes = config::kDefaultMaxBufferedResultBytes;
    // The longest one call to the server may take (a statement's execution, a fetch);
    // 0: no limit. Clients older than 18c have no such limit and ignore it.
    std::chrono::milliseconds statementTimeout{0};
};

// Reads user, password and EZConnect string out of the "oracle://" URL of
// `oraConStr`; its query (the connection options) is read by settingsFrom.
OracleSettings parseOracleUrl(const std::string& url);

// "alter session set k=v" for each run-time option. A value that is a number, a word
// or one quoted SQL text stays as it is; any other value is quoted. A key that is no
// parameter name is refused.
std::vector<std::string> sessionStatements(const std::map<std::string, std::string>& runtimeOptions);

// The URL (port rules included), the session statements of `c`, and its connection
// options, names matched without regard to case, blanks and '_' alike:
// - SID (instead of the service name), SSL (true: TCPS), SSL VERIFY (false: the server
//   certificate's name is not matched), WALLET (folder), CONNECTION TIMEOUT or TIMEOUT
//   (seconds): the connect descriptor;
// - PREFETCH_ROWS: rows fetched ahead per round trip;
// - LANGUAGE, TERRITORY: the session's NLS_LANGUAGE and NLS_TERRITORY.
// Any other option, or a value an option cannot take, is refused with its name.
OracleSettings settingsFrom(const Config& c);

std::unique_ptr<sql::Driver> makeOracleDriver(OracleSettings s);
std::unique_ptr<sql::Driver> makeOracleDriver(const Config& c);

}  // namespace lumo::init::db::oracle
