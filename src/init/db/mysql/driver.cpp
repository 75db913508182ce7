/*
 * Turns a data source's MySQL configuration into ClientSettings and a Driver that opens
 * connections with them. clientSettings splits the address into host and port and copies the
 * account fields. It then walks the connection options: a known client option is checked and
 * stored, a lower-case name becomes a session variable, and anything else throws. setStatement
 * turns those session variables into one SET statement, quoting each value through the helpers
 * here. makeDriver adds the data source's statement timeout unless a session variable already sets
 * one, and wraps any error with the data source's name.
 */
#include "init/db/mysql/driver.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "init/db/mysql/connection.hpp"
#include "init/db/pg/conninfo.hpp"

namespace lumo::init::db::mysql {

namespace {

// Parses the value as a duration and truncates it to whole seconds, so 1500ms becomes 1s. A parse
// error is rethrown wrapped with the option's name.
std::chrono::seconds durationOption(const std::string& key, const std::string& value) {
    try {
        return std::chrono::duration_cast<std::chrono::seconds>(pg::parseDuration(value));
    } catch (const core::Error& e) {
        throw core::wrap("invalid connection option " + key, e);
    }
}

// "host" or "host:port"; an IPv6 host keeps its brackets off.
void splitAddress(const std::string& address, ClientSettings& s) {
    // Both searches look from the end, so only the last colon can start a port: "db:3306" splits
    // into "db" and "3306".
    auto colon = address.rfind(':');
    auto bracket = address.rfind(']');
    // A colon before the last ']' belongs to an IPv6 address, not to a port. So "[::1]" stays
    // whole as the host, while "[::1]:3307" splits at its last colon.
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        s.host = address;
    } else {
        s.host = address.substr(0, colon);
        const std::string port = address.substr(colon + 1);
        try {
            size_t used = 0;
            unsigned long n = std::stoul(port, &used);
            // stoul accepts a prefix, so checking that every character was used refuses "33a". The
            // bound refuses anything above 65535. Both cases, like stoul's own exceptions, become
            // one invalid port error.
            if (used != port.size() || n > 65535) throw std::out_of_range(port);
            s.port = static_cast<unsigned>(n);
        } catch (const std::exception&) {
            throw core::Error("invalid port \"" + port + "\"");
        }
    }
    // Brackets are stripped only after the split, so "[::1]:3307" ends with host "::1" and port
    // 3307.
    if (s.host.size() >= 2 && s.host.front() == '[' && s.host.back() == ']') s.host = s.host.substr(1, s.host.size() - 2);
}

bool isWord(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Server variables are named in lower case (sql_mode, time_zone, a component's
// "validate_password.length"); the client's own options are not.
bool isVariableName(const std::string& s) {
    // No leading digit and no dot at either end. Any upper-case letter fails the name, which keeps
    // camelCase client options such as readTimeout out of the server variables.
    return !s.empty() && !(s[0] >= '0' && s[0] <= '9') && s.front() != '.' && s.back() != '.' &&
           std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'; });
}

std::optional<uint64_t> unsignedOption(const std::string& v) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Only plain decimal digits pass. from_chars refuses a sign such as "+5" or "-1", a value too
    // large for 64 bits, and trailing text such as "4M"; the empty check refuses "".
    if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
    return n;
}

// Refuse is the caller's lambda that builds the error, so the message names the option and its
// value. Any value other than true, 1, false or 0 throws it.
template <class Refuse>
bool boolOption(const std::string& v, Refuse refuse) {
    if (v == "true" || v == "1") return true;
    if (v == "false" || v == "0") return false;
    throw refuse("expected true or false");
}

bool isNumber(const std::string& v) {
    // One optional sign, then digits with at most one dot: "-1.5" and "5." pass, while ".", "+"
    // and "1e3" fail.
    size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
    bool digits = false, dot = false;
    for (; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9') digits = true;
        else if (v[i] == '.' && !dot) dot = true;
        else return false;
    }
    return digits;
}

// One single-quoted SQL text: quotes inside doubled, no backslash (which the server
// might read as an escape).
bool isQuotedText(const std::string& v) {
    if (v.size() < 2 || v.front() != '\'' || v.back() != '\'') return false;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '\\') return false;
        if (v[i] == '\'') {
            // A quote inside must be followed by a second quote that is not the closing one.
            // "'it''s'" passes; "'a'b'" fails at the quote before b.
            if (v[i + 1] != '\'' || i + 2 >= v.size()) return false;
            ++i;
        }
    }
    return true;
}

