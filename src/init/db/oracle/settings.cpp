/*
 * Turns a data source's Config into the OracleSettings the Oracle driver is built from. The URL
 * from oraConStr is split into user, password and an easy-connect text "server/service". Run-time
 * options become "alter session set" statements. Connection options are then checked one at a
 * time: some set driver fields directly, others are gathered into DescriptorOptions, and when any
 * of those was given the easy-connect text is replaced by a full connect descriptor. Every input
 * that is turned down throws core::Error.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "core/error.hpp"
#include "core/url.hpp"
#include "init/db/oracle/oracle_driver.hpp"

namespace lumo::init::db::oracle {

namespace {

constexpr std::string_view kScheme = "oracle://";

// Decodes percent escapes and throws on a malformed one rather than passing the text through
// unchanged.
std::string unescaped(std::string_view s) {
    std::string out;
    if (!core::url::unescape(s, false, out)) throw core::Error("oracle: bad escape in connection URL");
    return out;
}

}  // namespace

OracleSettings parseOracleUrl(const std::string& url) {
    if (url.compare(0, kScheme.size(), kScheme) != 0) throw core::Error("oracle: connection URL must start with oracle://");
    std::string_view rest = std::string_view(url).substr(kScheme.size());
    // Anything after '?' is dropped.
    rest = rest.substr(0, rest.find('?'));
    OracleSettings s;
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // Only the first colon separates, so the password may contain ':'.
        const size_t colon = userInfo.find(':');
        s.user = unescaped(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) s.password = unescaped(userInfo.substr(colon + 1));
    }
    const size_t slash = rest.find('/');
    std::string server(rest.substr(0, slash));
    std::string service = slash == std::string_view::npos ? "" : unescaped(rest.substr(slash + 1));
    // A missing or empty service ("db:1521" or "db:1521/") leaves just the server.
    s.connectString = service.empty() ? server : server + "/" + service;
    return s;
}

namespace {

// The name goes into an alter session statement unquoted, so it must start with a letter and hold
// only letters, digits, '_', '$' and '#'.
bool isParameterName(const std::string& s) {
    return !s.empty() && std::isalpha(static_cast<unsigned char>(s[0])) &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c == '#'; });
}

// Passes either a bare word of letters, digits, '_' and '.', or a single quoted SQL literal whose
// inner quotes are doubled; such values are used as they stand.
bool isPlainValue(const std::string& v) {
    if (v.empty()) return false;
    if (std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '.'; }))
        return true;
    // One quoted SQL text, quotes inside doubled.
    if (v.size() < 2 || v.front() != '\'' || v.back() != '\'') return false;
    // Each inner quote must be followed by a second one that is not the closing quote. "'it''s'"
    // passes. "'a'b'" fails at the quote before b. "'a''" fails because that pair would use up the
    // closing quote.
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] != '\'') continue;
        if (v[i + 1] != '\'' || i + 2 >= v.size()) return false;
        ++i;
    }
    return true;
}

// Wraps the value in quotes and doubles each quote inside it: it's becomes 'it''s'.
std::string sqlText(const std::string& v) {
    std::string out = "'";
    for (char c : v) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out + "'";
}

// "CONNECTION_TIMEOUT", "connection timeout" → "CONNECTION TIMEOUT".
std::string optionName(const std::string& key) {
    std::string out;
    // Underscores become blanks and letters are uppercased, so "connection_timeout" and
    // "Connection Timeout" both match "CONNECTION TIMEOUT".
    for (char c : key) out.push_back(c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

// What a value may hold inside a connect descriptor.
bool isDescriptorValue(const std::string& v) {
    // Values go into the descriptor unquoted, so parentheses, '=', quotes, backslash and line
    // breaks, which would change its structure, are refused, and so is the empty text.
    return !v.empty() && v.find_first_of("()=\"'\\\r\n") == std::string::npos;
}

// any is set by every descriptor option, even one holding its default value, so ssl=false alone
// still switches to a descriptor.
struct DescriptorOptions {
    std::optional<std::string> sid;
    bool ssl = false;
    std::optional<bool> sslVerify;
    std::optional<std::string> wallet;
    int connectTimeout = 0;
    bool any = false;
};

// Example: host db, port 1521, service ORCL, ssl and timeout 5 give
// "(DESCRIPTION=(CONNECT_TIMEOUT=5)(ADDRESS=(PROTOCOL=TCPS)(HOST=db)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=ORCL)))".
// A SID takes the place of the service, and the service is then neither used nor checked.
std::string descriptor(const Config& c, const DescriptorOptions& o, const std::string& service) {
    // The port rules were applied by oraConStr already; the integer part is the port.
    const std::string port = std::to_string(c.port.kind == config::JsonScalar::Kind::Number
                                                ? static_cast<long long>(c.port.number)
                                                : std::stoll(c.port.text));
    // The host goes in unquoted, so it is checked here; the SID and wallet were checked when they
    // were read.
    if (!isDescriptorValue(c.host)) throw core::Error("Error connecting to " + c.name + ": host cannot go into a connect descriptor");
    std::string d = "(DESCRIPTION=";
    if (o.connectTimeout > 0) d += "(CONNECT_TIMEOUT=" + std::to_string(o.connectTimeout) + ")";
    d += "(ADDRESS=(PROTOCOL=" + std::string(o.ssl ? "TCPS" : "TCP") + ")(HOST=" + c.host + ")(PORT=" + port + "))";
    if (o.sid) {
        d += "(CONNECT_DATA=(SID=" + *o.sid + "))";
    } else {
        // An empty service is let through and yields "SERVICE_NAME=".
        if (!service.empty() && !isDescriptorValue(service))
            throw core::Error("Error connecting to " + c.name + ": dbName cannot go into a connect descriptor");
        d += "(CONNECT_DATA=(SERVICE_NAME=" + service + "))";
    }
    if (o.sslVerify || o.wallet) {
        d += "(SECURITY=";
        if (o.sslVerify) d += std::string("(SSL_SERVER_DN_MATCH=") + (*o.sslVerify ? "TRUE" : "FALSE") + ")";
        if (o.wallet) d += "(MY_WALLET_DIRECTORY=" + *o.wallet + ")";
        d += ")";
    }
    return d + ")";
}

}  // namespace

// std::map iterates in key order, so the statements come sorted by option name. Example:
// NLS_DATE_FORMAT=YYYY-MM-DD is not plain because of '-', so it becomes "alter session set
// NLS_DATE_FORMAT='YYYY-MM-DD'".
std::vector<std::string> sessionStatements(const std::map<std::string, std::string>& runtimeOptions) {
    std::vector<std::string> out;
    for (const auto& [k, v] : runtimeOptions) {
        if (!isParameterName(k)) throw core::Error("run-time option " + k + " is no session parameter name");
        out.push_back("alter session set " + k + "=" + (isPlainValue(v) ? v : sqlText(v)));
    }
    return out;
}

// The run-time option statements come first. LANGUAGE and TERRITORY statements are appended after
// them, in the order of connOptions.
OracleSettings settingsFrom(const Config& c) {
    OracleSettings s = parseOracleUrl(oraConStr(c));
    try {
        s.sessionStatements = sessionStatements(c.runtimeOptions);
    } catch (const core::Error& e) {
        throw core::wrap("Error connecting to " + c.name, e);
    }
    s.maxBufferedResultBytes = c.maxBufferedResultBytes;
    s.statementTimeout = c.statementTimeout;
    DescriptorOptions d;
    for (const auto& [key, value] : c.connOptions) {
        // Builds, but does not throw, the error naming the option and its value; the parsing
        // lambdas below throw it.
        auto refuse = [&, &key = key, &value = value](const std::string& why) {
            return core::Error("Error connecting to " + c.name + ": connection option " + key + "=" + value + ": " + why);
        };
        // Case-insensitive; only the three spellings of each state are accepted.
        auto flag = [&](const std::string& v) {
            std::string l = v;
            std::transform(l.begin(), l.end(), l.begin(), [](unsigned char ch) { return std::tolower(ch); });
            if (l == "true" || l == "enable" || l == "enabled") return true;
            if (l == "false" || l == "disable" || l == "disabled") return false;
            throw refuse("expected true or false");
        };
        // The whole text must be a non-negative int. A sign, trailing text or a value too large
        // for int all fail.
        auto count = [&](const std::string& v) {
            int n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || end != v.data() + v.size() || n < 0) throw refuse("expected a whole number");
            return n;
        };
        const std::string name = optionName(key);
        if (name == "SID") {
            if (!isDescriptorValue(value)) throw refuse("not a SID");
            // A repeated option overwrites the earlier value.
            d.sid = value, d.any = true;
        } else if (name == "SSL") {
            d.ssl = flag(value), d.any = true;
        } else if (name == "SSL VERIFY") {
            d.sslVerify = flag(value), d.any = true;
        } else if (name == "WALLET") {
            if (!isDescriptorValue(value)) throw refuse("not a folder a connect descriptor can name");
            d.wallet = value, d.any = true;
        } else if (name == "CONNECTION TIMEOUT" || name == "TIMEOUT") {
            d.connectTimeout = count(value), d.any = true;
        } else if (name == "PREFETCH ROWS") {
            // Sets a driver field only and does not mark the descriptor as needed.
            s.prefetchRows = static_cast<unsigned>(count(value));
        } else if (name == "LANGUAGE" || name == "TERRITORY") {
            // The name is already uppercased, so this produces, for example, "alter session set
            // NLS_LANGUAGE='GERMAN'".
            if (value.empty() || value.find('\'') != std::string::npos) throw refuse("not an NLS name");
            s.sessionStatements.push_back("alter session set NLS_" + name + "=" + sqlText(value));
        } else {
            throw core::Error("Error connecting to " + c.name + ": connection option " + key +
                              " is not supported by Oracle data sources");
        }
    }
    // The service is read back from the part of connectString after its first slash. The user and
    // password from the URL stay as they are.
    if (d.any) {
        const std::string& cs = s.connectString;
        const size_t slash = cs.find('/');
        s.connectString = descriptor(c, d, slash == std::string::npos ? "" : cs.substr(slash + 1));
    }
    return s;
}

std::unique_ptr<sql::Driver> makeOracleDriver(const Config& c) { return makeOracleDriver(settingsFrom(c)); }

}  // namespace lumo::init::db::oracle
