/*
 * Builds the router. One shared, immutable lumoHandler is bound to each route through
 * member-function pointers, so every route uses the same pool and options. Both OpenID Connect
 * routes only answer 501, and the static front-end folder is added last, when one is configured.
 */
#include "service/mux.hpp"

#include "http/static_files.hpp"
#include "service/respond.hpp"

namespace lumo::service {

namespace {

// Answer of a route whose handler is not part of this build yet.
void notImplemented(http::Response& res) {
    ServiceResponse r;
    r.code = 501;
    // A 501 answer in the usual envelope, carrying one entry with only a title.
    r.errors = std::vector<ServiceError>{ServiceError{.title = "Not implemented"}};
    sendResponse(r, res);
}

}  // namespace

void lumoHandler::oidcCallbackHandler(http::Request&, http::Response& res) const { notImplemented(res); }
void lumoHandler::oidcBackchannelHandler(http::Request&, http::Response& res) const { notImplemented(res); }

http::Router APIMux(std::shared_ptr<init::db::pg::Pool> db, ServiceOptions options) {
    // Copied before `options` is moved into the handler; the static route needs the folder name
    // afterwards.
    const std::string webFolder = options.webFolder;
    auto h = std::make_shared<const lumoHandler>(std::move(db), std::move(options));
    using Method = void (lumoHandler::*)(http::Request&, http::Response&) const;
    // Each route's callable holds a copy of the shared_ptr, so the handler stays alive as long as
    // the router does.
    auto bind = [h](Method m) { return [h, m](http::Request& req, http::Response& res) { ((*h).*m)(req, res); }; };
    http::Router r;
    r.add("/lumo/logout", {}, bind(&lumoHandler::logout));
    r.add("/lumo/showPage", {"GET"}, bind(&lumoHandler::showPage));
    r.add("/lumo/processPage", {"POST"}, bind(&lumoHandler::processPage), http::BodyMode::stream);
    r.add("/lumo/callAction", {"POST"}, bind(&lumoHandler::doAction));
    r.add("/lumo/download", {}, bind(&lumoHandler::downloadHandler));
    r.add("/lumo/content-scripts/{page}.js", {"GET"}, bind(&lumoHandler::scriptHandler));
    r.add("/lumo/content-styles/{page}.css", {"GET"}, bind(&lumoHandler::cssHandler));
    r.add("/lumo/auth/openid_connect/callback", {"GET"}, bind(&lumoHandler::oidcCallbackHandler));
    r.add("/lumo/auth/openid_connect/backchannel", {"POST"}, bind(&lumoHandler::oidcBackchannelHandler));
    // Last: every path below "/" that no route above takes.
    if (!webFolder.empty()) http::addStaticRoute(r, std::make_shared<const http::StaticFolder>(webFolder));
    return r;
}

}  // namespace lumo::service
