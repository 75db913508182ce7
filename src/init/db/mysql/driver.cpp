#include "init/db/mysql/driver.hpp"

#include "init/db/mysql/connection.hpp"
#include "init/db/pg/conninfo.hpp"

namespace lumo::init::db::mysql {

namespace {

std::chrono::seconds durationOption(const std::string& key, const std::string& value) {
    try {
        return std::chrono::duration_cast<std::chrono::seconds>(pg::parseDuration(value));
    } catch (const core::Error& e) {
        throw core::wrap("invalid connection option " + key, e);
    }
}

// "host" or "host:port"; an IPv6 host keeps its brackets off.
void splitAddress(const std::string& address, ClientSettings& s) {
    auto colon = address.rfind(':');
    auto bracket = address.rfind(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        s.host = address;
    } else {
        s.host = address.substr(0, colon);
        const std::string port = address.substr(colon + 1);
        try {
            size_t used = 0;
            unsigned long n = std::stoul(port, &used);
            if (used != port.size() || n > 65535) throw std::out_of_range(port);
            s.port = static_cast<unsigned>(n);
        } catch (const std::exception&) {
            throw core::Error("invalid port \"" + port + "\"");
        }
    }
    if (s.host.size() >= 2 && s.host.front() == '[' && s.host.back() == ']') s.host = s.host.substr(1, s.host.size() - 2);
}

}  // namespace

ClientSettings clientSettings(const MysqlConfig& config) {
    ClientSettings s;
    splitAddress(config.address, s);
    s.user = config.user;
    s.password = config.password;
    s.database = config.database;
    for (const auto& [key, value] : config.params) {
        if (key == "charset") {
            // A list of character sets to try; the first one is what the session uses.
            s.charset = value.substr(0, value.find(','));
        } else if (key == "timeout") {
            s.connectTimeout = durationOption(key, value);
        } else if (key == "readTimeout") {
            s.readTimeout = durationOption(key, value);
        } else if (key == "writeTimeout") {
            s.writeTimeout = durationOption(key, value);
        } else {
            s.sessionVariables[key] = value;
        }
    }
    return s;
}

std::unique_ptr<sql::Connection> Driver::connect() { return std::make_unique<Connection>(settings_); }

std::unique_ptr<sql::Driver> makeDriver(const Config& config) {
    auto settings = clientSettings(mysqlConfig(config));
    if (!settings.sessionVariables.count("max_statement_time") && !settings.sessionVariables.count("max_execution_time"))
        settings.statementTimeout = config.statementTimeout;
    return std::make_unique<Driver>(std::move(settings));
}

}  // namespace lumo::init::db::mysql
