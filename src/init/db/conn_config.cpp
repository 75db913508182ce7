/*
 * Turns a data source's settings into the connection text each database client expects. Config
 * copies the settings, and each dialect builder checks the port and assembles key=value pairs, a
 * URL or a MySQL DSN. getConnectionString picks the builder by the lower-cased dialect. Every port
 * check goes through checkedPortNumber or checkedPortText, so a bad port stops with a message
 * naming Config::name. getDriverName maps the same dialect words to the Driver enum, but
 * case-sensitively.
 */
#include "init/db/conn_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/error.hpp"
#include "core/url.hpp"

namespace lumo::init::db {

using core::Error;

// statementTimeout is not among the copied settings, so it keeps its default of 0 here.
Config Config::fromSettings(const config::DBSettings& s) {
    Config c;
    c.dbType = s.dbType;
    c.name = s.name;
    c.host = s.host;
    c.port = s.port;
    c.dbName = s.dbName;
    c.login = s.login;
    c.password = s.password;
    c.minCons = s.minCons;
    c.maxCons = s.maxCons;
    c.runtimeOptions = s.runtimeOptions;
    c.connOptions = s.connOptions;
    c.maxBufferedResultBytes = s.maxBufferedResultBytes;
    return c;
}

// Clearing dbType makes getConnectionString return "" for this config, since an empty dialect
// matches none of its names.
Config Config::forRepository(const config::DBSettings& s) {
    Config c = fromSettings(s);
    c.dbType.clear();
    c.name = "KVEL";
    c.connOptions.clear();
    return c;
}

// Both quotes and backslashes get a preceding backslash: it's becomes 'it\'s', and an empty value
// becomes ''.
std::string quoteConnValue(const std::string& v) {
    std::string out = "'";
    for (char ch : v) {
        if (ch == '\'' || ch == '\\') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('\'');
    return out;
}

// Takes the shortest round-trip digits from std::to_chars in scientific form and reads the
// exponent after the 'e'. That form is kept only for exponents below -4 or from 21 up; otherwise
// the value is rewritten in fixed form. 5432 gives "5.432e+03", exponent 3, so "5432"; 1e30 has
// exponent 30 and stays "1e+30".
std::string shortestNumberText(double v) {
    // Both 0 and -0 compare equal to 0 and print as "0".
    if (v == 0) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    auto e = sci.find('e');
    int exp = std::stoi(sci.substr(e + 1));
    if (exp < -4 || exp >= 21) {
        // Shortest mantissa, exponent with at least two digits: 1e+21, 1.5e-07.
        std::string mant = sci.substr(0, e);
        std::string digits = std::to_string(std::abs(exp));
        if (digits.size() < 2) digits = "0" + digits;
        return mant + "e" + (exp < 0 ? "-" : "+") + digits;
    }
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

namespace {

std::string portMessage(const Config& c, bool textAllowed) {
    return "Error connecting to " + c.name + ": port must be integer" + (textAllowed ? " or string" : "");
}

// An optional leading sign and at least one ASCII digit: "", "+" and "12a" are refused, "-0" and
// "+007" accepted.
bool isDecimalInteger(const std::string& s) {
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return false;
    return std::all_of(s.begin() + static_cast<long>(i), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// A port beyond the TCP range would overflow on its way to the driver (or reach it as
// "1e+30"); it stops start-up with a message that names it.
[[noreturn]] void portOutOfRange(const Config& c, const std::string& shown) {
    throw Error("Error connecting to " + c.name + ": port " + shown + " out of range");
}

// Fractions inside the range pass unchanged (5432.5 stays 5432.5); each caller decides whether to
// print or truncate them.
double checkedPortNumber(const Config& c) {
    double v = c.port.number;
    if (!(v >= 0 && v <= 65535)) portOutOfRange(c, shortestNumberText(v));
    return v;
}

// A text port that reads as a decimal number must be in range too; other texts (a
// service name) go to the driver as they are.
const std::string& checkedPortText(const Config& c) {
    const std::string& t = c.port.text;
    if (isDecimalInteger(t)) {
        // Skips the sign and leading zeros so only significant digits are compared: "0065535"
        // leaves "65535", while "-0" and "000" leave nothing, which counts as zero.
        size_t digits = t.find_first_not_of("+-0");
        std::string_view value = digits == std::string::npos ? std::string_view() : std::string_view(t).substr(digits);
        // A minus sign is refused only with a non-zero value, so "-0" passes while "-5" stops
        // start-up.
        if (t[0] == '-' && !value.empty()) portOutOfRange(c, t);
        // Equal-length digit strings compare as numbers do, so "65536" is above "65535"; six or
        // more significant digits are out of range whatever they are.
        if (value.size() > 5 || (value.size() == 5 && value > "65535")) portOutOfRange(c, t);
    }
    return t;
}

// Port written as number or text; anything else refused.
std::string numberOrTextPort(const Config& c) {
    // Absent and any other JSON kind both fall to the default and get the "integer or string"
    // message.
    switch (c.port.kind) {
        case JsonScalar::Kind::Number: return shortestNumberText(checkedPortNumber(c));
        case JsonScalar::Kind::Text: return checkedPortText(c);
        default: throw Error(portMessage(c, true));
    }
}

std::string joinPairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out.push_back(' ');
        out += k + "=" + quoteConnValue(v);
    }
    return out;
}

// Runtime options follow the fixed keys in the map's key order; one sharing a fixed key is written
// as a second pair.
void appendRuntimeOptions(std::vector<std::pair<std::string, std::string>>& pairs, const Config& c) {
    for (const auto& [k, v] : c.runtimeOptions) pairs.emplace_back(k, v);
}

// The repository form, shared by the repository and Firebird.
std::string poolConStr(const Config& c) {
    // The port is checked before any pair is built, so a bad port fails the whole text.
    std::string port = numberOrTextPort(c);
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"host", c.host},
        {"user", c.login},
        {"pool_min_conns", std::to_string(c.minCons)},
        {"pool_max_conns", std::to_string(c.maxCons)},
        {"pool_max_conn_lifetime", kRepositoryConnLifetime},
        {"pool_max_conn_idle_time", kRepositoryConnIdleTime},
        {"application_name", kApplicationName},
        {"port", port},
        {"dbname", c.dbName},
        {"password", c.password},
    };
    appendRuntimeOptions(pairs, c);
    return joinPairs(pairs);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

}  // namespace

std::string pgConStr(const Config& c) { return poolConStr(c); }

std::string fbdConStr(const Config& c) { return poolConStr(c); }

std::string pgConStrDS(const Config& c) {
    std::string port = numberOrTextPort(c);
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"host", c.host}, {"user", c.login}, {"application_name", kApplicationName},
        {"port", port},   {"dbname", c.dbName}, {"password", c.password},
    };
    appendRuntimeOptions(pairs, c);
    return joinPairs(pairs);
}

