#pragma once
// A directory an LDAP sign-in scheme talks to, as auth_config.json describes it.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace lumo::auth::ldap {

inline constexpr const char* kDefaultUserFilter = "(&(objectClass=organizationalPerson)(uid=%s))";
inline constexpr const char* kMicrosoftUserFilter = "(&(objectClass=organizationalPerson)(sAMAccountName=%s))";
inline constexpr const char* kDefaultGroupFilter = "(member=%s)";

struct Config {
    std::string host;
    int64_t port = 0;
    std::string base;
    std::string uid;         // accepted, not used
    std::string encryption;  // "plain", "start_tls" or "simple_tls"
    std::string bindDN;
    std::string password;
    bool verifyCertificates = false;
    int64_t timeout = 0;  // seconds, sent with each search
    std::string userFilter;
    std::string groupFilter;
    std::string caFile;
    std::string cert;  // PEM text, with key
    std::string key;
    bool requestUserGroups = false;

    bool operator==(const Config&) const = default;
    // A configuration with no key set at all.
    bool empty() const { return *this == Config{}; }
    // TLS without checking the server's certificate: passwords go to whoever answers.
    bool tlsWithoutVerification() const { return encryption != "plain" && !encryption.empty() && !verifyCertificates; }
};

// Reads the options object; throws core::Error on a value of the wrong type.
Config decode(const nlohmann::json& options, const std::string& path = "");

// The defaults of a scheme type: the user filter of plain or Microsoft directories,
// and the group filter, where none is configured.
void fillDefaultFilters(Config& c, bool microsoft);

}  // namespace lumo::auth::ldap
