// Reading auth_config.json: scheme types, defaults, and the messages of a file the
// server must refuse at start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "auth/schemes.hpp"
#include "core/error.hpp"

namespace lumo::auth {
namespace {

using ::testing::ElementsAre;

// Each test writes its JSON to a fresh temporary file, named by process id and a counter, and
// removes it in TearDown.
class SchemesTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (std::filesystem::temp_directory_path() /
                 ("auth_config_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".json"))
                    .string();
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::optional<AuthSchemes> read(const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before ReadConf opens it.
        std::ofstream(path_) << text;
        warnings_.clear();
        // Warnings reach the callback rather than stopping the read, and are kept in the order
        // they were reported.
        return ReadConf(path_, [this](std::string_view line) { warnings_.emplace_back(line); });
    }
    // Returns the error text, or a fixed sentinel when the file is read without error.
    std::string failure(const std::string& text) {
        try {
            read(text);
        } catch (const core::Error& e) {
            return e.what();
        }
        return "(read without error)";
    }

    // Shared by all tests in the process, so each SetUp names a new file.
    static inline int counter_ = 0;
    std::string path_;
    std::vector<std::string> warnings_;
};

// A valid OIDC entry, reused below as the last element of the accepted file.
constexpr const char* kOidc = R"({"name":"corp","type":"oidc","options":{"issuer":"https://id.example.com/realms/x",
    "client_options":{"id":"lumo","secret":"s","redirect_uri":"https://app.example.com/lumo/auth/openid_connect/callback"}}})";

TEST_F(SchemesTest, MissingFileMeansOnlyTheCustomScheme) {
    // An absent file is not an error: ReadConf returns no value.
    EXPECT_FALSE(ReadConf(path_ + ".absent", [](std::string_view) {}).has_value());
}

// Type names match regardless of case; unset filters, uid field, response type and scope get
// defaults, and an unknown type is only warned about.
TEST_F(SchemesTest, TypesAreCaseInsensitiveAndDefaultsAreFilled) {
    auto s = read(std::string("[") +
                  R"j({"name":"dir","type":"LDAP","options":{"host":"ldap.local","port":389,"encryption":"plain","bind_dn":"cn=svc"}},)j"
                  R"j({"name":"ad","type":"microsoft_ldap","options":{"host":"ad","port":636,"encryption":"simple_tls","group_filter":"(g=%s)"}},)j"
                  R"j({"name":"dir","type":"ldap","options":{"host":"second","port":389,"encryption":"plain"}},)j"
                  R"j({"name":"sso","type":"Kerberos_SSO","options":{"keytab":"AAAA","request_user_groups":true,"ldap_config":{"host":"k","port":389}}},)j"
                  R"j({"name":"x","type":"saml","options":{}},)j" +
                  kOidc + "]");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Ldap.count("dir"), 1u);
    EXPECT_EQ(s->Ldap.at("dir").host, "second");  // the later entry of one name wins
    EXPECT_EQ(s->Ldap.at("dir").userFilter, "(&(objectClass=organizationalPerson)(uid=%s))");
    EXPECT_EQ(s->Ldap.at("dir").groupFilter, "(member=%s)");
    EXPECT_EQ(s->MicrosoftLdap.at("ad").userFilter, "(&(objectClass=organizationalPerson)(sAMAccountName=%s))");
    EXPECT_EQ(s->MicrosoftLdap.at("ad").groupFilter, "(g=%s)");
    ASSERT_TRUE(s->KerberosSSO.at("sso").ldapConfig);
    EXPECT_EQ(s->KerberosSSO.at("sso").ldapConfig->host, "k");
    const auto& oidc = s->OIDC.at("corp");
    EXPECT_EQ(oidc.Name, "corp");
    EXPECT_EQ(oidc.UidField, "preferred_username");
    EXPECT_EQ(oidc.ResponseType, "code");
    EXPECT_THAT(oidc.Scope, ElementsAre("openid", "profile", "email"));
    // One warning each for simple_tls without verify_certificates and for the unknown type, in
    // file order.
    EXPECT_THAT(warnings_,
                ElementsAre("warning: auth scheme 'ad' uses simple_tls without verify_certificates: the directory's "
                            "certificate is not checked",
                            "warning: unknown type of auth: saml"));
}

// Most errors carry the path prefix; the kerberos one has its own form, and all OIDC problems are
// joined by newlines into one message.
TEST_F(SchemesTest, FilesTheServerRefuses) {
    const std::string p = "error read auth configuration from '" + path_ + "'";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"j({"name":"a"})j", p + ": json: cannot unmarshal object into value of type []AuthSchemaConfig"},
        {"[", p + ": invalid JSON"},
        {R"j([{"name":"d","type":"Ldap","options":{"port":"389"}}])j", p + ": 'Ldap' incorrect or corrupted"},
        {R"j([{"name":"s","type":"kerberos_sso","options":{"request_user_groups":true}}])j",
         "error: auth configuration 's' incorrect or corrupted. Ldap configuration is not provided to retrieve user "
         "groups"},
        {R"([{"name":"o","type":"oidc","options":{"issuer":"id.example.com","client_options":{"id":" ","secret":"s",
            "redirect_uri":"/relative"},"response_type":"token","scope":["profile"],"introspection_interval":-1}}])",
         "error validate oidc config '" + path_ +
             "': Issuer must be a valid absolute URL (for example https://login.example.com/realms/main)\n"
             "ClientOptions.Id is required\n"
             "ClientOptions.RedirectUri must be a valid absolute URL\n"
             "ResponseType 'token' not supported: only 'code' is compatible with your Exchange flow\n"
             "Scope must contain 'openid' for OIDC compliance\n"
             "IntrospectionInterval cannot be negative"},
        {R"j([{"name":" ","type":"oidc","options":{}}])j",
         "error validate oidc config '" + path_ +
             "': Name is required\nIssuer is required\nClientOptions.Id is required\nClientOptions.Secret is "
             "required\nClientOptions.RedirectUri is required"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message) << c.text;
}

// response_type and the openid scope are matched after trimming and ignoring case, yet Scope keeps
// the text as written; user info, port, query and fragment are allowed in the redirect URI.
TEST_F(SchemesTest, OidcRulesAcceptWhatTheyShould) {
    auto s = read(std::string("[") +
                  R"({"name":"c","type":"oidc","options":{"issuer":"http://127.0.0.1:8081/x","response_type":" CODE ",
                     "scope":[" OpenID ","email"],"uid_field":"email","client_options":{"id":"i","secret":"s",
                     "redirect_uri":"http://user@host:1/cb?x#y"}}}])");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->OIDC.at("c").UidField, "email");
    EXPECT_THAT(s->OIDC.at("c").Scope, ElementsAre(" OpenID ", "email"));
    for (const char* url : {"https://a", "custom+x://h/p"}) EXPECT_TRUE(openIdc::isAbsoluteUrl(url)) << url;
    // Refused: no host, an empty authority, no "//", a scheme starting with a digit, a missing
    // scheme and an empty host with a port.
    for (const char* url : {"https:///path", "https://", "mailto:x@y", "1http://h", "//host/p", "http://:80"})
        EXPECT_FALSE(openIdc::isAbsoluteUrl(url)) << url;
}

}  // namespace
}  // namespace lumo::auth