// A numeric port is truncated to an integer. A text port must be a decimal integer, which
// std::stoll reads with its sign and leading zeros, so "+01521" becomes 1521. An absent port is
// refused. User info appears only when a login is set, and connOptions form the query in key
// order.
std::string oraConStr(const Config& c) {
    long long port = 0;
    if (c.port.kind == JsonScalar::Kind::Number) {
        port = static_cast<long long>(checkedPortNumber(c));  // fraction dropped
    } else if (c.port.kind == JsonScalar::Kind::Text && isDecimalInteger(c.port.text)) {
        port = std::stoll(checkedPortText(c));
    } else {
        throw Error(portMessage(c, false));
    }
    std::string url = "oracle://";
    if (!c.login.empty()) url += core::url::escapeUserInfo(c.login) + ":" + core::url::escapeUserInfo(c.password) + "@";
    url += c.host + ":" + std::to_string(port);
    url += "/" + core::url::escapePath(c.dbName);
    std::vector<std::pair<std::string, std::string>> query(c.connOptions.begin(), c.connOptions.end());
    if (!query.empty()) url += "?" + core::url::encodeQuery(query);
    return url;
}

// Unlike oraConStr, a text port is kept exactly as written, leading zeros included. runtimeOptions
// rather than connOptions follow "app name" and "database" in the query.
std::string mssqlConStr(const Config& c) {
    std::string port;
    if (c.port.kind == JsonScalar::Kind::Number) {
        port = shortestNumberText(checkedPortNumber(c));
    } else if (c.port.kind == JsonScalar::Kind::Text && isDecimalInteger(c.port.text)) {
        port = checkedPortText(c);
    } else {
        throw Error(portMessage(c, false));
    }
    std::vector<std::pair<std::string, std::string>> query = {{"app name", kApplicationName},
                                                              {"database", c.dbName}};
    for (const auto& [k, v] : c.runtimeOptions) query.emplace_back(k, v);
    return "sqlserver://" + core::url::escapeUserInfo(c.login) + ":" + core::url::escapeUserInfo(c.password) + "@" + c.host +
           ":" + port + "?" + core::url::encodeQuery(query);
}

