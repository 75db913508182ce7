// Signing out: the session ends in the repository, the browser's cookie expires, and
// the answer leads to the login page.
#include "branch/branch.hpp"
#include "core/error.hpp"
#include "http/cookie.hpp"
#include "page/settings.hpp"
#include "service/frame.hpp"
#include "service/same_origin.hpp"
#include "session/session.hpp"

namespace lumo::service {

void lumoHandler::logout(http::Request& req, http::Response& res) const {
    runInFrame(kPlainFrame, db_, options_, req, res, [](Frame& f) -> std::optional<ServiceResponse> {
        auto cookie = http::findCookie(f.req(), "session");
        if (!cookie) f.raise(fail(401), core::MissingCookieError());
        // A page of another site must not end the visitor's session behind their back.
        if (!sameOrigin(f.req(), f.options().trustedProxies)) f.refuse(403, "Cross-site request refused");
        f.openRepository();
        auto& ctx = f.ctx();
        const branch::Branch login = f.attempt(
            [&] {
                const auto& settings = page::AppSettings(ctx);
                auto found = settings.find("LOGIN_PAGE");
                return branch::GetBranchToPage(ctx, found == settings.end() ? "" : found->second.value_or(""));
            },
            fail(401));
        // Kept out of the request context: the frame must not store the values of a
        // session that no longer exists.
        const session::Session s = f.attempt([&] { return session::GetSession(*cookie, ctx.repo()); }, fail(500));
        // Sessions of an OpenID Connect sign-in would also sign out at their provider;
        // this server signs nobody in that way yet, and a provider's failure never
        // stops the sign-out anyway.
        f.attempt([&] { s.Delete(ctx.repo()); }, fail(500));
        f.commitAll();
        s.WriteExpiredCookie(f.res(), "/lumo", f.options().secureCookies);
        ServiceResponse answer;
        answer.redirect = login.toJson();
        return answer;
    });
}

}  // namespace lumo::service
