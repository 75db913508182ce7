/*
 * Reads an LDAP options object into Config field by field, and supplies the search filters a
 * scheme type defaults to. The scheme reader calls decode first, then fillDefaultFilters.
 */
#include "auth/ldap/config.hpp"

#include <nlohmann/json.hpp>

#include "core/json_decode.hpp"

namespace lumo::auth::ldap {

Config decode(const nlohmann::json& options, const std::string& path) {
    using namespace core::json;
    Config c;
    decodeObject(options, path,
                 {stringField("host", c.host), intField("port", c.port), stringField("base", c.base),
                  stringField("uid", c.uid), stringField("encryption", c.encryption),
                  stringField("bind_dn", c.bindDN), stringField("password", c.password),
                  boolField("verify_certificates", c.verifyCertificates), intField("timeout", c.timeout),
                  stringField("user_filter", c.userFilter), stringField("group_filter", c.groupFilter),
                  stringField("ca_file", c.caFile), stringField("cert", c.cert), stringField("key", c.key),
                  boolField("request_user_groups", c.requestUserGroups)},
                 "Config");
    return c;
}

void fillDefaultFilters(Config& c, bool microsoft) {
    // Only an empty filter is replaced: with microsoft true and no user_filter the sAMAccountName
    // filter is used, otherwise the uid one.
    if (c.userFilter.empty()) c.userFilter = microsoft ? kMicrosoftUserFilter : kDefaultUserFilter;
    // Both scheme types share one default group filter.
    if (c.groupFilter.empty()) c.groupFilter = kDefaultGroupFilter;
}

}  // namespace lumo::auth::ldap
