/*
 * Implements the checks the handlers share as Frame steps: each one returns normally or ends the
 * request by throwing through raise, refuse or attempt. requireCookieSession has to run before the
 * others, because they read ctx().session().
 */
#include "service/handler_steps.hpp"

#include "core/error.hpp"
#include "http/cookie.hpp"
#include "page/page.hpp"
#include "service/respond.hpp"
#include "session/session.hpp"

namespace lumo::service {

void requireCookieSession(Frame& f) {
    auto cookie = http::findCookie(f.req(), "session");
    if (!cookie) f.raise(fail(401), core::MissingCookieError());
    auto& tx = f.ctx().repo();
    f.attempt([&] { session::CheckSession(*cookie, tx); }, fail(401));
    f.ctx().setSession(f.attempt([&] { return session::GetSession(*cookie, tx); }, fail(500)));
}

void putServerInfo(Frame& f) {
    setServSessionInfo(f.ctx().session().RawValues(), f.req(), f.options().trustedProxies);
}

void requireSignedInForPrivatePage(Frame& f, const page::PageProps& props) {
    // A session without a user name does not count as "nobody", and a page whose IsPublic is unset
    // is treated as private.
    if (f.ctx().session().UserName.value_or("") == "nobody" && !props.IsPublic.value_or(false)) {
        f.refuse(401, "Not Authorized");
    }
}

void requirePageAuthorization(Frame& f, const page::PageProps& props) {
    // The rollback comes from failRollingBack, so a refusal discards the data sources' work as
    // well.
    f.attempt([&] { page::CheckAuthorization(f.ctx(), props.PageID); }, failRollingBack(500));
}

}  // namespace lumo::service
