/*
 * Decodes an OpenID Connect options object into Config and checks a decoded one. Validate fills
 * defaults for the user claim, response type and scopes, tests the required fields and URLs, and
 * throws once with every broken rule.
 */
#include "auth/openIdc/config.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_decode.hpp"

namespace lumo::auth::openIdc {

Config decode(const nlohmann::json& options, const std::string& path) {
    using namespace core::json;
    Config c;
    // client_options is a nested object, decoded at its own sub-path into Client.
    decodeObject(options, path,
                 {stringField("issuer", c.Issuer),
                  {"client_options",
                   [&c](const Json& v, const std::string& p) {
                       decodeObject(v, p,
                                    {stringField("id", c.Client.Id), stringField("secret", c.Client.Secret),
                                     stringField("redirect_uri", c.Client.RedirectUri)},
                                    "ClientOptions");
                   }},
                  stringListField("scope", c.Scope), stringField("response_type", c.ResponseType),
                  stringField("uid_field", c.UidField), boolField("pkce", c.Pkce),
                  intField("introspection_interval", c.IntrospectionInterval),
                  boolField("request_user_groups", c.RequestUserGroups),
                  stringField("client_auth_method", c.ClientAuthMethod), boolField("discovery", c.Discovery)},
                 "Config");
    return c;
}

namespace {

// Whitespace per std::isspace is cut from both ends; an all-blank string becomes empty.
std::string trimmed(std::string_view s) {
    auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return s;
}

}  // namespace

bool isAbsoluteUrl(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(ch) && ch != '+' && ch != '-' && ch != '.') return false;
    }
    if (text.compare(colon + 1, 2, "//") != 0) return false;
    // The authority runs up to the first '/', '?' or '#', or to the end when there is none.
    std::string authority = text.substr(colon + 3, text.find_first_of("/?#", colon + 3) - (colon + 3));
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty() || authority.front() == ':') return false;
    return authority.find_first_of(" \t\r\n") == std::string::npos;
}

// Errors are collected rather than thrown one by one, so a single message lists every problem.
void Validate(Config& c) {
    std::vector<std::string> broken;
    if (trimmed(c.Name).empty()) broken.emplace_back("Name is required");
    if (trimmed(c.Issuer).empty()) {
        broken.emplace_back("Issuer is required");
    } else if (!isAbsoluteUrl(c.Issuer)) {
        broken.emplace_back("Issuer must be a valid absolute URL (for example https://login.example.com/realms/main)");
    }
    // A blank claim name gets the default; it is not an error.
    if (trimmed(c.UidField).empty()) c.UidField = "preferred_username";
    if (trimmed(c.Client.Id).empty()) broken.emplace_back("ClientOptions.Id is required");
    if (trimmed(c.Client.Secret).empty()) broken.emplace_back("ClientOptions.Secret is required");
    if (trimmed(c.Client.RedirectUri).empty()) {
        broken.emplace_back("ClientOptions.RedirectUri is required");
    } else if (!isAbsoluteUrl(c.Client.RedirectUri)) {
        broken.emplace_back("ClientOptions.RedirectUri must be a valid absolute URL");
    }
    // Only an empty value takes the default. A given value is compared trimmed and lower-cased, so
    // " Code " passes and is kept as written.
    if (c.ResponseType.empty()) {
        c.ResponseType = "code";
    } else if (lowered(trimmed(c.ResponseType)) != "code") {
        broken.emplace_back("ResponseType '" + c.ResponseType +
                            "' not supported: only 'code' is compatible with your Exchange flow");
    }
    // An empty list takes the three default scopes; a given list must hold openid, in any case or
    // spacing.
    if (c.Scope.empty()) {
        c.Scope = {"openid", "profile", "email"};
    } else if (std::none_of(c.Scope.begin(), c.Scope.end(),
                            [](const std::string& s) { return lowered(trimmed(s)) == "openid"; })) {
        broken.emplace_back("Scope must contain 'openid' for OIDC compliance");
    }
    if (c.IntrospectionInterval < 0) broken.emplace_back("IntrospectionInterval cannot be negative");
    if (broken.empty()) return;
    // Messages are joined with one newline between them and none at the end.
    std::string text;
    for (const auto& m : broken) {
        if (!text.empty()) text.push_back('\n');
        text += m;
    }
    throw core::Error(text);
}

}  // namespace lumo::auth::openIdc
