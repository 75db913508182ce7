/*
 * Builds the JSON answers that handlers send. sendResponse encodes a ServiceResponse and writes it
 * as the body for status 200; for any other status it hands the encoding to the HTTP error reply.
 * handleError rolls back the request's transactions, turns the exception into a single entry
 * through parseError, and answers through sendResponse. setServSessionInfo copies proxy headers
 * into session values, using fromTrustedProxy, the same test the same-origin check uses.
 */
#include "service/respond.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/logger.hpp"

namespace lumo::service {

void sendResponse(const ServiceResponse& r, http::Response& res) {
    std::string json;
    try {
        // An encoding failure is answered as a 500 carrying the encoder's message, so the status
        // in r is not used in that case.
        json = encode(r);
    } catch (const std::exception& e) {
        http::replyError(res, e.what(), 500);
        return;
    }
    res.setHeader("Content-Type", "application/json");
    // Content-Type is set before the branch, so it is set on both paths; only exactly 200 takes
    // the plain-body path, so a 201 or 204 goes through replyError like an error.
    if (r.code == 200) {
        res.status = 200;
        res.body = std::move(json);
        return;
    }
    http::replyError(res, json, r.code);
}

ServiceError parseError(const std::exception& e) {
    ServiceError out;
    // Only errors derived from core::Error are searched for a wrapped PostgreSQL server error; any
    // other exception, or a core::Error without one, keeps just its what() text as the title.
    if (auto* err = dynamic_cast<const core::Error*>(&e)) {
        if (auto* pg = core::findCause<core::PgServerError>(*err)) {
            out.title = pg->serverMessage();
            out.detail = pg->detail();
            out.source = pg->context();
            out.code = pg->sqlstate();
            return out;
        }
    }
    out.title = e.what();
    return out;
}

void handleError(init::ds::TransactionSet* txs, const std::exception& e, http::Response& res, int status) {
    int code = status;
    if (txs != nullptr) {
        try {
            txs->rollbackAll();
        } catch (const std::exception& rollback) {
            // The answer carries the request's own error; the rollback's goes to the log.
            core::logLine(std::string("rollback after a failed request failed: ") + rollback.what());
            // A failed rollback raises the answer to 500 even when the caller asked for, say, 403,
            // while the body still describes the original error e.
            code = 500;
        }
    }
    ServiceResponse r;
    r.code = code;
    r.errors = std::vector<ServiceError>{parseError(e)};
    sendResponse(r, res);
}

namespace {

// The peer's address without its port ("[::1]:80" → "::1").
std::string peerHost(const std::string& remoteAddr) {
    if (!remoteAddr.empty() && remoteAddr.front() == '[') {
        auto end = remoteAddr.find(']');
        return remoteAddr.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    auto colon = remoteAddr.rfind(':');
    return colon == std::string::npos ? remoteAddr : remoteAddr.substr(0, colon);
}

}  // namespace

bool fromTrustedProxy(const http::Request& req, const std::vector<std::string>& trustedProxies) {
    // Matching is exact string equality against the host without its port, so a configured entry
    // must be written exactly as the peer address appears.
    return std::find(trustedProxies.begin(), trustedProxies.end(), peerHost(req.remoteAddr)) != trustedProxies.end();
}

void setServSessionInfo(utils::TextMap& sessionValues, const http::Request& req,
                        const std::vector<std::string>& trustedProxies) {
    // An empty proxy list believes every peer; with a non-empty list, an unlisted peer still gets
    // all three keys, each set to an empty string rather than left out.
    bool believed = trustedProxies.empty() || fromTrustedProxy(req, trustedProxies);
    auto headerValue = [&](const char* name) -> std::string {
        if (!believed) return "";
        auto v = req.header(name);
        return v ? std::string(*v) : std::string();
    };
    sessionValues["CGI_FORWARDED_FOR"] = headerValue("X-FORWARDED-FOR");
    sessionValues["CGI_FORWARDED_IP"] = headerValue("X-FORWARDED-IP");
    sessionValues["CGI_REAL_IP"] = headerValue("X-REAL-IP");
}

}  // namespace lumo::service
