#pragma once
// An OpenID Connect sign-in scheme as auth_config.json describes it, and the rules a
// usable one follows.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace lumo::auth::openIdc {

struct ClientOptions {
    std::string Id;
    std::string Secret;
    std::string RedirectUri;  // the server's callback address

    bool operator==(const ClientOptions&) const = default;
};

struct Config {
    std::string Name;  // the scheme's name
    std::string Issuer;
    ClientOptions Client;
    std::vector<std::string> Scope;
    std::string ResponseType;
    std::string UidField;  // the claim that names the user
    bool Pkce = false;
    int64_t IntrospectionInterval = 0;  // seconds
    // Accepted and not used.
    bool RequestUserGroups = false;
    std::string ClientAuthMethod;
    bool Discovery = false;

    bool operator==(const Config&) const = default;
    bool empty() const { return *this == Config{}; }
};

// Reads the options object (a "name" key inside it is ignored); throws core::Error on
// a value of the wrong type.
Config decode(const nlohmann::json& options, const std::string& path = "");

// Fills the defaults (user-name claim, response type, scopes) and checks the rest.
// Every broken rule adds one message; they are thrown together, one per line.
void Validate(Config& c);

// "scheme://host…" with a scheme and a non-empty host.
bool isAbsoluteUrl(const std::string& text);

}  // namespace lumo::auth::openIdc
