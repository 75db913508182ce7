#pragma once
// Firebird data sources over the Firebird 3 client's object-oriented API.
//
// Statements use `?` placeholders. Values are sent as texts (or BLOBs for bytes and
// for texts too long for a VARCHAR) and the server converts them to the parameter's
// type. Column values come back typed: integers, exact decimals for scaled integers
// (NUMERIC/DECIMAL), floats, booleans, dates and timestamps, BLOBs read in full
// (text BLOBs as text, the others as bytes).

#include <memory>
#include <optional>
#include <string>

#include "init/db/conn_config.hpp"
#include "init/db/sql/driver.hpp"

namespace lumo::init::db::firebird {

// What an attachment needs, read from the data source's connection text.
struct Settings {
    std::string host;
    std::string port;
    std::string database;  // path or alias on the server
    std::string user;
    std::string password;
    std::string applicationName = kApplicationName;
    // From the run-time options: role, wire_crypt (Disabled, Enabled, Required),
    // wire_compression (true, false), connect_timeout (seconds).
    std::string role;
    std::string wireCrypt;
    std::optional<bool> wireCompression;
    int connectTimeoutSeconds = 0;  // 0: the client's default
    int64_t maxBufferedResultBytes = config::kDefaultMaxBufferedResultBytes;
};

// Reads the settings out of `fbdConStr(c)`; a refused port throws its message. The
// run-time options are the attachment's: each one must be one of those above, with a
// value it can take, or the data source is refused with the option's name.
Settings settingsFrom(const Config& c);

// The attachment address the client understands: "host/port:database".
std::string attachAddress(const Settings& s);

std::unique_ptr<sql::Driver> makeFirebirdDriver(Settings s);
std::unique_ptr<sql::Driver> makeFirebirdDriver(const Config& c);

}  // namespace lumo::init::db::firebird
