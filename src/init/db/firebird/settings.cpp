#include <map>

#include "init/db/firebird/firebird_driver.hpp"
#include "init/db/pg/conninfo.hpp"

namespace lumo::init::db::firebird {

Settings settingsFrom(const Config& c) {
    // The connection text is the one place where the port rules and the fixed
    // application name are applied, so the driver reads its settings back from it.
    std::map<std::string, std::string> pairs;
    for (auto& [k, v] : pg::parseConnString(fbdConStr(c))) pairs.emplace(k, v);
    Settings s;
    s.host = pairs["host"];
    s.port = pairs["port"];
    s.database = pairs["dbname"];
    s.user = pairs["user"];
    s.password = pairs["password"];
    if (auto it = pairs.find("application_name"); it != pairs.end()) s.applicationName = it->second;
    s.maxBufferedResultBytes = c.maxBufferedResultBytes;
    return s;
}

std::string attachAddress(const Settings& s) {
    std::string address = s.host;
    if (!s.port.empty()) address += "/" + s.port;
    return address + ":" + s.database;
}

std::unique_ptr<sql::Driver> makeFirebirdDriver(const Config& c) { return makeFirebirdDriver(settingsFrom(c)); }

}  // namespace lumo::init::db::firebird
