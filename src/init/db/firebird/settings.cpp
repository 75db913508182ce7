/*
 * Builds Firebird attachment settings for a data source by parsing its Firebird connection text
 * with the shared key=value parser, then checking each run-time option in turn. attachAddress
 * turns those settings into the address the client expects, and the Config overload of
 * makeFirebirdDriver simply hands settingsFrom's result to the Settings overload.
 */
#include <charconv>
#include <map>

#include "core/error.hpp"

#include "init/db/firebird/firebird_driver.hpp"
#include "init/db/pg/conninfo.hpp"

namespace lumo::init::db::firebird {

Settings settingsFrom(const Config& c) {
    // The connection text is the one place where the port rules and the fixed
    // application name are applied, so the driver reads its settings back from it.
    std::map<std::string, std::string> pairs;
    // emplace keeps the first value when a key repeats.
    for (auto& [k, v] : pg::parseConnString(fbdConStr(c))) pairs.emplace(k, v);
    Settings s;
    // operator[] yields an empty string for a missing key, so an absent host or port stays empty.
    s.host = pairs["host"];
    s.port = pairs["port"];
    s.database = pairs["dbname"];
    s.user = pairs["user"];
    s.password = pairs["password"];
    if (auto it = pairs.find("application_name"); it != pairs.end()) s.applicationName = it->second;
    s.maxBufferedResultBytes = c.maxBufferedResultBytes;
    for (const auto& [key, value] : c.runtimeOptions) {
        // Structured bindings are bound through named references because C++17 lambdas cannot
        // capture them directly.
        auto refuse = [&, &key = key, &value = value](const std::string& why) {
            return core::Error("Error connecting to " + c.name + ": run-time option " + key + "=" + value + ": " + why);
        };
        if (key == "role") {
            s.role = value;
        } else if (key == "wire_crypt") {
            if (value != "Disabled" && value != "Enabled" && value != "Required")
                throw refuse("expected Disabled, Enabled or Required");
            s.wireCrypt = value;
        } else if (key == "wire_compression") {
            if (value != "true" && value != "false") throw refuse("expected true or false");
            s.wireCompression = value == "true";
        } else if (key == "connect_timeout") {
            int n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // "30" passes; "30s" stops parsing before 's'; "0" and "-5" fail n <= 0; an
            // overflowing value sets ec.
            if (ec != std::errc() || end != value.data() + value.size() || n <= 0) throw refuse("expected seconds");
            s.connectTimeoutSeconds = n;
        } else {
            throw core::Error("Error connecting to " + c.name + ": run-time option " + key +
                              " is not a setting of Firebird attachments (role, wire_crypt, wire_compression, "
                              "connect_timeout)");
        }
    }
    return s;
}

std::string attachAddress(const Settings& s) {
    std::string address = s.host;
    // Host "db", port "3050" and database "x.fdb" give "db/3050:x.fdb"; with an empty port the
    // result is "db:x.fdb".
    if (!s.port.empty()) address += "/" + s.port;
    return address + ":" + s.database;
}

std::unique_ptr<sql::Driver> makeFirebirdDriver(const Config& c) { return makeFirebirdDriver(settingsFrom(c)); }

}  // namespace lumo::init::db::firebird
