// A page's own script and style sheet, with the session's values substituted in.
#include "core/error.hpp"
#include "page/page.hpp"
#include "page/props.hpp"
#include "service/frame.hpp"
#include "service/handler_steps.hpp"
#include "service/session_check.hpp"
#include "session/session.hpp"
#include "subs/substitute.hpp"

namespace lumo::service {

namespace {

struct Content {
    std::string (*read)(init::db::pg::Pool&, std::string_view pageNum);
    const char* contentType;
    subs::Mode mode;
};

void serveContent(const ServiceOptions& options, const std::shared_ptr<init::db::pg::Pool>& pool,
                  http::Request& req, http::Response& res, const Content& content) {
    // Data sources: the page's authorization scheme may run on one.
    runInFrame(kDataFrame, pool, options, req, res, [&content](Frame& f) -> std::optional<ServiceResponse> {
        auto var = f.req().pathVars.find("page");
        if (var == f.req().pathVars.end()) f.refuse(404, "Page not found");
        const std::string pageNum = var->second;
        f.openRepository();
        auto& ctx = f.ctx();
        auto& tx = ctx.repo();

        // A browser may fetch these before its first page: it gets a visitor's session,
        // whose cookie is sent although the session itself is never stored (nothing
        // here is committed).
        try {
            ctx.setSession(checkSession(f.diag(), f.req(), tx));
        } catch (const core::NotAuthorizedError&) {
        } catch (const core::MissingCookieError&) {
        } catch (const std::exception& e) {
            f.raise(fail(500), e);
        }
        if (!ctx.hasSession()) {
            ctx.setSession(f.attempt([&] { return session::CreateSession("nobody", "CUSTOM", tx); },
                                     fail(500).titled("Error creating session")));
            ctx.session().WriteCookie(f.res(), "/lumo", f.options().secureCookies);
        }

        // The code of a page is served to whoever may see the page.
        const page::PageProps props =
            f.attempt([&] { return page::GetPropsByNum(ctx, pageNum); }, fail(500));
        requireSignedInForPrivatePage(f, props);
        requirePageAuthorization(f, props);

        std::string text = f.attempt([&] { return content.read(*f.pool(), pageNum); }, fail(500));
        text = subs::Substitute(ctx, text, content.mode);

        auto& out = f.res();
        out.status = 200;
        out.setHeader("Content-Type", content.contentType);
        out.body = std::move(text);
        return std::nullopt;
    });
}

}  // namespace

void lumoHandler::scriptHandler(http::Request& req, http::Response& res) const {
    serveContent(options_, db_, req, res, {page::GetPageScript, "application/x-javascript", subs::Mode::JS});
}

void lumoHandler::cssHandler(http::Request& req, http::Response& res) const {
    serveContent(options_, db_, req, res, {page::GetPageCSS, "text/css", subs::Mode::CSS});
}

}  // namespace lumo::service
