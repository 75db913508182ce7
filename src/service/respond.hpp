#pragma once
// Operations every handler shares: answering with the envelope, turning an error into
// an envelope entry, and answering an error after rolling back the data sources.

#include <exception>
#include <map>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "service/envelope.hpp"
#include "init/ds/transaction_set.hpp"
#include "utils/text_map.hpp"

namespace lumo::service {

// 200: the JSON as application/json. Any other status: the plain-text error form
// (JSON plus a line feed, text/plain, nosniff, no Content-Length, no Location).
void sendResponse(const ServiceResponse& r, http::Response& res);

// A PostgreSQL server error (also when wrapped) fills title, detail, source and code;
// any other error fills title with its text.
ServiceError parseError(const std::exception& e);

// Rolls back the data sources (when there are any) and answers `status` (500 when the
// rollback failed) with the one entry parseError makes of `e`.
void handleError(init::ds::TransactionSet* txs, const std::exception& e, http::Response& res, int status);

// Copies the proxy headers X-FORWARDED-FOR, X-FORWARDED-IP and X-REAL-IP into the
// session values CGI_FORWARDED_FOR, CGI_FORWARDED_IP and CGI_REAL_IP (a missing header
// gives ""). With trusted proxies configured, only a request from one of them is
// believed; the values are "" for any other peer.
// True when the request's peer is one of the configured proxies.
bool fromTrustedProxy(const http::Request& req, const std::vector<std::string>& trustedProxies);
void setServSessionInfo(utils::TextMap& sessionValues, const http::Request& req,
                        const std::vector<std::string>& trustedProxies);

}  // namespace lumo::service