// Unlike the other builders, an absent port is allowed and leaves address as the bare host.
MysqlConfig mysqlConfig(const Config& c) {
    MysqlConfig m;
    m.user = c.login;
    m.password = c.password;
    m.database = c.dbName;
    std::string port;
    switch (c.port.kind) {
        case JsonScalar::Kind::Number: port = shortestNumberText(checkedPortNumber(c)); break;
        case JsonScalar::Kind::Text: port = checkedPortText(c); break;
        case JsonScalar::Kind::Absent: break;
        case JsonScalar::Kind::Other: throw Error(portMessage(c, true));
    }
    m.address = port.empty() ? c.host : c.host + ":" + port;
    m.params = c.connOptions;
    // With the key removed, the DSN's parseTime comes only from MysqlConfig::parseTime (true by
    // default), so it is never written twice.
    m.params.erase("parseTime");  // date-time parsing stays on whatever the options say
    return m;
}

// The five fixed parameters come first, then params in key order, joined by ? then &. Only the
// values are query-escaped. For user u, password p, address h:3306 and database d, the DSN starts
// "u:p@tcp(h:3306)/d?allowNativePasswords=false&checkConnLiveness=false".
std::string formatMysqlDSN(const MysqlConfig& m) {
    std::string dsn = m.user + ":" + m.password + "@tcp(" + m.address + ")/" + m.database;
    std::vector<std::pair<std::string, std::string>> params = {
        {"allowNativePasswords", m.allowNativePasswords ? "true" : "false"},
        {"checkConnLiveness", m.checkConnLiveness ? "true" : "false"},
        {"connectionAttributes", m.connectionAttributes},
        {"maxAllowedPacket", std::to_string(m.maxAllowedPacket)},
        {"parseTime", m.parseTime ? "true" : "false"},
    };
    for (const auto& [k, v] : m.params) params.emplace_back(k, v);
    std::string sep = "?";
    for (const auto& [k, v] : params) {
        dsn += sep + k + "=" + core::url::queryEscape(v);
        sep = "&";
    }
    return dsn;
}

std::string mysqlConStr(const Config& c) { return formatMysqlDSN(mysqlConfig(c)); }

std::string getConnectionString(const Config& c) {
    // Only here is the dialect lower-cased: "PostgreSQL" reaches pgConStrDS, while getDriverName
    // refuses the same word.
    std::string d = lower(c.dbType);
    if (d == "mssql") return mssqlConStr(c);
    if (d == "mysql") return mysqlConStr(c);
    if (d == "oracle") return oraConStr(c);
    if (d == "firebird") return fbdConStr(c);
    if (d == "postgresql") return pgConStrDS(c);
    return "";
}

Driver getDriverName(const std::string& dialect) {
    if (dialect == "mssql") return Driver::SqlServer;
    if (dialect == "mysql") return Driver::MySql;
    if (dialect == "oracle") return Driver::Oracle;
    if (dialect == "firebird") return Driver::Firebird;
    if (dialect == "postgresql") return Driver::Postgres;
    throw Error("unknown db type: " + dialect);
}

}  // namespace lumo::init::db
