#pragma once
// A Kerberos single-sign-on scheme as auth_config.json describes it.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "auth/ldap/config.hpp"

namespace lumo::auth::kerberos_sso {

struct Config {
    std::string keytab;  // the service's keytab, Base64 (standard alphabet)
    bool requestUserGroups = false;
    // The directory the user's groups are read from after the ticket is checked.
    std::optional<ldap::Config> ldapConfig;

    bool operator==(const Config&) const = default;
    bool empty() const { return *this == Config{}; }
};

// Reads the options object; throws core::Error on a value of the wrong type.
Config decode(const nlohmann::json& options, const std::string& path = "");

}  // namespace lumo::auth::kerberos_sso
