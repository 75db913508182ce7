/*
 * Decodes a Kerberos single-sign-on options object into Config. The nested ldap_config value is
 * passed to the LDAP decoder with its sub-path p, and the result fills the optional ldapConfig.
 */
#include "auth/kerberos_sso/config.hpp"

#include <nlohmann/json.hpp>

#include "core/json_decode.hpp"

namespace lumo::auth::kerberos_sso {

Config decode(const nlohmann::json& options, const std::string& path) {
    using namespace core::json;
    Config c;
    decodeObject(options, path,
                 {stringField("keytab", c.keytab), boolField("request_user_groups", c.requestUserGroups),
                  {"ldap_config",
                   [&c](const Json& v, const std::string& p) { c.ldapConfig = ldap::decode(v, p); }}},
                 "Config");
    return c;
}

}  // namespace lumo::auth::kerberos_sso
