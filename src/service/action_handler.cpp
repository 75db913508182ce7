// The calls a shown page makes while it is open (see action/action.hpp).
#include "action/action.hpp"
#include "core/error.hpp"
#include "page/props.hpp"
#include "service/frame.hpp"
#include "service/handler_steps.hpp"
#include "service/same_origin.hpp"

namespace lumo::service {

namespace {

// The media type of a Content-Type value, lower-cased, without its parameters.
std::string mediaType(std::string_view value) {
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

void lumoHandler::doAction(http::Request& req, http::Response& res) const {
    runInFrame(kDataFrame, db_, options_, req, res, [](Frame& f) -> std::optional<ServiceResponse> {
        // An action changes state with the user's cookie: only this site's pages may
        // ask, and only with a JSON body, which a form of another site cannot send
        // without the browser asking first.
        if (!sameOrigin(f.req(), f.options().trustedProxies)) {
            f.refuse(403, "Cross-site request refused", "actions are accepted from this site's own pages only");
        }
        std::string contentType;
        for (const auto& [name, value] : f.req().headers) {
            if (http::equalsIgnoreCase(name, "Content-Type")) {
                contentType = mediaType(value);
                break;
            }
        }
        if (contentType != "application/json") {
            f.refuse(415, "Unsupported Media Type", "an action is sent as application/json");
        }

        f.openRepository();
        f.queryValues(true);
        requireCookieSession(f);
        auto& ctx = f.ctx();
        const action::Request request =
            f.attempt([&] { return action::ParseRequest(f.req().body); }, fail(500));
        putServerInfo(f);
        const page::PageProps props = f.attempt(
            [&] { return page::GetPropsByNum(ctx, request.page); }, fail(404).titled("Page not found"));
        auto& session = ctx.session();
        session.Put("PAGE", request.page);
        session.Put("PAGE_ID", props.PageID);
        requireSignedInForPrivatePage(f, props);
        requirePageAuthorization(f, props);

        auto action = f.attempt([&] { return action::CreateAction(request); }, fail(500));
        std::string result = f.attempt([&] { return action->Calculate(ctx, props.PageID); }, failRollingBack(500));
        return f.commitAndAnswer([&] { return std::move(result); }, false);
    });
}

}  // namespace lumo::service
