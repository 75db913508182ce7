#pragma once
// The sign-in schemes of auth_config.json: directories, Kerberos services and
// OpenID Connect providers, by scheme name and type. Read once at start-up; only read
// afterwards.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth/kerberos_sso/config.hpp"
#include "auth/ldap/config.hpp"
#include "auth/openIdc/config.hpp"

namespace lumo::auth {

struct AuthSchemes {
    std::map<std::string, ldap::Config> Ldap;
    std::map<std::string, ldap::Config> MicrosoftLdap;
    std::map<std::string, kerberos_sso::Config> KerberosSSO;
    std::map<std::string, kerberos_sso::Config> MicrosoftKerberosSSO;
    std::map<std::string, openIdc::Config> OIDC;
};

using WarningLog = std::function<void(std::string_view)>;

// Reads the file: nothing when it does not exist (only the custom scheme works then).
// Throws core::Error with the messages of a file that cannot be read or used. Unknown
// scheme types and TLS directories without certificate checks are reported on `warn`.
std::optional<AuthSchemes> ReadConf(const std::string& path, const WarningLog& warn);

// Start-up: reads the file into the process-wide registry (warnings to the process log).
void InitConf(const std::string& path);
// The process-wide registry; nothing when the server has no auth_config.json.
const std::optional<AuthSchemes>& Schemes();

}  // namespace lumo::auth
