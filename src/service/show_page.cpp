// GET /lumo/showPage: the page a browser asks to draw.
#include <sstream>

#include "app/settings.hpp"
#include "branch/branch.hpp"
#include "core/error.hpp"
#include "page/comp/page.hpp"
#include "page/page.hpp"
#include "page/settings.hpp"
#include "page/props.hpp"
#include "process/process.hpp"
#include "service/frame.hpp"
#include "service/mux.hpp"
#include "service/respond.hpp"
#include "service/session_check.hpp"
#include "session/session.hpp"

namespace lumo::service {

namespace {

// The "\u0026" a stored link may carry in place of '&'.
std::string unescapeAmpersands(std::string link) {
    const std::string escaped = "\\u0026";
    for (auto at = link.find(escaped); at != std::string::npos; at = link.find(escaped, at + 1)) {
        link.replace(at, escaped.size(), "&");
    }
    return link;
}

ServiceResponse redirectAnswer(int code, const branch::Branch& to) {
    ServiceResponse r;
    r.code = code;
    r.redirect = to.toJson();
    return r;
}

// Positions of the page's reports and tables back to their first rows.
void resetPagination(RequestContext& ctx, const std::string& pageId) {
    // Both updates are keyed by the session id as text and the page id cast to uuid; a table keeps
    // its other stored settings, because the pagination key is merged into its hstore, which
    // starts empty when null.
    const std::string sessionId = std::to_string(ctx.session().ID);
    ctx.repo().exec("update cmp.t_saved_reports set pagination_row = null where id_session = $1 and id_page = $2::uuid",
                    {sessionId, pageId});
    ctx.repo().exec(
        "update app.t_session_values v set item_value = (coalesce(v.item_value, '')::hstore || "
        "hstore('pagination', '0'))::text where v.id_session = $1 and v.id_item in (select r.id from "
        "region.t_regions r where r.id_page = $2::uuid and r.comp_type = 'TABLE')",
        {sessionId, pageId});
}

// The tokens of `clear`, left to right: RP, CR, or the number of a page whose items
// are cleared.
void clearPageState(Frame& f, const std::string& tokens, const page::PageProps& props) {
    auto& ctx = f.ctx();
    auto& diag = f.diag();
    std::istringstream in(tokens);
    std::string token;
    // Tokens are handled in order, so "RP,CR,10" resets pagination, clears regions, then clears
    // the items of page 10.
    while (std::getline(in, token, ',')) {
        if (token == "RP") {
            diag.Debug("> Reseting pagination");
            f.attempt([&] { resetPagination(ctx, props.PageID); }, fail(500).traced("Error reseting pagination: %s"));
            diag.Debug("< Reseting pagination");
        } else if (token == "CR") {
            diag.Debug("> Clear Regions");
            f.attempt(
                [&] {
                    ctx.repo().exec("call page.p_clear_regions(p_id_page => $1, p_id_session => $2)",
                                    {props.PageID, std::to_string(ctx.session().ID)});
                },
                fail(500).traced("Error clearing regions: %s"));
            diag.Debug("< Clear Regions");
        } else {
            diag.Debug("> Reseting page items");
            f.attempt([&] { ctx.session().ClearPageState(token, ctx.repo()); },
                      fail(500).traced("Error reseting pagination: %s"));
            diag.Debug("< Reseting page items");
        }
    }
}

}  // namespace

std::optional<ServiceResponse> showPageSteps(Frame& f) {
    auto& ctx = f.ctx();
    auto& diag = f.diag();
    auto& req = f.req();
    core::url::QueryValues query = f.queryValues(true);
    f.openRepository();
    diag.Info("SHOW request");
    diag.Debug("Requested path: " + req.target);

    // The login and home branches are resolved up front because both the missing-page answer and
    // the not-authorized answer redirect to them; a missing or null setting gives an empty page
    // name.
    const auto settings = f.attempt([&] { return page::AppSettings(ctx); },
                                    fail(500).titled("Error rendering page").traced("Error getting app settings: %s"));
    auto setting = [&](const char* key) {
        auto it = settings.find(key);
        return it == settings.end() || !it->second ? std::string() : *it->second;
    };
    const branch::Branch login =
        f.attempt([&] { return branch::GetBranchToPage(ctx, setting("LOGIN_PAGE")); },
                  fail(500).titled("Error rendering page").traced("Error getting login page branch: %s"));
    const branch::Branch home =
        f.attempt([&] { return branch::GetBranchToPage(ctx, setting("HOME_PAGE")); },
                  fail(500).titled("Error rendering page").traced("Error getting home page branch: %s"));

    const std::string* pageParam = core::url::firstValue(query, "page");
    // Without a page number the status is 400 whichever way the browser is sent, and any session
    // error, not only a missing cookie, means the login page.
    if (pageParam == nullptr || pageParam->empty()) {
        diag.Warning("No page provided");
        bool found = false;
        try {
            checkSession(diag, req, ctx.repo());
            found = true;
        } catch (const std::exception&) {
            // Either way the browser is sent somewhere: home with a session, else the login.
        }
        return redirectAnswer(400, found ? home : login);
    }
    const std::string pageNum = *pageParam;

    const page::PageProps props = f.attempt([&] { return page::GetPropsByNum(ctx, pageNum); },
                                            fail(404).titled("Page not found").traced("Requested page not found"));
    diag.Info("Requested page found. Name: " + props.PageName.value_or("") + ". ID: " + props.PageID);
    if (props.PageNumber) diag.setPageNum(*props.PageNumber);

    try {
        // Only the not-authorized and missing-cookie errors fall back to a new anonymous "nobody"
        // session, whose cookie is written for path /lumo; any other core::Error goes to f.raise
        // as a 500.
        ctx.setSession(checkSession(diag, req, ctx.repo()));
    } catch (const core::Error& e) {
        if (!core::is<core::NotAuthorizedError>(e) && !core::is<core::MissingCookieError>(e)) {
            f.raise(fail(500).traced("Error checking session: %v"), e);
        }
        ctx.setSession(f.attempt(
            [&] { return session::CreateSession("nobody", "CUSTOM", ctx.repo()); },
            fail(500).titled("Error creating session").traced("Error creating session: %s")));
        ctx.session().WriteCookie(f.res(), "/lumo", f.options().secureCookies);
    }
    // A new session or a pushed idle deadline is kept whatever happens next.
    f.attempt([&] { ctx.repo().CommitBegin(); }, fail(500));

    session::Session& s = ctx.session();
    // An anonymous session on a non-public page records where to return after login, except for
    // modal and protected pages, commits, and answers 401 with the login redirect and one Not
    // Authorized entry.
    if (s.UserName.value_or("") == "nobody" && !props.IsPublic.value_or(false)) {
        if (props.PageMode != "MODAL" && !props.PageProt.value_or(false)) s.Put("AFTER_LOGIN_URL", req.target);
        f.attempt([&] { s.Commit(ctx.repo()); }, fail(500).traced("Error saving session state: %s"));
        f.attempt([&] { ctx.repo().Commit(); }, fail(500));
        ServiceResponse r = redirectAnswer(401, login);
        r.errors = std::vector<ServiceError>{ServiceError{.title = "Not Authorized"}};
        return r;
    }
    diag.setSession(s.CookieValue);

    if (props.PageProt.value_or(false)) {
        // The checksum covers the raw query, and cs is removed only afterwards so that it never
        // becomes a session request value; a mismatch answers 403.
        f.attempt([&] { checkProtectedPage(req.rawQuery, ProtectionMode::SHOW, pageNum, s.Salt); }, fail(403));
        query.erase("cs");
    }

    if (const std::string* clear = core::url::firstValue(query, "clear"); clear && !clear->empty()) {
        const std::string tokens = *clear;
        diag.Info("Clearing page state with params: " + tokens);
        // clear is removed before the request values are stored, so its tokens never become a
        // session value.
        query.erase("clear");
        clearPageState(f, tokens, props);
    }

    std::map<std::string, std::string> requestValues;
    for (const auto& [name, values] : query) {
        // For a repeated parameter, only its first value is kept.
        if (!values.empty()) requestValues.emplace(name, values.front());
    }
    f.attempt([&] { s.SetRequestValues(diag, requestValues, ctx.repo()); }, failRollingBack(500));
    // Values only the server sets, after the request's own (no request can set them).
    setServSessionInfo(s.RawValues(), req, f.options().trustedProxies);
    // PAGE and PAGE_ID are put after the request values, so a request parameter of the same name
    // cannot supply them.
    s.Put("PAGE", pageNum);
    s.Put("PAGE_ID", props.PageID);

    diag.Info("> Check page authorization");
    f.attempt([&] { page::CheckAuthorization(ctx, props.PageID); }, failRollingBack(500));
    diag.Info("< Check page authorization");

    diag.Info("> Branches");
    auto branch = f.attempt([&] { return branch::GetBranch(ctx, branch::kShow); }, failRollingBack(500));
    diag.Info("< Branches");
    // A show-time branch ends the request: the data sources are committed with the session values,
    // then the repository is committed, and the browser is sent on with 307.
    if (branch) {
        diag.Info("> App session commit");
        f.attempt([&] { ctx.txs().CommitAll(s.RawValues()); }, fail(500).traced("Error during commit: %s"));
        diag.Info("< App session commit");
        diag.Info("Redirecting to link: " + branch->Link);
        f.attempt([&] { ctx.repo().Commit(); }, fail(500));
        branch->Link = unescapeAmpersands(branch->Link);
        // The session is not stored on this path: the page was never shown.
        return redirectAnswer(307, *branch);
    }

    diag.Info("> Performing page processes");
    // Processes run after authorization and before rendering, in the same request context.
    f.attempt([&] { process::PerformProcess(ctx, props.PageID, std::string(branch::kShow)); },
              failRollingBack(500).traced("Error performing processes: %s"));
    diag.Info("< Performing page processes");

    diag.Info("> Page rendering");
    page::comp::Page page = f.attempt([&] { return page::comp::RenderPage(ctx, props.PageID); },
                                      failRollingBack(500).traced("Error rendering page: %s"));
    // The home branch is attached to the rendered page as JSON before the final commit builds the
    // answer.
    page.HomePage = home.toJson();
    diag.Info("< Page rendering");

    return f.commitAndAnswer([&] { return page::comp::ToJson(page); });
}

void lumoHandler::showPage(http::Request& req, http::Response& res) const {
    // showPageSteps does the work inside kPageFrame, with this handler's database and options.
    runInFrame(kPageFrame, db_, options_, req, res, showPageSteps);
}

}  // namespace lumo::service
