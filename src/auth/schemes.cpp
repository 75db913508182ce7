/*
 * Loads auth_config.json into typed scheme tables. ReadConf parses the file as an array of
 * name/type/options entries and lower-cases each type. It then decodes the options with that
 * type's decoder, fills defaults, validates, and files the result by name. InitConf stores that
 * result in a process-wide registry that Schemes returns.
 */
#include "auth/schemes.hpp"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/error.hpp"
#include "core/json_decode.hpp"
#include "core/logger.hpp"
#include "core/os_error.hpp"

namespace lumo::auth {

namespace {

// A function-local static, empty until InitConf assigns it.
std::optional<AuthSchemes>& registry() {
    static std::optional<AuthSchemes> schemes;
    return schemes;
}

std::string lowered(std::string s) {
    for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

void warnUnverifiedTls(const std::string& scheme, const ldap::Config& c, const WarningLog& warn) {
    if (c.tlsWithoutVerification()) {
        warn("warning: auth scheme '" + scheme + "' uses " + c.encryption +
             " without verify_certificates: the directory's certificate is not checked");
    }
}

struct SchemeEntry {
    std::string name;
    std::string type;
    nlohmann::json options;
};

// Parsing is told not to throw, so bad JSON shows up as a discarded value; each entry's decode
// error is rethrown with the file's name in front.
std::vector<SchemeEntry> readEntries(const std::string& path, const std::string& text) {
    const std::string prefix = "error read auth configuration from '" + path + "'";
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) throw core::Error(prefix + ": invalid JSON");
    if (!doc.is_array()) {
        throw core::Error(prefix + ": json: cannot unmarshal " + std::string(doc.type_name()) +
                          " into value of type []AuthSchemaConfig");
    }
    std::vector<SchemeEntry> entries;
    for (const auto& item : doc) {
        SchemeEntry e;
        try {
            core::json::decodeObject(item, "",
                                     {core::json::stringField("name", e.name), core::json::stringField("type", e.type),
                                      {"options", [&e](const nlohmann::json& v, const std::string&) { e.options = v; }}},
                                     "AuthSchemaConfig");
        } catch (const core::Error& err) {
            throw core::Error(prefix + ": " + err.what());
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

std::optional<AuthSchemes> ReadConf(const std::string& path, const WarningLog& warn) {
    std::error_code ec;
    // A path that does not exist, or whose existence cannot be checked, gives no schemes instead
    // of an error.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    // Only a failure other than reaching the end of the file is a read error.
    if (!in && !in.eof()) {
        throw core::Error("error read auth configuration from '" + path + "': read " + path + ": " +
                          core::osErrorText(errno));
    }

    AuthSchemes schemes;
    for (const SchemeEntry& e : readEntries(path, buf.str())) {
        // Types are compared case-insensitively, so "LDAP" and "ldap" are the same type; messages
        // still quote the type as written.
        const std::string type = lowered(e.type);
        const bool known = type == "ldap" || type == "microsoft_ldap" || type == "kerberos_sso" ||
                           type == "microsoft_kerberos_sso" || type == "oidc";
        if (!known) {
            warn("warning: unknown type of auth: " + e.type);
            continue;
        }
        // A scheme whose options cannot be read names the file and the type as written.
        auto decoded = [&](auto decode) {
            try {
                return decode(e.options, std::string());
            } catch (const core::Error&) {
                throw core::Error("error read auth configuration from '" + path + "': '" + e.type +
                                  "' incorrect or corrupted");
            }
        };
        if (type == "ldap" || type == "microsoft_ldap") {
            const bool microsoft = type == "microsoft_ldap";
            ldap::Config c = decoded(ldap::decode);
            // Defaults are filled before filing, so stored LDAP schemes always carry both filters.
            ldap::fillDefaultFilters(c, microsoft);
            warnUnverifiedTls(e.name, c, warn);
            (microsoft ? schemes.MicrosoftLdap : schemes.Ldap)[e.name] = std::move(c);
        } else if (type == "kerberos_sso" || type == "microsoft_kerberos_sso") {
            kerberos_sso::Config c = decoded(kerberos_sso::decode);
            // Asking for user groups without a directory to read them from fails the whole file,
            // not just this entry.
            if (c.requestUserGroups && !c.ldapConfig) {
                throw core::Error("error: auth configuration '" + e.name +
                                  "' incorrect or corrupted. Ldap configuration is not provided to retrieve user "
                                  "groups");
            }
            if (c.ldapConfig) warnUnverifiedTls(e.name, *c.ldapConfig, warn);
            (type == "kerberos_sso" ? schemes.KerberosSSO : schemes.MicrosoftKerberosSSO)[e.name] = std::move(c);
        } else {
            openIdc::Config c = decoded(openIdc::decode);
            // The entry's name is set before Validate, which requires a non-blank Name.
            c.Name = e.name;
            try {
                openIdc::Validate(c);
            } catch (const core::Error& err) {
                throw core::Error("error validate oidc config '" + path + "': " + err.what());
            }
            // A later entry with the same name and type replaces an earlier one.
            schemes.OIDC[e.name] = std::move(c);
        }
    }
    return schemes;
}

void InitConf(const std::string& path) {
    // When ReadConf throws, the assignment never happens and the registry keeps its previous
    // value.
    registry() = ReadConf(path, [](std::string_view line) { core::logLine(line); });
}

const std::optional<AuthSchemes>& Schemes() { return registry(); }

}  // namespace lumo::auth
