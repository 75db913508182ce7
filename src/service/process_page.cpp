// POST /lumo/processPage: a submitted page.
#include <nlohmann/json.hpp>

#include "app/settings.hpp"
#include "auth/login.hpp"
#include "branch/branch.hpp"
#include "core/error.hpp"
#include "core/url.hpp"
#include "cs/checksum.hpp"
#include "http/cookie.hpp"
#include "http/multipart.hpp"
#include "item/item.hpp"
#include "item/upload.hpp"
#include "page/page.hpp"
#include "page/props.hpp"
#include "process/process.hpp"
#include "service/frame.hpp"
#include "service/mux.hpp"
#include "service/respond.hpp"
#include "service/same_origin.hpp"
#include "session/session.hpp"
#include "validation/validation.hpp"

namespace lumo::service {

namespace {

// The Kerberos sign-in's request for the browser's ticket.
constexpr const char* kNegotiateMissing = "client did not provide a negotiation authorization header";

// The checksums the page was shown with, by upper-cased item name.
std::map<std::string, std::string> decodeChecksums(const std::string& text) {
    // Parsing with exceptions disabled yields a discarded value on bad text; "[1]" parses but is
    // refused as not an object, and so is any non-text value such as {"P1_X":5}.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw core::Error("cs: not a JSON object of texts");
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : doc.items()) {
        if (!value.is_string()) throw core::Error("cs: the checksum of " + name + " is not a text");
        out[session::toRequestName(name)] = value.get<std::string>();
    }
    return out;
}

// Every submitted field that names a protected item of the page must carry the
// checksum the page was shown with. A field without one passes only when it leaves
// the item's value as it is (an empty protected item is shown without a checksum).
void checkProtectedItems(Frame& f, const std::map<std::string, std::string>& fields,
                         const std::map<std::string, std::string>& checksums,
                         const std::map<std::string, item::Item, std::less<>>& pageItems) {
    auto& s = f.ctx().session();
    for (const auto& [name, value] : fields) {
        auto it = pageItems.find(name);
        if (it == pageItems.end() || !it->second.Protected.value_or(false)) continue;
        auto sum = checksums.find(name);
        bool ok = false;
        // An empty checksum is treated like a missing one: the value must then equal the session's
        // current value.
        if (sum != checksums.end() && !sum->second.empty()) {
            try {
                // A checksum that cannot be decoded throws core::Error and counts as a mismatch,
                // never as a pass.
                ok = cs::CheckHexEncoded(value, sum->second, s.Salt);
            } catch (const core::Error&) {
                ok = false;
            }
        } else {
            ok = value == s.Get(name);
        }
        if (!ok) {
            f.diag().Error("Checksum not valid for item " + name);
            // The refusal is 500 with a detail naming the item, and it carries no rollback.
            f.refuse(500, "Session state protection violation", "Alteration of protected item " + name);
        }
    }
}

// After a login, the password typed in is not kept in the session, whatever came of it.
void forgetPasswords(RequestContext& ctx, const std::map<std::string, item::Item, std::less<>>& pageItems,
                     const std::optional<auth::Auth>& row) {
    auto& s = ctx.session();
    for (const auto& [name, it] : pageItems) {
        if (it.Type && *it.Type == "PASSWORD") s.Remove(name);
    }
    // The LDAP password's item is named by the authentication row, so it is removed only when a
    // row came back.
    if (row && !row->ldapPass.empty()) s.Remove(row->ldapPass);
}

// The submitted values for the trace; passwords are never written there.
std::string describe(const std::map<std::string, std::string>& fields,
                     const std::map<std::string, item::Item, std::less<>>& pageItems) {
    std::string out = "map[";
    for (const auto& [name, value] : fields) {
        // "map[" is four characters long, so only later entries get a separating space: {A:1, B:2}
        // gives "map[A:1 B:2]".
        if (out.size() > 4) out += " ";
        auto it = pageItems.find(name);
        const bool secret = it != pageItems.end() && it->second.Type && *it->second.Type == "PASSWORD";
        out += name + ":" + (secret ? std::string(diag::kMasked) : value);
    }
    return out + "]";
}

branch::Branch getHomeRedirect(RequestContext& ctx) {
    const app::Setting home = app::GetAppSetting("HOME_PAGE", ctx.repo());
    return branch::GetBranchToPage(ctx, home.value);
}

}  // namespace

branch::Branch getAfterLoginRedirect(RequestContext& ctx, const std::string& address) {
    // Only the text after the first '?' is read; an address without one yields no parameters and
    // an empty page number.
    const auto q = address.find('?');
    const auto values = core::url::parseQueryValues(q == std::string::npos ? "" : address.substr(q + 1));
    const std::string* page = core::url::firstValue(values, "page");
    branch::Branch to = branch::GetBranchToPage(ctx, page ? *page : "");
    std::vector<std::pair<std::string, std::string>> rest;
    for (const auto& [name, vs] : values) {
        // page and cs are dropped and the rest are re-encoded: "f?page=5&cs=x&a=1" gives a branch
        // to page 5 whose link ends in "?a=1".
        if (name == "page" || name == "cs") continue;
        for (const auto& v : vs) rest.emplace_back(name, v);
    }
    if (!rest.empty()) to.Link += "?" + core::url::encodeQuery(std::move(rest));
    // Cleared so that a later sign-in does not jump to the same address again.
    ctx.session().Put("AFTER_LOGIN_URL", "");
    return to;
}

