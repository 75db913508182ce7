#include "core/error.hpp"
#include "core/url.hpp"
#include "init/db/oracle/oracle_driver.hpp"

namespace lumo::init::db::oracle {

namespace {

constexpr std::string_view kScheme = "oracle://";

std::string unescaped(std::string_view s) {
    std::string out;
    if (!core::url::unescape(s, false, out)) throw core::Error("oracle: bad escape in connection URL");
    return out;
}

}  // namespace

OracleSettings parseOracleUrl(const std::string& url) {
    if (url.compare(0, kScheme.size(), kScheme) != 0) throw core::Error("oracle: connection URL must start with oracle://");
    std::string_view rest = std::string_view(url).substr(kScheme.size());
    rest = rest.substr(0, rest.find('?'));
    OracleSettings s;
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const size_t colon = userInfo.find(':');
        s.user = unescaped(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) s.password = unescaped(userInfo.substr(colon + 1));
    }
    const size_t slash = rest.find('/');
    std::string server(rest.substr(0, slash));
    std::string service = slash == std::string_view::npos ? "" : unescaped(rest.substr(slash + 1));
    s.connectString = service.empty() ? server : server + "/" + service;
    return s;
}

std::vector<std::string> sessionStatements(const std::map<std::string, std::string>& runtimeOptions) {
    std::vector<std::string> out;
    for (const auto& [k, v] : runtimeOptions) out.push_back("alter session set " + k + "=" + v);
    return out;
}

OracleSettings settingsFrom(const Config& c) {
    OracleSettings s = parseOracleUrl(oraConStr(c));
    s.sessionStatements = sessionStatements(c.runtimeOptions);
    s.maxBufferedResultBytes = c.maxBufferedResultBytes;
    return s;
}

std::unique_ptr<sql::Driver> makeOracleDriver(const Config& c) { return makeOracleDriver(settingsFrom(c)); }

}  // namespace lumo::init::db::oracle