std::string variableValue(const std::string& v) {
    std::string upper = v;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Numbers and already quoted texts pass unchanged. The keywords are matched without regard to
    // case and written in upper case, so "on" becomes ON.
    if (isNumber(v) || isQuotedText(v)) return v;
    if (upper == "ON" || upper == "OFF" || upper == "TRUE" || upper == "FALSE" || upper == "DEFAULT") return upper;
    // Any other value becomes one quoted text with quotes and backslashes doubled: it's becomes
    // 'it''s'.
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out += "''";
        else if (c == '\\') out += "\\\\";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace

ClientSettings clientSettings(const MysqlConfig& config) {
    ClientSettings s;
    splitAddress(config.address, s);
    s.user = config.user;
    s.password = config.password;
    s.database = config.database;
    for (const auto& [key, value] : config.params) {
        // Builds the error rather than throwing it, so both this function and boolOption can throw
        // it with a message naming key and value.
        auto refuse = [&key = key, &value = value](const std::string& why) -> core::Error {
            return core::Error("connection option " + key + "=" + value + ": " + why);
        };
        if (key == "charset") {
            // A list of character sets to try; the first one is what the session uses.
            s.charset = value.substr(0, value.find(','));
            // For "utf8mb4,utf8" the session uses utf8mb4. An empty value, or one that starts with
            // a comma, leaves an empty name, which isWord refuses.
            if (!isWord(s.charset)) throw refuse("not a character set name");
        } else if (key == "collation") {
            if (!isWord(value)) throw refuse("not a collation name");
            s.collation = value;
        } else if (key == "timeout") {
            s.connectTimeout = durationOption(key, value);
        } else if (key == "readTimeout") {
            s.readTimeout = durationOption(key, value);
        } else if (key == "writeTimeout") {
            s.writeTimeout = durationOption(key, value);
        } else if (key == "tls") {
            if (value == "true") s.tls = ClientSettings::Tls::Required;
            else if (value == "skip-verify") s.tls = ClientSettings::Tls::SkipVerify;
            else if (value == "preferred") s.tls = ClientSettings::Tls::Preferred;
            else if (value == "false") s.tls = ClientSettings::Tls::Off;
            else throw refuse("expected true, false, skip-verify or preferred");
        } else if (key == "maxAllowedPacket") {
            auto n = unsignedOption(value);
            if (!n) throw refuse("expected a number of bytes");
            s.maxAllowedPacket = *n;
        } else if (key == "allowCleartextPasswords") {
            s.allowCleartextPasswords = boolOption(value, refuse);
        } else if (key == "clientFoundRows") {
            s.clientFoundRows = boolOption(value, refuse);
        } else if (key == "serverPubKey") {
            if (value.empty()) throw refuse("expected the file of the server's public key");
            s.serverPublicKey = value;
        } else if (key == "connectionAttributes") {
            // The loop runs while from is at most the size, so a trailing comma yields a last
            // empty pair, which is refused. Only the first colon of a pair splits it, so
            // "a:1,b:x:y" gives a=1 and b=x:y.
            for (size_t from = 0; from <= value.size();) {
                const size_t comma = std::min(value.find(',', from), value.size());
                const std::string pair = value.substr(from, comma - from);
                const size_t colon = pair.find(':');
                if (colon == std::string::npos || colon == 0) throw refuse("expected name:value pairs");
                s.connectionAttributes.emplace_back(pair.substr(0, colon), pair.substr(colon + 1));
                from = comma + 1;
            }
        } else if (key == "loc") {
            // Date-time values are read as the server writes them, without a zone.
            if (value != "UTC") throw refuse("only UTC is supported; set the session's time_zone instead");
        } else if (key == "allowNativePasswords" || key == "checkConnLiveness") {
            // false or 0 is accepted and changes nothing; true is refused, and any other value
            // fails inside boolOption.
            if (boolOption(value, refuse)) throw refuse("not supported by this server");
        } else if (isVariableName(key)) {
            // The value is stored exactly as written; quoting happens in setStatement.
            s.sessionVariables[key] = value;
        } else {
            throw core::Error("connection option " + key + " is neither a client setting nor a server variable");
        }
    }
    return s;
}

std::string setStatement(const std::map<std::string, std::string>& variables) {
    std::string set;
    for (const auto& [name, value] : variables) {
        if (!isVariableName(name)) throw core::Error("connection option " + name + " is no server variable");
        // Example: {sql_mode: ANSI, wait_timeout: 60} gives SET sql_mode='ANSI', wait_timeout=60,
        // in the map's sorted key order. The name is checked again because any map can be passed
        // in.
        set += (set.empty() ? "SET " : ", ") + name + "=" + variableValue(value);
    }
    return set;
}

std::unique_ptr<sql::Connection> Driver::connect() { return std::make_unique<Connection>(settings_); }

std::unique_ptr<sql::Driver> makeDriver(const Config& config) {
    try {
        auto settings = clientSettings(mysqlConfig(config));
        // A session variable of either name wins, and statementTimeout then stays 0.
        if (!settings.sessionVariables.count("max_statement_time") &&
            !settings.sessionVariables.count("max_execution_time")) {
            settings.statementTimeout = config.statementTimeout;
        }
        return std::make_unique<Driver>(std::move(settings));
    } catch (const core::Error& e) {
        // Every configuration error reaches the caller prefixed with the data source's name.
        throw core::wrap("Error connecting to " + config.name, e);
    }
}

}  // namespace lumo::init::db::mysql