std::optional<ServiceResponse> processPageSteps(Frame& f) {
    auto& ctx = f.ctx();
    auto& diag = f.diag();
    auto& req = f.req();
    f.openRepository();
    // The values are discarded; the call only applies and removes the `debug` parameter.
    f.queryValues(true);
    diag.Info("PROCESS request");
    // The origin is checked before the body is read, so a cross-site post never reaches the
    // multipart reader.
    if (!sameOrigin(req, f.options().trustedProxies)) f.refuse(403, "Cross-site request refused");

    http::MultipartForm form;
    try {
        // Oversized forms answer 413; every other parse failure answers 500, both with a trace
        // line.
        form = http::MultipartReader(f.options().multipart).read(req);
    } catch (const http::MultipartTooLargeError& e) {
        f.raise(fail(413).traced("Error parsing request: %s"), e);
    } catch (const std::exception& e) {
        f.raise(fail(500).traced("Error parsing request: %s"), e);
    }

    // Only a missing PAGE field is refused here; an empty value goes on to GetPropsByNum.
    const std::string* pageField = form.value("PAGE");
    if (pageField == nullptr) {
        diag.Error("No page was specified. PAGE parameter not found");
        f.refuse(404, "Page not found");
    }
    const std::string pageNum = *pageField;
    const page::PageProps props = f.attempt([&] { return page::GetPropsByNum(ctx, pageNum); },
                                            fail(404).titled("Page not found").traced("Requested page not found"));
    diag.Info("Requested page found. Name: " + props.PageName.value_or("") + ". ID: " + props.PageID);
    if (props.PageNumber) diag.setPageNum(*props.PageNumber);

    diag.Info("Checking session.");
    auto cookie = http::findCookie(req, "session");
    if (!cookie) {
        diag.Info("No cookie was provided");
        f.raise(fail(401), core::MissingCookieError());
    }
    try {
        // An inactive session answers a generic "Not Authorized"; any other check error is
        // answered 401 with its own text as the title.
        session::CheckSession(*cookie, ctx.repo());
    } catch (const core::Error& e) {
        if (core::is<core::NotAuthorizedError>(e)) {
            diag.Info("No active session was found for cookie " + std::string(diag::kMasked));
            f.refuse(401, "Not Authorized");
        }
        diag.Error("Error checking session state for cookie " + std::string(diag::kMasked));
        f.refuse(401, e.what());
    }
    ctx.setSession(f.attempt([&] { return session::GetSession(*cookie, ctx.repo()); },
                             fail(500).traced("Error retriving session values: %v")));
    diag.Info("Found session for cookie: " + std::string(diag::kMasked));
    diag.setSession(*cookie);
    session::Session& s = ctx.session();
    if (!props.IsPublic.value_or(false) && s.UserName.value_or("") == "nobody") f.refuse(401, "Not Authorized");

    setServSessionInfo(s.RawValues(), req, f.options().trustedProxies);
    // PAGE and PAGE_ID are set before the authorization check so that it can read them.
    s.Put("PAGE", pageNum);
    s.Put("PAGE_ID", props.PageID);
    if (const std::string* request = form.value("REQUEST")) s.Put("REQUEST", *request);

    diag.Info("> Check page authorization");
    f.attempt([&] { page::CheckAuthorization(ctx, props.PageID); }, failRollingBack(500));
    diag.Info("< Check page authorization");

    std::map<std::string, std::string> checksums;
    // Without cs there are no checksums, so each protected field must then match its current
    // session value.
    if (const std::string* cs = form.value("cs"); cs && !cs->empty()) {
        checksums = f.attempt([&] { return decodeChecksums(*cs); }, fail(500).traced("Error reading checksum values: %v"));
    }

    // Field names as the session will hold them; two fields that become one are refused.
    std::map<std::string, std::string> fields;
    for (const auto& [name, values] : form.fields()) {
        if (name == "cs" || name == "regionData" || values.empty()) continue;
        if (!fields.emplace(session::toRequestName(name), values.front()).second) {
            f.refuse(500, "Session state protection violation", "Field " + name + " is given twice");
        }
    }
    // Items are keyed by request name, the same form the field names were converted to above.
    const auto pageItems = f.attempt([&] { return item::GetPageItemsSet(ctx, props.PageID); }, fail(500));
    if (diag.debugEnabled()) diag.Debug("Request contains: " + describe(fields, pageItems));
    // The protected items are checked before the regionData refusal and before any submitted value
    // is written into the session.
    checkProtectedItems(f, fields, checksums, pageItems);

    if (form.fields().count("regionData") != 0) {
        // Interactive grids post their rows here; none is part of this server yet.
        f.refuse(500, "Grid region data cannot be processed: interactive grids are not supported yet");
    }

    std::map<std::string, std::string> requestValues;
    // These values keep the names as submitted; only the protection check above uses the converted
    // names.
    for (const auto& [name, values] : form.fields()) {
        if (name != "cs" && name != "regionData" && !values.empty()) requestValues.emplace(name, values.front());
    }
    f.attempt([&] { s.SetRequestValues(diag, requestValues, ctx.repo()); }, fail(500));
    // Only the server sets these.
    s.Put("PAGE", pageNum);
    s.Put("PAGE_ID", props.PageID);

    if (!form.files().empty()) {
        diag.Info("Uploading files");
        std::vector<item::UploadedFile> files;
        for (const auto& file : form.files()) {
            files.push_back(item::UploadedFile{file.field, file.fileName, file.contentType, file.content});
        }
        // A failed upload answers 401, unlike the other steps, after the data sources have rolled
        // back.
        f.attempt([&] { item::UploadFiles(ctx, props.PageID, files); },
                  failRollingBack(401).traced("Error uploading files: %s"));
    }

    diag.Info("> Validations");
    // The pressed button's own scheme comes first: a refused request runs nothing.
    f.attempt([&] { validation::CheckRequestAuthorization(ctx, props.PageID); }, failRollingBack(500));
    f.attempt([&] { validation::ValidatePage(ctx, props.PageID); }, failRollingBack(500));
    diag.Info("< Validations");

    ProcessPageResponse result;
    diag.Info("> Processing");
    // The items the process reports are read back from the session, so the answer carries their
    // values after processing.
    const process::ProcResult done = f.attempt(
        [&] { return process::PerformProcess(ctx, props.PageID, std::string(branch::kProcess)); },
        failRollingBack(500));
    result.message = done.Message;
    result.acceptModal = done.CloseModal;
    for (const auto& name : done.Items) result.items[name] = s.Get(name);
    diag.Info("< Processing");

    diag.Info("> Branches");
    auto branch = f.attempt([&] { return branch::GetBranch(ctx, branch::kProcess); }, failRollingBack(500));
    diag.Info("< Branches");
    // When a branch applies, sign-in is not attempted at all.
    if (branch) result.redirect = branch->toJson();

    if (!branch) {
        const app::Setting single =
            f.attempt([&] { return app::GetAppSetting("PREVENT_MSESSIONS", ctx.repo()); }, failRollingBack(500));
        std::optional<auth::Auth> login;
        try {
            // The app setting PREVENT_MSESSIONS equal to "Y" is passed as the single-session flag.
            login = auth::Authenticate(ctx, req, f.res(), props.PageID, single.value == "Y");
        } catch (const core::Error& e) {
            // The Negotiate challenge is written directly to the response, the data sources roll
            // back here, and returning nothing keeps the frame from sending a second answer.
            if (std::string(e.what()).find(kNegotiateMissing) != std::string::npos) {
                f.res().setHeader("WWW-Authenticate", "Negotiate");
                http::replyError(f.res(), e.what(), 401);
                try {
                    ctx.txs().RollbackAll();
                } catch (const std::exception&) {
                    // The answer is sent; a failed rollback ends with the request.
                }
                return std::nullopt;
            }
            // Authenticate threw, so `login` is still empty and only the page's PASSWORD items are
            // removed before the error answer.
            forgetPasswords(ctx, pageItems, login);
            f.raise(failRollingBack(500), e);
        }
        forgetPasswords(ctx, pageItems, login);
        // An address returned by the sign-in takes precedence over its success flag.
        if (login && !login->RedirectUrl.empty()) {
            branch::Branch to;
            to.Link = login->RedirectUrl;
            to.Type = "url";
            result.redirect = to.toJson();
        } else if (login && !login->Success) {
            // A failed sign-in still saves the session, with its passwords removed, and commits
            // everything before refusing; refuse carries no rollback, so these commits stand.
            f.attempt([&] { s.Commit(ctx.repo()); },
                      failRollingBack(500).traced("Error saving session state: %s"));
            f.attempt([&] { ctx.txs().CommitAll(s.RawValues()); }, fail(500));
            f.attempt([&] { ctx.repo().Commit(); }, fail(500));
            f.refuse(401, login->ErrorMessage.value_or(""));
        } else if (login) {
            // The new session's cookie is written, and the redirect goes to AFTER_LOGIN_URL when
            // it is set or to the home page otherwise.
            login->Session->WriteCookie(f.res(), "/lumo", f.options().secureCookies);
            const std::string after = s.Get("AFTER_LOGIN_URL");
            branch::Branch to = f.attempt(
                [&] { return after.empty() ? getHomeRedirect(ctx) : getAfterLoginRedirect(ctx, after); },
                failRollingBack(500));
            result.redirect = to.toJson();
        }
    }

    // This path is reached after a branch, after a successful sign-in, or when Authenticate
    // returns nothing, in which case the answer has no redirect.
    return f.commitAndAnswer([&] { return encode(result); });
}

void lumoHandler::processPage(http::Request& req, http::Response& res) const {
    // kPageFrame gives the submission both data sources and the authorization cache.
    runInFrame(kPageFrame, db_, options_, req, res, processPageSteps);
}

}  // namespace lumo::service
