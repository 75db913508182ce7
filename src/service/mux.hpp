#pragma once
// The router of the server: every route under /lumo/ and its handler.

#include <memory>
#include <string>
#include <vector>

#include "http/multipart.hpp"
#include "http/router.hpp"
#include "init/db/pg/pool.hpp"

namespace lumo::service {

// Settings of config.json that request handling needs.
struct ServiceOptions {
    std::vector<std::string> trustedProxies;
    bool secureCookies = false;
    bool debugTraceAllowed = true;
    http::MultipartOptions multipart;  // bounds of the page submission's form
    std::string webFolder;             // the front-end's files, served under "/"; empty: none
};

// The request handlers; they share the repository pool and hold no mutable state.
class lumoHandler {
public:
    lumoHandler(std::shared_ptr<init::db::pg::Pool> db, ServiceOptions options)
        : db_(std::move(db)), options_(std::move(options)) {}

    void logout(http::Request& req, http::Response& res) const;
    void showPage(http::Request& req, http::Response& res) const;
    void processPage(http::Request& req, http::Response& res) const;
    void doAction(http::Request& req, http::Response& res) const;
    void downloadHandler(http::Request& req, http::Response& res) const;
    void scriptHandler(http::Request& req, http::Response& res) const;
    void cssHandler(http::Request& req, http::Response& res) const;
    void oidcCallbackHandler(http::Request& req, http::Response& res) const;
    void oidcBackchannelHandler(http::Request& req, http::Response& res) const;

private:
    std::shared_ptr<init::db::pg::Pool> db_;
    ServiceOptions options_;
};

http::Router APIMux(std::shared_ptr<init::db::pg::Pool> db, ServiceOptions options = {});

}  // namespace lumo::service
