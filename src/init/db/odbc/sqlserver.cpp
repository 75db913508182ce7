#include "init/db/odbc/sqlserver.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/url.hpp"

namespace lumo::init::db::odbc {

using core::Error;

namespace {

constexpr std::string_view kScheme = "sqlserver://";

// User info is unescaped with plusAsSpace false, so a '+' in a user name or password stays
// literal. Query keys and values pass true, so there '+' reads as a space. Any bad escape aborts
// the whole parse with core::Error.
std::string unescapeOrThrow(std::string_view s, bool plusAsSpace) {
    std::string out;
    if (!core::url::unescape(s, plusAsSpace, out)) throw Error("sqlserver: bad escape in connection URL");
    return out;
}

// The server-side type a parameter is declared with; it matches how the ODBC layer
// binds a value of that kind.
std::string declaredType(const xsql::Value& v) {
    switch (v.kind()) {
        case xsql::ValueKind::int64: return "bigint";
        case xsql::ValueKind::float32:
        case xsql::ValueKind::float64: return "float";
        case xsql::ValueKind::boolean: return "bit";
        case xsql::ValueKind::bytes: return "varbinary(max)";
        default: return "nvarchar(max)";
    }
}

// Doubles each single quote so the statement can sit inside the N'...' literal of sp_executesql;
// for example it's becomes it''s.
std::string doubleQuotes(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

}  // namespace

SqlServerTarget parseSqlServerUrl(const std::string& url) {
    if (url.compare(0, kScheme.size(), kScheme) != 0) throw Error("sqlserver: connection URL must start with sqlserver://");
    std::string_view rest = std::string_view(url).substr(kScheme.size());
    const size_t q = rest.find('?');
    std::string_view authority = rest.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);

    SqlServerTarget t;
    // The last '@' splits user info from host, so an unescaped '@' before it stays in the user
    // info. The first ':' after that splits user from password; without one the password stays
    // empty.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t colon = userInfo.find(':');
        t.user = unescapeOrThrow(userInfo.substr(0, colon), false);
        if (colon != std::string_view::npos) t.password = unescapeOrThrow(userInfo.substr(colon + 1), false);
    }
    // The last ':' separates the port, which is kept as text, so db:1433 gives host db and port
    // 1433; without a ':' the port stays empty.
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        t.host = std::string(authority.substr(0, colon));
        t.port = std::string(authority.substr(colon + 1));
    } else {
        t.host = std::string(authority);
    }
    // Pairs are split at '&'. Empty pairs, such as the one in a=1&&b=2, are skipped, and a key
    // without '=' gets an empty value. A repeated database or app name keeps its last value, while
    // every other key, repeats included, lands in extra in URL order.
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        std::string key = unescapeOrThrow(pair.substr(0, eq), true);
        std::string value = eq == std::string_view::npos ? "" : unescapeOrThrow(pair.substr(eq + 1), true);
        // The key is compared after unescaping, so app+name and app%20name both match.
        if (key == "app name") {
            t.appName = std::move(value);
        } else if (key == "database") {
            t.database = std::move(value);
        } else {
            t.extra.emplace_back(std::move(key), std::move(value));
        }
    }
    return t;
}

std::string odbcValue(const std::string& v) {
    // A value needs braces when it holds ';', '{', '}' or '=', or when it starts or ends with a
    // space; an empty value stays plain. Inside braces each '}' is doubled, so a;b} becomes
    // {a;b}}}.
    const bool plain = v.find_first_of(";{}=") == std::string::npos && (v.empty() || (v.front() != ' ' && v.back() != ' '));
    if (plain) return v;
    std::string out = "{";
    for (char c : v) {
        out.push_back(c);
        if (c == '}') out.push_back('}');
    }
    return out + "}";
}

std::string sqlServerConnectionString(const SqlServerTarget& t, const std::string& driver) {
    // Every fixed key is emitted even when its value is empty, which gives for instance PORT= when
    // the URL had no port. Keys are written verbatim, and only values go through odbcValue.
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"SERVER", t.host},    {"PORT", t.port},   {"DATABASE", t.database},     {"UID", t.user},
        {"PWD", t.password},   {"APP", t.appName}, {"TDS_Version", "7.4"},       {"ClientCharset", "UTF-8"},
    };
    // Options FreeTDS knows (language, text size …) take effect; it ignores the others.
    for (const auto& p : t.extra) pairs.push_back(p);
    // The driver name is placed inside braces exactly as given.
    std::string out = "DRIVER={" + driver + "}";
    for (const auto& [k, v] : pairs) out += ";" + k + "=" + odbcValue(v);
    return out;
}

// std::map iterates in key order, so the SET lines come out sorted by option name rather than in
// URL order; a map holding LANGUAGE → us_english gives SET LANGUAGE us_english;.
std::string sessionInitStatement(const std::map<std::string, std::string>& runtimeOptions) {
    std::string out;
    for (const auto& [k, v] : runtimeOptions) {
        if (!out.empty()) out.push_back('\n');
        out += "SET " + k + " " + v + ";";
    }
    return out;
}

ShapedStatement shapeForSqlServer(const std::string& sql, const xsql::BindValues& args) {
    // When no argument is named, including when there are no arguments at all, the statement goes
    // unchanged to positionalOnly.
    const bool anyNamed = std::any_of(args.begin(), args.end(), [](const auto& a) { return a.named(); });
    if (!anyNamed) return positionalOnly(sql, args);
    if (!std::all_of(args.begin(), args.end(), [](const auto& a) { return a.named(); }))
        throw Error("sqlserver: named and positional parameters cannot be mixed");

    ShapedStatement out;
    std::vector<std::string> seen;
    std::string declarations, assignments;
    for (const auto& a : args) {
        // A repeated name is declared and bound only at its first occurrence, so params holds one
        // value per distinct name in first-appearance order, matching the =? markers.
        if (std::find(seen.begin(), seen.end(), a.name) != seen.end()) continue;
        seen.push_back(a.name);
        const std::string sep = declarations.empty() ? "" : ", ";
        declarations += sep + "@" + a.name + " " + declaredType(a.value);
        assignments += sep + "@" + a.name + "=?";
        out.params.push_back(a.value);
    }
    // Only the statement text goes through doubleQuotes; the declarations and assignments are
    // built from the argument names as they stand.
    out.sql = "EXEC sp_executesql N'" + doubleQuotes(sql) + "', N'" + declarations + "', " + assignments;
    return out;
}

std::unique_ptr<sql::Driver> makeSqlServerDriver(const Config& c) {
    OdbcSettings s;
    s.connectionString = sqlServerConnectionString(parseSqlServerUrl(mssqlConStr(c)));
    // The SET batch is added only when at least one run-time option exists, so a connection
    // without options runs no init statement.
    if (auto init = sessionInitStatement(c.runtimeOptions); !init.empty()) s.initStatements.push_back(std::move(init));
    s.shaper = shapeForSqlServer;
    s.name = "sqlserver";
    s.maxBufferedResultBytes = c.maxBufferedResultBytes;
    s.statementTimeout = c.statementTimeout;
    return makeOdbcDriver(std::move(s));
}

}  // namespace lumo::init::db::odbc
