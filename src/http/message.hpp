#pragma once
// The request and response as handlers see them. Independent of the HTTP library:
// only the server's own translation unit knows Beast/Asio.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"

namespace lumo::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The body of a request whose route takes it in pieces (BodyMode::stream): the handler
// pulls it from its worker thread at its own pace, so that no more than one piece is
// held in memory however large the body is.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // The next piece of the body, valid until the next call; empty at the end of the
    // body. Blocks until the client has sent more. Throws core::Error when the body
    // cannot be read to its end: the client went away or stalled, or the body is
    // malformed or too large (the server then answers the client itself).
    virtual std::string_view next() = 0;
};

struct Request {
    std::string method;       // as sent: "GET", "POST", ...
    std::string target;       // raw request target: "/lumo/showPage?page=1"
    std::string path;         // decoded path without the query
    std::string rawPath;      // the path as sent, escapes kept; routes are matched on it
    std::string rawQuery;     // text after '?', not decoded
    HeaderList headers;       // in the order received
    std::string body;         // the whole body, for routes that take it into memory
    std::shared_ptr<BodyReader> bodyReader;  // the body of a streaming route; else null
    std::string remoteAddr;   // "ip:port" of the peer
    std::map<std::string, std::string> pathVars;  // filled by the router
    // Fired by the server when the client goes away before its answer is written, or
    // when a shutdown stops waiting for the request. Never null.
    std::shared_ptr<core::CancelToken> cancel = core::CancelToken::make();

    // First value of a header, name compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;

    // Replaces every header of that name (case-insensitive) with one value.
    void setHeader(std::string_view name, std::string_view value);
    void addHeader(std::string_view name, std::string_view value);
    void removeHeader(std::string_view name);
    std::optional<std::string_view> header(std::string_view name) const;
};

// The plain-text error reply: body is `text` plus a line feed, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", no Content-Length.
void replyError(Response& res, std::string_view text, int status);

// An HTTP date in the IMF-fixdate form ("Mon, 02 Jan 2006 15:04:05 GMT"), as used by
// the Date header and cookie expiry.
std::string httpDate(std::chrono::system_clock::time_point when);

// ASCII comparison without regard to case, as header names are compared.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace lumo::http
