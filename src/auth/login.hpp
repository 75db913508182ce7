#pragma once
// Signing in on a login page: the page's authentication rows, the first one whose
// condition holds, and its scheme.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "condition/condition.hpp"
#include "http/message.hpp"
#include "init/ds/tx.hpp"
#include "request/request_context.hpp"
#include "session/session.hpp"
#include "utils/text_map.hpp"

namespace lumo::auth {

// One authentication row of a login page, and what its scheme made of it.
struct Auth {
    std::string ID;
    std::string Name;
    std::optional<std::string> authCode;
    std::vector<std::string> authInput;
    std::string authCodeType;
    std::optional<std::string> Code;  // the post-login statement
    std::vector<std::string> Input;
    std::vector<std::string> Output;
    int64_t SourceID = 0;
    std::string authType;
    std::string ldapUser;  // names of the items holding what was typed in
    std::string ldapPass;
    std::string ListName;  // the scheme's name in auth_config.json
    std::optional<std::string> ErrorMessage;
    condition::Condition When;

    bool Success = false;
    std::optional<session::Session> Session;  // the new session, on success
    std::string RedirectUrl;                  // where an identity provider takes over
};

// One sign-in scheme.
class Authenticator {
public:
    virtual ~Authenticator() = default;
    virtual void authenticate(request::RequestContext& ctx, Auth& row, session::Session& current) = 0;
};

// The authenticator of a row's type; "Unsuported authenticator: <type>" for others.
std::unique_ptr<Authenticator> getAuthenticator(const std::string& authType, http::Request& req,
                                                http::Response& res);

// Runs the first row of the page whose condition holds, with the request's session.
// Nothing when the page has no row that applies. On success the new session is the
// user's only one when `exclusive`, the post-login statement has filled its values, and
// it is stored. An unsuccessful row comes back with Success false.
std::optional<Auth> Authenticate(request::RequestContext& ctx, http::Request& req, http::Response& res,
                                 const std::string& pageId, bool exclusive);

// Runs a post-login statement and copies its result columns, in order, into the
// session values named by `outputs` (a later row overwrites an earlier one). Fewer
// columns than names: "Query returned <n> arguments, while expecting <m>".
void ExecuteLoginProcess(init::ds::Tx& tx, session::Session& session, const std::string& statement,
                         const xsql::BindValues& binds, const std::vector<std::string>& outputs);

}  // namespace lumo::auth
